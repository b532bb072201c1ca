#pragma once

#include <webkit2/webkit2.h>

namespace xm {

// Answers `request` with what the web address `target` (http or https) serves: status, type,
// length, range and body, the body streamed as it arrives. The program makes the request itself,
// outside the page's cross-origin rules, so only the relay page may ask for it (see
// relay_scheme.cpp). A "Range" header of the request is passed on; where the relay page was
// granted a page's media (media_grants.h), what the page sent that server goes with it (see
// relay_request.h), and the servers that a stream list from such a server names join the grant.
// Any failure to reach the address fails the request.
void AnswerWithFetch(WebKitURISchemeRequest* request, const char* target);

}  // namespace xm
