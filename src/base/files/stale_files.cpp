/*
 * Sweeps a directory in one pass, deleting an entry only after its name, its process, its file
 * type and its user have all been checked.
 */
#include "files/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_descriptor.h"

namespace xm {

void RemoveStaleFiles(const std::string& directory,
                      const std::function<std::optional<pid_t>(std::string_view)>& owner) {
  FileDescriptor dir_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return;
  const int fd = dir_fd.get();
  // Until this point an early return closes the descriptor through `dir_fd`; from here on it
  // belongs to `dir`.
  dir_fd.Release();  // closedir closes it
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> pid = owner(entry->d_name);
    if (!pid) continue;
    // Signal 0 only asks whether the process exists. A failure other than ESRCH, such as EPERM,
    // means that it does, so its file stays.
    if (*pid != self && !(::kill(*pid, 0) != 0 && errno == ESRCH)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace xm
