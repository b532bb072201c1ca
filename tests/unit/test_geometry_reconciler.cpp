// The reconciliation of a window's requested rectangle with what the window manager reports,
// played against event sequences recorded from openbox, mutter, xfwm4 and KWin on a private
// display (tests/e2e/geometry_probe, device pixels as X gives them). Each case is one recorded
// sequence, trimmed to the events the window's own backend reacts to.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "geometry_reconciler.h"

namespace xm {

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
}

namespace {

enum class Ev {
  Ask,
  Client,
  Frame,
  Extents,
  Map,
  Unmap,
  Minimize,
  Restore,
  Maximize,
  Unmaximize,
  Settle
};

struct Step {
  Ev ev;
  Rect rect{};
  Extents extents{};
};

Step Ask(int x, int y, int w, int h) {
  return {Ev::Ask, {x, y, w, h}};
}
// The client window in root coordinates: a synthetic ConfigureNotify, or a real one translated.
Step Client(int x, int y, int w, int h) {
  return {Ev::Client, {x, y, w, h}};
}
Step Frame(int x, int y, int w, int h) {
  return {Ev::Frame, {x, y, w, h}};
}
Step FrameExtents(int left, int right, int top, int bottom) {
  return {Ev::Extents, {}, {left, right, top, bottom}};
}
const Step kMap{Ev::Map}, kUnmap{Ev::Unmap}, kMinimize{Ev::Minimize}, kRestore{Ev::Restore},
    kMaximize{Ev::Maximize}, kUnmaximize{Ev::Unmaximize}, kSettle{Ev::Settle};

struct Case {
  std::string name;
  int scale;
  Rect start;
  Extents extents;
  std::vector<Step> steps;
  std::vector<Rect> reported;  // what the toolkit is told, in order
  Rect final_outer;
};

struct Outcome {
  std::vector<Rect> reported;
  std::vector<ClientRequest> requests;
};

Outcome Play(GeometryReconciler& g, const std::vector<Step>& steps) {
  Outcome out;
  auto follow = [&](GeometryAnswer a) {
    if (a.ask_again) out.requests.push_back(g.Request());
    if (a.changed) out.reported.push_back(*a.changed);
  };
  for (const Step& s : steps) {
    switch (s.ev) {
      case Ev::Ask:
        out.requests.push_back(g.Ask(s.rect));
        break;
      case Ev::Client:
        follow(g.ClientConfigured(s.rect));
        break;
      case Ev::Frame:
        follow(g.FrameConfigured(s.rect));
        break;
      case Ev::Extents:
        follow(g.ExtentsChanged(s.extents));
        break;
      case Ev::Map:
        follow(g.Mapped());
        break;
      case Ev::Unmap:
        g.Unmapped();
        break;
      case Ev::Minimize:
        g.Minimized(true);
        break;
      case Ev::Restore:
        g.Minimized(false);
        break;
      case Ev::Maximize:
        follow(g.Maximized(true));
        break;
      case Ev::Unmaximize:
        follow(g.Maximized(false));
        break;
      case Ev::Settle:
        follow(g.Settle());
        break;
    }
  }
  return out;
}

const std::vector<Case> kRecorded = {
    {"openbox_answers_the_docking_moves",
     1,
     {873, 265, 344, 242},
     {1, 1, 20, 1},
     {kMap, Frame(873, 265, 344, 242), Client(874, 285, 342, 221), kSettle,
      Ask(1194, 265, 344, 242), Frame(1194, 265, 344, 242), Client(1195, 285, 342, 221),
      Ask(1194, 111, 344, 242), Frame(1194, 111, 344, 242), Client(1195, 131, 342, 221), kSettle},
     {},
     {1194, 111, 344, 242}},
    {"openbox_user_move_then_resize",
     1,
     {172, 111, 1022, 546},
     {1, 1, 20, 5},
     {kMap, Frame(172, 111, 1022, 546), Client(173, 131, 1020, 521), kSettle,
      Frame(72, 111, 1022, 546), Client(73, 131, 1020, 521),  // xdotool windowmove
      Frame(72, 111, 800, 500), Client(73, 131, 798, 475)},   // xdotool windowsize
     {{72, 111, 1022, 546}, {72, 111, 800, 500}},
     {72, 111, 800, 500}},
    // openbox shrinks the frame to its title bar and slides it to the bottom and back; the
    // window stays whole (it once came back 26 pixels high).
    {"openbox_minimize_and_restore_animate_the_frame",
     1,
     {72, 111, 800, 500},
     {1, 1, 20, 5},
     {kMap,
      Frame(72, 111, 800, 500),
      Client(73, 131, 798, 475),
      kSettle,
      kMinimize,
      Frame(72, 111, 800, 20),
      kUnmap,
      Frame(120, 250, 719, 20),
      Frame(166, 385, 640, 20),
      Frame(504, 1366, 64, 20),
      Frame(72, 111, 800, 500),
      kRestore,
      Frame(504, 1366, 64, 20),
      kMap,
      Client(73, 131, 798, 475),
      Client(73, 131, 798, 475),
      Frame(431, 1152, 189, 20),
      Frame(90, 163, 767, 20),
      Frame(72, 111, 800, 500),
      Client(73, 131, 798, 475),
      kSettle},
     {},
     {72, 111, 800, 500}},
    // openbox maximizes on a double click on the title bar whatever the window allows; the
    // maximized frame has no borders (extents 0, 0, 19, 0). _NET_WM_STATE comes first both ways.
    {"openbox_maximize_and_restore",
     1,
     {172, 111, 1022, 546},
     {1, 1, 20, 5},
     {kMap, Frame(172, 111, 1022, 546), Client(173, 131, 1020, 521), kSettle, kMaximize,
      Client(0, 19, 1366, 749), Frame(0, 0, 1366, 768), FrameExtents(0, 0, 19, 0),
      Client(0, 19, 1366, 749), kSettle, kUnmaximize, Frame(172, 111, 1022, 546),
      Client(173, 131, 1366, 749), FrameExtents(1, 1, 20, 5), Client(173, 131, 1020, 521),
      Client(173, 131, 1020, 521), kSettle},
     {},
     {172, 111, 1022, 546}},
    {"kwin_maximize_and_restore",
     1,
     {172, 111, 1022, 546},
     {0, 0, 41, 0},
     {kMap, Frame(172, 111, 1022, 546), Client(172, 152, 1022, 505), kSettle, kMaximize,
      Frame(0, 0, 1366, 768), Client(0, 41, 1366, 727), Client(0, 41, 1366, 727), kSettle,
      kUnmaximize, Frame(172, 111, 1022, 546), Client(172, 152, 1022, 505),
      Client(172, 152, 1022, 505), kSettle},
     {},
     {172, 111, 1022, 546}},
    // mutter keeps a program's move on the screen: 1022 = 1366 - 344.
    {"mutter_overrules_the_docking_move",
     1,
     {873, 265, 344, 242},
     {0, 0, 37, 0},
     {kMap, Frame(872, 264, 346, 244), Client(873, 302, 344, 205), kSettle,
      Ask(1194, 265, 344, 242), Frame(1021, 264, 346, 244), Client(1022, 302, 344, 205),
      Ask(1194, 111, 344, 242), Frame(1021, 110, 346, 244), Client(1022, 148, 344, 205), kSettle},
     {{1022, 111, 344, 242}},
     {1022, 111, 344, 242}},
    // mutter's frame window holds invisible borders (10, 10, 8, 10 here) and keeps its size
    // while minimized; the tool window once docked 10 pixels right and 8 above after a restore.
    {"mutter_frame_with_invisible_borders",
     1,
     {172, 111, 1022, 546},
     {0, 0, 0, 0},
     {FrameExtents(0, 0, 37, 0), Frame(162, 103, 1042, 601), Client(172, 148, 1022, 546), kMap,
      Frame(162, 103, 1042, 564), Client(172, 148, 1022, 509), kSettle, Frame(62, 103, 1042, 564),
      Client(72, 148, 1022, 509),                           // xdotool windowmove
      Frame(62, 103, 820, 518), Client(72, 148, 800, 463),  // xdotool windowsize
      kMinimize, Frame(62, 103, 820, 518), kRestore, Frame(62, 103, 820, 518), kSettle},
     {{72, 111, 1022, 546}, {72, 111, 800, 500}},
     {72, 111, 800, 500}},
    // xfwm4 draws a frame on every side and answers each request at once.
    {"xfwm4_answers_the_docking_moves",
     1,
     {873, 265, 344, 242},
     {5, 5, 29, 5},
     {kMap, Frame(873, 265, 344, 242), Client(878, 294, 334, 208), kSettle,
      Ask(1194, 265, 344, 242), Frame(1194, 265, 344, 242), Client(1199, 294, 334, 208),
      Ask(1194, 111, 344, 242), Frame(1194, 111, 344, 242), Client(1199, 140, 334, 208), kSettle},
     {},
     {1194, 111, 344, 242}},
    // KWin (Breeze frame): the tool window moved the way a pager moves it is left partly off
    // the screen, where a program's own move would be pulled back onto it.
    {"kwin_answers_the_docking_moves_as_a_pager_asked",
     1,
     {873, 265, 344, 242},
     {0, 0, 41, 0},
     {kMap, Frame(873, 265, 344, 242), Client(873, 306, 344, 201), kSettle,
      Ask(1194, 265, 344, 242), Frame(1194, 265, 344, 242), Client(1194, 306, 344, 201),
      Ask(1194, 111, 344, 242), Frame(1194, 111, 344, 242), Client(1194, 152, 344, 201), kSettle},
     {},
     {1194, 111, 344, 242}},
    // GDK_SCALE=2: 380 x 237 make a 760 x 473 device frame (a client is whole logical pixels,
    // openbox's frame is 21 device pixels high); it reads back as 380 x 237.
    {"openbox_scale2_notice_reads_back_as_asked",
     2,
     {493, 265, 380, 237},
     {1, 1, 20, 1},
     {kMap, Client(987, 550, 758, 452), kSettle},
     {},
     {493, 265, 380, 237}},
    {"openbox_scale2_user_move",
     2,
     {172, 111, 1022, 546},
     {1, 1, 20, 5},
     {kMap, Frame(344, 222, 2044, 1091), Client(345, 242, 2042, 1066), kSettle,
      Frame(144, 222, 2044, 1091), Client(145, 242, 2042, 1066)},
     {{72, 111, 1022, 546}},
     {72, 111, 1022, 546}},
};

class Recorded : public testing::TestWithParam<Case> {};

TEST_P(Recorded, ReportsOnlyWhatTheManagerChanged) {
  const Case& c = GetParam();
  GeometryReconciler g(c.start, c.scale, c.extents);
  Outcome out = Play(g, c.steps);
  EXPECT_EQ(out.reported, c.reported);
  EXPECT_EQ(g.outer(), c.final_outer);
  EXPECT_FALSE(g.pending());
}

INSTANTIATE_TEST_SUITE_P(Managers, Recorded, testing::ValuesIn(kRecorded),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A window restored by openbox is asked for whole, not for the title bar its frame shrank to.
TEST(GeometryReconciler, RestoreAsksForTheNormalClientSize) {
  GeometryReconciler g({72, 111, 800, 500}, 1, {1, 1, 20, 5});
  Play(g, {kMap, Client(73, 131, 798, 475), kSettle, kMinimize, Frame(72, 111, 800, 20), kUnmap,
           kRestore});
  Outcome out = Play(g, {kMap});
  ASSERT_EQ(out.requests.size(), 1u);
  EXPECT_EQ(out.requests[0], (ClientRequest{72, 111, 798, 475}));
}

struct Sequence {
  std::string name;
  std::vector<Step> steps;
  std::vector<Rect> reported;
  Rect final_outer;
};

// The four ways a request can go, on a window mapped at (100, 100, 300 x 200) with openbox's
// frame.
const std::vector<Sequence> kRequests = {
    {"answered",
     {Ask(400, 100, 300, 200), Client(401, 120, 298, 175), kSettle},
     {},
     {400, 100, 300, 200}},
    {"answered_in_order",
     {Ask(400, 100, 300, 200), Ask(500, 100, 300, 200), Client(401, 120, 298, 175),
      Client(501, 120, 298, 175), kSettle},
     {},
     {500, 100, 300, 200}},
    // The manager moved it elsewhere: once the request has settled, its place stands.
    {"overruled",
     {Ask(1200, 100, 300, 200), Client(1067, 120, 298, 175), kSettle},
     {{1066, 100, 300, 200}},
     {1066, 100, 300, 200}},
    // A busy manager answers after the settling time: the old place it reported before the
    // request does not count, the answer does.
    {"answered_late",
     {Ask(400, 100, 300, 200), kSettle, Client(401, 120, 298, 175), kSettle},
     {},
     {400, 100, 300, 200}},
    // The user drags the window by its title bar while a request is on its way: the frame moves
    // (the client hears only at the end); the drag's end stands, reported once.
    {"dragged_by_the_manager_meanwhile",
     {Ask(400, 100, 300, 200), Frame(110, 105, 300, 200), Frame(130, 115, 300, 200),
      Frame(160, 130, 300, 200), Client(161, 150, 298, 175), kSettle},
     {{160, 130, 300, 200}},
     {160, 130, 300, 200}},
};

class Requests : public testing::TestWithParam<Sequence> {};

TEST_P(Requests, EndAsTheManagerLeftThem) {
  const Sequence& s = GetParam();
  GeometryReconciler g({100, 100, 300, 200}, 1, {1, 1, 20, 5});
  Play(g, {kMap, Frame(100, 100, 300, 200), Client(101, 120, 298, 175), kSettle});
  Outcome out = Play(g, s.steps);
  EXPECT_EQ(out.reported, s.reported);
  EXPECT_EQ(g.outer(), s.final_outer);
}

INSTANTIATE_TEST_SUITE_P(Openbox, Requests, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<Sequence>& info) {
                           return info.param.name;
                         });

// A manager that takes a window over may drop a move made meanwhile: the place is asked for once
// more before the manager's own stands.
TEST(GeometryReconciler, AsksAgainOnceAfterTheManagerTookTheWindowOver) {
  GeometryReconciler g({1194, 111, 344, 242}, 1, {1, 1, 20, 1});
  Outcome first = Play(g, {kMap, Client(512, 283, 342, 221), kSettle});
  EXPECT_TRUE(first.reported.empty());
  ASSERT_EQ(first.requests.size(), 2u);  // on the map, and once more
  EXPECT_EQ(first.requests[1], (ClientRequest{1194, 111, 342, 221}));
  Outcome second = Play(g, {Client(512, 283, 342, 221), kSettle});
  EXPECT_EQ(second.reported, (std::vector<Rect>{{511, 263, 344, 242}}));
}

// Reports before the manager maps the window, and while it is minimized, are not its place.
TEST(GeometryReconciler, IgnoresReportsWhileUnmappedOrMinimized) {
  GeometryReconciler g({100, 100, 300, 200}, 1, {1, 1, 20, 5});
  EXPECT_EQ(Play(g, {Client(0, 0, 298, 175), Frame(0, 0, 1, 1), kSettle}).reported.size(), 0u);
  Play(g, {kMap, Frame(100, 100, 300, 200), Client(101, 120, 298, 175), kSettle, kMinimize});
  Outcome out = Play(g, {Frame(100, 100, 300, 20), Client(5, 5, 298, 1), kSettle});
  EXPECT_TRUE(out.reported.empty());
  EXPECT_EQ(g.outer(), (Rect{100, 100, 300, 200}));
}

// While a page has the whole screen, the fullscreen window and its missing frame are not the
// window's; afterwards its own rectangle is asked for again.
TEST(GeometryReconciler, IgnoresThePageFullscreenWindowAndAsksForItsRectangleAfter) {
  GeometryReconciler g({172, 111, 1022, 546}, 1, {1, 1, 20, 5});
  Play(g, {kMap, Frame(172, 111, 1022, 546), Client(173, 131, 1020, 521), kSettle});
  g.PageFullscreen(true);
  EXPECT_EQ(g.ExtentsChanged({0, 0, 0, 0}), GeometryAnswer{});
  EXPECT_TRUE(Play(g, {Frame(0, 0, 1366, 768), Client(0, 0, 1366, 768), kSettle}).reported.empty());
  EXPECT_EQ(g.PageFullscreen(false), (GeometryAnswer{std::nullopt, true}));
  EXPECT_EQ(g.Request(), (ClientRequest{172, 111, 1020, 521}));
  EXPECT_EQ(g.outer(), (Rect{172, 111, 1022, 546}));
}

// A maximized window keeps counting its own rectangle and client size, also through a minimize,
// a map and a request of the program's; once the manager gives it back, that rectangle is asked
// for with the normal frame.
TEST(GeometryReconciler, MaximizedWindowKeepsItsRectangleAndAsksForItOnRestore) {
  GeometryReconciler g({172, 111, 1022, 546}, 1, {1, 1, 20, 5});
  Play(g, {kMap, Client(173, 131, 1020, 521), kSettle});
  Outcome held = Play(g, {kMaximize, FrameExtents(0, 0, 19, 0), Client(0, 19, 1366, 749), kMinimize,
                          kUnmap, kRestore, kMap, Client(0, 19, 1366, 749), kSettle});
  EXPECT_TRUE(held.reported.empty());
  EXPECT_TRUE(held.requests.empty());
  EXPECT_EQ(g.ClientSize(), (Size{1020, 521}));
  g.Ask({172, 111, 900, 500});  // a write while maximized
  Outcome restored = Play(g, {kUnmaximize});
  ASSERT_EQ(restored.requests.size(), 1u);
  EXPECT_EQ(restored.requests[0], (ClientRequest{172, 111, 898, 475}));
  EXPECT_EQ(g.outer(), (Rect{172, 111, 900, 500}));
}

// Every rectangle asked for reads back unchanged when the manager grants the client size asked
// for, at any scale and frame, odd device sizes included.
TEST(GeometryReconciler, GrantedRectangleReadsBackUnchanged) {
  const Extents frames[] = {{0, 0, 0, 0},  {1, 1, 20, 5}, {1, 1, 20, 1},
                            {0, 0, 37, 0}, {5, 5, 29, 5}, {3, 2, 41, 7}};
  const Rect rects[] = {{493, 265, 380, 237},  {172, 111, 1022, 546}, {-7, -3, 1, 1},
                        {1194, 111, 344, 242}, {0, 0, 32627, 32627},  {-50, 20, 31, 45}};
  for (int scale : {1, 2, 3}) {
    for (const Extents& e : frames) {
      for (const Rect& r : rects) {
        GeometryReconciler g({0, 0, 100, 100}, scale, e);
        g.Mapped();
        const ClientRequest q = g.Ask(r);
        const int cw = q.client_width * scale, ch = q.client_height * scale;
        if (r.width * scale - e.left - e.right < scale ||
            r.height * scale - e.top - e.bottom < scale) {
          continue;  // a frame wider than the window: no client size can make it
        }
        GeometryAnswer a =
            g.ClientConfigured({q.left * scale + e.left, q.top * scale + e.top, cw, ch});
        EXPECT_FALSE(a.changed) << "scale " << scale << " rect " << r;
        EXPECT_EQ(g.outer(), r) << "scale " << scale;
        EXPECT_FALSE(g.pending());
      }
    }
  }
}

}  // namespace
}  // namespace xm
