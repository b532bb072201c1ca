#pragma once

#include <string>
#include <string_view>

namespace xm {

// `text` (read from a file or a page) made safe to print on a terminal: control characters
// (C0, DEL, C1), which could move the cursor or start an escape sequence, and bytes that are no
// UTF-8 are written as \xNN (C1 as \u0080..\u009F); everything else, Chinese included, stays.
std::string EscapedForTerminal(std::string_view text);

}  // namespace xm
