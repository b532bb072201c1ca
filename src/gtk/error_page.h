#pragma once

#include <string>
#include <string_view>

namespace xm {

// Our own page in place of the engine's English error text: a heading and a line that say in
// plain Chinese what went wrong, the address (shown as text, whatever it holds), and a "重试"
// button that loads the page's address again. Texts are UTF-8.
std::string ErrorPageHtml(std::string_view heading, std::string_view detail,
                          std::string_view address);

// `text` with the characters that mean something in HTML written as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace xm
