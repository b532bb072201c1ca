#pragma once

#include <webkit2/webkit2.h>

namespace xm {

// `view` shows no dialogs of the engine's own and grants nothing a page asks: alerts are
// dismissed, confirmations declined, leaving a page is allowed, prompts are cancelled, permission
// requests denied, logins cancelled.
void DeclinePageQuestions(WebKitWebView* view);

}  // namespace xm
