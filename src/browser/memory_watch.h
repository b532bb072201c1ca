#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace xm {

// From now on, a web process of `context` that holds more memory of its own than `limit_bytes`
// allows (memory_limit.h) is stopped. The watch reads the processes' memory from /proc at waits
// that grow with the room left under the limit, and sleeps while there is no web process; it
// learns of each new one from the context. Once.
void WatchWebProcessMemory(WebKitWebContext* context, std::uint64_t limit_bytes);

// Whether the watch stopped a web process in the last few seconds: a box whose web process ended
// says why.
bool WebProcessStoppedForMemoryLately();

}  // namespace xm
