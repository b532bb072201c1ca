#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace xm {

// A page's navigation that the engine was told to keep as a file, followed until its download
// starts. When our answer reaches the page late (the UI thread was busy, say while the main window
// came up) and the page has meanwhile moved on, the engine drops the file without a word: the
// request reached the server, and nothing is ever saved or listed. Such a file is asked for again
// (a plain GET); one that cannot be asked for again is listed as lost.

// The file's address, and the name the server gave it (may be empty).
using LostDownload = std::function<void(const std::string& uri, const std::string& name)>;

// Where a file that cannot be asked for again is listed.
void ListLostDownloadsWith(LostDownload lost);

// The engine was just told to download what `request` answered with `response`, in `view`.
void FollowDownload(WebKitWebView* view, WebKitURIRequest* request, WebKitURIResponse* response);

// A download started: whether to keep it. False only for the engine's own copy of a file that
// was already asked for again, come late: the one asked for again is already in hand.
bool KeepStartedDownload(WebKitDownload* download);

}  // namespace xm
