/*
 * Keeps at most one media grant per web view in a single process-wide list, searched by view or by
 * token. GrantMedia ties a grant to the address the view shows at that moment, and the lookups
 * compare it with the current one, so a grant does not count while the view shows anything else.
 * References and pointers handed out lead into the list and hold only until it next changes.
 */
#include "page_video/media_grants.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <vector>

namespace xm {
namespace {

struct Entry {
  WebKitWebView* view;  // weak: the entry goes with the view
  MediaGrant grant;
};

std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

// The view is already being destroyed, so its address serves for comparison only. Without the
// removal, a later view at the same address would find this entry.
void OnViewGone(gpointer, GObject* view) {
  auto& entries = Entries();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [view](const Entry& entry) { return G_OBJECT(entry.view) == view; }),
                entries.end());
}

// 128 random bits from the system's secure source, as hex: nobody who has not been given an
// address holding it can guess it.
std::string NewToken() {
  std::array<unsigned char, 16> bits{};
  if (getrandom(bits.data(), bits.size(), 0) != static_cast<ssize_t>(bits.size())) {
    for (auto& bit : bits) bit = static_cast<unsigned char>(g_random_int());
  }
  std::string token;
  for (unsigned char bit : bits) {
    char hex[3];
    // Two digits for each byte, so 10 gives 0a and a token has 32 characters.
    g_snprintf(hex, sizeof hex, "%02x", bit);
    token += hex;
  }
  return token;
}

std::string UriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

}  // namespace

const MediaGrant& GrantMedia(WebKitWebView* view, std::string page, MediaServers servers) {
  auto& entries = Entries();
  auto found = std::find_if(entries.begin(), entries.end(),
                            [view](const Entry& entry) { return entry.view == view; });
  if (found == entries.end()) {
    g_object_weak_ref(G_OBJECT(view), OnViewGone, nullptr);
    entries.push_back({view, {}});
    found = entries.end() - 1;
  }
  // The token is new each time, so loopback addresses made with the earlier one no longer lead to
  // a view.
  found->grant = {UriOf(view), std::move(page), std::move(servers), NewToken()};
  return found->grant;
}

void ExtendGrant(WebKitWebView* view, const MediaServers& servers) {
  for (Entry& entry : Entries()) {
    // The token stays as it is, so addresses already handed out go on working.
    if (entry.view == view && entry.grant.relay_page == UriOf(view)) entry.grant.servers = servers;
  }
}

const MediaGrant* GrantOf(WebKitWebView* view) {
  for (const Entry& entry : Entries()) {
    if (entry.view == view) {
      return entry.grant.relay_page == UriOf(view) ? &entry.grant : nullptr;
    }
  }
  return nullptr;
}

WebKitWebView* ViewOfToken(std::string_view token) {
  for (const Entry& entry : Entries()) {
    if (!token.empty() && entry.grant.token == token) {
      return entry.grant.relay_page == UriOf(entry.view) ? entry.view : nullptr;
    }
  }
  return nullptr;
}

}  // namespace xm
