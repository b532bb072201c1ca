#include "filters/site_filter_switch.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstdio>
#include <set>

namespace xm {
namespace {

std::string SitesPath() {
  char* path =
      g_build_filename(g_get_user_config_dir(), "xingmu-huibo", "unfiltered-sites.txt", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

std::set<std::string>& Sites() {
  static std::set<std::string> sites;
  return sites;
}

// Replaces Sites() by the saved list, if there is one.
void Read() {
  gchar* text = nullptr;
  if (!g_file_get_contents(SitesPath().c_str(), &text, nullptr, nullptr)) return;
  Sites().clear();
  gchar** lines = g_strsplit(text, "\n", -1);
  for (gchar** line = lines; *line != nullptr; ++line) {
    gchar* site = g_ascii_strdown(g_strstrip(*line), -1);
    if (*site != '\0' && *site != '#') Sites().insert(site);
    g_free(site);
  }
  g_strfreev(lines);
  g_free(text);
}

void ReadOnce() {
  static bool read = false;
  if (read) return;
  read = true;
  Read();
}

void Save() {
  std::string text = "# 这些网站不做广告过滤（网页菜单里的“在本站启用广告过滤”会把它从这里去掉）\n";
  for (const std::string& site : Sites()) text += site + "\n";
  const std::string path = SitesPath();
  gchar* directory = g_path_get_dirname(path.c_str());
  GError* error = nullptr;
  // Written beside the old list and renamed over it: never a half-written list.
  if (g_mkdir_with_parents(directory, 0700) != 0 ||
      !g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    std::fprintf(stderr, "xingmu-huibo: 无法保存不做广告过滤的网站（%s）：%s\n", path.c_str(),
                 error != nullptr ? error->message : g_strerror(errno));
  }
  if (error != nullptr) g_error_free(error);
  g_free(directory);
}

}  // namespace

std::string SiteOf(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string site;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && *host != '\0' &&
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
    const char* base = soup_tld_get_base_domain(host, nullptr);
    gchar* lower = g_ascii_strdown(base != nullptr ? base : host, -1);
    site = lower;
    g_free(lower);
  }
  g_uri_unref(parsed);
  return site;
}

bool SiteUnfiltered(const std::string& site) {
  ReadOnce();
  return Sites().count(site) != 0;
}

void SetSiteUnfiltered(const std::string& site, bool unfiltered) {
  ReadOnce();
  Read();  // what another copy of the program saved since
  if (unfiltered) {
    Sites().insert(site);
  } else {
    Sites().erase(site);
  }
  Save();
}

}  // namespace xm
