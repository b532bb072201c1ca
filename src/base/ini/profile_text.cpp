/*
 * Turns a profile file's raw bytes into 8-bit lines plus an encoding tag, and turns that pair back
 * into bytes. DecodeProfile picks the encoding from the leading mark alone and strips the mark;
 * EncodeProfile puts the same mark back, so the two must agree on the three constants. Only UTF-16
 * text is converted, through UTF-8 in both directions; the other encodings pass through byte for
 * byte. The one failure is on the way out, when edited lines of a UTF-16 file are no longer
 * well-formed UTF-8.
 */
#include "ini/profile_text.h"

#include <cstddef>
#include <cstdint>

namespace xm {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// substr cuts the length to what is there, so a text shorter than the mark compares unequal
// instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// UTF-8 for a code point; a surrogate takes the three bytes of any other code point below 0x10000.
void AppendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // Four bits, then six, then six: 0x20AC becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  const auto unit_at = [&](std::size_t i) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? (first << 8) | second : (second << 8) | first;
  };
  // Whole units only: a last odd byte would be dropped here, which is why DecodeProfile takes it
  // off first and keeps it.
  const std::size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t code = unit_at(i);
    if (IsHighSurrogate(code) && i + 1 < units && IsLowSurrogate(unit_at(i + 1))) {
      // Each half carries ten bits, counted from 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. The low half is consumed too, hence the extra step of `i`. A half without
      // its partner skips this and is written by itself.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
      ++i;
    }
    AppendUtf8(code, &out);
  }
  return out;
}

// The code points of UTF-8 text (surrogates among them, as Utf16ToUtf8 writes them), or none for
// bytes that are not such text.
std::optional<std::string> Utf8ToUtf16(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto put_unit = [&](std::uint32_t unit) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The least code point that needs this many bytes; the check after the loop uses it to refuse
    // longer spellings of smaller ones.
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      smallest = 0x10000;
    } else {
      // A byte that cannot lead: a stray continuation byte (80 to BF), C0 or C1, which could only
      // spell ASCII in two bytes, or anything above F4.
      return std::nullopt;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // is refused, not read past it.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000, past the last code point;
    // both are refused. Surrogates are let through on purpose, since unpaired units arrive in that
    // form.
    if (code < smallest || code > 0x10FFFF) return std::nullopt;
    if (code >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose upper
      // bits give D83D and whose lower ten give DE00.
      put_unit(0xD800 + ((code - 0x10000) >> 10));
      put_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put_unit(code);
    }
    i += length;
  }
  return out;
}

}  // namespace

bool IsUnicode(ProfileEncoding encoding) {
  return encoding != ProfileEncoding::Cp936;
}

ProfileText DecodeProfile(std::string_view bytes) {
  ProfileText text;
  if (StartsWith(bytes, kUtf8Mark)) {
    text.encoding = ProfileEncoding::Utf8;
    text.lines = bytes.substr(kUtf8Mark.size());
  } else if (StartsWith(bytes, kUtf16LeMark) || StartsWith(bytes, kUtf16BeMark)) {
    const bool big_endian = StartsWith(bytes, kUtf16BeMark);
    text.encoding = big_endian ? ProfileEncoding::Utf16Be : ProfileEncoding::Utf16Le;
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) {
      // Copied before the view is shortened, after which the byte is out of reach.
      text.odd_byte = bytes.substr(bytes.size() - 1);
      bytes.remove_suffix(1);
    }
    text.lines = Utf16ToUtf8(bytes, big_endian);
  } else {
    // No mark: the encoding stays at its default, Cp936, and the bytes are not checked.
    text.lines = bytes;
  }
  return text;
}

std::optional<std::string> EncodeProfile(const ProfileText& text) {
  switch (text.encoding) {
    case ProfileEncoding::Cp936:
      return text.lines;
    case ProfileEncoding::Utf8:
      return std::string(kUtf8Mark) + text.lines;
    case ProfileEncoding::Utf16Le:
    case ProfileEncoding::Utf16Be: {
      const bool big_endian = text.encoding == ProfileEncoding::Utf16Be;
      std::optional<std::string> units = Utf8ToUtf16(text.lines, big_endian);
      // One bad sequence fails the whole file, so a caller never gets a partly converted one.
      if (!units) return std::nullopt;
      return std::string(big_endian ? kUtf16BeMark : kUtf16LeMark) + *units + text.odd_byte;
    }
  }
  return std::nullopt;
}

}  // namespace xm
