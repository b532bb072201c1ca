/*
 * Makes a GET request for the relay page and follows its redirects by hand. One Send object
 * carries the state through a loop: Hop decides whether the page's headers may go along and, if
 * so, waits in OnCookies for the cookie jar; Go sends the message; OnSent either hands the answer
 * on or goes back to Hop with the next address. Each path ends in a single call of `done`,
 * directly or through Fail.
 */
#include "relay/relay_request.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "gobject_ptr.h"
#include "page_video/media_grants.h"

namespace xm {
namespace {

constexpr int kMostRedirects = 8;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Created on first use and kept until the program ends, so that all hops and requests share its
// connections.
SoupSession* Session() {
  static SoupSession* session = [] {
    SoupSession* s = soup_session_new();
    soup_session_set_timeout(s, 30);
    soup_session_set_idle_timeout(s, 30);
    return s;
  }();
  return session;
}

// Moves from step to step by unique_ptr. While an asynchronous call is pending, it is released
// into that call's user data, and the callback must take it back first.
struct Send {
  Send() { g_weak_ref_init(&view, nullptr); }
  ~Send() { g_weak_ref_clear(&view); }
  Send(const Send&) = delete;
  Send& operator=(const Send&) = delete;

  GWeakRef view;  // the relay page's view; it may go meanwhile
  std::string target;
  HeaderList passed;
  GObjectPtr<GCancellable> cancellable;
  RelayAnswer done;
  int hops = 0;
  GObjectPtr<SoupMessage> message;
};

void Hop(std::unique_ptr<Send> send);

// Takes ownership of `error` and frees it once `done` returns, so a receiver that needs it longer
// must copy it.
void Fail(std::unique_ptr<Send> send, GError* error) {
  send->done(nullptr, nullptr, error);
  g_error_free(error);
}

bool IsWebAddress(const std::string& address) {
  const std::string scheme = address.substr(0, address.find(':'));
  return g_ascii_strcasecmp(scheme.c_str(), "http") == 0 ||
         g_ascii_strcasecmp(scheme.c_str(), "https") == 0;
}

// Lower-cased so that hosts can be compared; empty where the address does not parse or has no
// host.
std::string HostOf(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), kUriFlags, nullptr);
  if (uri == nullptr) return {};
  std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

// The host's registrable domain ("example.com" for "v.example.com"); the host itself where there
// is none (an IP address, localhost).
std::string SiteOf(const std::string& address) {
  const std::string host = HostOf(address);
  const char* base = soup_tld_get_base_domain(host.c_str(), nullptr);
  return base != nullptr ? std::string(base) : host;
}

void OnSent(GObject* session, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Send> send(static_cast<Send*>(data));
  GError* error = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send_finish(SOUP_SESSION(session), result, &error));
  if (!body) {
    Fail(std::move(send), error);
    return;
  }
  SoupMessage* message = send->message.get();
  const guint status = soup_message_get_status(message);
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  // A 304 lies in the 3xx range but is an answer in itself, and a redirection without a Location
  // leads nowhere: both are handed on as they came.
  if (!SOUP_STATUS_IS_REDIRECTION(status) || location == nullptr ||
      status == SOUP_STATUS_NOT_MODIFIED) {
    send->done(message, body.get(), nullptr);
    return;
  }
  // Counted before the comparison: the eighth redirect is still followed, the ninth fails.
  if (++send->hops > kMostRedirects) {
    Fail(std::move(send), g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "Too many redirects"));
    return;
  }
  char* next = g_uri_resolve_relative(send->target.c_str(), location, kUriFlags, &error);
  if (next == nullptr) {
    Fail(std::move(send), error);
    return;
  }
  send->target = next;
  g_free(next);
  g_input_stream_close(body.get(), nullptr, nullptr);
  Hop(std::move(send));
}

void Go(std::unique_ptr<Send> send, const HeaderList& added) {
  // Checked on every hop, since a redirect may name another scheme. On the first hop, a failure
  // here can run `done` before SendForRelay returns.
  if (!IsWebAddress(send->target)) {
    Fail(std::move(send), g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Not a web address: %s",
                                      send->target.c_str()));
    return;
  }
  GError* error = nullptr;
  GUri* uri = g_uri_parse(send->target.c_str(), kUriFlags, &error);
  if (uri == nullptr) {
    Fail(std::move(send), error);
    return;
  }
  // A new message for each hop, so nothing added for the previous server remains on it.
  send->message.reset(soup_message_new_from_uri("GET", uri));
  g_uri_unref(uri);
  SoupMessage* message = send->message.get();
  // Followed here, so that no header meant for one server goes to another.
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : send->passed) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // Set after the passed headers, so a header of the same name in `added` wins.
  for (const auto& [name, value] : added) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // Read before the call: arguments have no fixed order of evaluation, and release() leaves `send`
  // null.
  GCancellable* cancellable = send->cancellable.get();
  soup_session_send_async(Session(), message, G_PRIORITY_DEFAULT, cancellable, OnSent,
                          send.release());
}

struct CookieWait {
  std::unique_ptr<Send> send;
  PageRequest sent;
  bool page_site = false;
};

// If the jar cannot be read, the list is null and the request still goes on, with no cookies from
// the jar.
void OnCookies(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieWait> wait(static_cast<CookieWait*>(data));
  GList* cookies =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
  std::vector<JarCookie> jar;
  for (GList* item = cookies; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    // Lax stays for a cookie whose policy is neither None nor Strict.
    SameSite same_site = SameSite::Lax;
    switch (soup_cookie_get_same_site_policy(cookie)) {
      case SOUP_SAME_SITE_POLICY_NONE:
        same_site = SameSite::Unrestricted;
        break;
      case SOUP_SAME_SITE_POLICY_STRICT:
        same_site = SameSite::Strict;
        break;
      case SOUP_SAME_SITE_POLICY_LAX:
        break;
    }
    jar.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie), same_site});
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  Go(std::move(wait->send), HeadersOnBehalfOf(wait->sent, wait->page_site, jar));
}

// Looks the grant up anew for the current target, so a redirect to a server outside it goes on
// without the page's headers. The same happens once the view is gone.
void Hop(std::unique_ptr<Send> send) {
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&send->view)));
  const MediaGrant* grant = view ? GrantOf(view.get()) : nullptr;
  const PageRequest* sent = grant != nullptr ? grant->servers.Find(send->target) : nullptr;
  if (sent == nullptr) {
    Go(std::move(send), {});
    return;
  }
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view.get())));
  auto wait = std::make_unique<CookieWait>();
  // Copied, because the grant may change or go while the cookies are being read.
  wait->sent = *sent;
  wait->page_site = SiteOf(send->target) == SiteOf(grant->page);
  // Copied, because `send` moves into `wait`, which is then released to the callback.
  const std::string target = send->target;
  GCancellable* cancellable = send->cancellable.get();
  wait->send = std::move(send);
  webkit_cookie_manager_get_cookies(cookies, target.c_str(), cancellable, OnCookies,
                                    wait.release());
}

void Ignore(GObject*, GAsyncResult*, gpointer) {}

}  // namespace

void SendForRelay(WebKitWebView* view, const std::string& target, HeaderList passed,
                  GCancellable* cancellable, RelayAnswer done) {
  auto send = std::make_unique<Send>();
  // A weak reference: a pending request does not keep the view alive.
  g_weak_ref_set(&send->view, view);
  send->target = target;
  send->passed = std::move(passed);
  if (cancellable != nullptr) send->cancellable.reset(G_CANCELLABLE(g_object_ref(cancellable)));
  send->done = std::move(done);
  Hop(std::move(send));
}

goffset BodyLength(SoupMessage* message) {
  SoupMessageHeaders* received = soup_message_get_response_headers(message);
  const char* coding = soup_message_headers_get_one(received, "Content-Encoding");
  if (coding != nullptr && g_ascii_strcasecmp(coding, "identity") != 0) return -1;
  const goffset length = soup_message_headers_get_content_length(received);
  // libsoup returns 0 where no length was given, so a stated length of 0 is also reported as
  // unknown.
  return length > 0 ? length : -1;
}

void PrepareRelayRequests() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  Session();
  // Loads the proxy module and has it read the settings (in a worker thread); the answer for this
  // address does not matter.
  g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), "http://localhost/", nullptr,
                                Ignore, nullptr);
}

}  // namespace xm
