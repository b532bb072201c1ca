#include "downloads/download_name.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

namespace xm {
namespace {

constexpr std::string_view kFallbackName = "下载文件";
constexpr std::string_view kTempPrefix = ".xingmu-huibo-";
constexpr std::string_view kTempSuffix = ".part";
// What the web engine writes to until it renames that file onto the destination it was given.
constexpr std::string_view kEngineSuffix = ".wkdownload";
// An extension longer than this is part of the name ("v1.0 beta release notes" has none).
constexpr std::size_t kMaxExtensionBytes = 16;

// The code point that starts at `text[i]`, and how many bytes it takes; {-1, 1} for a byte that
// does not start a well-formed UTF-8 sequence.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {char32_t(-1), 1};
  }
  if (i + length > text.size()) return {char32_t(-1), 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {char32_t(-1), 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {char32_t(-1), 1};
  return {cp, length};
}

bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Invisible marks that change the order in which the rest is drawn: "报告\u202Etxt.exe" would show
// as a text file's name.
bool IsDirectionMark(char32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

bool StartsWithSpace(std::string_view text) {
  return text.starts_with(' ') || text.starts_with("\u3000");
}

bool EndsWithSpace(std::string_view text) {
  return text.ends_with(' ') || text.ends_with("\u3000");
}

std::string_view TrimEnd(std::string_view text) {
  while (EndsWithSpace(text)) text.remove_suffix(text.ends_with(' ') ? 1 : 3);
  return text;
}

// The longest start of `text` of at most `bytes` bytes that does not cut a character.
std::string_view CutAt(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Where the extension of `name` starts (its dot), or name.size() when it has none. A ".tar"
// before the last extension belongs to it.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtensionBytes ||
      extension.find(' ') != std::string_view::npos) {
    return name.size();
  }
  constexpr std::string_view kTar = ".tar";
  const std::string_view stem = name.substr(0, dot);
  if (stem.size() > kTar.size() &&
      EqualsIgnoringCase(stem.substr(stem.size() - kTar.size()), kTar)) {
    return dot - kTar.size();
  }
  return dot;
}

bool ParseNumber(std::string_view& text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string SafeDownloadName(std::string_view suggested) {
  // Only the last part of a path: a name is never a way into another folder.
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    const auto [cp, length] = DecodeAt(suggested, i);
    if (cp == char32_t(-1) || IsControl(cp)) {
      clean += '_';
    } else if (!IsDirectionMark(cp)) {
      clean.append(suggested.substr(i, length));
    }
    i += length;
  }

  // No hidden file, and no name of spaces alone.
  std::string_view name = clean;
  while (name.starts_with('.') || StartsWithSpace(name)) {
    name.remove_prefix(name.starts_with('.') || name.starts_with(' ') ? 1 : 3);
  }
  name = TrimEnd(name);
  if (name.empty()) return std::string(kFallbackName);
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);

  const std::size_t extension_start = ExtensionStart(name);
  const std::string_view extension = name.substr(extension_start);
  const std::string_view stem =
      TrimEnd(CutAt(name.substr(0, extension_start), kMaxDownloadNameBytes - extension.size()));
  if (stem.empty()) return std::string(CutAt(name, kMaxDownloadNameBytes));
  return std::string(stem) + std::string(extension);
}

std::string NumberedName(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::size_t extension_start = ExtensionStart(name);
  return std::string(name.substr(0, extension_start)) + "(" + std::to_string(n) + ")" +
         std::string(name.substr(extension_start));
}

std::string TempDownloadName(pid_t pid, unsigned serial) {
  return std::string(kTempPrefix) + std::to_string(pid) + "-" + std::to_string(serial) +
         std::string(kTempSuffix);
}

std::optional<pid_t> TempDownloadOwner(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return std::nullopt;
  name.remove_prefix(kTempPrefix.size());
  std::uint64_t pid = 0;
  std::uint64_t serial = 0;
  if (!ParseNumber(name, pid) || !name.starts_with('-')) return std::nullopt;
  name.remove_prefix(1);
  if (!ParseNumber(name, serial) || !name.starts_with(kTempSuffix)) return std::nullopt;
  name.remove_prefix(kTempSuffix.size());
  if (!name.empty() && name != kEngineSuffix) return std::nullopt;
  if (pid == 0 || pid > std::uint64_t(INT32_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace xm
