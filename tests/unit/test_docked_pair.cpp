/*
 * Checks the geometry that keeps a main window and the tool window docked to it inside a screen's
 * work area. Each table row gives both rectangles before fitting, the area and who moved the pair,
 * then the two rectangles expected back. The rows do not depend on each other, and a failure is
 * traced to its row by the row's description.
 */
#include <gtest/gtest.h>

#include "docked_pair.h"
#include "fake_backend.h"

namespace xm {
namespace {

inline std::ostream& operator<<(std::ostream& out, const DockedPair& p) {
  return out << "main " << p.main << ", docked " << p.docked;
}

// The tool window (344 x 242) docked against a main window, on laptop and desktop screens, with
// a caption bar 37 pixels high.
TEST(FitDockedPair, MainWindowMakesRoomAfterTheProgramsMovesAndTheUsersDragStands) {
  constexpr int kCaption = 37;
  const Rect k1366{0, 0, 1366, 768};
  const Rect k1280{0, 0, 1280, 720};    // 1920 x 1080 at 150 %
  const Rect k1920{0, 30, 1920, 1050};  // a panel at the top
  const Rect kRightScreen{1920, 0, 1366, 768};
  const auto P = DockMover::Program;
  const auto U = DockMover::User;
  // After a program's move the main window gives way: centred on 1366 x 768, the pair ends at 172
  // + 1022 + 344 = 1538, which is 172 too far, so main goes from x 172 to 0. After the user's drag
  // main keeps its place, even partly off the screen, and only the docked window yields.
  const struct {
    const char* what;
    // An empty area stands for an unknown screen: both rectangles must then come back unchanged.
    Rect area;
    DockMover mover;
    Rect main, docked;
    // Where the two must overlap, as on the 1280-wide screen, docked ends flush right at 1280 -
    // 344 = 936 and starts one caption below main's top, 87 + 37 = 124, so main's caption stays
    // uncovered.
    DockedPair fitted;
  } kCases[] = {
      {"fits: the docking rule stands",
       k1366,
       P,
       {0, 100, 1022, 546},
       {1022, 100, 344, 242},
       {{0, 100, 1022, 546}, {1022, 100, 344, 242}}},
      {"fits: the user's drag alike",
       k1366,
       U,
       {0, 0, 1022, 546},
       {1022, 0, 344, 242},
       {{0, 0, 1022, 546}, {1022, 0, 344, 242}}},
      {"centred on 1366 x 768: flush at the left edge",
       k1366,
       P,
       {172, 111, 1022, 546},
       {1194, 111, 344, 242},
       {{0, 111, 1022, 546}, {1022, 111, 344, 242}}},
      {"remembered 1300 x 700: just far enough",
       k1920,
       P,
       {449, 267, 1300, 700},
       {1749, 267, 344, 242},
       {{276, 267, 1300, 700}, {1576, 267, 344, 242}}},
      {"past the top-left corner and under the panel",
       k1920,
       P,
       {-50, -20, 1022, 546},
       {972, -20, 344, 242},
       {{0, 30, 1022, 546}, {1022, 30, 344, 242}}},
      {"a second screen to the right",
       kRightScreen,
       P,
       {2100, 100, 1022, 546},
       {3122, 100, 344, 242},
       {{1920, 100, 1022, 546}, {2942, 100, 344, 242}}},
      {"too narrow for both: over the main window's end, below its caption",
       k1280,
       P,
       {129, 87, 1022, 546},
       {1151, 87, 344, 242},
       {{0, 87, 1022, 546}, {936, 124, 344, 242}}},
      {"too narrow, main window low: both kept on the screen",
       k1280,
       P,
       {129, 500, 1022, 546},
       {1151, 500, 344, 242},
       {{0, 174, 1022, 546}, {936, 211, 344, 242}}},
      {"the user's drag to the right: the tool window stops at the edge",
       k1366,
       U,
       {300, 50, 1022, 546},
       {1322, 50, 344, 242},
       {{300, 50, 1022, 546}, {1022, 87, 344, 242}}},
      {"the user's drag down: the tool window stops at the bottom",
       k1366,
       U,
       {0, 600, 1022, 546},
       {1022, 600, 344, 242},
       {{0, 600, 1022, 546}, {1022, 526, 344, 242}}},
      {"no work area known",
       Rect{},
       P,
       {172, 111, 1022, 546},
       {1194, 111, 344, 242},
       {{172, 111, 1022, 546}, {1194, 111, 344, 242}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitDockedPair(c.main, c.docked, c.area, kCaption, c.mover), c.fitted);
  }
}

}  // namespace
}  // namespace xm
