#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "page_video/video_picker.h"

namespace xm {

// Watches the media of the pages that the user browses in `view` (the browser box's), so that the
// page menu can offer the videos a page has played. Lasts as long as the view.
void WatchPageVideos(WebKitWebView* view);

// The videos the web page now shown in `view` has played, in the order it first asked for them;
// none while the view shows the relay page or another page of the program's own.
std::vector<PageVideo> PlayedVideos(WebKitWebView* view);

// The relay page's address that plays `video` (one of PlayedVideos(view)) without its page, with
// what the page sent its servers; loaded in `view`, it plays at once. Empty if `view` shows no
// watched web page.
std::string RelayAddressFor(WebKitWebView* view, const PageVideo& video);

}  // namespace xm
