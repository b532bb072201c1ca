/*
 * Gathers what a web view loads and what its media elements report, and feeds both to a
 * VideoPicker. Requests come from the view's resource signals and wait in pending_ until a
 * response, the end or a failure; element states come as messages from a script injected into each
 * page. Handlers update the picker first and call the owner's callback afterwards, so the owner
 * finds it up to date. The signals carry a raw pointer to the watch, which the destructor
 * disconnects.
 */
#include "page_video/media_watch.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "media_watch_script.h"
#include "media_watch_script_eme.h"

namespace xm {
namespace {

// The world the watch script runs in; the page's scripts cannot reach it.
constexpr const char* kWorld = "xingmu-watch";
constexpr const char* kMediaMessage = "xingmuMedia";
constexpr const char* kEncryptedMediaMessage = "xingmuEncryptedMedia";
// Out of sight, media shorter than this is run through: as long as the longest advertisement.
constexpr const char* kRunThroughPlaceholder = "__RUN_THROUGH_SECONDS__";

// Gives an empty string both when there are no headers at all and when this one is missing, so
// callers need no null checks.
std::string Header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

std::string WatchScript(bool out_of_sight) {
  std::string script(kMediaWatchScript);
  const size_t at = script.find(kRunThroughPlaceholder);
  if (at != std::string::npos) {
    // Zero for a view in sight, the longest advertisement's length for one out of sight. The
    // number is written into the script's text, since the script is injected as source.
    const int seconds = out_of_sight ? static_cast<int>(VideoPicker::kLongestAdSeconds) : 0;
    script.replace(at, std::string_view(kRunThroughPlaceholder).size(), std::to_string(seconds));
  }
  return script;
}

// Injects into every frame before the page's own scripts run. A null world means the page's own
// world; a named one keeps the script's variables apart from the page's. The manager holds its own
// reference, so ours is dropped.
void AddScript(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A property of a reported object; NaN, false or empty where it is missing or of another type.
struct Reported {
  // Borrowed from the message, so a Reported must not outlive the handler that made it.
  JSCValue* object;

  GObjectPtr<JSCValue> Get(const char* name) const {
    return GObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
  }
  double Number(const char* name) const {
    // A missing property comes back as undefined, not as null, so the type check covers it as
    // well.
    GObjectPtr<JSCValue> value = Get(name);
    return jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : std::nan("");
  }
  bool Flag(const char* name) const {
    GObjectPtr<JSCValue> value = Get(name);
    return jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
  }
  std::string Text(const char* name) const {
    GObjectPtr<JSCValue> value = Get(name);
    if (!jsc_value_is_string(value.get())) return {};
    char* text = jsc_value_to_string(value.get());
    std::string result(text != nullptr ? text : "");
    g_free(text);
    return result;
  }
};

}  // namespace

// A request whose response is awaited: what the engine sent, and whether the picker knows of it
// yet (a script's request whose address tells nothing is told only once its type is media).
struct MediaWatch::Pending {
  // The reference keeps the resource alive while it is listed, so comparing pointers cannot
  // mistake a new resource for an old one, and the destructor can still disconnect from it.
  GObjectPtr<WebKitWebResource> resource;
  SeenRequest request;
  bool told = false;
};

MediaWatch::MediaWatch(WebKitWebView* view, WebKitUserContentManager* content, Options options,
                       std::function<void()> changed)
    : view_(view),
      content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      options_(options),
      changed_(std::move(changed)),
      picker_(Now()) {
  AddScript(content, WatchScript(options.out_of_sight), kWorld);
  // The handler is registered in the same world as the script; a message posted from the page's
  // own world does not arrive through it.
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMediaMessage,
                                                                       kWorld);
  g_signal_connect(content, (std::string("script-message-received::") + kMediaMessage).c_str(),
                   G_CALLBACK(OnMediaMessage), this);
  if (options.out_of_sight) {
    // This script goes into the page's own world, hence the null and the handler registered
    // without a world. A view in sight gets neither.
    AddScript(content, std::string(kEncryptedMediaWatchScript), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kEncryptedMediaMessage);
    g_signal_connect(content,
                     (std::string("script-message-received::") + kEncryptedMediaMessage).c_str(),
                     G_CALLBACK(OnEncryptedMedia), this);
  }
  g_signal_connect(view, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
}

MediaWatch::~MediaWatch() {
  // The view must still be alive here: unlike the content manager, it is held without a reference.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  for (const auto& pending : pending_) {
    g_signal_handlers_disconnect_by_data(pending->resource.get(), this);
  }
}

Milliseconds MediaWatch::Now() {
  // Microseconds to milliseconds, so 2,500,000 becomes 2500. The monotonic clock does not jump
  // when the system time is set, which keeps the intervals between events right.
  return g_get_monotonic_time() / 1000;
}

void MediaWatch::Changed() {
  if (changed_) changed_();
}

// Disconnects before erasing, so no later signal of this resource reaches the watch. Erasing
// destroys the Pending and drops its reference; a resource that is not listed does no harm.
void MediaWatch::Forget(WebKitWebResource* resource) {
  g_signal_handlers_disconnect_by_data(resource, this);
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [resource](const std::unique_ptr<Pending>& pending) {
                                  return pending->resource.get() == resource;
                                }),
                 pending_.end());
}

void MediaWatch::OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                       WebKitURIRequest* request, MediaWatch* self) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr) return;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const std::string destination = Header(headers, "Sec-Fetch-Dest");
  // Sec-Fetch-Dest tells who asked: video or audio for a media element, empty for a script's fetch
  // or XMLHttpRequest. A request without the header is followed only if its address alone marks it
  // as media, while one marked image is left out whatever its address.
  const bool by_element = destination == "video" || destination == "audio";
  const bool by_script = destination == "empty";
  const bool named_media = ClassifyMedia(uri, "") != MediaKind::None;
  // What may start a player: a frame, a script, a script's own request.
  if (by_script || destination == "document" || destination == "iframe" || destination == "frame" ||
      destination == "script") {
    self->picker_.PageAsked(Now());
  }
  // Documents, frames, scripts, pictures, styles and fonts are no media.
  if (!by_element && !by_script && !(destination.empty() && named_media)) return;

  auto pending = std::make_unique<Pending>();
  pending->resource.reset(WEBKIT_WEB_RESOURCE(g_object_ref(resource)));
  pending->request.address = uri;
  pending->request.sent = {Header(headers, "Referer"), Header(headers, "Origin"),
                           Header(headers, "Sec-Fetch-Mode"), Header(headers, "Sec-Fetch-Site"),
                           destination};
  pending->request.by_media_element = by_element;
  pending->request.ranged = !Header(headers, "Range").empty();
  // A media element's request, or an address that looks like media, is told at once. A script's
  // request with a plain address waits for OnResponse, which knows the type.
  if (by_element || named_media) {
    self->picker_.Requested(Now(), pending->request);
    pending->told = true;
  }
  g_signal_connect(resource, "notify::response", G_CALLBACK(OnResponse), self);
  g_signal_connect(resource, "finished", G_CALLBACK(OnResourceDone), self);
  g_signal_connect(resource, "failed", G_CALLBACK(OnResourceFailed), self);
  // Copied first, because the move on the next line leaves the pointer empty.
  const bool told = pending->told;
  self->pending_.push_back(std::move(pending));
  if (told) self->Changed();
}

void MediaWatch::OnResponse(WebKitWebResource* resource, GParamSpec*, MediaWatch* self) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  // The property can change without a response being there; the entry then stays listed for a
  // later signal.
  if (response == nullptr) return;
  const auto found = std::find_if(self->pending_.begin(), self->pending_.end(),
                                  [resource](const std::unique_ptr<Pending>& pending) {
                                    return pending->resource.get() == resource;
                                  });
  if (found == self->pending_.end()) return;
  const Pending& pending = **found;
  const char* mime = webkit_uri_response_get_mime_type(response);
  const std::string type = mime != nullptr ? mime : "";
  const auto status = static_cast<int>(webkit_uri_response_get_status_code(response));
  bool tell = pending.told;
  // The second chance for a request not told yet: the address is judged again, now with the type.
  // The picker hears Requested just before Answered, so it gets no answer to a request it does not
  // know.
  if (!tell && ClassifyMedia(pending.request.address, type) != MediaKind::None) {
    self->picker_.Requested(Now(), pending.request);
    tell = true;
  }
  // Failures are passed on too: a 404 to a request already told reaches the picker with its
  // status.
  if (tell) self->picker_.Answered(Now(), pending.request.address, type, status);
  // Destroys the entry that pending refers to, so this comes after its last use. It also means
  // that only the first response counts.
  self->Forget(resource);
  if (tell) self->Changed();
}

// Reached only while no response has been handled, since OnResponse disconnects this signal. The
// picker then gets no Answered for the request.
void MediaWatch::OnResourceDone(WebKitWebResource* resource, MediaWatch* self) {
  self->Forget(resource);
}

void MediaWatch::OnResourceFailed(WebKitWebResource* resource, GError*, MediaWatch* self) {
  self->Forget(resource);
}

void MediaWatch::OnMediaMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                MediaWatch* self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything but an object is dropped without telling the picker.
  if (value == nullptr || !jsc_value_is_object(value)) return;
  const Reported reported{value};
  MediaElementState state;
  state.source = reported.Text("source");
  // Stays NaN when the length is missing, unlike the position, which falls back to 0.
  state.duration = reported.Number("duration");
  state.position = reported.Number("position");
  if (std::isnan(state.position)) state.position = 0;
  state.paused = reported.Flag("paused");
  state.ended = reported.Flag("ended");
  state.encrypted = reported.Flag("encrypted");
  state.width = reported.Number("width");
  state.height = reported.Number("height");
  // A size counts only as a pair: a width of 640 with no height becomes 0 by 0.
  if (std::isnan(state.width) || std::isnan(state.height)) state.width = state.height = 0;
  state.muted = reported.Flag("muted");
  state.loop = reported.Flag("loop");
  state.controls = reported.Flag("controls");
  state.autoplay = reported.Flag("autoplay");
  state.after_gesture = reported.Flag("gesture");
  self->picker_.ElementChanged(Now(), state);
  self->Changed();
}

void MediaWatch::OnEncryptedMedia(WebKitUserContentManager*, WebKitJavascriptResult*,
                                  MediaWatch* self) {
  // That the message came is all that counts; its content is not read.
  self->picker_.EncryptedMediaAsked();
  self->Changed();
}

void MediaWatch::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, MediaWatch* self) {
  if (event == WEBKIT_LOAD_FINISHED) {
    self->picker_.PageLoaded(Now());
    self->Changed();
    return;
  }
  // Until the commit the view still shows the old page, so earlier load events leave page_ alone.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->page_ = uri != nullptr ? uri : "";
  // Drops what was seen on the page before. Without the option one picker goes on through all page
  // loads.
  if (self->options_.new_picker_per_page) self->picker_ = VideoPicker(Now(), VideoPicker::kNoLimit);
}

}  // namespace xm
