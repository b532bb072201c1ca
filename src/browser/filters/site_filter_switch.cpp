#include "filters/site_filter_switch.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "filters/site_list_file.h"
#include "text/terminal_text.h"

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

// The list as saved: empty when there is none, nullopt (and `why` set) when it cannot be read.
std::optional<std::string> SavedText(std::string* why = nullptr) {
  gchar* text = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(SitesPath().c_str(), &text, &size, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (why != nullptr) *why = error->message;
    g_error_free(error);
    if (missing) return std::string();
    return std::nullopt;
  }
  std::string result(text, size);
  g_free(text);
  return result;
}

// Replaces Sites() by the saved list, if there is one.
void Read() {
  if (!g_file_test(SitesPath().c_str(), G_FILE_TEST_EXISTS)) return;
  const std::optional<std::string> text = SavedText();
  if (text) Sites() = SitesListed(*text);
}

void ReadOnce() {
  static bool read = false;
  if (read) return;
  read = true;
  Read();
}

// Where the list's text goes: the file the user's link points to (a dotfiles link stays a link),
// else the list's own place.
std::string WritePath(const std::string& path) {
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;  // a dangling link: replaced by the list
  std::string result(target);
  free(target);  // NOLINT: realpath's buffer comes from malloc
  return result;
}

// The permissions the list has now (the user may have made it private), else the usual ones.
int ModeOf(const std::string& path) {
  GStatBuf info{};
  if (g_stat(path.c_str(), &info) != 0) return 0644;
  return static_cast<int>(info.st_mode & 07777);
}

// Changes the site's line in the saved list, leaving the user's lines as they are.
void Save(const std::string& site, bool unfiltered) {
  const std::string path = SitesPath();
  std::string why;
  const std::optional<std::string> saved = SavedText(&why);
  if (!saved) {
    // Never written over a list that could not be read: the user's lines would be gone.
    std::fprintf(stderr, "xingmu-huibo: 无法读取不做广告过滤的网站，没有保存（%s）\n",
                 EscapedForTerminal(why).c_str());
    return;
  }
  const std::string text =
      SiteListWith(*saved, site, unfiltered,
                   "# 这些网站不做广告过滤（网页菜单里的“在本站启用广告过滤”会把它从这里去掉）");
  const std::string target = WritePath(path);
  gchar* directory = g_path_get_dirname(target.c_str());
  GError* error = nullptr;
  // Written beside the old list and renamed over it: never a half-written list.
  if (g_mkdir_with_parents(directory, 0700) != 0 ||
      !g_file_set_contents_full(target.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, ModeOf(target), &error)) {
    std::fprintf(stderr, "xingmu-huibo: 无法保存不做广告过滤的网站（%s）：%s\n",
                 EscapedForTerminal(target).c_str(),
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
  Save(site, unfiltered);
}

}  // namespace xm
