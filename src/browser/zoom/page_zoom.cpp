#include "zoom/page_zoom.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zoom/site_zoom_store.h"
#include "zoom/zoom_steps.h"

namespace xm {
namespace {

constexpr const char* kZoomData = "xingmu-zoom";

// One view's zoom.
struct ViewZoom {
  WebKitWebView* view;
  double text_size;
  std::string site;  // the host of the page shown; empty for a page without one
  int percent = kDefaultZoom;
};

// Every view that zooms with its site, so that a change reaches them all.
std::vector<ViewZoom*>& Views() {
  static std::vector<ViewZoom*> views;
  return views;
}

std::string StorePath() {
  char* path = g_build_filename(g_get_user_config_dir(), "xingmu-huibo", "page-zoom.ini", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// The host of `uri` in lower case, or empty.
std::string SiteOf(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  const char* host = g_uri_get_host(parsed);
  std::string site;
  if (host != nullptr) {
    gchar* lower = g_ascii_strdown(host, -1);
    site = lower;
    g_free(lower);
  }
  g_uri_unref(parsed);
  return IsZoomSite(site) ? site : std::string();
}

void Apply(const ViewZoom& zoom) {
  const ZoomLook look = ZoomLookAt(zoom.percent, zoom.text_size);
  WebKitSettings* settings = webkit_web_view_get_settings(zoom.view);
  // The engine has one factor, for the text alone or for the whole page: say which first.
  if (webkit_settings_get_zoom_text_only(settings) != static_cast<gboolean>(look.text_only)) {
    webkit_settings_set_zoom_text_only(settings, look.text_only);
  }
  webkit_web_view_set_zoom_level(zoom.view, look.level);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, ViewZoom* zoom) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  std::string site = SiteOf(webkit_web_view_get_uri(view));
  if (site == zoom->site) return;
  zoom->site = std::move(site);
  zoom->percent = zoom->site.empty() ? kDefaultZoom : StoredSiteZoom(StorePath(), zoom->site);
  Apply(*zoom);
}

void Forget(gpointer data) {
  std::unique_ptr<ViewZoom> zoom(static_cast<ViewZoom*>(data));
  auto& views = Views();
  views.erase(std::remove(views.begin(), views.end(), zoom.get()), views.end());
}

}  // namespace

void ZoomWithSite(WebKitWebView* view, double text_size) {
  auto zoom = std::make_unique<ViewZoom>(ViewZoom{view, text_size, {}});
  Apply(*zoom);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), zoom.get());
  Views().push_back(zoom.get());
  g_object_set_data_full(G_OBJECT(view), kZoomData, zoom.release(), Forget);
}

void ChangeZoom(WebKitWebView* view, ZoomChange change) {
  auto* zoom = static_cast<ViewZoom*>(g_object_get_data(G_OBJECT(view), kZoomData));
  if (zoom == nullptr) return;
  const int percent = change == ZoomChange::In    ? ZoomStepUp(zoom->percent)
                      : change == ZoomChange::Out ? ZoomStepDown(zoom->percent)
                                                  : kDefaultZoom;
  if (zoom->site.empty()) {
    // A page of no site (a blank page): zoomed while it is shown, remembered nowhere.
    zoom->percent = percent;
    Apply(*zoom);
    return;
  }
  const std::string path = StorePath();
  if (percent != kDefaultZoom) {
    char* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
  }
  StoreSiteZoom(path, zoom->site, percent);
  for (ViewZoom* other : Views()) {
    if (other->site != zoom->site) continue;
    other->percent = percent;
    Apply(*other);
  }
}

}  // namespace xm
