#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xm {

// What the kernel's control-group files say (the unified hierarchy, as systemd keeps it).

// The text of one of the kernel's small files (/proc/PID/cgroup, a group's memory.events), or none
// when it cannot be read (the process or the group is gone).
std::optional<std::string> ReadKernelFile(const std::string& path);

// A process's group from its /proc/PID/cgroup ("0::/user.slice/.../app.slice/a.scope"), or none
// when the text names no group of the unified hierarchy.
std::optional<std::string> UnifiedGroup(std::string_view proc_cgroup);

// The number after `key` in a file of "key value" lines, such as memory.events ("oom_kill 1") or
// cgroup.events ("populated 0"), or none when the key is missing or its value is no number.
std::optional<std::uint64_t> KeyedValue(std::string_view text, std::string_view key);

// A limit file's value, such as memory.max: bytes, or none for "max" and anything unreadable.
std::optional<std::uint64_t> LimitValue(std::string_view text);

}  // namespace xm
