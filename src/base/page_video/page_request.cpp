#include "page_video/page_request.h"

#include "text/web_address.h"

namespace xm {
namespace {

bool ByElement(const PageRequest& sent) {
  return sent.destination == "video" || sent.destination == "audio" || sent.destination == "track";
}

bool CarriedCookies(const PageRequest& sent) {
  if (sent.fetch_mode == "navigate") return true;
  if (ByElement(sent) && sent.fetch_mode == "no-cors") return true;
  // A script's own origin: only a script that said "omit" sends none there, and the page's own
  // navigation to that origin carried them anyway.
  return sent.fetch_site == "same-origin";
}

}  // namespace

HeaderList HeadersOnBehalfOf(const PageRequest& sent, bool page_site,
                             const std::vector<JarCookie>& jar) {
  HeaderList headers;
  if (!sent.referer.empty()) headers.emplace_back("Referer", sent.referer);
  if (!sent.origin.empty()) headers.emplace_back("Origin", sent.origin);
  if (!CarriedCookies(sent)) return headers;
  // Without the header, the request is taken as one to another site.
  const bool same_site = page_site && (sent.fetch_site == "same-origin" ||
                                       sent.fetch_site == "same-site" || sent.fetch_site == "none");
  std::string cookies;
  for (const JarCookie& cookie : jar) {
    if (!same_site && cookie.same_site != SameSite::Unrestricted) continue;
    if (!cookies.empty()) cookies += "; ";
    cookies.append(cookie.name).append("=").append(cookie.value);
  }
  if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
  return headers;
}

void MediaServers::Add(std::string_view address, const PageRequest& sent) {
  std::string origin = OriginOf(address);
  if (!origin.empty()) by_origin_[std::move(origin)] = sent;
}

const PageRequest* MediaServers::Find(std::string_view address) const {
  const auto found = by_origin_.find(OriginOf(address));
  return found == by_origin_.end() ? nullptr : &found->second;
}

}  // namespace xm
