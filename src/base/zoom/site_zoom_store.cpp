/*
 * Keeps one INI key per host and checks host and percent both when writing and when reading, so a
 * file edited by hand still yields a valid step or the default.
 */
#include "zoom/site_zoom_store.h"

#include <algorithm>

#include "ini/ini_file.h"
#include "zoom/zoom_steps.h"

namespace xm {
namespace {

constexpr std::string_view kSection = "zoom";
constexpr std::size_t kMaxHostBytes = 253;

// '=', ']' and line breaks are left out, so a host cannot end its key early or begin another line.
bool IsHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

}  // namespace

bool IsZoomSite(std::string_view host) {
  return !host.empty() && host.size() <= kMaxHostBytes &&
         std::all_of(host.begin(), host.end(), IsHostByte);
}

int StoredSiteZoom(const std::string& path, std::string_view host) {
  if (!IsZoomSite(host)) return kDefaultZoom;
  const std::string text = ReadIniTextAt(path, kSection, host, "");
  // Three digits at most keep std::stoi from throwing: "1200" and "-50" end here, while "125"
  // passes and is turned down by IsZoomStep.
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultZoom;
  }
  const int percent = std::stoi(text);
  return IsZoomStep(percent) ? percent : kDefaultZoom;
}

bool StoreSiteZoom(const std::string& path, std::string_view host, int percent) {
  if (!IsZoomSite(host) || !IsZoomStep(percent)) return false;
  if (percent == kDefaultZoom) return RemoveIniKeyAt(path, kSection, host);
  return WriteIniTextAt(path, kSection, host, std::to_string(percent));
}

}  // namespace xm
