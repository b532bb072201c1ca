#include "window_size_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "text/encoding.h"
#include "ini/ini_file.h"
#include "text/number_text.h"
#include "program_windows.h"
#include "sites.h"
#include "text/truncate_to_int.h"

namespace xm {
namespace {

struct StoredValue {
  const char* file;  // UTF-8 file name inside the state directory
  const char* key;
  Prop prop;
};

constexpr StoredValue kWidth{"7351视频播放器宽度.ini", "宽度", Prop::width};
constexpr StoredValue kHeight{"7351视频播放器高度.ini", "高度", Prop::height};
constexpr const char* kSection = "配置";

// The state directory's bits: every user of the machine creates and replaces the two files (not
// sticky: a sticky directory would keep one user from replacing a file another user saved).
constexpr mode_t kStateDirMode = 0777;
// How long a save or a restore waits for another run that holds the directory's lock. A lock held
// longer (a stuck or hostile process) is given up on: the sizes are then written or read unlocked.
constexpr int kLockAttempts = 40;
constexpr auto kLockRetry = std::chrono::milliseconds(50);

// A lock on the state directory, held while both files are saved or read, so that two runs
// closing at once leave one run's width and height together and a restore never reads half of a
// save. The directory itself is locked: no user can remove or replace it.
class StateDirectoryLock {
 public:
  StateDirectoryLock(const std::string& dir, int operation)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      if (::flock(fd_, operation | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
      std::this_thread::sleep_for(kLockRetry);
    }
  }
  ~StateDirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  StateDirectoryLock(const StateDirectoryLock&) = delete;
  StateDirectoryLock& operator=(const StateDirectoryLock&) = delete;

 private:
  int fd_;
};

// Makes the directory where it is missing and this user may, open to every user as the package
// makes it; anywhere else the writes fail quietly.
void MakeStateDirectory(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ignored);
  if (::mkdir(dir.c_str(), kStateDirMode) == 0) ::chmod(dir.c_str(), kStateDirMode);  // no umask
}

// The file's path in the file system's bytes: the directory as the environment gave it (it need
// not be UTF-8; converting it would name another directory), then the UTF-8 file name.
std::string FilePath(const StoredValue& value) {
  return StateDirectory() + "/" + value.file;
}

void Save(const StoredValue& value) {
  std::string text = NumberToText(ReadProperty(MainWindow, kSelf, value.prop));
  WriteSharedIniTextAt(FilePath(value), Utf8ToCp936(kSection), Utf8ToCp936(value.key), text);
}

void Restore(const StoredValue& value) {
  std::string fallback = NumberToText(ReadProperty(MainWindow, kSelf, value.prop));
  std::string stored =
      ReadIniTextAt(FilePath(value), Utf8ToCp936(kSection), Utf8ToCp936(value.key), fallback);
  WriteProperty(MainWindow, kSelf, value.prop, TruncateToInt(TextToNumber(stored)));
}

}  // namespace

std::string StateDirectory() {
  const char* dir = std::getenv("XINGMU_STATE_DIR");
  return (dir != nullptr && *dir != '\0') ? dir : sites::kStateDirDefault;
}

void SaveMainWindowSize() {
  const std::string dir = StateDirectory();
  MakeStateDirectory(dir);
  const StateDirectoryLock lock(dir, LOCK_EX);
  Save(kWidth);
  Save(kHeight);
}

void RestoreMainWindowSize() {
  const StateDirectoryLock lock(StateDirectory(), LOCK_SH);
  Restore(kWidth);
  Restore(kHeight);
}

}  // namespace xm
