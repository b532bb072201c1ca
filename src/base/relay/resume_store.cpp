/*
 * Looks up and updates playback positions by reading the whole text file into a vector and, for an
 * update, writing the whole vector back. Both public calls check the key first and then go through
 * Load, which reads and parses the file and renames it when its content cannot be used, so even a
 * lookup may change the directory. No entries stay in memory between calls, and the order of the
 * lines is the only record of how recent each one is.
 */
#include "relay/resume_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files/file_descriptor.h"

namespace xm {
namespace {

constexpr std::string_view kHeader = "xingmu-huibo resume 1";
constexpr std::size_t kMaxKeyBytes = 4096;
// With the default limit of 500 entries, the longest lines (12 bytes of position, a tab, 4096
// bytes of key, a newline) come to about 2 MB, which fits. A larger limit has to respect this
// bound, since Load sets an oversized file aside.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr double kMaxSeconds = 1e7;  // some 115 days: anything longer is no position
constexpr double kSkippedStart = 10;
constexpr double kSkippedEndShare = 0.05;

struct Entry {
  std::string key;
  double position;
};

// The file's contents; nullopt when it cannot be read as a file (missing is empty).
struct ReadResult {
  bool missing = false;
  std::optional<std::string> bytes;
};

// Has three outcomes: missing set, bytes set, or neither, which makes Load move the file away.
// O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps the open from
// waiting on a FIFO without a writer, which S_ISREG then rejects.
ReadResult ReadStore(const std::string& path) {
  ReadResult result;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    result.missing = errno == ENOENT;
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    return result;
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size from fstat is only a first check; a file that grows while it is being read is
    // stopped here.
    if (bytes.size() > kMaxFileBytes) return result;
  }
  result.bytes = std::move(bytes);
  return result;
}

std::optional<double> ParsePosition(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so comparing the end rejects "12.5s".
  // It also accepts "inf" and "nan", hence the isfinite test.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0 || value > kMaxSeconds) {
    return std::nullopt;
  }
  return value;
}

// The entries of a store file; nullopt for anything that is not one.
std::optional<std::vector<Entry>> Parse(std::string_view bytes) {
  std::vector<Entry> entries;
  std::size_t at = bytes.find('\n');
  if (at == std::string_view::npos || bytes.substr(0, at) != kHeader) return std::nullopt;
  ++at;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // a cut-off line
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::optional<double> position = ParsePosition(line.substr(0, tab));
    const std::string_view key = line.substr(tab + 1);
    // One bad line rejects the whole file. A tab is a control character, so a second tab in a line
    // makes the key invalid.
    if (!position || !IsResumeKey(key)) return std::nullopt;
    // Lines run from newest to oldest, so the first of several equal keys wins.
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const Entry& e) { return e.key == key; })) {
      entries.push_back({std::string(key), *position});
    }
  }
  return entries;
}

// The store's entries. A file that is not a store is moved out of the way, so that the next write
// neither fails on it nor loses what it holds.
std::vector<Entry> Load(const std::string& path) {
  const ReadResult read = ReadStore(path);
  if (read.missing) return {};
  if (read.bytes) {
    if (std::optional<std::vector<Entry>> entries = Parse(*read.bytes)) return std::move(*entries);
  }
  // The last one set aside makes way; should it be of another kind (a directory where the file
  // was), the name gets a number.
  const std::string aside = path + ".bad";
  for (int n = 0; n < 100; ++n) {
    const std::string name = n == 0 ? aside : aside + "." + std::to_string(n);
    if (::rename(path.c_str(), name.c_str()) == 0) break;
  }
  return {};
}

std::string Format(double position) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", position);
  return text;
}

bool Replace(const std::string& path, const std::string& contents) {
  std::string temporary;
  FileDescriptor fd(-1);
  // O_EXCL refuses an existing name, so a leftover temporary file is not overwritten. EEXIST moves
  // on to the next number; other errors give up at once.
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temporary = path + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
    fd = FileDescriptor(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) return false;
  }
  if (!fd.valid()) return false;
  bool ok = true;
  for (std::size_t written = 0; ok && written < contents.size();) {
    const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop could spin without progress.
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (ok) ok = ::fsync(fd.get()) == 0;
  // Close stands on the left so that it runs even after a failed write, and its own failure counts
  // too.
  ok = fd.Close() && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace

// Tab and newline separate the fields of the file, so a key must not contain them. The cast keeps
// bytes from 0x80 up, as in UTF-8 text, from comparing as negative where char is signed.
bool IsResumeKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyBytes &&
         std::none_of(key.begin(), key.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7f;
         });
}

bool WorthResuming(double position, double duration) {
  if (!std::isfinite(position) || !std::isfinite(duration) || duration <= 0) return false;
  // Of 1000 s, positions 10 to 950 qualify. Of 10 s none does, as the upper bound of 9.5 lies
  // before the lower one.
  return position >= kSkippedStart && position <= duration * (1 - kSkippedEndShare);
}

std::optional<double> StoredResumePosition(const std::string& path, std::string_view key) {
  if (!IsResumeKey(key)) return std::nullopt;
  for (const Entry& entry : Load(path)) {
    if (entry.key == key) return entry.position;
  }
  return std::nullopt;
}

bool StoreResumePosition(const std::string& path, std::string_view key, double position,
                         double duration, std::size_t limit) {
  if (!IsResumeKey(key)) return false;
  std::vector<Entry> entries = Load(path);
  const std::size_t before = entries.size();
  // Removing the old entry before inserting at the front keeps keys unique and moves this one to
  // the top; the change in size tells whether it was there.
  std::erase_if(entries, [&](const Entry& e) { return e.key == key; });
  const bool keep = WorthResuming(position, duration) && position <= kMaxSeconds;
  if (!keep && entries.size() == before) return true;  // nothing to forget
  if (keep) entries.insert(entries.begin(), {std::string(key), position});
  // Cuts from the back, where the oldest entries are; a limit of 0 leaves just the header line.
  if (entries.size() > limit) entries.resize(limit);
  std::string contents(kHeader);
  contents += '\n';
  for (const Entry& entry : entries) {
    contents.append(Format(entry.position)).append("\t").append(entry.key).append("\n");
  }
  return Replace(path, contents);
}

}  // namespace xm
