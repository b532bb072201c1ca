/*
 * Pulls single facts out of the small text files the kernel publishes for control groups.
 * ReadKernelFile fetches the text; the other functions are pure parsers over such text, so they
 * work on any string. Each reports a missing or malformed value as none rather than as zero.
 */
#include "memory/control_group.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace xm {
namespace {

// The next line of `text` from `at` (without its line end); `at` moves past it.
std::string_view NextLine(std::string_view text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  const std::string_view line = text.substr(at, end - at);
  // Without a last '\n' this lands one past the size, so callers loop while `at` is less than the
  // size.
  at = end + 1;
  return line;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be digits: "max", "12 kB", an empty text and a number too large for 64
  // bits all give none.
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> ReadKernelFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> UnifiedGroup(std::string_view proc_cgroup) {
  for (std::size_t at = 0; at < proc_cgroup.size();) {
    const std::string_view line = NextLine(proc_cgroup, at);
    // Cutting three characters keeps the slash: "0::/a.scope" gives "/a.scope".
    if (line.starts_with("0::/")) return std::string(line.substr(3));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = NextLine(text, at);
    // The space must follow directly, so that the key "oom" does not match the line "oom_kill 1".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      return Number(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> LimitValue(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return Number(text);
}

}  // namespace xm
