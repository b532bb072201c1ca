#include "box/website_data.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "box/box_notes.h"
#include "gobject_ptr.h"
#include "text/terminal_text.h"

namespace xm {
namespace {

constexpr const char* kDirectoryName = "xingmu-huibo";

std::string UserDirectory(const char* base) {
  char* path = g_build_filename(base, kDirectoryName, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

enum class Lock { Taken, HeldByAnother, Failed };

// Takes the data directory's lock for the rest of the process: Taken if this copy of the program
// is the only one using `directory`. The descriptor stays open on purpose; the lock goes with the
// process. Close-on-exec keeps the engine's helper processes from holding it after we are gone.
Lock TakeDataLock(const std::string& directory) {
  const std::string path = directory + "/lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Lock::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Lock::HeldByAnother : Lock::Failed;
  }
  return Lock::Taken;
}

// Makes `directory` and tells whether files can be written there; `why` says why not.
bool WritableDirectory(const std::string& directory, std::string& why) {
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0 ||
      g_access(directory.c_str(), W_OK | X_OK) != 0) {
    why = g_strerror(errno);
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

WebKitWebContext* MemoryOnlyContext(WebKitMemoryPressureSettings* memory, const std::string& why) {
  std::fprintf(stderr, "xingmu-huibo: 网站数据只保存在内存里：%s\n",
               EscapedForTerminal(why).c_str());
  SayInBoxes("这次运行的登录和网站数据不会保存（" + why + "），关闭程序后就没有了。");
  GObjectPtr<WebKitWebsiteDataManager> memory_only(webkit_website_data_manager_new_ephemeral());
  return NewContext(memory_only.get(), memory);
}

}  // namespace

WebKitWebContext* NewWebContext(WebKitMemoryPressureSettings* memory) {
  const std::string data = UserDirectory(g_get_user_data_dir());
  std::string why;
  if (!WritableDirectory(data, why)) {
    return MemoryOnlyContext(memory, "无法写入网站数据目录 " + data + "：" + why);
  }
  switch (TakeDataLock(data)) {
    case Lock::Taken:
      break;
    case Lock::HeldByAnother:
      return MemoryOnlyContext(memory, "另一个星幕汇播正在使用网站数据目录 " + data);
    case Lock::Failed:
      return MemoryOnlyContext(memory, "无法锁定网站数据目录 " + data + "：" + g_strerror(errno));
  }
  // The disk cache is only a cache: where its own place cannot be had (a file in the way, a
  // read-only cache), it goes beside the data rather than costing the user the logins.
  std::string cache = UserDirectory(g_get_user_cache_dir());
  if (!WritableDirectory(cache, why)) {
    const std::string instead = data + "/cache";
    std::fprintf(stderr, "xingmu-huibo: 无法使用缓存目录 %s（%s），网页缓存改放在 %s\n",
                 EscapedForTerminal(cache).c_str(), why.c_str(),
                 EscapedForTerminal(instead).c_str());
    cache = instead;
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
