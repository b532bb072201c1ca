#pragma once

#include <webkit2/webkit2.h>

namespace xm {

// Takes every download of the context's views (the box, pages' own windows, links the user
// saves, pages of a type the engine cannot show) in hand: it goes to the user's download folder
// under the server's name made safe, written under a hidden temporary name and given a free name
// there only once complete, so that no file is ever replaced; one that fails or is cancelled leaves
// nothing. The downloads window tells the user how each one goes.
void TakeDownloadsInHand(WebKitWebContext* context);

// The page of `view` (one the program keeps out of sight) downloads nothing: what it would save is
// neither shown nor kept.
void RefuseDownloads(WebKitWebView* view);

// The program ends: downloads still running stop and leave nothing behind.
void EndDownloads();

}  // namespace xm
