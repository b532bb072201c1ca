#pragma once

#include <webkit2/webkit2.h>

// The windows pages ask for. A new tab, or a window without a size, opens in the browser box the
// page is in (or that opened its window), the page it came from staying in the box's history. A
// window with a size (a login box, say) gets a window of that size of its own, centred on the
// program's window, above it and gone with it, without a taskbar button, titled by its page. A
// page opens windows only in answer to a user's click or key, one per action.
namespace xm {

// From now on the view's page opens its new windows so. `silent` is the view's setting, which its
// windows' views share.
void OpenPageWindowsOurWay(WebKitWebView* view, bool silent);

// The view of the browser box that `view` belongs to: itself for a box, for a page's window the box
// whose page opened it; null once that box is gone.
WebKitWebView* BoxViewOf(WebKitWebView* view);

// Closes every window that pages opened.
void ClosePageWindows();

}  // namespace xm
