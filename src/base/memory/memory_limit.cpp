/*
 * Decides from one or two readings whether a process must stop now or how long it may run before
 * the next reading.
 */
#include "memory/memory_limit.h"

#include <algorithm>

namespace xm {

MemoryVerdict JudgeMemory(const MemoryLimit& limit, const MemoryReading& now,
                          const std::optional<MemoryReading>& before) {
  const double stop_at = limit.stop_fraction * static_cast<double>(limit.limit_bytes);
  const double held = static_cast<double>(now.held);
  if (held >= stop_at) return {.stop = true};
  double growth = limit.fastest_growth;
  // Both differences must be positive: the memory counts are unsigned, and the time is a divisor.
  if (before && now.at_s > before->at_s && now.held > before->held) {
    const double seen = static_cast<double>(now.held - before->held) / (now.at_s - before->at_s);
    growth = std::max(growth, seen);
  }
  // With 2 GiB left to the stopping point and a growth of 2 GiB a second, the wait is 1 s.
  const double wait = (stop_at - held) / growth;
  return {.next_reading_in_s = std::clamp(wait, limit.shortest_wait_s, limit.longest_wait_s)};
}

}  // namespace xm
