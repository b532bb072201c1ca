#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "memory/control_group.h"
#include "memory/memory_limit.h"

namespace xm {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemoryLimitTest, NextReadingComesWhenTheFastestPageCouldReachTheStoppingPoint) {
  MemoryLimit limit;
  limit.limit_bytes = 4096 * kMiB;  // stops at 3481.6 MiB; the fastest page grows 2048 MiB/s
  const struct {
    const char* what;
    std::uint64_t held;
    std::optional<MemoryReading> before;  // the reading now is at 10 s
    bool stop;
    double wait;
  } kCases[] = {
      {"a static page", 170 * kMiB, MemoryReading{170 * kMiB, 8}, false, 1.617},
      {"the first reading", 170 * kMiB, std::nullopt, false, 1.617},
      {"grown slower than the fastest", 1000 * kMiB, MemoryReading{500 * kMiB, 9}, false, 1.212},
      {"grown faster than the fastest", 1500 * kMiB, MemoryReading{500 * kMiB, 9.75}, false, 0.495},
      {"shrunk", 500 * kMiB, MemoryReading{900 * kMiB, 9}, false, 1.456},
      {"just below the stopping point", 3480 * kMiB, std::nullopt, false, 0.05},
      {"at the stopping point", 3482 * kMiB, std::nullopt, true, 0},
      {"far past the limit", 9000 * kMiB, MemoryReading{100 * kMiB, 9.9}, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const MemoryVerdict verdict = JudgeMemory(limit, {c.held, 10}, c.before);
    EXPECT_EQ(verdict.stop, c.stop);
    if (!c.stop) {
      EXPECT_NEAR(verdict.next_reading_in_s, c.wait, 0.001);
    }
  }
}

TEST(MemoryLimitTest, WaitsStayWithinTheirBounds) {
  MemoryLimit big;
  big.limit_bytes = std::uint64_t{1} << 50;  // no machine reaches it: the longest wait
  EXPECT_DOUBLE_EQ(JudgeMemory(big, {0, 0}, std::nullopt).next_reading_in_s, 10.0);

  MemoryLimit small;
  small.limit_bytes = 64 * kMiB;
  EXPECT_DOUBLE_EQ(JudgeMemory(small, {50 * kMiB, 0}, std::nullopt).next_reading_in_s, 0.05);
  // Two readings at the same moment tell nothing of the growth.
  EXPECT_DOUBLE_EQ(JudgeMemory(small, {40 * kMiB, 5}, MemoryReading{0, 5}).next_reading_in_s, 0.05);
}

// The kernel's own files, as the watch reads them once a scope keeps a web process's limit.
TEST(ControlGroupTest, ReadsTheKernelsFiles) {
  const std::string v2 = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/w-7.scope\n";
  EXPECT_EQ(UnifiedGroup(v2), "/user.slice/user-1000.slice/user@1000.service/app.slice/w-7.scope");
  // Hybrid machines list the legacy hierarchies first; the unified one may be the root.
  EXPECT_EQ(UnifiedGroup("12:memory:/user.slice\n1:name=systemd:/x\n0::/\n"), "/");
  EXPECT_EQ(UnifiedGroup("4:memory:/a\n1:name=systemd:/\n"), std::nullopt);
  EXPECT_EQ(UnifiedGroup(""), std::nullopt);

  const std::string events = "low 0\nhigh 0\nmax 31\noom 2\noom_kill 1\noom_group_kill 0\n";
  const struct {
    const char* key;
    std::optional<std::uint64_t> value;
  } kCases[] = {{"oom_kill", 1},
                {"oom", 2},
                {"max", 31},
                {"oom_group", std::nullopt},
                {"populated", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(KeyedValue(events, c.key), c.value);
  }
  EXPECT_EQ(KeyedValue("populated 0\nfrozen 0", "frozen"), 0u);  // no last line end
  EXPECT_EQ(KeyedValue("populated yes\n", "populated"), std::nullopt);
  EXPECT_EQ(KeyedValue("populated -1\n", "populated"), std::nullopt);

  EXPECT_EQ(LimitValue("805306368\n"), 805306368u);
  EXPECT_EQ(LimitValue("max\n"), std::nullopt);
  EXPECT_EQ(LimitValue(""), std::nullopt);
}

}  // namespace
}  // namespace xm
