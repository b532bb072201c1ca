#include "box/website_data.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "gobject_ptr.h"

namespace xm {
namespace {

constexpr const char* kDirectoryName = "xingmu-huibo";

std::string UserDirectory(const char* base) {
  char* path = g_build_filename(base, kDirectoryName, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// Takes the data directory's lock for the rest of the process: true if this copy of the program is
// the only one using `directory`. The descriptor stays open on purpose; the lock goes with the
// process. Close-on-exec keeps the engine's helper processes from holding it after we are gone.
bool TakeDataLock(const std::string& directory) {
  const std::string path = directory + "/lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

// Both properties can only be given at construction.
WebKitWebContext* NewContext(WebKitWebsiteDataManager* manager,
                             WebKitMemoryPressureSettings* memory) {
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                         "memory-pressure-settings", memory, nullptr));
}

}  // namespace

WebKitWebContext* NewWebContext(WebKitMemoryPressureSettings* memory) {
  const std::string data = UserDirectory(g_get_user_data_dir());
  const std::string cache = UserDirectory(g_get_user_cache_dir());
  const bool own = g_mkdir_with_parents(data.c_str(), 0700) == 0 &&
                   g_mkdir_with_parents(cache.c_str(), 0700) == 0 && TakeDataLock(data);
  if (!own) {
    GObjectPtr<WebKitWebsiteDataManager> memory_only(webkit_website_data_manager_new_ephemeral());
    return NewContext(memory_only.get(), memory);
  }
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Without a file of their own, cookies would live only as long as the process.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return NewContext(manager.get(), memory);
}

}  // namespace xm
