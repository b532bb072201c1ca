#include "relay/relay_scheme.h"

#include <gio/gio.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gobject_ptr.h"
#include "text/json_string.h"
#include "page_video/page_video_finder.h"
#include "page_video/pasted_address.h"
#include "relay_dash.h"
#include "relay/relay_fetch.h"
#include "relay_hls.h"
#include "relay_page.h"
#include "relay/relay_request.h"
#include "relay/resume_store.h"

namespace xm {
namespace {

constexpr const char* kScheme = "xingmu";
constexpr const char* kHost = "relay";
constexpr std::string_view kPagePath = "/ckplayer/play.html";
// xingmu://relay/ckplayer/fetch?<web address, percent-encoded>: what that address serves.
constexpr std::string_view kFetchPath = "/ckplayer/fetch";
// xingmu://relay/ckplayer/find?<web page's address, percent-encoded>: that page's video.
constexpr std::string_view kFindPath = "/ckplayer/find";
// xingmu://relay/ckplayer/address?<pasted text, percent-encoded>: the addresses to try in it.
constexpr std::string_view kAddressPath = "/ckplayer/address";
// xingmu://relay/ckplayer/resume?key=<video's address>[&at=<seconds>&of=<seconds>]: where the
// video was left ({"at": seconds} or {}); with `at`, remembers where it is now, out of `of`.
constexpr std::string_view kResumePath = "/ckplayer/resume";

// What the scheme serves: the relay page, and the player scripts the page loads (by a relative
// address): the HLS player when the engine cannot play an HLS list by itself, the DASH player
// for a DASH manifest or a page's separate video and audio files. To the relay page alone, also
// what a web address serves (kFetchPath), a web page's video (kFindPath), the addresses in a
// pasted text (kAddressPath) and where a video was left (kResumePath). Everything else is
// "not found".
struct Resource {
  std::string_view path;
  std::string_view content;
  const char* content_type;
};

constexpr Resource kResources[] = {
    {kPagePath, kRelayPage, "text/html; charset=utf-8"},
    {"/ckplayer/hls.light.min.js", kRelayHlsScript, "application/javascript"},
    {"/ckplayer/shaka-player.dash.js", kRelayDashScript, "application/javascript"},
};

// An address of our scheme split without decoding, so whatever follows "?" cannot make it fail.
struct Address {
  bool relay = false;  // xingmu://relay/...
  std::string path;
  std::optional<std::string> query;
};

Address Split(const char* uri) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  Address address;
  if (uri != nullptr &&
      g_uri_split(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                  &scheme, nullptr, &host, nullptr, &path, &query, nullptr, nullptr)) {
    address.relay = scheme != nullptr && g_ascii_strcasecmp(scheme, kScheme) == 0 &&
                    host != nullptr && g_ascii_strcasecmp(host, kHost) == 0;
    address.path = path != nullptr ? path : "";
    if (query != nullptr) address.query = query;
  }
  g_free(scheme);
  g_free(host);
  g_free(path);
  g_free(query);
  return address;
}

const Resource* FindResource(const Address& address) {
  if (!address.relay) return nullptr;
  for (const Resource& resource : kResources) {
    if (resource.path == address.path) return &resource;
  }
  return nullptr;
}

// Whether the page shown in the view that asks is the relay page itself. Only its own script may
// have the program fetch an address; any other page gets "not found".
bool AskedByRelayPage(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr) return false;
  const Address page = Split(webkit_web_view_get_uri(view));
  return page.relay && page.path == kPagePath;
}

void AnswerNotFound(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s",
                              webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void AnswerJson(WebKitURISchemeRequest* request, const std::string& json) {
  gchar* copy = g_strdup(json.c_str());
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(copy, static_cast<gssize>(json.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(json.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The per-user file of where videos were left.
std::string ResumeStorePath() {
  const std::string folder = std::string(g_get_user_data_dir()) + "/xingmu-huibo";
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder + "/resume.txt";
}

double NumberOr(const char* text, double otherwise) {
  if (text == nullptr || *text == '\0') return otherwise;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return *end == '\0' ? value : otherwise;
}

// A store that cannot be read or written only means that the video starts at its start.
void AnswerResume(WebKitURISchemeRequest* request, const std::string& query) {
  GHashTable* fields = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
  const char* key =
      fields != nullptr ? static_cast<const char*>(g_hash_table_lookup(fields, "key")) : nullptr;
  std::string json = "{}";
  if (key != nullptr && IsResumeKey(key)) {
    const char* at = static_cast<const char*>(g_hash_table_lookup(fields, "at"));
    if (at != nullptr) {
      const char* of = static_cast<const char*>(g_hash_table_lookup(fields, "of"));
      StoreResumePosition(ResumeStorePath(), key, NumberOr(at, NAN), NumberOr(of, NAN));
    } else if (const std::optional<double> stored = StoredResumePosition(ResumeStorePath(), key)) {
      char number[32];
      g_ascii_formatd(number, sizeof number, "%.3f", *stored);
      json = std::string("{\"at\":") + number + "}";
    }
  }
  if (fields != nullptr) g_hash_table_unref(fields);
  AnswerJson(request, json);
}

bool IsWebAddress(const char* text) {
  return g_str_has_prefix(text, "http://") || g_str_has_prefix(text, "https://");
}

// {"addresses": [...]}: the web addresses in the text a user pasted, in the order to try them.
void AnswerPastedText(WebKitURISchemeRequest* request, const char* text) {
  std::string json = R"({"addresses":[)";
  bool first = true;
  for (const std::string& address : AddressesToTry(text)) {
    if (!first) json += ',';
    first = false;
    json += JsonString(address);
  }
  json += "]}";
  AnswerJson(request, json);
}

void AnswerRequest(WebKitURISchemeRequest* request, gpointer /*user_data*/) {
  const Address address = Split(webkit_uri_scheme_request_get_uri(request));
  if (address.relay && address.path == kAddressPath && address.query && AskedByRelayPage(request)) {
    char* text = g_uri_unescape_string(address.query->c_str(), nullptr);
    AnswerPastedText(request, text != nullptr ? text : "");
    g_free(text);
    return;
  }
  if (address.relay && address.path == kResumePath && address.query && AskedByRelayPage(request)) {
    AnswerResume(request, *address.query);
    return;
  }
  if (address.relay && (address.path == kFetchPath || address.path == kFindPath) && address.query &&
      AskedByRelayPage(request)) {
    char* target = g_uri_unescape_string(address.query->c_str(), nullptr);
    if (target == nullptr || (address.path == kFindPath && !IsWebAddress(target))) {
      g_free(target);
      AnswerNotFound(request);
      return;
    }
    if (address.path == kFetchPath) {
      AnswerWithFetch(request, target);
    } else {
      FindPageVideo(request, webkit_uri_scheme_request_get_web_view(request), target);
    }
    g_free(target);
    return;
  }
  const Resource* resource = FindResource(address);
  if (resource == nullptr) {
    AnswerNotFound(request);
    return;
  }
  if (resource->path == kPagePath && address.query) PrepareRelayRequests();
  const std::string_view content = resource->content;
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      content.data(), static_cast<gssize>(content.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(content.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), resource->content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string RelayPageAddress(std::string_view argument) {
  std::string address = std::string(kScheme) + "://" + kHost;
  address.append(kPagePath).append("?").append(argument);
  return address;
}

void RegisterRelayScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, AnswerRequest, nullptr, nullptr);
  // Only the program opens these pages. Display-isolated, the scheme's addresses can be shown only
  // by pages of the scheme itself: no web page can load, frame, script or navigate to them, so a
  // page can neither use the relay as an open redirect nor learn that it runs inside this
  // program. (Registered as local, the scheme keeps pages out as well, but the relay page then
  // no longer plays HLS lists through hls.js.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context), kScheme);
}

}  // namespace xm
