#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "page_video/page_request.h"

namespace xm {

// The answer to a request the program makes for the relay page: the message (status and headers
// of the last hop) and its body, or the error that stopped it.
using RelayAnswer = std::function<void(SoupMessage* message, GInputStream* body, GError* error)>;

// Fetches the web address `target` (http or https) for the relay page shown in `view`, with the
// engine's own headers `passed` (Range, User-Agent). Where the view's grant (media_grants.h) covers
// the server asked, what the page sent that server goes with it too (Referer, Origin, and the
// user's cookies where the page's request carried them); to any other server, nothing of the
// page's. Redirects are followed here, each hop with the headers its own server may have.
// `done` runs once, from the main loop.
void SendForRelay(WebKitWebView* view, const std::string& target, HeaderList passed,
                  GCancellable* cancellable, RelayAnswer done);

// The length of the body `done` was given, as the program hands it on; -1 where it is not known
// (the server compressed the body, which the program has decoded, or did not say).
goffset BodyLength(SoupMessage* message);

// Gets the fetching ready while the relay page loads: the first request would otherwise wait
// for the system's proxy settings to be read.
void PrepareRelayRequests();

}  // namespace xm
