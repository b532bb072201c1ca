#include "relay_fetch.h"

#include <libsoup/soup.h>

#include <memory>

#include "gobject_ptr.h"

namespace xm {
namespace {

// Response headers the page may see; everything else the server sends (cookies above all) stays
// here.
constexpr const char* kPassedHeaders[] = {"Content-Type", "Content-Length", "Content-Range",
                                          "Accept-Ranges"};

SoupSession* Session() {
  static SoupSession* session = [] {
    SoupSession* s = soup_session_new();
    soup_session_set_timeout(s, 30);
    soup_session_set_idle_timeout(s, 30);
    return s;
  }();
  return session;
}

struct Fetch {
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<SoupMessage> message;
};

void Fail(WebKitURISchemeRequest* request, GError* error) {
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void Sent(GObject* session, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
  GError* error = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send_finish(SOUP_SESSION(session), result, &error));
  if (!body) {
    Fail(fetch->request.get(), error);
    return;
  }
  SoupMessage* message = fetch->message.get();
  SoupMessageHeaders* received = soup_message_get_response_headers(message);
  const goffset length = soup_message_headers_get_content_length(received);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body.get(), length > 0 ? length : -1));
  webkit_uri_scheme_response_set_status(response.get(), soup_message_get_status(message),
                                        soup_message_get_reason_phrase(message));
  SoupMessageHeaders* passed = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const char* name : kPassedHeaders) {
    if (const char* value = soup_message_headers_get_one(received, name)) {
      soup_message_headers_replace(passed, name, value);
    }
  }
  if (const char* type = soup_message_headers_get_one(received, "Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), passed);  // takes `passed`
  webkit_uri_scheme_request_finish_with_response(fetch->request.get(), response.get());
}

void Ignore(GObject*, GAsyncResult*, gpointer) {}

}  // namespace

void PrepareFetch() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  Session();
  // Loads the proxy module and has it read the settings (in a worker thread); the answer for this
  // address does not matter.
  g_proxy_resolver_lookup_async(g_proxy_resolver_get_default(), "http://localhost/", nullptr,
                                Ignore, nullptr);
}

void AnswerWithFetch(WebKitURISchemeRequest* request, const char* target) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(target, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri == nullptr) {
    Fail(request, error);
    return;
  }
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    g_uri_unref(uri);
    Fail(request,
         g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Not a web address: %s", target));
    return;
  }
  auto fetch = std::make_unique<Fetch>();
  fetch->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  fetch->message.reset(soup_message_new_from_uri("GET", uri));
  g_uri_unref(uri);
  if (SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request)) {
    // The engine's own user agent: some servers refuse others.
    for (const char* name : {"Range", "User-Agent"}) {
      if (const char* value = soup_message_headers_get_one(asked, name)) {
        soup_message_headers_replace(soup_message_get_request_headers(fetch->message.get()), name,
                                     value);
      }
    }
  }
  SoupMessage* message = fetch->message.get();
  soup_session_send_async(Session(), message, G_PRIORITY_DEFAULT, nullptr, Sent, fetch.release());
}

}  // namespace xm
