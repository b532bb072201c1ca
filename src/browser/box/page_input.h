#pragma once

#include <webkit2/webkit2.h>

// The keys and mouse buttons that drive a view as they drive a browser, taken before the page sees
// them: Alt+Left and Alt+Right and the mouse's back and forward buttons go back and forward; F5
// and Ctrl+R reload, Ctrl+F5 and Ctrl+Shift+R without the cache; Ctrl with +, = or - (also the
// keypad's), 0, and the wheel zoom the page.
namespace xm {

void TakeBrowsingInput(WebKitWebView* view);

}  // namespace xm
