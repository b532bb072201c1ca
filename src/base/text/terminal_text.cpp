/*
 * Walks the text from the front, removing one character or one bad byte at a time, and appends it
 * either unchanged or as a visible escape. Newline and tab are escaped as well, so the result
 * stays on one line. Utf8Length decides which bytes from 0x80 up form a character.
 */
#include "text/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace xm {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (2 to 4 bytes), or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  // Has to precede the loop, which reads length bytes without further bounds checks.
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80U) return 0;
    code = (code << 6) | (byte(i) & 0x3fU);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
      (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
    return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string EscapedForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto lead = static_cast<std::uint8_t>(text.front());
    if (lead >= 0x20 && lead < 0x7f) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = lead < 0x80 ? 0 : Utf8Length(text);
    if (length == 0) {
      AppendHex(out, "\\x%02X", lead);
      text.remove_prefix(1);
      continue;
    }
    // After the lead byte C2 the code point equals the second byte: C2 9B is U+009B. From A0 on
    // these are printable characters and stay.
    if (length == 2 && lead == 0xc2 && static_cast<std::uint8_t>(text[1]) < 0xa0) {
      AppendHex(out, "\\u%04X", static_cast<std::uint8_t>(text[1]));  // a C1 control
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace xm
