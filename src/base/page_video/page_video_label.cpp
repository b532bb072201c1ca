#include "page_video/page_video_label.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace xm {
namespace {

// A menu item wider than this many characters pushes the menu across the screen.
constexpr size_t kNameCharacters = 40;

// The last segment of the address's path, without query or fragment; the host for an address
// whose path ends in "/".
std::string_view FileName(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  while (address.size() > 1 && address.back() == '/') address.remove_suffix(1);
  const size_t slash = address.rfind('/');
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// At most `limit` characters of UTF-8 `text`, with "…" where some were cut.
std::string Shortened(std::string_view text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (++characters > limit) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

std::string Length(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return {};
  const long total = std::lround(seconds);
  char text[48];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "（%ld:%02ld:%02ld）", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "（%ld:%02ld）", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::string PageVideoLabel(const PageVideo& video, int number) {
  std::string name = Shortened(FileName(video.address), kNameCharacters);
  if (name.empty()) name = "视频";
  return std::to_string(number) + ". " + name + Length(video.duration);
}

}  // namespace xm
