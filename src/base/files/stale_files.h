#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace xm {

// Removes what writers killed half-way left in `directory`: the regular files of this user whose
// names `owner` gives the process that wrote them, where that process is gone (or is this one,
// which calls this only while it has no such file of its own in use). Files of running writers,
// links and other users' files stay.
void RemoveStaleFiles(const std::string& directory,
                      const std::function<std::optional<pid_t>(std::string_view)>& owner);

}  // namespace xm
