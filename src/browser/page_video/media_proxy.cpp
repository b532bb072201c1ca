/*
 * Serves media files over a loopback HTTP server, fetching each from its own server and passing it
 * on piece by piece. Handle checks the request against the grants, pauses the message and sends
 * the fetch; Answered copies status and headers; then ReadNext, OnRead and OnWroteChunk take turns
 * until the body ends. A Stream carries the state of one response through these callbacks, and
 * OnFinished ends it whichever side stopped first.
 */
#include "page_video/media_proxy.h"

#include <libsoup/soup.h>

#include <memory>
#include <set>
#include <string>

#include "gobject_ptr.h"
#include "page_video/media_grants.h"
#include "relay/relay_request.h"

namespace xm {
namespace {

// The most that one read brings in. Since the next read starts only once a chunk is written, a
// slow player holds back the fetch: a 1 MiB file takes at least 16 reads, then an empty one for
// the end.
constexpr gsize kChunkBytes = 64 * 1024;
// Content-Length and Content-Encoding are not among them, because the body is handed on decoded
// and Answered works out its length anew.
constexpr const char* kPassedHeaders[] = {"Content-Type", "Content-Range", "Accept-Ranges"};

struct Server {
  GObjectPtr<SoupServer> server;
  std::string base;  // empty: not listening
};

// One response being streamed from the file's server to the relay page's player.
struct Stream : std::enable_shared_from_this<Stream> {
  GObjectPtr<SoupServerMessage> message;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GInputStream> body;
  bool head = false;
  bool finished = false;  // the player's side is done or gone
};

// Owns the streams whose message is not finished. The signal handlers get only a raw pointer, so a
// stream must stay in here until OnFinished has disconnected them.
std::set<std::shared_ptr<Stream>>& Streams() {
  static std::set<std::shared_ptr<Stream>> streams;
  return streams;
}

// Takes back the shared pointer that ReadNext put on the heap for the C callback. GIO calls back
// once for each read, cancelled ones included, so the box is freed exactly once.
std::shared_ptr<Stream> Held(gpointer data) {
  auto* held = static_cast<std::shared_ptr<Stream>*>(data);
  std::shared_ptr<Stream> stream = std::move(*held);
  delete held;
  return stream;
}

void ReadNext(const std::shared_ptr<Stream>& stream);

void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::shared_ptr<Stream> stream = Held(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // The player left while the read was under way: the result is released and the message is not
  // touched again.
  if (stream->finished) {
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (error != nullptr) g_error_free(error);
    return;
  }
  SoupMessageBody* body = soup_server_message_get_response_body(stream->message.get());
  if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
    // The end, or the server broke off: the player sees the body end (short, if it broke off).
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (error != nullptr) g_error_free(error);
    soup_message_body_complete(body);
  } else {
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
  }
  // The message stops writing when it has no chunk ready, so it must be woken after each addition
  // and after the end.
  soup_server_message_unpause(stream->message.get());
}

void ReadNext(const std::shared_ptr<Stream>& stream) {
  g_input_stream_read_bytes_async(stream->body.get(), kChunkBytes, G_PRIORITY_DEFAULT,
                                  stream->cancellable.get(), OnRead,
                                  new std::shared_ptr<Stream>(stream));
}

void OnWroteChunk(SoupServerMessage*, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  if (!stream->finished) ReadNext(stream->shared_from_this());
}

void OnFinished(SoupServerMessage* message, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  stream->finished = true;
  // Ends a fetch or read still under way. Its callback comes later, sees finished set and does
  // nothing more.
  g_cancellable_cancel(stream->cancellable.get());
  g_signal_handlers_disconnect_by_data(message, data);
  Streams().erase(stream->shared_from_this());  // pending reads still hold it
}

void Respond(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
  soup_message_body_complete(soup_server_message_get_response_body(message));
}

void Answered(const std::shared_ptr<Stream>& stream, SoupMessage* answer, GInputStream* body,
              GError* error) {
  // Cancelling from OnFinished also leads here, with an error, when there is no longer anyone to
  // answer.
  if (stream->finished) return;
  SoupServerMessage* message = stream->message.get();
  if (error != nullptr) {
    Respond(message, SOUP_STATUS_BAD_GATEWAY);
    soup_server_message_unpause(message);
    return;
  }
  // The status goes through unchanged, so a 206 to a Range request reaches the player as 206,
  // together with its Content-Range.
  soup_server_message_set_status(message, soup_message_get_status(answer),
                                 soup_message_get_reason_phrase(answer));
  SoupMessageHeaders* received = soup_message_get_response_headers(answer);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const char* name : kPassedHeaders) {
    if (const char* value = soup_message_headers_get_one(received, name)) {
      soup_message_headers_replace(headers, name, value);
    }
  }
  // The body's length as handed on: the server's compression is undone here.
  const goffset length = BodyLength(answer);
  if (length > 0) {
    soup_message_headers_set_content_length(headers, length);
  } else {
    // With an unknown or zero length the end of the body is marked by the last chunk instead of a
    // byte count.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  }
  // A HEAD request gets the same status and headers, but the body is closed without being read.
  if (stream->head) {
    soup_message_body_complete(soup_server_message_get_response_body(message));
    soup_server_message_unpause(message);
    return;
  }
  stream->body.reset(G_INPUT_STREAM(g_object_ref(body)));
  ReadNext(stream);
}

void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
  const char* method = soup_server_message_get_method(message);
  const bool head = g_strcmp0(method, "HEAD") == 0;
  if (g_strcmp0(method, "GET") != 0 && !head) {
    Respond(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  // A name that a page can make resolve to this machine does not reach us.
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
  const char* host = soup_message_headers_get_one(asked, "Host");
  GUri* uri = soup_server_message_get_uri(message);
  const char* query = g_uri_get_query(uri);
  // Skips the slash, so the rest of the path is the token. A path of just a slash gives an empty
  // token, which ViewOfToken turns down.
  WebKitWebView* view = path[0] == '/' ? ViewOfToken(path + 1) : nullptr;
  const MediaGrant* grant = view != nullptr ? GrantOf(view) : nullptr;
  // Null for a malformed escape, which is then refused like a missing query. A new string
  // otherwise, freed on both ways out.
  char* target = query != nullptr ? g_uri_unescape_string(query, nullptr) : nullptr;
  const bool allowed = host != nullptr && g_str_has_prefix(host, "127.0.0.1:") &&
                       grant != nullptr && target != nullptr &&
                       grant->servers.Find(target) != nullptr;
  if (!allowed) {
    g_free(target);
    Respond(message, SOUP_STATUS_FORBIDDEN);
    return;
  }
  HeaderList passed;
  // Range is what lets the player seek. The player's other headers are not passed on.
  for (const char* name : {"Range", "User-Agent"}) {
    if (const char* value = soup_message_headers_get_one(asked, name)) {
      passed.emplace_back(name, value);
    }
  }
  auto stream = std::make_shared<Stream>();
  stream->message.reset(SOUP_SERVER_MESSAGE(g_object_ref(message)));
  stream->head = head;
  Streams().insert(stream);
  // Written chunks are dropped, so a long film does not pile up in memory.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
  g_signal_connect(message, "wrote-chunk", G_CALLBACK(OnWroteChunk), stream.get());
  g_signal_connect(message, "finished", G_CALLBACK(OnFinished), stream.get());
  // Without the pause the server would send the response as soon as this handler returns, before
  // Answered has set a status.
  soup_server_message_pause(message);
  SendForRelay(view, target, std::move(passed), stream->cancellable.get(),
               [stream](SoupMessage* answer, GInputStream* body, GError* error) {
                 Answered(stream, answer, body, error);
               });
  g_free(target);
}

Server& TheServer() {
  static Server server = [] {
    Server s;
    s.server.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    GError* error = nullptr;
    // Port 0 lets the system pick a free port. The setup runs once, so after a failure the base
    // stays empty for the rest of the run.
    if (!soup_server_listen_local(s.server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      g_printerr("xingmu-huibo: cannot serve media files on the loopback address: %s\n",
                 error->message);
      g_error_free(error);
      return s;
    }
    soup_server_add_handler(s.server.get(), "/", Handle, nullptr, nullptr);
    GSList* uris = soup_server_get_uris(s.server.get());
    if (uris != nullptr) {
      s.base =
          "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) +
          "/";
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return s;
  }();
  return server;
}

}  // namespace

std::string MediaProxyBase() {
  return TheServer().base;
}

}  // namespace xm
