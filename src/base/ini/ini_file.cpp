#include "ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "text/encoding.h"
#include "files/file_descriptor.h"
#include "ini/profile_text.h"
#include "files/stale_files.h"

namespace xm {
namespace {

// The value buffer of the private-profile read: 10239 bytes and the terminating NUL.
constexpr std::size_t kMaxValueBytes = 10239;
// How much of a file is looked at; a write never makes a file larger than this.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
// How many temporary names a write tries before it gives up.
constexpr int kTemporaryAttempts = 100;
// The bits of every file that WriteSharedIniText leaves: every user reads it, its writer writes it.
constexpr mode_t kSharedFileMode = 0644;

// How a write treats the file it replaces.
enum class Sharing {
  Private,  // the new file keeps the old one's bits
  Shared,   // in a directory that every user may change: see WriteSharedIniText
};

bool IsBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::string_view SkipLeading(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = SkipLeading(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// How the lines of a file are read: as code page 936, or as UTF-8 (a file with a byte-order mark).
// In UTF-8 no byte of a longer character is an ASCII character, so the lines' structure ('[', ']',
// '=', ';', blanks and line ends) is found byte by byte.
enum class Charset { Cp936, Utf8 };

Charset CharsetOf(ProfileEncoding encoding) {
  return IsUnicode(encoding) ? Charset::Utf8 : Charset::Cp936;
}

// Length of the character at `i`: in code page 936 two for a lead byte with a valid second byte
// (which may be an ASCII letter or ']'); in UTF-8 one, as far as the structure goes.
std::size_t CharLength(std::string_view text, std::size_t i, Charset charset = Charset::Cp936) {
  if (charset == Charset::Utf8) return 1;
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= text.size()) return 1;
  const auto trail = static_cast<unsigned char>(text[i + 1]);
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE) ? 2 : 1;
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Section and key names: ASCII letters match in either case; two-byte characters match exactly,
// so a second byte that happens to be an ASCII letter is not folded.
bool SameName(std::string_view a, std::string_view b, Charset charset) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t length = CharLength(a, i, charset);
    if (length == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

// The longest head of `text` that fits the value buffer without cutting a character in half.
std::string CutToBuffer(std::string_view text) {
  if (text.size() <= kMaxValueBytes) return std::string(text);
  std::size_t end = 0;
  while (end < kMaxValueBytes) {
    const std::size_t length = CharLength(text, end);
    if (end + length > kMaxValueBytes) break;
    end += length;
  }
  return std::string(text.substr(0, end));
}

// The pieces one after the other. (Built by appending: GCC 12 at -O3 warns falsely about
// overlapping copies inside a chain of string `+`.)
std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string_view piece : pieces) joined.append(piece);
  return joined;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;
  std::string_view value;  // raw, blanks and quotes still on
};

ParsedLine ParseLine(std::string_view line, Charset charset) {
  ParsedLine parsed;
  line = SkipLeading(line);
  if (line.empty() || line.front() == ';') return parsed;
  if (line.front() == '[') {
    for (std::size_t i = 1; i < line.size(); i += CharLength(line, i, charset)) {
      if (line[i] == ']') {
        parsed.kind = LineKind::Section;
        parsed.name = Trim(line.substr(1, i - 1));
        return parsed;
      }
    }
    return parsed;  // no closing bracket: not a header
  }
  // '=' is below 0x40 and so never the second byte of a two-byte character.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = LineKind::Key;
  parsed.name = Trim(line.substr(0, equals));
  parsed.value = line.substr(equals + 1);
  return parsed;
}

std::string_view Unquote(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Where `key` of `section` is in a file's contents, or where it would go.
struct Location {
  bool section_found = false;
  bool key_found = false;
  // The found key's line, without its line end.
  std::size_t key_begin = 0;
  std::size_t key_end = 0;
  std::string_view raw_value;
  // For a missing key: the end of the section's last line that is not blank, and whether that
  // line lacks a line end of its own.
  std::size_t insert_at = 0;
  bool insert_needs_line_end = false;
};

Location Find(std::string_view contents, std::string_view section, std::string_view key,
              Charset charset) {
  Location location;
  bool inside = false;
  std::size_t begin = 0;
  while (begin < contents.size()) {
    const std::size_t newline = contents.find('\n', begin);
    const bool has_line_end = newline != std::string_view::npos;
    const std::size_t next = has_line_end ? newline + 1 : contents.size();
    std::size_t end = has_line_end ? newline : contents.size();
    if (end > begin && contents[end - 1] == '\r') --end;
    const std::string_view line = contents.substr(begin, end - begin);
    const ParsedLine parsed = ParseLine(line, charset);

    if (parsed.kind == LineKind::Section) {
      if (inside) break;  // the first matching section ends here
      inside = SameName(parsed.name, section, charset);
      location.section_found = inside;
    }
    if (inside) {
      if (parsed.kind == LineKind::Key && SameName(parsed.name, key, charset)) {
        location.key_found = true;
        location.key_begin = begin;
        location.key_end = end;
        location.raw_value = parsed.value;
        break;
      }
      if (!Trim(line).empty()) {
        location.insert_at = next;
        location.insert_needs_line_end = !has_line_end;
      }
    }
    begin = next;
  }
  return location;
}

// A name or value (code page 936) as lines in `charset` hold it; none if it would not come back
// from there the same.
std::optional<std::string> InCharset(std::string_view cp936, Charset charset) {
  if (charset == Charset::Cp936) return std::string(cp936);
  std::string utf8 = Cp936ToUtf8(cp936);
  if (Utf8ToCp936(utf8) != cp936) return std::nullopt;
  return utf8;
}

// A value found in lines of `charset`, as code page 936.
std::string FromCharset(std::string_view text, Charset charset) {
  return charset == Charset::Cp936 ? std::string(text) : Utf8ToCp936(text);
}

enum class ReadResult { Ok, Missing, Failed };

// Reads at most `limit` + 1 bytes of a regular file, so that a caller can tell a file over the
// limit. Opening does not block (a FIFO planted at the name is refused, not waited on), and a
// symbolic link at the name is refused, not followed: whoever planted it must not get the text of
// the file it points at copied into ours. With Sharing::Shared, a file with other hard links fails
// too.
ReadResult ReadHead(const std::string& path, std::size_t limit, std::string* contents,
                    std::optional<mode_t>* mode, Sharing sharing = Sharing::Private) {
  const bool shared = sharing == Sharing::Shared;
  FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadResult::Failed;
  if (shared && info.st_nlink != 1) return ReadResult::Failed;
  if (mode != nullptr) *mode = info.st_mode & 07777;
  contents->clear();
  const std::size_t wanted = limit + 1;
  std::size_t initial = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1;
  contents->resize(initial < wanted ? initial : wanted);
  std::size_t filled = 0;
  while (filled < wanted) {
    if (filled == contents->size()) contents->resize(wanted);
    const ssize_t got = ::read(fd.get(), contents->data() + filled, contents->size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadResult::Failed;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  contents->resize(filled);
  return ReadResult::Ok;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The directory part of `path` and the name in it.
struct PathParts {
  std::string directory;
  std::string name;
};

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// The process id in a temporary name of a write of the file `name` ("<name>.<pid>.<n>.tmp"), or 0
// if `entry` is not one.
pid_t TemporaryNamePid(std::string_view entry, std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= name.size() + 1 + kSuffix.size() || entry.substr(0, name.size()) != name ||
      entry[name.size()] != '.' || entry.substr(entry.size() - kSuffix.size()) != kSuffix) {
    return 0;
  }
  entry = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
  const std::size_t dot = entry.find('.');
  if (dot == std::string_view::npos) return 0;
  const auto all_digits = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 9 &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(entry.substr(0, dot)) || !all_digits(entry.substr(dot + 1))) return 0;
  return static_cast<pid_t>(std::atol(std::string(entry.substr(0, dot)).c_str()));
}

// Removes what earlier writes of the file left behind when they were killed half-way.
void RemoveStaleTemporaries(const PathParts& parts) {
  RemoveStaleFiles(parts.directory, [&parts](std::string_view entry) -> std::optional<pid_t> {
    const pid_t pid = TemporaryNamePid(entry, parts.name);
    if (pid <= 0) return std::nullopt;
    return pid;
  });
}

// Replaces `path` with a file holding `contents`, or leaves it alone and returns false.
bool ReplaceFile(const std::string& path, std::string_view contents, std::optional<mode_t> mode) {
  const PathParts parts = SplitPath(path);
  RemoveStaleTemporaries(parts);
  const std::string prefix = path + "." + std::to_string(::getpid()) + ".";
  std::string temporary;
  int raw_fd = -1;
  for (int attempt = 0; attempt < kTemporaryAttempts && raw_fd < 0; ++attempt) {
    temporary = prefix + std::to_string(attempt) + ".tmp";
    raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (raw_fd < 0 && errno != EEXIST) return false;
  }
  if (raw_fd < 0) return false;
  FileDescriptor fd(raw_fd);
  bool ok = WriteAll(fd.get(), contents);
  if (ok && mode.has_value()) ok = ::fchmod(fd.get(), *mode) == 0;
  if (ok) ok = ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  FileDescriptor dir(::open(parts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

}  // namespace

std::string ReadIniText(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view default_value) {
  file = SkipLeading(UpToNul(file));
  if (file.empty()) return std::string();
  return ReadIniTextAt(Cp936ToUtf8(file), section, key, default_value);
}

std::string ReadIniTextAt(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  default_value = UpToNul(default_value);
  if (path.empty() || section.empty() || key.empty()) return std::string();

  std::string bytes;
  if (ReadHead(path, kMaxFileBytes, &bytes, nullptr) != ReadResult::Ok) {
    return CutToBuffer(default_value);
  }
  const bool over_bound = bytes.size() > kMaxFileBytes;
  if (over_bound) bytes.resize(kMaxFileBytes);
  ProfileText file = DecodeProfile(bytes);
  if (over_bound) {
    // Keep the whole lines within the bound.
    const std::size_t newline = file.lines.rfind('\n');
    file.lines.resize(newline == std::string::npos ? 0 : newline + 1);
  }
  const Charset charset = CharsetOf(file.encoding);
  const std::optional<std::string> section_name = InCharset(section, charset);
  const std::optional<std::string> key_name = InCharset(key, charset);
  if (!section_name || !key_name) return CutToBuffer(default_value);
  const Location location = Find(file.lines, *section_name, *key_name, charset);
  if (!location.key_found) return CutToBuffer(default_value);
  return CutToBuffer(FromCharset(Unquote(UpToNul(location.raw_value)), charset));
}

namespace {

// `path` is in the file system's bytes.
bool WriteIni(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value, Sharing sharing) {
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  value = UpToNul(value);
  if (path.empty() || section.empty() || key.empty()) return false;
  for (const std::string_view text : {section, key, value}) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  std::string old_bytes;
  std::optional<mode_t> mode;
  switch (ReadHead(path, kMaxFileBytes, &old_bytes, &mode, sharing)) {
    case ReadResult::Ok:
      if (old_bytes.size() > kMaxFileBytes) return false;
      break;
    case ReadResult::Missing:
      old_bytes.clear();
      break;
    case ReadResult::Failed:
      return false;
  }
  // A file with a byte-order mark is changed in its own encoding; any other is code page 936.
  ProfileText file = DecodeProfile(old_bytes);
  const Charset charset = CharsetOf(file.encoding);
  const std::optional<std::string> section_name = InCharset(section, charset);
  const std::optional<std::string> key_name = InCharset(key, charset);
  const std::optional<std::string> value_text = InCharset(value, charset);
  if (!section_name || !key_name || !value_text) return false;

  // The lines must read back as the section and the key they are meant to be.
  const std::string section_line = Joined({"[", *section_name, "]"});
  const std::string key_line = Joined({*key_name, "=", *value_text});
  const ParsedLine parsed_section = ParseLine(section_line, charset);
  const ParsedLine parsed_key = ParseLine(key_line, charset);
  if (parsed_section.kind != LineKind::Section || parsed_section.name != *section_name ||
      parsed_key.kind != LineKind::Key || parsed_key.name != *key_name) {
    return false;
  }

  const Location location = Find(file.lines, *section_name, *key_name, charset);
  const std::string_view old_view = file.lines;
  std::string contents;
  if (location.key_found) {
    contents.append(old_view.substr(0, location.key_begin));
    contents.append(key_line);
    contents.append(old_view.substr(location.key_end));
  } else if (location.section_found) {
    contents.append(old_view.substr(0, location.insert_at));
    if (location.insert_needs_line_end) contents.append("\r\n");
    contents.append(key_line).append("\r\n");
    contents.append(old_view.substr(location.insert_at));
  } else {
    contents.append(old_view);
    if (!contents.empty() && contents.back() != '\n') contents.append("\r\n");
    contents.append(section_line).append("\r\n").append(key_line).append("\r\n");
  }
  file.lines = std::move(contents);
  const std::optional<std::string> new_bytes = EncodeProfile(file);
  if (!new_bytes || new_bytes->size() > kMaxFileBytes) return false;
  if (sharing == Sharing::Shared) mode = kSharedFileMode;
  return ReplaceFile(path, *new_bytes, mode);
}

// The file system's name of a file named by a code page 936 text, or empty.
std::string PathOf(std::string_view file) {
  file = SkipLeading(UpToNul(file));
  return file.empty() ? std::string() : Cp936ToUtf8(file);
}

}  // namespace

bool WriteIniText(std::string_view file, std::string_view section, std::string_view key,
                  std::string_view value) {
  return WriteIni(PathOf(file), section, key, value, Sharing::Private);
}

bool WriteSharedIniText(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) {
  return WriteIni(PathOf(file), section, key, value, Sharing::Shared);
}

bool WriteSharedIniTextAt(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
  return WriteIni(path, section, key, value, Sharing::Shared);
}

bool WriteIniTextAt(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  return WriteIni(path, section, key, value, Sharing::Private);
}

bool RemoveIniKeyAt(const std::string& path, std::string_view section, std::string_view key) {
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  if (path.empty() || section.empty() || key.empty()) return false;
  std::string old_bytes;
  std::optional<mode_t> mode;
  switch (ReadHead(path, kMaxFileBytes, &old_bytes, &mode)) {
    case ReadResult::Ok:
      if (old_bytes.size() > kMaxFileBytes) return false;
      break;
    case ReadResult::Missing:
      return true;
    case ReadResult::Failed:
      return false;
  }
  // As a write does: in the file's own encoding, every other byte kept.
  ProfileText file = DecodeProfile(old_bytes);
  const Charset charset = CharsetOf(file.encoding);
  const std::optional<std::string> section_name = InCharset(section, charset);
  const std::optional<std::string> key_name = InCharset(key, charset);
  if (!section_name || !key_name) return true;  // the file cannot hold such a key
  const Location location = Find(file.lines, *section_name, *key_name, charset);
  if (!location.key_found) return true;
  const std::size_t newline = file.lines.find('\n', location.key_end);
  const std::size_t next = newline == std::string::npos ? file.lines.size() : newline + 1;
  file.lines.erase(location.key_begin, next - location.key_begin);
  const std::optional<std::string> new_bytes = EncodeProfile(file);
  return new_bytes && ReplaceFile(path, *new_bytes, mode);
}

}  // namespace xm
