/*
 * Drives the window toolkit through a fake backend and checks which handlers run, in what order,
 * and what the properties read meanwhile. Six static window descriptions feed one Toolkit per
 * test; their handlers write to g_log, and the fake writes its own calls to the same log with a
 * leading "~", so one comparison shows how both interleave. Actions in g_then run inside a
 * handler, which is how tests write properties or look at state in the middle of a load or a
 * destroy. The fixture must reset these globals and set the current toolkit before the free
 * functions such as LoadWindow are used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "toolkit.h"
#include "window_desc.h"

namespace xm {
namespace {

using Log = std::vector<std::string>;

// ---- Test windows ------------------------------------------------------------------------------
//
// A: every event bound, controls of each kind used here. B: a CanBeClosed that answers g_answer,
// Esc closes. C, M: window events only (used as owned and modal windows). Z: centred, fixed
// frame, without a taskbar entry, no handlers. D: disabled from the start, no handlers.

enum { kA, kB, kC, kM, kZ, kD, kWindowCount };
// Indexed by window number, so the order must match the enum above and kWindows below. The fake
// finds its windows by these names too.
constexpr const char* kNames[] = {"A", "B", "C", "M", "Z", "D"};
// Indexed by the value of Event, so the order must follow that enum. Clicked is missing because
// Clicked() builds its own text with the unit number.
constexpr const char* kEventNames[] = {"Created", "CanBeClosed", "WillBeDestroyed",
                                       "PositionChanged", "SizeChanged"};
constexpr WindowId Id(int w) {
  return WindowId{w};
}
constexpr UnitId kBox{1}, kEdit{3}, kWeb{4};  // unit 2, a button, is never named here

Log g_log;  // handler entries "A.Created"; the fake adds "~A show" and the like
std::map<std::string, std::function<void()>> g_then;  // runs right after that entry is logged
bool g_answer = true;                                 // what B's CanBeClosed answers

void Note(const std::string& entry) {
  g_log.push_back(entry);
  if (auto it = g_then.find(entry); it != g_then.end()) {
    // Copied before the call, so that an action may replace or clear its own entry in g_then
    // without destroying the function that is running.
    std::function<void()> then = it->second;
    then();
  }
}

// The handler entries alone, without the fake's calls.
Log Events() {
  Log out;
  std::copy_if(g_log.begin(), g_log.end(), std::back_inserter(out),
               [](const std::string& e) { return e.empty() || e[0] != '~'; });
  return out;
}

// Window and event are template arguments because a binding holds a plain handler without
// parameters; each instance is a function that knows its own name.
template <int W, Event E>
void On() {
  Note(std::string(kNames[W]) + "." + kEventNames[static_cast<int>(E)]);
}
template <int W, int U>
void Clicked() {
  Note(std::string(kNames[W]) + ".Clicked" + std::to_string(U));
}
template <int W>
bool Answer() {
  Note(std::string(kNames[W]) + ".CanBeClosed");
  // Read after Note, so an action hooked to this entry can still change the answer.
  return g_answer;
}

// Unit 0 in a binding is the window itself.
template <int W>
constexpr Binding kWindowEvents[] = {
    {0, Event::Created, On<W, Event::Created>},
    {0, Event::CanBeClosed, On<W, Event::CanBeClosed>},
    {0, Event::WillBeDestroyed, On<W, Event::WillBeDestroyed>},
    {0, Event::PositionChanged, On<W, Event::PositionChanged>},
    {0, Event::SizeChanged, On<W, Event::SizeChanged>},
};

constexpr Binding kBindingsA[] = {
    {0, Event::Created, On<kA, Event::Created>},
    {0, Event::CanBeClosed, On<kA, Event::CanBeClosed>},
    {0, Event::WillBeDestroyed, On<kA, Event::WillBeDestroyed>},
    {0, Event::PositionChanged, On<kA, Event::PositionChanged>},
    {0, Event::SizeChanged, On<kA, Event::SizeChanged>},
    {1, Event::Clicked, Clicked<kA, 1>},
    {2, Event::Clicked, Clicked<kA, 2>},
};
// CanBeClosed goes to Answer here and not to On, which gives B a say in whether it closes.
// Position and size events are left unbound.
constexpr Binding kBindingsB[] = {
    {0, Event::Created, On<kB, Event::Created>},
    {0, Event::CanBeClosed, Answer<kB>},
    {0, Event::WillBeDestroyed, On<kB, Event::WillBeDestroyed>},
};

// The program's items in A's browser box menu: one on the page, offered while g_offer says so,
// one on a link.
bool g_offer = true;
bool Offered() {
  return g_offer;
}
void MenuChosen(std::string_view address) {
  Note("A.menu " + std::string(address));
}
// The position in this table is the item number that the backend reports back: "page" is 0, "link"
// is 1. An item without a shown function is offered unconditionally.
constexpr MenuItemDesc kMenuA[] = {
    {.target = MenuTarget::Page, .label = "page", .shown = Offered, .chosen = MenuChosen},
    {.target = MenuTarget::Link, .label = "link", .chosen = MenuChosen},
};

// The order gives the unit numbers: window 0, box 1, button 2, edit 3, web 4. The bindings above
// and kBox, kEdit and kWeb rely on it.
constexpr UnitDesc kUnitsA[] = {
    {.kind = Kind::Window, .name = "A", .left = 10, .top = 20, .width = 300, .height = 200},
    {.kind = Kind::CheckBox, .name = "box", .left = 5, .top = 5, .width = 100, .height = 20},
    {.kind = Kind::Button, .name = "button", .left = 5, .top = 30, .width = 100, .height = 20},
    {.kind = Kind::EditBox, .name = "edit", .left = 5, .top = 60, .width = 100, .height = 20},
    {.kind = Kind::HtmlViewer,
     .name = "web",
     .left = 5,
     .top = 90,
     .width = 200,
     .height = 100,
     .menu = kMenuA},
};
template <int W>
constexpr UnitDesc kPlainUnits[] = {
    {.kind = Kind::Window, .name = kNames[W], .left = 30, .top = 40, .width = 200, .height = 100},
};
// The odd width makes centring leave a remainder of one half, so the tests can tell rounding
// toward zero from rounding down.
constexpr UnitDesc kUnitsZ[] = {
    {.kind = Kind::Window, .name = "Z", .left = 7, .top = 7, .width = 1023, .height = 600},
};
constexpr UnitDesc kUnitsD[] = {
    {.kind = Kind::Window, .name = "D", .width = 50, .height = 50, .enabled = false},
};

const WindowDesc kWindowA{.style = {}, .units = kUnitsA, .bindings = kBindingsA};
const WindowDesc kWindowB{
    .style = {.esc_closes = true}, .units = kPlainUnits<kB>, .bindings = kBindingsB};
const WindowDesc kWindowC{.style = {}, .units = kPlainUnits<kC>, .bindings = kWindowEvents<kC>};
const WindowDesc kWindowM{.style = {}, .units = kPlainUnits<kM>, .bindings = kWindowEvents<kM>};
const WindowDesc kWindowZ{
    .style = {.border = Border::Fixed, .show_in_taskbar = false, .start = StartPosition::Centered},
    .units = kUnitsZ,
    .bindings = {}};
const WindowDesc kWindowD{.style = {}, .units = kUnitsD, .bindings = {}};
// A WindowId is an index into this table, so its order is that of the enum.
const WindowDesc* const kWindows[] = {&kWindowA, &kWindowB, &kWindowC,
                                      &kWindowM, &kWindowZ, &kWindowD};

constexpr WindowId A = Id(kA), B = Id(kB), C = Id(kC), M = Id(kM), Z = Id(kZ), D = Id(kD);

// Thrown where the real program would end, so that a test can expect a fatal error and carry on.
struct TestFatal {
  std::string what;
};

// FatalError and End are declared noreturn, so they must leave by an exception. The public fields
// let tests count destroyed windows and pretend that a quit was posted.
class TestHooks final : public ProgramHooks {
 public:
  void WindowGone() override { ++gone; }
  [[noreturn]] void FatalError(std::string_view what, std::int32_t) override {
    throw TestFatal{std::string(what)};
  }
  [[noreturn]] void End(std::int32_t code) override {
    throw TestFatal{"end " + std::to_string(code)};
  }
  bool QuitPosted() const override { return quit; }

  int gone = 0;
  bool quit = false;
};

class ToolkitTest : public ::testing::Test {
 protected:
  ToolkitTest() : toolkit_(fake_, kWindows, hooks_) {
    // The globals outlive a test, so what an earlier one left behind is cleared before anything is
    // logged.
    g_log.clear();
    g_then.clear();
    g_answer = true;
    g_offer = true;
    fake_.journal = &g_log;
    SetCurrentToolkit(&toolkit_);
  }
  ~ToolkitTest() override {
    // The body of the destructor runs before the members are destroyed, so the current toolkit is
    // unset while toolkit_ still exists. Actions in g_then may refer to locals of the finished
    // test body and must not run any more.
    SetCurrentToolkit(nullptr);
    g_then.clear();
  }

  // Loads a window and forgets what the load logged.
  void Load(WindowId w, std::optional<WindowId> owner = std::nullopt) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(LoadWindow(w, owner, false));
    g_log.clear();
  }
  FakeWindow& Fake(WindowId w) { return fake_.Live(kNames[w.index]); }
  // Carries out a destroy request the way the system gets round to it.
  void Destroy(WindowId w) {
    // The request only posts a task; without RunPosted the window would stay loaded.
    RequestDestroy(w);
    fake_.RunPosted();
  }

  // toolkit_ is built from the two members above, so it must be declared after them: they are then
  // constructed first and destroyed last.
  FakeBackend fake_;
  TestHooks hooks_;
  Toolkit toolkit_;
};

// ---- Properties --------------------------------------------------------------------------------

TEST_F(ToolkitTest, PositionsAndSizesAreClampedOnLoadedAndUnloadedWindows) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const struct {
    Prop prop;
    std::int32_t written, applied;
  } kCases[] = {
      {Prop::left, 40000, 32627},   {Prop::left, -40000, -32627}, {Prop::top, kMin, -32627},
      {Prop::top, 32628, 32627},    {Prop::width, -5, 0},         {Prop::width, kMax, 32627},
      {Prop::height, 40000, 32627}, {Prop::height, kMin, 0},      {Prop::left, -32627, -32627},
  };
  // The unloaded pass comes first, and the values it stores are the settings that the load in the
  // second pass starts from.
  for (bool loaded : {false, true}) {
    if (loaded) Load(A);
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << "loaded " << loaded << ", prop "
                                        << static_cast<int>(c.prop) << " := " << c.written);
      WriteProperty(A, kSelf, c.prop, c.written);
      EXPECT_EQ(ReadProperty(A, kSelf, c.prop), c.applied);
      if (!loaded) continue;
      const Rect& r = Fake(A).outer;
      const int asked[] = {r.left, r.top, r.width, r.height};
      // Using the property as an index relies on left, top, width and height having the values 0
      // to 3, in the order of asked.
      EXPECT_EQ(asked[static_cast<int>(c.prop)], c.applied);
      // A control's rectangle is clamped the same way and is the control's own business.
      WriteProperty(A, kWeb, c.prop, c.written);
      EXPECT_EQ(ReadProperty(A, kWeb, c.prop), c.applied);
    }
  }
  // One event per write that moved or resized the loaded window; the last one changed nothing.
  EXPECT_EQ(Events(),
            (Log{"A.PositionChanged", "A.PositionChanged", "A.PositionChanged", "A.PositionChanged",
                 "A.SizeChanged", "A.SizeChanged", "A.SizeChanged", "A.SizeChanged"}));
}

// The system keeps a sizable window between its minimum and maximum tracking sizes, whatever size
// is written; the property's own clamps still apply to the stored setting.
TEST_F(ToolkitTest, SizableWindowStaysBetweenItsTrackingSizes) {
  fake_.tracking = {Size{120, 60}, Size{1400, 800}};
  WriteProperty(A, kSelf, Prop::width, -5);
  WriteProperty(A, kSelf, Prop::height, 40000);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::width), 0);  // not loaded: the setting as stored
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::height), 32627);
  // While Created runs, the properties already report the real window: the stored width 0 has
  // become 120 and the stored height 32627 has become 800.
  g_then["A.Created"] = [] {
    EXPECT_EQ(ReadProperty(A, kSelf, Prop::width), 120);
    EXPECT_EQ(ReadProperty(A, kSelf, Prop::height), 800);
  };
  Load(A);
  EXPECT_EQ(Fake(A).outer, (Rect{10, 20, 120, 800}));

  // The rows build on each other, starting at 120 x 800. Width 0 gives 120, so the 119 after it is
  // brought back to the same 120 and moves nothing; the other seven rows each end at a new size.
  const struct {
    Prop prop;
    std::int32_t written, applied;
  } kCases[] = {
      {Prop::width, 32627, 1400}, {Prop::width, 0, 120},     {Prop::width, 119, 120},
      {Prop::width, 500, 500},    {Prop::height, -5, 60},    {Prop::height, 801, 800},
      {Prop::height, 61, 61},     {Prop::width, 1400, 1400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "prop " << static_cast<int>(c.prop) << " := " << c.written);
    WriteProperty(A, kSelf, c.prop, c.written);
    EXPECT_EQ(ReadProperty(A, kSelf, c.prop), c.applied);
    const Rect& r = Fake(A).outer;
    EXPECT_EQ(c.prop == Prop::width ? r.width : r.height, c.applied);
  }
  // One event per write but the one that the limits bring back to the current size (119).
  EXPECT_EQ(Events(), Log(7, "A.SizeChanged"));
}

TEST_F(ToolkitTest, UnloadedWindowKeepsWritesWithoutEvents) {
  WriteProperty(A, kSelf, Prop::left, 123);
  WriteProperty(A, kWeb, Prop::height, 77);
  WriteProperty(A, kSelf, Prop::visible, 0);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::left), 123);
  EXPECT_EQ(ReadProperty(A, kWeb, Prop::height), 77);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::visible), 0);
  // A write to an unloaded window changes its stored settings and reaches neither a handler nor
  // the backend.
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(fake_.windows.empty());
}

TEST_F(ToolkitTest, WritesThatChangeNothingRaiseNothing) {
  Load(A);
  WriteProperty(A, kSelf, Prop::left, 10);
  WriteProperty(A, kSelf, Prop::top, 20);
  WriteProperty(A, kSelf, Prop::width, 300);
  WriteProperty(A, kSelf, Prop::height, 200);
  // This one does move the window, so its entries are cleared before the write that clamps to the
  // same place.
  WriteProperty(A, kSelf, Prop::left, 32627);
  g_log.clear();
  WriteProperty(A, kSelf, Prop::left, 40000);  // clamps to where it already is
  EXPECT_TRUE(g_log.empty());
  // A single request reached the backend, for the move to 32627. The four writes of current values
  // and the clamped one were dropped before it.
  EXPECT_EQ(Fake(A).outer_requests, (std::vector<Rect>{{32627, 20, 300, 200}}));
}

TEST_F(ToolkitTest, CheckedWriteRaisesNoClickButTheUsersClickDoes) {
  Load(A);
  WriteProperty(A, kBox, Prop::checked, 1);
  EXPECT_EQ(ReadProperty(A, kBox, Prop::checked), 1);
  EXPECT_TRUE(Events().empty());
  // The click itself toggles the box, from the written 1 to 0, before the handler's single entry
  // is checked.
  Fake(A).UserClick(kBox.index);
  EXPECT_EQ(ReadProperty(A, kBox, Prop::checked), 0);
  EXPECT_EQ(Events(), (Log{"A.Clicked1"}));
}

TEST_F(ToolkitTest, BoxMenuItemsAreHandlersThatRunOnlyWhileDispatchRuns) {
  Load(A);
  using Labels = std::vector<std::string>;
  EXPECT_EQ(Fake(A).MenuOffers(kWeb.index, MenuTarget::Page), Labels{"page"});
  EXPECT_EQ(Fake(A).MenuOffers(kWeb.index, MenuTarget::Link), Labels{"link"});
  // The shown function is asked at every offer, so a change of g_offer counts at once, without
  // loading the window again.
  g_offer = false;
  EXPECT_EQ(Fake(A).MenuOffers(kWeb.index, MenuTarget::Page), Labels{});
  Fake(A).UserChooseMenuItem(kWeb.index, "link", "http://a/");
  EXPECT_EQ(Events(), Log{"A.menu http://a/"});

  // Once dispatch is cut off, no item is offered, and a choice that the backend still reports runs
  // no handler.
  toolkit_.CutOffDispatch();
  EXPECT_EQ(Fake(A).MenuOffers(kWeb.index, MenuTarget::Link), Labels{});
  Fake(A).events->SystemMenuItemChosen(kWeb.index, 1, "http://b/");
  Fake(A).events->SystemMenuItemChosen(kWeb.index, 7, "http://c/");  // no such item
  EXPECT_EQ(Events(), Log{"A.menu http://a/"});
}

TEST_F(ToolkitTest, FocusGoesToAControlOfAShownWindowOnly) {
  Load(A);
  FocusControl(A, kWeb);
  WriteProperty(A, kSelf, Prop::visible, 0);
  FocusControl(A, kWeb);
  FocusControl(C, kSelf);  // not loaded
  // The 4 is kWeb. The second FocusControl leaves no entry because A is hidden by then.
  EXPECT_EQ(g_log, (Log{"~A focus 4", "~A hide"}));
}

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(ToolkitTest, LoadRaisesCreatedPositionSizeThenShows) {
  ASSERT_TRUE(LoadWindow(A, std::nullopt, false));
  // The show comes last, so whatever the handlers change is in place before the window is seen.
  EXPECT_EQ(g_log,
            (Log{"~A create", "A.Created", "A.PositionChanged", "A.SizeChanged", "~A show"}));
  EXPECT_EQ(Fake(A).created_outer, (Rect{10, 20, 300, 200}));
  EXPECT_TRUE(Fake(A).taskbar);
  EXPECT_EQ(Fake(A).owner, nullptr);
}

TEST_F(ToolkitTest, WidthWrittenInCreatedRaisesSizeChangedInsideTheWriteAndAgainAfter) {
  g_then["A.Created"] = [] {
    WriteProperty(A, kSelf, Prop::width, 500);
    Note("written");
  };
  ASSERT_TRUE(LoadWindow(A, std::nullopt, false));
  // The write sends the rectangle and runs SizeChanged before it returns, hence "written" after
  // both. The load then raises its own position and size events regardless, so SizeChanged appears
  // twice.
  EXPECT_EQ(g_log, (Log{"~A create", "A.Created", "~A rect 10,20,500,200", "A.SizeChanged",
                        "written", "A.PositionChanged", "A.SizeChanged", "~A show"}));
}

TEST_F(ToolkitTest, HandlersRunNotWhileTheWindowIsBeingCreated) {
  // Runs while the backend is still making the window. A click, a new rectangle and a close
  // request at that point must all be dropped: no handler sees them and the load still succeeds.
  fake_.on_create = [](FakeWindow& w) {
    w.events->SystemClicked(kBox.index);
    w.events->SystemGeometry({1, 2, 3, 4});
    w.events->SystemCloseRequested();
  };
  ASSERT_TRUE(LoadWindow(A, std::nullopt, false));
  EXPECT_EQ(Events(), (Log{"A.Created", "A.PositionChanged", "A.SizeChanged"}));
}

TEST_F(ToolkitTest, CentredWindowUsesThePrimaryScreenAndDividesTowardZero) {
  // With Z at 1023 x 600: (1920 - 1023) / 2 = 448.5 gives 448, (1000 - 1023) / 2 = -11.5 gives -11
  // and not -12, and (599 - 600) / 2 = -0.5 gives 0.
  const struct {
    Size screen;
    int left, top;
  } kCases[] = {{{1920, 1080}, 448, 240}, {{1000, 599}, -11, 0}, {{0, 0}, -511, -300}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.screen.width << " x " << c.screen.height);
    fake_.screen = c.screen;
    Load(Z);
    EXPECT_EQ(Fake(Z).created_outer, (Rect{c.left, c.top, 1023, 600}));
    EXPECT_EQ(ReadProperty(Z, kSelf, Prop::left), c.left);
    EXPECT_FALSE(Fake(Z).taskbar);
    // Loading a window that is still there would only activate it, so it has to go before the next
    // screen size is tried.
    Destroy(Z);
  }
}

// A window whose Created gave it a size that runs past the work area (a size kept from a larger
// screen) is put whole on it before the load's own events; only a sizable one is made smaller.
TEST_F(ToolkitTest, LoadEndsWithTheWindowWholeOnTheWorkArea) {
  fake_.work_area = Rect{0, 30, 1366, 738};
  g_then["A.Created"] = [] {
    WriteProperty(A, kSelf, Prop::width, 1300);
    WriteProperty(A, kSelf, Prop::height, 900);
  };
  ASSERT_TRUE(LoadWindow(A, std::nullopt, false));
  // Created leaves 1300 x 900 at 10,20. The top moves down to 30 and the height shrinks to 738;
  // the left edge stays, as 10 + 1300 = 1310 fits into 1366.
  EXPECT_EQ(Fake(A).outer, (Rect{10, 30, 1300, 738}));
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::top), 30);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::height), 738);
  // Two size events come from the writes in Created, the next position and size from fitting the
  // window to the work area, and the last pair from the load itself.
  EXPECT_EQ(Events(), (Log{"A.Created", "A.SizeChanged", "A.SizeChanged", "A.PositionChanged",
                           "A.SizeChanged", "A.PositionChanged", "A.SizeChanged"}));
  g_log.clear();

  // A fixed frame keeps its size; a window already whole is left alone.
  fake_.work_area = Rect{0, 0, 1000, 599};
  fake_.screen = {1000, 599};
  Load(Z);
  // Centring gave -11,0; the window is moved to the corner of the work area but stays larger than
  // it.
  EXPECT_EQ(Fake(Z).outer, (Rect{0, 0, 1023, 600}));
  Load(C);
  EXPECT_EQ(Fake(C).outer_requests, std::vector<Rect>{});
}

TEST_F(ToolkitTest, DestroyPutsBackTheSettingsTheLoadStartedWith) {
  WriteProperty(A, kSelf, Prop::left, 111);  // before the load: part of what the load copies
  Load(A);
  WriteProperty(A, kSelf, Prop::left, 222);
  WriteProperty(A, kSelf, Prop::width, 333);
  WriteProperty(A, kWeb, Prop::width, 44);
  WriteProperty(A, kSelf, Prop::visible, 0);
  Fake(A).UserSetGeometry({500, 600, 700, 800});
  Destroy(A);
  // The 111 was written before the load and is kept. The 222 and the user's move to 500 belonged
  // to the loaded window and go with it.
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::left), 111);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::width), 300);
  EXPECT_EQ(ReadProperty(A, kWeb, Prop::width), 200);
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::visible), 1);
  Load(A);
  EXPECT_EQ(Fake(A).created_outer, (Rect{111, 20, 300, 200}));
  EXPECT_EQ(Fake(A).units[kWeb.index].width, 200);
}

TEST_F(ToolkitTest, LoadingALoadedWindowActivatesOrRestoresIt) {
  Load(A);
  EXPECT_TRUE(LoadWindow(A, std::nullopt, false));
  Fake(A).UserMinimize(true);
  EXPECT_TRUE(LoadWindow(A, std::nullopt, false));
  // The first repeated load finds A on screen and activates it. The second finds it minimized and
  // restores it; the two events in between come from the minimizing.
  EXPECT_EQ(g_log, (Log{"~A activate", "A.PositionChanged", "A.SizeChanged", "~A restore"}));
  EXPECT_EQ(fake_.CountCreated("A"), 1);
}

TEST_F(ToolkitTest, LoadFailsWithoutEventsWhenTheOwnerIsNotLoadedOrCreationFails) {
  // C's owner A is not loaded, so the load is refused before anything is created.
  EXPECT_FALSE(LoadWindow(C, A, false));
  fake_.fail_create.insert("A");
  WriteProperty(A, kSelf, Prop::left, 5);
  EXPECT_FALSE(LoadWindow(A, std::nullopt, false));
  EXPECT_FALSE(toolkit_.IsLoaded(A));
  // A failed load leaves the stored settings as they were.
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::left), 5);
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(fake_.windows.empty());
}

// ---- Destroying and closing --------------------------------------------------------------------

TEST_F(ToolkitTest, RequestDestroyWaitsForThePostedTask) {
  Load(A);
  Fake(A).UserSetGeometry({500, 600, 300, 200});
  g_log.clear();
  RequestDestroy(A);
  EXPECT_TRUE(toolkit_.IsLoaded(A));
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::left), 500);  // the live window, not the settings
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::visible), 1);
  // Reading text is fatal on an unloaded window, so this also shows that A still counts as loaded.
  EXPECT_EQ(ReadProperty(A, kEdit, TextProp::content), "");
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(hooks_.gone, 0);
  fake_.RunPosted();
  EXPECT_EQ(g_log, (Log{"A.WillBeDestroyed", "~A destroy"}));
  EXPECT_FALSE(toolkit_.IsLoaded(A));
  EXPECT_EQ(ReadProperty(A, kSelf, Prop::left), 10);
  EXPECT_EQ(hooks_.gone, 1);
}

TEST_F(ToolkitTest, CloseRequestClosesUnlessCanBeClosedAnswersFalse) {
  enum How { kCloseBox, kEscape };
  const struct {
    WindowId window;
    How how;
    bool answer;
    Log events;
    bool closed;
  } kCases[] = {
      {B, kCloseBox, false, {"B.CanBeClosed"}, false},
      {B, kCloseBox, true, {"B.CanBeClosed", "B.WillBeDestroyed"}, true},
      {B, kEscape, false, {"B.CanBeClosed"}, false},
      {B, kEscape, true, {"B.CanBeClosed", "B.WillBeDestroyed"}, true},
      {A, kCloseBox, false, {"A.CanBeClosed", "A.WillBeDestroyed"}, true},  // answers nothing
      {A, kEscape, false, {}, false},                                       // Esc does not close A
      {Z, kCloseBox, false, {}, true},                                      // no handler
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << kNames[c.window.index] << " how " << c.how << " answer " << c.answer);
    g_answer = c.answer;
    Load(c.window);
    if (c.how == kCloseBox) {
      Fake(c.window).UserClose();
    } else {
      Fake(c.window).UserEscape();
    }
    // No posted tasks are run here, unlike in Destroy: when the user's close is accepted, the
    // window is gone by the time the call returns.
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(toolkit_.IsLoaded(c.window), !c.closed);
    EXPECT_EQ(fake_.IsAlive(kNames[c.window.index]), !c.closed);
    // A window that refused to close would make the next Load activate it instead of creating a
    // new one.
    if (!c.closed) Destroy(c.window);
  }
}

TEST_F(ToolkitTest, OwnedWindowsGoBeforeTheOwnersWillBeDestroyed) {
  Load(A);
  Load(C, A);
  EXPECT_EQ(Fake(C).owner, &Fake(A));
  EXPECT_FALSE(Fake(C).taskbar);
  // Starts as true, so the check below also fails if the handler never runs.
  bool owned_alive = true;
  g_then["A.WillBeDestroyed"] = [&] {
    owned_alive = fake_.IsAlive("C");
    EXPECT_EQ(ReadProperty(A, kSelf, Prop::width), 300);  // A still exists
  };
  Fake(A).UserClose();
  EXPECT_FALSE(owned_alive);
  EXPECT_EQ(Events(), (Log{"A.CanBeClosed", "C.WillBeDestroyed", "A.WillBeDestroyed"}));
  EXPECT_FALSE(toolkit_.IsLoaded(C));
  // WindowGone is called for each destroyed window, owned ones included.
  EXPECT_EQ(hooks_.gone, 2);
}

TEST_F(ToolkitTest, OwnedWindowsHideWithTheMinimizedOwnerAndComeBack) {
  Load(A);
  Load(C, A);
  Load(M, A);
  WriteProperty(M, kSelf, Prop::visible, 0);  // hidden by the program: stays hidden
  g_log.clear();
  Fake(A).UserMinimize(true);
  EXPECT_FALSE(Fake(C).shown);
  EXPECT_EQ(ReadProperty(C, kSelf, Prop::visible), 0);  // hidden, as the system reports it
  EXPECT_EQ(Events(), (Log{"A.PositionChanged", "A.SizeChanged"}));
  Fake(A).UserMinimize(false);
  EXPECT_TRUE(Fake(C).shown);
  EXPECT_EQ(Fake(C).calls.back(), "show-inactive");  // the restored owner keeps the focus
  EXPECT_EQ(ReadProperty(C, kSelf, Prop::visible), 1);
  EXPECT_FALSE(Fake(M).shown);
  // The minimizing and restoring of the owner added no call for M: it was neither hidden a second
  // time nor shown.
  EXPECT_EQ(Fake(M).calls, (std::vector<std::string>{"create", "show", "hide"}));
}

TEST_F(ToolkitTest, PageFullscreenIsAStateOfThePageNotASizeOfTheWindow) {
  Load(A);
  Load(C, A);
  const Rect normal{10, 20, 300, 200};
  g_log.clear();
  Fake(A).PageFullscreen(true);
  EXPECT_FALSE(Fake(C).shown);
  // What the manager reports of the fullscreen window reaches no handler and no property.
  Fake(A).UserSetGeometry({0, 0, 1920, 1080});
  EXPECT_EQ(Events(), Log{});
  EXPECT_EQ((Rect{ReadProperty(A, kSelf, Prop::left), ReadProperty(A, kSelf, Prop::top),
                  ReadProperty(A, kSelf, Prop::width), ReadProperty(A, kSelf, Prop::height)}),
            normal);

  Fake(A).PageFullscreen(false);
  EXPECT_EQ(Events(), Log{});
  EXPECT_TRUE(Fake(C).shown);
  EXPECT_EQ(Fake(C).calls.back(), "show-inactive");  // the focus stays with the owner
  // From here on, the window's rectangle is the manager's again.
  Fake(A).UserSetGeometry({10, 20, 400, 200});
  // The position is the same as before fullscreen, so only the size event is raised.
  EXPECT_EQ(Events(), (Log{"A.SizeChanged"}));
}

TEST_F(ToolkitTest, EscInPageFullscreenOnlyLeavesItAndTheNextEscCloses) {
  Load(B);
  Fake(B).PageFullscreen(true);
  Fake(B).UserEscape();
  // The toolkit only asks the backend to leave. The state ends when the page reports it, which
  // PageFullscreen(false) plays here; from then on Esc closes again.
  EXPECT_EQ(Fake(B).calls.back(), "leave-fullscreen");
  EXPECT_TRUE(toolkit_.IsLoaded(B));
  Fake(B).PageFullscreen(false);
  Fake(B).UserEscape();
  EXPECT_FALSE(toolkit_.IsLoaded(B));
}

TEST_F(ToolkitTest, ClosingInPageFullscreenReadsTheNormalSize) {
  Load(A);
  Fake(A).PageFullscreen(true);
  Fake(A).UserSetGeometry({0, 0, 1920, 1080});
  Rect seen;
  // The handler runs while A still exists, and it must see the rectangle from before fullscreen,
  // not 1920 x 1080. A program that saves its window size here depends on that.
  g_then["A.WillBeDestroyed"] = [&] {
    seen = Rect{ReadProperty(A, kSelf, Prop::left), ReadProperty(A, kSelf, Prop::top),
                ReadProperty(A, kSelf, Prop::width), ReadProperty(A, kSelf, Prop::height)};
  };
  Fake(A).UserClose();
  EXPECT_EQ(seen, (Rect{10, 20, 300, 200}));
}

// ---- Modal windows -----------------------------------------------------------------------------

TEST_F(ToolkitTest, ModalLoadDisablesOtherTopLevelWindowsAndRunsUntilItIsGone) {
  Load(A);
  Load(C, A);  // owned: stays usable
  Load(Z);     // owned by the hidden owner window: stays usable
  Load(D);     // disabled already: stays disabled afterwards
  std::map<std::string, bool> enabled_inside;
  // Queued actions are run by the modal loop inside LoadWindow, one after the other. The first
  // looks at the state while M is up, the second ends the loop, and the third must never run.
  fake_.Then([&] {
    for (const char* name : {"A", "C", "Z", "D"}) enabled_inside[name] = fake_.Live(name).enabled;
    EXPECT_FALSE(Fake(M).taskbar);
    EXPECT_EQ(Fake(M).owner, nullptr);
  });
  fake_.Then([] { RequestDestroy(M); });
  fake_.Then([] { Note("too late"); });
  EXPECT_TRUE(LoadWindow(M, C, true));  // the owner is ignored for a modal load
  EXPECT_EQ(enabled_inside,
            (std::map<std::string, bool>{{"A", false}, {"C", true}, {"Z", true}, {"D", false}}));
  EXPECT_FALSE(toolkit_.IsLoaded(M));
  // The "too late" action is still queued: the loop stopped as soon as M was gone.
  EXPECT_EQ(fake_.actions.size(), 1U);
  EXPECT_TRUE(Fake(A).enabled);
  EXPECT_FALSE(Fake(D).enabled);
  // Only windows that the modal load itself disabled are enabled again, so D never receives the
  // call.
  EXPECT_EQ(std::count(Fake(D).calls.begin(), Fake(D).calls.end(), "enable"), 0);
  EXPECT_EQ(Events(),
            (Log{"M.Created", "M.PositionChanged", "M.SizeChanged", "M.WillBeDestroyed"}));
}

TEST_F(ToolkitTest, ClosingAModalWindowEndsItsLoopAndReenables) {
  Load(A);
  fake_.Then([this] { Fake(M).UserClose(); });
  EXPECT_TRUE(LoadWindow(M, std::nullopt, true));
  EXPECT_FALSE(toolkit_.IsLoaded(M));
  EXPECT_TRUE(Fake(A).enabled);
}

TEST_F(ToolkitTest, HiddenModalWindowWaitsForVisibleToShowAndRunItsLoop) {
  Load(A);
  WriteProperty(M, kSelf, Prop::visible, 0);
  fake_.Then([] { RequestDestroy(M); });
  EXPECT_TRUE(LoadWindow(M, std::nullopt, true));
  EXPECT_TRUE(toolkit_.IsLoaded(M));
  // LoadWindow has returned without running the loop, as the action still in the queue shows, yet
  // A is already disabled.
  EXPECT_FALSE(Fake(M).shown);
  EXPECT_FALSE(Fake(A).enabled);
  EXPECT_EQ(fake_.actions.size(), 1U);

  WriteProperty(M, kSelf, Prop::visible, 1);  // shows M, then waits in its loop
  EXPECT_FALSE(toolkit_.IsLoaded(M));
  EXPECT_TRUE(fake_.actions.empty());
  // M is no longer alive, so its calls are read from the last window created under that name.
  EXPECT_EQ(fake_.Last("M")->calls, (std::vector<std::string>{"create", "show", "destroy"}));
  EXPECT_TRUE(Fake(A).enabled);
}

TEST_F(ToolkitTest, ModalLoopStopsOnceTheQuitIsPosted) {
  // The loop looks at QuitPosted between actions, so it returns with the second action still
  // queued. M stays loaded, since a quit destroys no window by itself.
  fake_.Then([this] { hooks_.quit = true; });
  fake_.Then([] { Note("not reached"); });
  EXPECT_TRUE(LoadWindow(M, std::nullopt, true));
  EXPECT_TRUE(toolkit_.IsLoaded(M));
  EXPECT_EQ(fake_.actions.size(), 1U);
}

// ---- Misuse, message box -----------------------------------------------------------------------

TEST_F(ToolkitTest, MisusesAreFatal) {
  // One past the last declared window.
  const WindowId kUndeclared{kWindowCount};
  // Two kinds of misuse: window numbers outside the table, and operations that need a live window,
  // which are text, address, the checked state and a destroy request. Positions and sizes are
  // different, as an unloaded window keeps those as settings.
  const std::function<void()> kMisuses[] = {
      [&] { ReadProperty(kUndeclared, kSelf, Prop::left); },
      [&] { WriteProperty(kUndeclared, kSelf, Prop::width, 1); },
      [&] { ReadProperty(WindowId{-1}, kSelf, Prop::top); },
      [] { ReadProperty(A, kEdit, TextProp::content); },
      [] { WriteProperty(A, kEdit, TextProp::content, "x"); },
      [] { WriteProperty(A, kWeb, TextProp::url, "about:blank"); },
      [] { ReadProperty(A, kBox, Prop::checked); },
      [] { WriteProperty(A, kBox, Prop::checked, 1); },
      [] { RequestDestroy(A); },
  };
  int i = 0;
  for (const auto& misuse : kMisuses) {
    SCOPED_TRACE(i++);
    EXPECT_THROW(misuse(), TestFatal);
  }
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(fake_.windows.empty());
}

TEST_F(ToolkitTest, MessageBoxDisablesTheProgramWhileUpUnlessSystemModal) {
  Load(A);
  Load(C, A);
  Load(D);
  fake_.box_answer = MessageAnswer::Yes;
  const struct {
    int flags;
    bool disabled;
  } kCases[] = {{64, true}, {0x1000 | 64, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    fake_.boxes.clear();
    // The number returned for a Yes answer is 5.
    EXPECT_EQ(ShowMessageBox("text", c.flags, "title", A), 5);
    ASSERT_EQ(fake_.boxes.size(), 1U);
    const MessageBoxCall& box = fake_.boxes[0];
    EXPECT_EQ(box.text, "text");
    EXPECT_EQ(box.style, (MessageBoxStyle{MessageButtons::Ok, MessageIcon::Information}));
    EXPECT_EQ(box.title, "title");
    // The fake records which windows are enabled while the box is up. D was disabled from the
    // start, so it reads false in both cases and stays disabled afterwards.
    EXPECT_EQ(box.enabled,
              (std::map<std::string, bool>{{"A", !c.disabled}, {"C", !c.disabled}, {"D", false}}));
    EXPECT_TRUE(Fake(A).enabled);
    EXPECT_TRUE(Fake(C).enabled);
    EXPECT_FALSE(Fake(D).enabled);
  }
  // A missing title is passed on as missing and not turned into an empty string.
  EXPECT_EQ(ShowMessageBox("", 0, std::nullopt, std::nullopt), 5);
  EXPECT_EQ(fake_.boxes.back().title, std::nullopt);
}

TEST(MessageBoxStyleTest, FlagsGiveButtonsAndIcon) {
  using enum MessageButtons;
  // The last hex digit picks the buttons and the one before it the icon: 0x44 is 4 for YesNo and
  // 0x40 for Information. The 0x1000 in 0x1005 changes neither, so only the 5 for RetryCancel
  // counts.
  const struct {
    int flags;
    MessageBoxStyle style;
  } kCases[] = {
      {0, {Ok, MessageIcon::None}},
      {0x11, {OkCancel, MessageIcon::Error}},
      {0x22, {AbortRetryIgnore, MessageIcon::Question}},
      {0x33, {YesNoCancel, MessageIcon::Warning}},
      {0x44, {YesNo, MessageIcon::Information}},
      {0x1005, {RetryCancel, MessageIcon::None}},
      // Codes the system does not know: a plain OK box.
      {0x0F, {Ok, MessageIcon::None}},
      {0x50, {Ok, MessageIcon::None}},
      {-1, {Ok, MessageIcon::None}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(MessageBoxStyleFromFlags(c.flags), c.style);
  }
}

}  // namespace
}  // namespace xm
