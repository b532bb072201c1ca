#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page_video/video_picker.h"

namespace xm {

// Watches the media of the pages that the user browses in `view` (the browser box's), so that the
// page menu can offer the videos a page has played. Lasts as long as the view. `changed` runs
// after each thing seen.
void WatchPageVideos(WebKitWebView* view, std::function<void()> changed = nullptr);

// The videos the web page now shown in `view` has played, in the order it first asked for them;
// none while the view shows the relay page or another page of the program's own.
std::vector<PageVideo> PlayedVideos(WebKitWebView* view);

// The video the user started in the web page now shown in `view` (an element began to play just
// after the user pressed something in its frame), once it can be told from the page's others as
// the page's video (VideoPicker::Decide, without a time limit; of videos alike, the likeliest).
// Before that, none, and `look_again_at` says when to ask again (monotonic milliseconds; 0: when
// something changes).
std::optional<PageVideo> VideoTheUserStarted(WebKitWebView* view, Milliseconds& look_again_at);

// The relay page's address that plays `video` (one of PlayedVideos(view)) without its page, with
// what the page sent its servers; loaded in `view`, it plays at once. Empty if `view` shows no
// watched web page.
std::string RelayAddressFor(WebKitWebView* view, const PageVideo& video);

}  // namespace xm
