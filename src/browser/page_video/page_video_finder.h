#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "page_video/page_request.h"
#include "page_video/video_picker.h"

namespace xm {

// Finds the main video of the web page `page` for the relay page shown in `relay`, which asked
// through `request` (our scheme's find address), and answers the request with FindAnswerJson.
// The page is loaded out of sight, in a view of the relay's web context (the user's own website
// data, the memory limit), muted, with no pop-ups or dialogs, until a VideoPicker decides. What
// the page sent the media's servers is granted to the relay page (media_grants.h), and the page
// is then closed. A newer search of the same view, or the relay page's going, ends this one.
void FindPageVideo(WebKitURISchemeRequest* request, WebKitWebView* relay, const std::string& page);

// Whether a search of `relay` is under way (or its page out of sight not yet closed). Its page
// runs in the relay page's web process and may keep it busy for the search's whole limit.
bool PageVideoSearchUnderWay(WebKitWebView* relay);

// Has the next search of `relay` for `page` answer at once with `video`, which the page was seen
// to play, asking `servers`, under the page's `title` (the page menu's "播放本页视频").
void AnswerNextSearch(WebKitWebView* relay, const std::string& page, const PageVideo& video,
                      const MediaServers& servers, const std::string& title);

}  // namespace xm
