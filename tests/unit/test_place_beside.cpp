/*
 * Checks where PlaceBeside puts a small window next to one that must stay visible, inside a work
 * area and, if possible, off other windows. Each table row holds one layout and the exact
 * rectangle expected, given as left, top, width, height. The first test covers the choice of side,
 * alignment and shrinking; the second adds a preferred amount of room that can overrule the usual
 * order of sides.
 */
#include <gtest/gtest.h>

#include <vector>

#include "place_beside.h"

namespace xm {
namespace {

// A 1366 x 768 screen, the main window centred on it as it opens.
constexpr Rect kScreen{0, 0, 1366, 768};
// Right edge 172 + 1022 = 1194 and bottom 111 + 546 = 657, which leaves 111 pixels below and 172
// on either side.
constexpr Rect kMain{172, 111, 1022, 546};
constexpr Size kWanted{466, 110};
// A side offering less than this is passed over; the last case has 68 pixels below, so the window
// shrinks to this size in the corner, at 1366 - 326 = 1040 and 768 - 85 = 683, overlapping the
// page.
constexpr Size kSmallest{326, 85};

TEST(PlaceBesideTest, TakesTheRoomAroundThePageWindowAndCoversNoWindowWhereItCan) {
  const Rect docked_tool{1194, 111, 344, 242};
  // Overlaps the right-aligned place at 728, but not the left-aligned one, which spans 172 to 638.
  const Rect below_right{700, 650, 700, 118};
  const struct {
    const char* what;
    Rect work_area, keep_clear;
    std::vector<Rect> avoid;
    Size wanted;
    Rect placed;
  } cases[] = {
      {"below, lined up with its right edge",
       kScreen,
       kMain,
       {docked_tool},
       kWanted,
       {728, 657, 466, 110}},
      {"as high as the room below allows", kScreen, kMain, {}, {466, 300}, {728, 657, 466, 111}},
      {"lined up with its left edge, clear of another window",
       kScreen,
       kMain,
       {below_right},
       kWanted,
       {172, 657, 466, 110}},
      {"below, inside the work area a panel leaves",
       {0, 0, 1366, 738},
       {172, 0, 1022, 600},
       {},
       kWanted,
       {728, 600, 466, 110}},
      {"above when there is no room below",
       kScreen,
       {172, 200, 1022, 568},
       {},
       kWanted,
       {728, 90, 466, 110}},
      {"to the right of a window as high as the screen",
       kScreen,
       {0, 0, 900, 768},
       {},
       kWanted,
       {900, 0, 466, 110}},
      {"to the left when the right has no room",
       kScreen,
       {400, 0, 966, 768},
       {},
       kWanted,
       {0, 0, 400, 110}},
      {"over another window rather than over the page",
       kScreen,
       kMain,
       {{0, 600, 1366, 168}, {0, 0, 1366, 120}},
       kWanted,
       {728, 657, 466, 110}},
      {"the corner where there is no room at all",
       kScreen,
       {0, 0, 1366, 700},
       {},
       kWanted,
       {1040, 683, 326, 85}},
  };
  for (const auto& c : cases) {
    const Rect placed = PlaceBeside({c.work_area, c.keep_clear, c.avoid, c.wanted, kSmallest});
    EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.left << "," << placed.top << " "
                                << placed.width << "x" << placed.height;
  }
}

// Room for four rows of 60 pixels: a side with less is taken only when no side has that much.
TEST(PlaceBesideTest, TakesASideWithRoomForWhatTheWindowMayHoldBeforeANarrowOne) {
  constexpr Size kOneRow{326, 60};
  // A preference, not a minimum: 68 pixels below lose to 300 above, yet are used when the only
  // other room is 50 above, less than one row.
  constexpr Size kRoom{326, 4 * 60};
  const struct {
    const char* what;
    Rect keep_clear;
    Rect placed;
  } cases[] = {
      {"below, with room for four rows", {172, 20, 1022, 480}, {728, 500, 466, 110}},
      {"not squeezed below: above", {172, 300, 1022, 400}, {728, 190, 466, 110}},
      {"not squeezed below or above: beside", {100, 50, 900, 650}, {1000, 50, 366, 110}},
      {"squeezed below where no side has the room", {0, 50, 1366, 650}, {900, 700, 466, 68}},
  };
  for (const auto& c : cases) {
    const Rect placed = PlaceBeside({kScreen, c.keep_clear, {}, kWanted, kOneRow, kRoom});
    EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.left << "," << placed.top << " "
                                << placed.width << "x" << placed.height;
  }
}

}  // namespace
}  // namespace xm
