/*
 * Answers a WebKit custom-scheme request with the result of an HTTP fetch. AnswerWithFetch picks
 * the request headers to forward and hands the target to SendForRelay; its callback finishes the
 * request, either with the error or, through Answer, with the server's status, filtered headers
 * and body stream.
 */
#include "relay_fetch.h"

#include <libsoup/soup.h>

#include <string>

#include "gobject_ptr.h"
#include "relay_request.h"

namespace xm {
namespace {

// Response headers the page may see; everything else the server sends (cookies above all) stays
// here.
constexpr const char* kPassedHeaders[] = {"Content-Type", "Content-Length", "Content-Range",
                                          "Accept-Ranges"};

void Answer(WebKitURISchemeRequest* request, SoupMessage* message, GInputStream* body) {
  SoupMessageHeaders* received = soup_message_get_response_headers(message);
  const goffset length = soup_message_headers_get_content_length(received);
  // libsoup gives 0 when no length is declared, so 0 becomes -1, WebKit's value for an unknown
  // length; 5000 stays 5000.
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body, length > 0 ? length : -1));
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
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void AnswerWithFetch(WebKitURISchemeRequest* request, const char* target) {
  HeaderList passed;
  // With Range forwarded, a request for "bytes=1000-" can come back as 206 with its Content-Range,
  // and Answer passes both on.
  if (SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request)) {
    // The engine's own user agent: some servers refuse others.
    for (const char* name : {"Range", "User-Agent"}) {
      if (const char* value = soup_message_headers_get_one(asked, name)) {
        passed.emplace_back(name, value);
      }
    }
  }
  // This reference keeps the request alive until the callback is done with it. release() moves it
  // into the shared_ptr, which leaves the lambda copyable and drops the reference with the last
  // copy.
  GObjectPtr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  SendForRelay(webkit_uri_scheme_request_get_web_view(request), target, std::move(passed), nullptr,
               [held = std::shared_ptr<WebKitURISchemeRequest>(held.release(), GObjectUnref())](
                   SoupMessage* message, GInputStream* body, GError* error) {
                 // On failure neither the message nor the body is touched.
                 if (error != nullptr) {
                   webkit_uri_scheme_request_finish_error(held.get(), error);
                   return;
                 }
                 Answer(held.get(), message, body);
               });
}

}  // namespace xm
