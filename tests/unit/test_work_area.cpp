#include <gtest/gtest.h>

#include "fake_backend.h"
#include "work_area.h"

namespace xm {
namespace {

TEST(KeepOnWorkArea, MovesAsLittleAsItTakesAndShrinksOnlyWhatCannotFit) {
  const Rect area{0, 30, 1366, 738};  // a panel 30 pixels high at the top
  const struct {
    Rect outer;
    bool may_shrink;
    Rect whole;
  } kCases[] = {
      {{172, 111, 1022, 546}, true, {172, 111, 1022, 546}},  // whole already
      {{172, 111, 1300, 700}, true, {66, 68, 1300, 700}},    // past the right and bottom edges
      {{-40, 0, 300, 200}, true, {0, 30, 300, 200}},         // past the left edge, under the panel
      {{172, 111, 1598, 875}, true, {0, 30, 1366, 738}},     // larger than the area
      {{172, 111, 1598, 500}, true, {0, 111, 1366, 500}},    // wider only
      {{172, 111, 1598, 875}, false, {0, 30, 1598, 875}},    // fixed: top-left on the area
      {{32627, 32627, 32627, 32627}, true, {0, 30, 1366, 738}},  // the toolkit's limits
      {{-32627, -32627, 0, 0}, true, {0, 30, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.outer << (c.may_shrink ? " sizable" : " fixed"));
    EXPECT_EQ(KeepOnWorkArea(c.outer, area, c.may_shrink), c.whole);
  }
}

}  // namespace
}  // namespace xm
