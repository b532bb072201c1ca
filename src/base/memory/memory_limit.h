#pragma once

#include <cstdint>
#include <optional>

namespace xm {

// Keeping a process's memory under a limit by reading it now and then, as rarely as the limit
// allows: the next reading comes when the fastest-growing page could have reached the stopping
// point, and not before. A process that sits far below its limit is read every second or two
// (every 10 s at most), one that grows fast near it many times a second. Each reading costs a few
// microseconds. (Linux tells an ordinary program nothing when another process grows: where the
// process cannot have a control group of its own, readings are all there is.)

struct MemoryLimit {
  std::uint64_t limit_bytes = 0;
  // A process is stopped once it holds this share of the limit: what it may take before the
  // next reading stays under the limit.
  double stop_fraction = 0.85;
  // The fastest a page has been seen to grow (bytes a second): the wait before the next reading
  // is the time such a page needs to reach the stopping point.
  double fastest_growth = 2.0 * (1 << 30);
  double shortest_wait_s = 0.05;
  double longest_wait_s = 10.0;
};

// One reading of a process: the memory it holds for itself (bytes) and when (seconds, any clock
// that only goes forward).
struct MemoryReading {
  std::uint64_t held = 0;
  double at_s = 0;
};

struct MemoryVerdict {
  bool stop = false;
  double next_reading_in_s = 0;  // when not stopped
};

// What to do after `now`; `before` is the process's previous reading, if any. A process that
// grew faster than the fastest growth since then is judged at its own pace.
MemoryVerdict JudgeMemory(const MemoryLimit& limit, const MemoryReading& now,
                          const std::optional<MemoryReading>& before);

}  // namespace xm
