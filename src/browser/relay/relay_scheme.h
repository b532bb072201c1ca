#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace xm {

// Serves the built-in relay player page as xingmu://relay/ckplayer/play.html (any query) on
// `context`, with the player scripts it loads; to the relay page alone, also what a web address
// serves (xingmu://relay/ckplayer/fetch?<address>) and a web page's video
// (xingmu://relay/ckplayer/find?<page's address>, see page_video_finder.h). Every other xingmu:
// address fails with a "not found" error. Web pages cannot reach
// the scheme (no load, frame, script or navigation); only the program's own loads can. Call once
// per context, before a view of that context loads a xingmu: address.
void RegisterRelayScheme(WebKitWebContext* context);

// The built-in relay page's address with `argument` after its "?".
std::string RelayPageAddress(std::string_view argument);

}  // namespace xm
