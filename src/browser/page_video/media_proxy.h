#pragma once

#include <string>

namespace xm {

// The engine plays a media file from an address of our own scheme only through a stream its page
// feeds (HLS, DASH); a plain <video> asks its media framework, which knows only http, https and
// blob. So a file of a page's (found for the relay page, media_grants.h) is served to the relay
// page from a loopback address: http://127.0.0.1:PORT/<grant's token>?<file's address,
// percent-encoded>, fetched by the program with what the page sent its server (relay_request.h).
// Only addresses on servers of a grant whose relay page is still shown are served; the token is
// 128 random bits that only that relay page is given.
//
// The address that a token is appended to ("http://127.0.0.1:PORT/"), starting the server on
// first use; empty if it cannot listen.
std::string MediaProxyBase();

}  // namespace xm
