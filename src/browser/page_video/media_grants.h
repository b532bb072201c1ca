#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "page_video/page_request.h"

namespace xm {

// What the relay page showing in one view may have the program fetch on a page's behalf: the
// media servers the page was seen to ask, each with what the page sent it. A grant holds only
// while the view shows the relay page it was made for.
struct MediaGrant {
  std::string relay_page;  // the relay page's address
  std::string page;        // the page whose media it is
  MediaServers servers;
  std::string token;  // names the grant in the loopback addresses of files (media_proxy.h)
};

// Grants the relay page that `view` now shows the page's headers for `servers`, in place of any
// earlier grant of the view. Returns the new grant.
const MediaGrant& GrantMedia(WebKitWebView* view, std::string page, MediaServers servers);

// Gives the grant of the relay page that `view` shows now `servers` instead (more of the page's
// servers, seen since); nothing if there is no such grant.
void ExtendGrant(WebKitWebView* view, const MediaServers& servers);

// The grant of the relay page that `view` shows now; null if there is none.
const MediaGrant* GrantOf(WebKitWebView* view);

// The view of the grant named by `token`, if that view still shows the grant's relay page.
WebKitWebView* ViewOfToken(std::string_view token);

}  // namespace xm
