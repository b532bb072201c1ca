#include "downloads/download_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>

#include "downloads/download_name.h"
#include "files/file_descriptor.h"

namespace xm {
namespace {

enum class Way { RenameNoReplace, Link, Reserve };

// Moves `from` to the free name `to` the given way; 0, EEXIST when `to` is taken, or another errno.
// `way` falls back to the next one where the file system cannot do it.
int MoveToFreeName(int dir_fd, const std::string& from, const std::string& to, Way& way) {
  if (way == Way::RenameNoReplace) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    way = Way::Link;
  }
  if (way == Way::Link) {
    const int error = MoveByLink(dir_fd, from, to);
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP) return error;
    way = Way::Reserve;
  }
  // No hard links either (FAT, some network shares): take the name with an empty file of our
  // own, then rename over that file alone.
  FileDescriptor reserved(
      ::openat(dir_fd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!reserved.valid()) return errno;
  reserved.Close();
  if (::renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0) return 0;
  const int error = errno;
  ::unlinkat(dir_fd, to.c_str(), 0);
  return error;
}

}  // namespace

int MoveByLink(int dir_fd, const std::string& from, const std::string& to) {
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir_fd, from.c_str(), 0);
  return 0;
}

PlacedDownload PlaceDownload(int dir_fd, const std::string& temp, const std::string& name) {
  Way way = Way::RenameNoReplace;
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    std::string candidate = NumberedName(name, n);
    const int error = MoveToFreeName(dir_fd, temp, candidate, way);
    if (error == 0) return {0, std::move(candidate)};
    if (error != EEXIST) return {error, {}};
  }
  return {EEXIST, {}};
}

}  // namespace xm
