#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xm {

// What a page sent with a request for media that the media's server may look at, as the engine
// recorded it: the address of the frame that asked (Referer), its origin where the engine sends
// one, and how and by what the request was made (Sec-Fetch-Mode, Sec-Fetch-Site,
// Sec-Fetch-Dest), which decides whether the page's cookies went with it. Empty fields were not
// sent.
struct PageRequest {
  std::string referer;
  std::string origin;
  std::string fetch_mode;        // "cors", "no-cors", "navigate", "same-origin" ...
  std::string fetch_site;        // "same-origin", "same-site", "cross-site", "none"
  std::string destination = {};  // "video", "audio", "track" (an element), "empty" (a script)

  bool operator==(const PageRequest&) const = default;
};

enum class SameSite { Unrestricted, Lax, Strict };

// A cookie of the user's that the cookie jar would send to an address.
struct JarCookie {
  std::string name;
  std::string value;
  SameSite same_site = SameSite::Lax;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers the program sends, on the page's behalf, with its own request to the server that the
// page asked: Referer and Origin as the page sent them, and the jar's cookies only where the
// engine's headers show that the page's request carried cookies: a navigation, a media element's
// request without CORS (the engine always sends those with credentials), and a request to the
// frame's own origin. Never for a script's request to another origin, whatever its mode: the
// headers do not tell whether the script asked for credentials ("omit" and "include" look the
// same), so none are assumed. Cookies with a SameSite restriction go only where the
// server's site is the page's own (`page_site`: the site of the page shown in the whole view,
// not of the frame) and the frame that asked was of that site too.
HeaderList HeadersOnBehalfOf(const PageRequest& sent, bool page_site,
                             const std::vector<JarCookie>& jar);

// The media servers a page was seen to ask, each with what the page sent it last. Only these
// servers get anything added to the program's requests, and only what the page sent them.
class MediaServers {
 public:
  // Notes a request of the page's for `address` (http or https; anything else is ignored).
  void Add(std::string_view address, const PageRequest& sent);
  // What the page sent to the server of `address`; null if it never asked that server.
  const PageRequest* Find(std::string_view address) const;
  bool empty() const { return by_origin_.empty(); }

 private:
  std::map<std::string, PageRequest> by_origin_;
};

}  // namespace xm
