#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace xm {

// From now on, a web process of `context` that holds more memory of its own than `limit_bytes`
// allows is stopped. The watch learns of each new process from the context and asks the user's
// service manager for a scope in which the kernel keeps the limit (memory_scope.h); then it only
// hears from the kernel, and sleeps. Where no such scope can be had, it reads the process's memory
// from /proc at waits that grow with the room left under the limit (memory_limit.h). Once.
void WatchWebProcessMemory(WebKitWebContext* context, std::uint64_t limit_bytes);

// Whether the watch stopped a web process in the last few seconds: a box whose web process ended
// says why.
bool WebProcessStoppedForMemoryLately();

}  // namespace xm
