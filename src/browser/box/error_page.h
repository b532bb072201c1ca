#pragma once

#include <string>
#include <string_view>

namespace xm {

// Our own page in place of the engine's English error text: a heading and a line that say in
// plain Chinese what went wrong, the address (shown as text, whatever it holds), and a "重试"
// button that asks for the address again. Texts are UTF-8.
std::string ErrorPageHtml(std::string_view heading, std::string_view detail,
                          std::string_view address);

// The script message the "重试" button sends; whoever shows the page reloads its view on it. (The
// page stands in for the failed address; its own reload would not go there.)
const char* RetryMessage();

// The script that makes the page's "重试" send RetryMessage(). It is meant for a script world of
// its own, where the message handler lives too: the scripts of web pages (the page's main world)
// can neither see that handler nor call it, so no page can tell that it runs inside this program.
// Run on another page, it does nothing.
const char* ErrorPageScript();

// `text` with the characters that mean something in HTML written as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace xm
