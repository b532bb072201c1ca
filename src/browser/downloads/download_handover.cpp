#include "downloads/download_handover.h"

#include <list>
#include <map>
#include <utility>

#include "gobject_ptr.h"

namespace xm {
namespace {

// How long the download may still take to start once the page has moved on. Its news comes
// from the network process, the page's from the web process: the two may cross.
constexpr guint kGraceMs = 1500;

// Marks the downloads the program asked for again.
constexpr const char* kAskedAgain = "xingmu-asked-again";

struct Followed {
  WebKitWebView* view = nullptr;  // weak: null once the view is gone
  std::string uri;
  std::string name;  // the server's
  bool plain_get = false;
  guint timer = 0;
};

struct State {
  std::list<Followed> followed;
  // The addresses asked for again, while that download runs, and how many late copies of the
  // engine's own may still come for each.
  std::map<std::string, int> asked_again;
  bool asking = false;  // inside the call that asks again: its download is ours
  LostDownload lost;
};

State& Get() {
  static State state;
  return state;
}

void Forget(std::list<Followed>::iterator it) {
  if (it->timer != 0) g_source_remove(it->timer);
  if (it->view != nullptr) {
    g_signal_handlers_disconnect_by_data(it->view, &*it);
    g_object_remove_weak_pointer(G_OBJECT(it->view), reinterpret_cast<gpointer*>(&it->view));
  }
  Get().followed.erase(it);
}

std::list<Followed>::iterator Find(const Followed* entry) {
  auto& list = Get().followed;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (&*it == entry) return it;
  }
  return list.end();
}

void OnAskedAgainFinished(WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri != nullptr) Get().asked_again.erase(uri);
}

// The grace is over and the download never started: the engine dropped it.
gboolean OnGraceOver(gpointer data) {
  auto it = Find(static_cast<Followed*>(data));
  if (it == Get().followed.end()) return G_SOURCE_REMOVE;
  it->timer = 0;
  WebKitWebView* view = it->view;
  const std::string uri = it->uri;
  const std::string name = it->name;
  const bool plain_get = it->plain_get;
  Forget(it);
  if (view != nullptr && plain_get) {
    Get().asked_again[uri] += 1;
    Get().asking = true;
    GObjectPtr<WebKitDownload> again(webkit_web_view_download_uri(view, uri.c_str()));
    Get().asking = false;
    g_object_set_data(G_OBJECT(again.get()), kAskedAgain, GINT_TO_POINTER(1));
    g_signal_connect(again.get(), "finished", G_CALLBACK(OnAskedAgainFinished), nullptr);
  } else if (Get().lost) {
    Get().lost(uri, name);
  }
  return G_SOURCE_REMOVE;
}

// A new page started loading in the view: if the file has not started by now, it may be lost.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, Followed* entry) {
  if (event != WEBKIT_LOAD_STARTED || entry->timer != 0) return;
  entry->timer = g_timeout_add(kGraceMs, OnGraceOver, entry);
}

}  // namespace

void ListLostDownloadsWith(LostDownload lost) {
  Get().lost = std::move(lost);
}

void FollowDownload(WebKitWebView* view, WebKitURIRequest* request, WebKitURIResponse* response) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (view == nullptr || uri == nullptr) return;
  const char* method = webkit_uri_request_get_http_method(request);
  Followed& entry = Get().followed.emplace_back();
  entry.view = view;
  entry.uri = uri;
  const char* name =
      response != nullptr ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  if (name != nullptr) entry.name = name;
  entry.plain_get = method == nullptr || g_ascii_strcasecmp(method, "GET") == 0;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&entry.view));
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &entry);
}

bool KeepStartedDownload(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri == nullptr) return true;
  if (Get().asking || g_object_get_data(G_OBJECT(download), kAskedAgain) != nullptr) {
    return true;
  }
  auto& list = Get().followed;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->uri == uri) {
      Forget(it);
      return true;
    }
  }
  auto again = Get().asked_again.find(uri);
  if (again == Get().asked_again.end()) return true;
  if (--again->second <= 0) Get().asked_again.erase(again);
  return false;
}

}  // namespace xm
