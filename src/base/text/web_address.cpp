/*
 * Takes web addresses apart by plain string search, without decoding percent escapes. OriginOf
 * reduces an http or https address to a normalized scheme, host and port, so that equal origins
 * compare equal as strings; the other two functions strip the tail of an address or pick out the
 * end of its path.
 */
#include "text/web_address.h"

#include <algorithm>
#include <cctype>

namespace xm {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string OriginOf(std::string_view address) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return {};
  const std::string scheme = Lower(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view authority = address.substr(colon + 3);
  // The authority is cut off before the search for '@', as an '@' in the path or query must not
  // move the host. Browsers treat a backslash like a slash here.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  // The port follows the last ':' outside an IPv6 address's brackets.
  std::string_view host = authority;
  std::string_view port;
  const size_t bracket = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  // Without the comparison, a bracketed IPv6 host without a port would lose its last group.
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return {};
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return {};
  }
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  // Leading zeros are gone by now, so 0443 counts as the default port for https.
  const bool own_port =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  std::string origin = scheme + "://" + Lower(host);
  if (!own_port) origin.append(":").append(port);
  return origin;
}

std::string_view WithoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

std::string LastPathSegment(std::string_view address) {
  std::string_view path = WithoutFragment(address);
  // The query goes first, so that a "://" inside it is not taken for the end of a scheme.
  path = path.substr(0, path.find('?'));
  if (const size_t colon = path.find("://"); colon != std::string_view::npos) {
    path.remove_prefix(colon + 3);
    const size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, keeping the whole text.
  // "/a/B.MP4?x=1" gives "b.mp4"; a path ending in a slash gives an empty string.
  return Lower(path.substr(path.rfind('/') + 1));
}

}  // namespace xm
