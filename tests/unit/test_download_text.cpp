/*
 * Checks the texts that show download sizes and progress, and the fraction that goes with them.
 * Values are chosen on both sides of each unit's limit, where rounding errors would show.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "downloads/download_text.h"

namespace xm {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

// Digits are cut off, not rounded: one byte below 1 MB is 1023.999 KB, which rounding would show
// as 1024.0 KB.
TEST(ByteSizeTextTest, CutsToTheDigitsShownAndNeverReadsAsTheNextStep) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},
      {1023, "1023 字节"},
      {kKiB, "1.0 KB"},
      {kKiB + kKiB / 2, "1.5 KB"},
      {kMiB - 1, "1023.9 KB"},
      {kMiB, "1.0 MB"},
      {kGiB - 1, "1023.9 MB"},
      {kGiB, "1.00 GB"},
      {2 * kGiB - 1, "1.99 GB"},
      {UINT64_MAX, "17179869183.99 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressTextTest, ShowsTheShareOnlyWhenTheSizeIsKnownAndRight) {
  const struct {
    std::uint64_t received, total;
    const char* text;
    // -1 means the share is unknown, which differs from 0.0 for a known size with nothing
    // received. Unlike the percentage, the fraction is not cut to whole hundredths.
    double fraction;
  } cases[] = {
      {kMiB, 2 * kMiB, "1.0 MB / 2.0 MB（50%）", 0.5},
      {2 * kMiB - 1, 2 * kMiB, "1.9 MB / 2.0 MB（99%）", (2.0 * kMiB - 1) / (2.0 * kMiB)},
      {2 * kMiB, 2 * kMiB, "2.0 MB / 2.0 MB（100%）", 1.0},
      {5, 0, "5 字节", -1},    // no size given
      {10, 5, "10 字节", -1},  // more came than announced
      {0, 3 * kGiB, "0 字节 / 3.00 GB（0%）", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.received, c.total), c.text);
    EXPECT_DOUBLE_EQ(ProgressFraction(c.received, c.total), c.fraction);
  }
}

}  // namespace
}  // namespace xm
