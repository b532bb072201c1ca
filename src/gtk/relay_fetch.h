#pragma once

#include <webkit2/webkit2.h>

namespace xm {

// Answers `request` with what the web address `target` (http or https) serves: status, type,
// length, range and body, the body streamed as it arrives. The program makes the request itself,
// without cookies and outside the page's cross-origin rules, so only the relay page may ask for it
// (see relay_scheme.cpp). A "Range" header of the request is passed on. Any failure to reach the
// address fails the request.
void AnswerWithFetch(WebKitURISchemeRequest* request, const char* target);

// Gets the fetching ready while the relay page loads: the first request would otherwise wait
// for the system's proxy settings to be read.
void PrepareFetch();

}  // namespace xm
