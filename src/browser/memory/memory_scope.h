#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace xm {

// Asks the user's service manager (systemd, on its own socket or the session bus) to put process
// `pid` in a scope of its own whose memory the kernel keeps under `limit_bytes`: the kernel ends
// the process when it would take more, and nobody has to look in the meantime. `done` gets the
// scope's control group folder once the process is in it with the limit in force, or "" where that
// cannot be had (no service manager, no memory controller for the user, the process gone). It may
// be called before this returns.
void PlaceInMemoryScope(pid_t pid, std::uint64_t limit_bytes,
                        std::function<void(const std::string& group_folder)> done);

}  // namespace xm
