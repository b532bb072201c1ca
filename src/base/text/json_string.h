#pragma once

#include <string>
#include <string_view>

namespace xm {

// `text` as a JSON string, quotes included. Bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace xm
