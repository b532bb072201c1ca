#include "relay/relay_fetch.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "page_video/list_addresses.h"
#include "page_video/media_grants.h"
#include "page_video/media_kind.h"
#include "relay/relay_request.h"

namespace xm {
namespace {

// Response headers the page may see; everything else the server sends (cookies above all) stays
// here. The length is the body's as handed on (BodyLength).
constexpr const char* kPassedHeaders[] = {"Content-Type", "Content-Range", "Accept-Ranges"};
// A stream list larger than this is refused: lists are kilobytes.
constexpr gsize kLargestList = 16 * 1024 * 1024;
constexpr gsize kListChunk = 64 * 1024;

void Respond(WebKitURISchemeRequest* request, SoupMessage* message, GInputStream* body,
             goffset length) {
  SoupMessageHeaders* received = soup_message_get_response_headers(message);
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
  if (length > 0) soup_message_headers_set_content_length(passed, length);
  // The engine never answers the relay page from what it kept: a live stream's list changes
  // from one request to the next under the same address.
  soup_message_headers_replace(passed, "Cache-Control", "no-store");
  if (const char* type = soup_message_headers_get_one(received, "Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), passed);  // takes `passed`
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string AddressOf(SoupMessage* message) {
  char* text = g_uri_to_string(soup_message_get_uri(message));
  std::string address(text != nullptr ? text : "");
  g_free(text);
  return address;
}

// The servers a list names join the grant of the relay page, with what the page's player would
// send them: the page itself may never have asked them before it was closed.
void LearnServers(WebKitWebView* view, const std::string& list, std::string_view text) {
  const MediaGrant* grant = view != nullptr ? GrantOf(view) : nullptr;
  const PageRequest* list_sent = grant != nullptr ? grant->servers.Find(list) : nullptr;
  if (list_sent == nullptr) return;
  MediaServers servers = grant->servers;
  const PageRequest sent = *list_sent;
  for (const std::string& written : AddressesInList(text)) {
    char* address = g_uri_resolve_relative(list.c_str(), written.c_str(),
                                           static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (address != nullptr && servers.Find(address) == nullptr) {
      servers.Add(address, SentAlongWith(sent, list, address));
    }
    g_free(address);
  }
  ExtendGrant(view, servers);
}

// A list being read whole before the relay page gets it.
struct ListRead {
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> body;
  GByteArray* bytes = g_byte_array_new();
  ~ListRead() { g_byte_array_unref(bytes); }
};

void ReadMore(std::unique_ptr<ListRead> read);

void OnListChunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ListRead> read(static_cast<ListRead*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    webkit_uri_scheme_request_finish_error(read->request.get(), error);
    g_error_free(error);
    return;
  }
  const gsize size = g_bytes_get_size(chunk);
  if (size > 0 && read->bytes->len + size <= kLargestList) {
    g_byte_array_append(read->bytes, static_cast<const guint8*>(g_bytes_get_data(chunk, nullptr)),
                        static_cast<guint>(size));
    g_bytes_unref(chunk);
    ReadMore(std::move(read));
    return;
  }
  g_bytes_unref(chunk);
  if (size > 0) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "The list is too large");
    webkit_uri_scheme_request_finish_error(read->request.get(), error);
    g_error_free(error);
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(read->request.get());
  const std::string_view text(reinterpret_cast<const char*>(read->bytes->data), read->bytes->len);
  LearnServers(view, AddressOf(read->message.get()), text);
  GBytes* whole = g_bytes_new(read->bytes->data, read->bytes->len);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(whole));
  Respond(read->request.get(), read->message.get(), stream.get(),
          static_cast<goffset>(g_bytes_get_size(whole)));
  g_bytes_unref(whole);
}

void ReadMore(std::unique_ptr<ListRead> read) {
  GInputStream* body = read->body.get();
  g_input_stream_read_bytes_async(body, kListChunk, G_PRIORITY_DEFAULT, nullptr, OnListChunk,
                                  read.release());
}

// Whether the answer is a stream list from a server the relay page's grant covers: its pieces'
// servers are learnt from it.
bool IsGrantedList(WebKitURISchemeRequest* request, SoupMessage* message) {
  if (!SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(message))) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const MediaGrant* grant = view != nullptr ? GrantOf(view) : nullptr;
  const std::string address = AddressOf(message);
  if (grant == nullptr || grant->servers.Find(address) == nullptr) return false;
  const char* type =
      soup_message_headers_get_content_type(soup_message_get_response_headers(message), nullptr);
  const MediaKind kind = ClassifyMedia(address, type != nullptr ? type : "");
  return kind == MediaKind::HlsList || kind == MediaKind::DashManifest;
}

void Answer(WebKitURISchemeRequest* request, SoupMessage* message, GInputStream* body) {
  if (IsGrantedList(request, message)) {
    auto read = std::make_unique<ListRead>();
    read->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    read->message.reset(SOUP_MESSAGE(g_object_ref(message)));
    read->body.reset(G_INPUT_STREAM(g_object_ref(body)));
    ReadMore(std::move(read));
    return;
  }
  Respond(request, message, body, BodyLength(message));
}

}  // namespace

void AnswerWithFetch(WebKitURISchemeRequest* request, const char* target) {
  HeaderList passed;
  if (SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request)) {
    // The engine's own user agent: some servers refuse others.
    for (const char* name : {"Range", "User-Agent"}) {
      if (const char* value = soup_message_headers_get_one(asked, name)) {
        passed.emplace_back(name, value);
      }
    }
  }
  GObjectPtr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  SendForRelay(webkit_uri_scheme_request_get_web_view(request), target, std::move(passed), nullptr,
               [held = std::shared_ptr<WebKitURISchemeRequest>(held.release(), GObjectUnref())](
                   SoupMessage* message, GInputStream* body, GError* error) {
                 if (error != nullptr) {
                   webkit_uri_scheme_request_finish_error(held.get(), error);
                   return;
                 }
                 Answer(held.get(), message, body);
               });
}

}  // namespace xm
