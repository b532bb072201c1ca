/*
 * Runs the program's declared windows on top of a backend: it keeps their settings, loads and
 * destroys their system windows, and calls the program's handlers. Settings outlive the system
 * window, while what belongs to one load sits in an optional record that exists just as long as
 * the system window does. Backend reports come in through a small forwarding object and update
 * that record before handlers hear of them. Since a handler may destroy or reload the very window
 * it is called for, code that goes on after raising an event first compares the load's serial
 * number. The free functions at the end pass calls to the current toolkit, which has to be set
 * before they are used.
 */
#include "toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "text/encoding.h"
#include "work_area.h"

namespace xm {

// What a window carries while its system window exists.
struct Toolkit::Loaded {
  // Tells one load of a window from the next. A handler can destroy and reload the window in a
  // single call, so a filled `loaded` does not prove that it is still the same load.
  std::uint64_t serial = 0;
  std::unique_ptr<NativeWindow> native;
  Window* owner = nullptr;  // the owning program window, if any
  // Modal loads count as having a parent too. A later modal load leaves windows with this flag
  // enabled.
  bool has_parent = false;  // owned by a window or by the hidden owner window
  bool modal = false;
  // Set by a destroy request that waits in the backend's queue. Loading the window again before
  // its turn carries the destroy out first.
  bool destroy_pending = false;
  bool first_show_pending = true;
  bool shown = false;              // the system window is visible
  bool hidden_with_owner = false;  // hidden while its owner is minimized or a page has the screen
  bool page_fullscreen = false;    // a page in the window has the whole screen
  // Indexed like `units`: 0 is the window's outer rectangle, the rest are its controls. Moves by
  // the user are recorded here and not in the live settings.
  std::vector<Rect> rects;         // the system's rectangle of every unit
  // The flag says whether that window was enabled before, so that undoing the load does not enable
  // one that had been disabled earlier.
  std::vector<std::pair<Window*, bool>> disabled;  // windows the modal load disabled
};

// Forwards what the system reports about one window to the toolkit.
class Toolkit::Events final : public WindowEvents {
 public:
  Events(Toolkit& toolkit, Window& window) : toolkit_(toolkit), window_(window) {}
  void SystemGeometry(Rect outer) override;
  void SystemFrameChanged() override;
  void SystemMinimized(bool minimized) override;
  void SystemPageFullscreen(bool fullscreen) override;
  void SystemCloseRequested() override;
  void SystemEscape() override;
  void SystemClicked(int unit) override;
  bool SystemMenuItemShown(int unit, int item) override;
  void SystemMenuItemChosen(int unit, int item, std::string_view address) override;

 private:
  Toolkit& toolkit_;
  Window& window_;
};

// What raising an event got back: only a CanBeClosed handler answers.
enum class Toolkit::CloseDecision { NoAnswer, MayClose, Refused };

// Keeps every event from reaching a handler while it lives: for the toolkit's own changes that a
// control or the system would otherwise report as the user's.
class Toolkit::SuppressEvents {
 public:
  // A count and not a flag, so that nested scopes work: events flow again when the outermost one
  // ends.
  explicit SuppressEvents(Toolkit& toolkit) : toolkit_(toolkit) { ++toolkit_.suppress_; }
  ~SuppressEvents() { --toolkit_.suppress_; }
  SuppressEvents(const SuppressEvents&) = delete;
  SuppressEvents& operator=(const SuppressEvents&) = delete;

 private:
  Toolkit& toolkit_;
};

// One declared window, loaded or not. It is held by pointer in a list that does not change after
// construction, so its address stays valid for the event forwarder, owner pointers and posted
// calls.
struct Toolkit::Window {
  Window(Toolkit& toolkit, const WindowDesc& s) : desc(s), events(toolkit, *this) {}
  // Refers to the caller's description, which must therefore live as long as the toolkit.
  const WindowDesc& desc;
  std::vector<UnitState> units;      // live settings
  // Settings written while the window is loaded last until it is destroyed; those written while it
  // is not loaded are part of the next copy and so survive.
  std::vector<UnitState> load_copy;  // taken at each load, put back when the window is gone
  std::optional<Loaded> loaded;
  Events events;
};

namespace {

int Clamp(std::int32_t value, int low, int high) {
  return std::clamp<std::int32_t>(value, low, high);
}

// Builds the starting settings of a unit. Texts go from UTF-8 to code page 936, `enabled` is
// stored inverted as `disabled`, and the font size is held within 0 to 4.
UnitState StateFromDesc(const UnitDesc& desc) {
  UnitState s;
  s.left = desc.left;
  s.top = desc.top;
  s.width = desc.width;
  s.height = desc.height;
  s.visible = desc.visible;
  s.disabled = !desc.enabled;
  s.text = Utf8ToCp936(desc.text);
  s.url = Utf8ToCp936(desc.url);
  s.font_size = std::clamp(desc.font_size, 0, 4);
  s.silent = desc.silent;
  return s;
}

// `outer` with the size the system allows the window.
Rect Limited(const NativeWindow& native, Rect outer) {
  // Only the size is limited; the top-left corner stays where the caller put it.
  const Size size = native.LimitSize(Size{outer.width, outer.height});
  return Rect{outer.left, outer.top, size.width, size.height};
}

Toolkit* g_current = nullptr;
ProgramHooks* g_program_hooks = nullptr;

}  // namespace

Toolkit::Toolkit(Backend& backend, std::span<const WindowDesc* const> windows, ProgramHooks& hooks)
    : backend_(backend), hooks_(hooks) {
  for (const WindowDesc* desc : windows) {
    auto w = std::make_unique<Window>(*this, *desc);
    // Units keep the order of the description, so one index serves `desc.units`, `units` and, once
    // loaded, `rects`.
    for (const UnitDesc& unit : desc->units) w->units.push_back(StateFromDesc(unit));
    windows_.push_back(std::move(w));
  }
}

Toolkit::~Toolkit() = default;

// ---- Lookup and events -------------------------------------------------------------------------

Toolkit::Window* Toolkit::Find(WindowId id) {
  if (id.index < 0 || id.index >= static_cast<int>(windows_.size())) return nullptr;
  return windows_[static_cast<size_t>(id.index)].get();
}

Toolkit::Window& Toolkit::Declared(WindowId id) {
  Window* w = Find(id);
  // FatalError does not return, so the pointer is not null below.
  if (w == nullptr)
    hooks_.FatalError("窗口 " + std::to_string(id.index) + " 不是程序声明的窗口", 0);
  return *w;
}

std::optional<int> Toolkit::UnitIndex(const Window& w, UnitId unit) const {
  if (unit.index < 0 || unit.index >= static_cast<int>(w.units.size())) return std::nullopt;
  return unit.index;
}

// True only for the load that had this serial: false once the window is gone and also when it has
// been loaded anew.
bool Toolkit::StillLoaded(const Window& w, std::uint64_t serial) const {
  return w.loaded && w.loaded->serial == serial;
}

Toolkit::CloseDecision Toolkit::Raise(Window& w, int unit, Event event) {
  // Held-back events are dropped, not queued. Callers see the same answer as when no handler is
  // bound.
  if (suppress_ > 0 || cut_off_) return CloseDecision::NoAnswer;
  // The first binding that matches the unit and event runs, and the search ends there. The handler
  // may change any window, so callers must not rely on earlier references to `loaded` afterwards.
  for (const Binding& b : w.desc.bindings) {
    if (b.unit != unit || b.event != event) continue;
    if (auto* plain = std::get_if<void (*)()>(&b.handler)) {
      (*plain)();
      return CloseDecision::NoAnswer;
    }
    return std::get<bool (*)()>(b.handler)() ? CloseDecision::MayClose : CloseDecision::Refused;
  }
  return CloseDecision::NoAnswer;
}

bool Toolkit::IsLoaded(WindowId window) const {
  if (window.index < 0 || window.index >= static_cast<int>(windows_.size())) return false;
  return windows_[static_cast<size_t>(window.index)]->loaded.has_value();
}

std::optional<DockedPair> Toolkit::FitDocked(WindowId main_id, WindowId docked_id, int left,
                                             int top) {
  Window& main = Declared(main_id);
  Window& docked = Declared(docked_id);
  if (!main.loaded || !docked.loaded) return std::nullopt;
  const Rect main_rect = main.loaded->rects[0];
  const std::optional<Rect> area = backend_.WorkArea(main_rect);
  if (!area) return std::nullopt;
  // The docked window keeps its present size; only its position comes from the caller.
  const Rect place{left, top, docked.loaded->rects[0].width, docked.loaded->rects[0].height};
  // A minimized window is not moved: the docked window only keeps to the screen meanwhile.
  const DockMover mover = main.loaded->native->IsMinimized() ? DockMover::User : mover_;
  return FitDockedPair(main_rect, place, *area, main.loaded->native->CaptionHeight(), mover);
}

bool Toolkit::AnyWindowLoaded() const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [](const auto& w) { return w->loaded.has_value(); });
}

// ---- Properties --------------------------------------------------------------------------------

std::int32_t Toolkit::ReadProperty(WindowId window, UnitId unit, Prop prop) {
  Window& w = Declared(window);
  auto u = UnitIndex(w, unit);
  if (!u) return 0;
  const UnitState& live = w.units[static_cast<size_t>(*u)];
  // The tick is not kept in the live settings, so it has to be read from the control itself, which
  // needs a loaded window.
  if (prop == Prop::checked) {
    if (!w.loaded) hooks_.FatalError("读取未载入窗口的控件属性 18", 0);
    if (w.desc.units[static_cast<size_t>(*u)].kind != Kind::CheckBox) return 0;
    return w.loaded->native->ReadChecked(*u) ? 1 : 0;
  }
  // A loaded unit is where the system has it; one that is not loaded only has its live settings.
  const Rect r = w.loaded ? w.loaded->rects[static_cast<size_t>(*u)]
                          : Rect{live.left, live.top, live.width, live.height};
  switch (prop) {
    case Prop::left:
      return r.left;
    case Prop::top:
      return r.top;
    case Prop::width:
      return r.width;
    case Prop::height:
      return r.height;
    case Prop::visible:
      if (!w.loaded) return live.visible ? 1 : 0;
      // For the window itself the answer is whether it is on view now, not what was last written:
      // a window hidden along with its owner reads 0.
      if (*u == 0) return w.loaded->shown ? 1 : 0;
      // A control set visible still reads 0 while its window is not shown.
      return (w.loaded->shown && live.visible) ? 1 : 0;
    case Prop::checked:
      break;
  }
  return 0;
}

std::string Toolkit::ReadProperty(WindowId window, UnitId unit, TextProp prop) {
  Window& w = Declared(window);
  // Checked before the unit, so even an unknown unit is fatal on a window that is not loaded; on a
  // loaded one it gives an empty string.
  if (!w.loaded) {
    hooks_.FatalError("读取未载入窗口的控件属性 " + std::to_string(static_cast<int>(prop)), 0);
  }
  auto u = UnitIndex(w, unit);
  if (!u) return {};
  Kind kind = w.desc.units[static_cast<size_t>(*u)].kind;
  if (prop == TextProp::content && kind == Kind::EditBox) return w.loaded->native->ReadContent(*u);
  if (prop == TextProp::url && kind == Kind::HtmlViewer) return w.loaded->native->ReadUrl(*u);
  return {};
}

void Toolkit::WriteProperty(WindowId window, UnitId unit, Prop prop, std::int32_t value) {
  Window& w = Declared(window);
  auto u = UnitIndex(w, unit);
  if (prop == Prop::checked) {
    if (!w.loaded) hooks_.FatalError("写入未载入窗口的控件属性 18", 0);
    if (!u || w.desc.units[static_cast<size_t>(*u)].kind != Kind::CheckBox) return;
    // Setting the tick makes the control report a click; that is not the user's.
    SuppressEvents quiet(*this);
    w.loaded->native->WriteChecked(*u, value != 0);
    return;
  }
  if (!u) return;
  // The live setting is written whether or not the window is loaded; without a system window that
  // is all that happens, and the next load starts from it.
  UnitState& live = w.units[static_cast<size_t>(*u)];
  switch (prop) {
    case Prop::left:
      // The clamped number goes back into `value` as well, so the system gets what was stored:
      // writing 40000 stores and applies 32627.
      value = live.left = Clamp(value, -kMaxPosition, kMaxPosition);
      break;
    case Prop::top:
      value = live.top = Clamp(value, -kMaxPosition, kMaxPosition);
      break;
    case Prop::width:
      value = live.width = Clamp(value, 0, kMaxSize);
      break;
    case Prop::height:
      value = live.height = Clamp(value, 0, kMaxSize);
      break;
    case Prop::visible:
      live.visible = value != 0;
      break;
    case Prop::checked:
      break;
  }
  if (!w.loaded) return;
  Loaded& l = *w.loaded;
  if (prop == Prop::visible) {
    if (*u != 0) {
      l.native->SetControlVisible(*u, live.visible);
    } else if (!live.visible) {
      l.native->Hide();
      l.shown = false;
      // Forgets that the owner hid it; otherwise the window would come back with its owner
      // although the program has hidden it.
      l.hidden_with_owner = false;
    } else if (l.first_show_pending) {
      FirstShow(w);
      // A modal window that was loaded invisible starts its loop here, at its first show. This
      // write then returns only when the window is gone or the program is quitting.
      if (w.loaded && w.loaded->modal) RunModalLoop(w);
    } else {
      l.native->Show(ShowMode::Normal);
      l.shown = true;
    }
    return;
  }
  // Starts from where the unit really is and changes one value. If the user dragged the window
  // from left 100 to left 300, writing its top leaves it at 300, though the live setting still
  // says 100.
  Rect r = l.rects[static_cast<size_t>(*u)];
  switch (prop) {
    case Prop::left:
      r.left = value;
      break;
    case Prop::top:
      r.top = value;
      break;
    case Prop::width:
      r.width = value;
      break;
    case Prop::height:
      r.height = value;
      break;
    default:
      break;
  }
  ApplyRect(w, *u, r);
}

// Puts a unit at `rect`; for a window, raises the events of what really changed, inside the call.
void Toolkit::ApplyRect(Window& w, int unit, Rect rect) {
  Loaded& l = *w.loaded;
  // Limited before the comparison, so asking for a size the system would cut back to the present
  // one changes nothing and raises nothing.
  if (unit == 0) rect = Limited(*l.native, rect);
  Rect old = l.rects[static_cast<size_t>(unit)];
  // Also ends recursion: a handler that puts the window where it already is causes no further
  // event.
  if (old == rect) return;
  // Recorded before the system is told. If the backend reports this same rectangle back,
  // SystemGeometry finds no difference and does not take it for a move by the user.
  l.rects[static_cast<size_t>(unit)] = rect;
  if (unit != 0) {
    l.native->SetControlRect(unit, rect);
    return;
  }
  l.native->SetOuterRect(rect);
  // Copied because `l` may be dangling once the first handler has run.
  std::uint64_t serial = l.serial;
  // Marks the move as the program's for a FitDocked call made inside the handlers. The old value
  // is put back afterwards, since this may itself run inside a handler for a move by the user.
  const DockMover saved = std::exchange(mover_, DockMover::Program);
  if (old.left != rect.left || old.top != rect.top) Raise(w, 0, Event::PositionChanged);
  if ((old.width != rect.width || old.height != rect.height) && StillLoaded(w, serial)) {
    Raise(w, 0, Event::SizeChanged);
  }
  mover_ = saved;
}

void Toolkit::WriteProperty(WindowId window, UnitId unit, TextProp prop, std::string_view value) {
  Window& w = Declared(window);
  if (!w.loaded) {
    hooks_.FatalError("写入未载入窗口的控件属性 " + std::to_string(static_cast<int>(prop)), 0);
  }
  auto u = UnitIndex(w, unit);
  if (!u) return;
  Kind kind = w.desc.units[static_cast<size_t>(*u)].kind;
  // Keeps a change report from the control, caused by this write, from reaching the program's
  // handlers.
  SuppressEvents quiet(*this);
  if (prop == TextProp::content && kind == Kind::EditBox) w.loaded->native->WriteContent(*u, value);
  if (prop == TextProp::url && kind == Kind::HtmlViewer) w.loaded->native->WriteUrl(*u, value);
}

void Toolkit::BrowserCommand(WindowId window, UnitId unit, BrowserCommandId command) {
  Window& w = Declared(window);
  auto u = UnitIndex(w, unit);
  if (!w.loaded || !u || w.desc.units[static_cast<size_t>(*u)].kind != Kind::HtmlViewer) return;
  w.loaded->native->BrowserCommand(*u, command);
}

void Toolkit::FocusControl(WindowId window, UnitId unit) {
  Window& w = Declared(window);
  auto u = UnitIndex(w, unit);
  if (!w.loaded || !u || !w.loaded->shown) return;
  w.loaded->native->FocusControl(*u);
}

// ---- Loading -----------------------------------------------------------------------------------

bool Toolkit::LoadWindow(WindowId window, std::optional<WindowId> owner_id, bool modal) {
  Window& w = Declared(window);
  Window* owner = nullptr;
  if (owner_id) {
    owner = &Declared(*owner_id);
    // An owner has to be loaded even for a modal load, which drops it further down.
    if (!owner->loaded) return false;
  }
  if (w.loaded) {
    if (!w.loaded->destroy_pending) {
      // Loading a window that is already loaded only brings it forward and counts as success; the
      // owner and modal arguments have no effect then.
      if (w.loaded->native->IsMinimized()) {
        w.loaded->native->Restore();
      } else {
        w.loaded->native->Activate();
      }
      return true;
    }
    // The destroy asked for earlier is done now, so that the window starts afresh. The posted call
    // finds another serial later and does nothing.
    ProcessDestroy(w);
    if (w.loaded) return true;  // a handler brought it back meanwhile
  }
  if (modal) owner = nullptr;
  // Without an owner or modal load, a window that is to stay off the taskbar still gets a parent,
  // the hidden owner window.
  const bool has_parent = modal || owner != nullptr || !w.desc.style.show_in_taskbar;

  w.load_copy = w.units;
  // Read before any handler runs, since Created may change the setting.
  const bool visible_at_start = w.units[0].visible;
  UnitState& self = w.units[0];
  Rect outer{self.left, self.top, self.width, self.height};
  if (w.desc.style.start == StartPosition::Centered) {
    Size screen = backend_.PrimaryScreenSize();
    // On a 1920 by 1080 screen an 800 by 600 window gets left 560 and top 240. A window larger
    // than the screen gets negative values here, which KeepOnScreen deals with after Created.
    outer.left = (screen.width - outer.width) / 2;
    outer.top = (screen.height - outer.height) / 2;
  }

  std::unique_ptr<NativeWindow> native;
  {
    SuppressEvents quiet(*this);
    native = backend_.CreateWindow(w.desc, w.units, outer,
                                   owner != nullptr ? owner->loaded->native.get() : nullptr,
                                   !has_parent, w.events);
  }
  if (!native) {
    w.units = w.load_copy;
    return false;
  }
  // Filled only after creation, so reports the backend sends while creating the window find it not
  // loaded and are ignored.
  Loaded& l = w.loaded.emplace();
  l.serial = next_serial_++;
  l.native = std::move(native);
  if (const Rect limited = Limited(*l.native, outer); limited != outer) {
    // The system sets a size it does not allow to the nearest one it does.
    outer = limited;
    l.native->SetOuterRect(outer);
  }
  l.owner = owner;
  l.has_parent = has_parent;
  l.modal = modal;
  l.rects.push_back(outer);
  // Starts at 1 because the window's own rectangle was pushed just above; this keeps the indexes
  // equal to those of `units`.
  for (size_t i = 1; i < w.units.size(); ++i) {
    const UnitState& u = w.units[i];
    l.rects.push_back(Rect{u.left, u.top, u.width, u.height});
  }
  const std::uint64_t serial = l.serial;

  // Created runs first so that it can set size and position while the window is still hidden; the
  // result is then fitted to the screen.
  if (StillLoaded(w, serial)) Raise(w, 0, Event::Created);
  if (StillLoaded(w, serial)) KeepOnScreen(w);
  // Raised once per load even if nothing moved, so handlers that lay out controls run before the
  // window is shown. Moves made by Created or KeepOnScreen have raised their own events already.
  for (Event event : {Event::PositionChanged, Event::SizeChanged}) {
    if (StillLoaded(w, serial)) Raise(w, 0, event);
  }
  // The pending flag is checked because a handler may have shown the window itself by now.
  if (StillLoaded(w, serial) && visible_at_start && w.loaded->first_show_pending) FirstShow(w);
  // The load did succeed, even if a handler has already ended it.
  if (!StillLoaded(w, serial)) return true;

  if (modal) {
    for (auto& other : windows_) {
      // Windows with a parent stay enabled, as does the new window itself.
      if (other.get() == &w || !other->loaded || other->loaded->has_parent) continue;
      w.loaded->disabled.emplace_back(other.get(), !other->units[0].disabled);
      other->units[0].disabled = true;
      other->loaded->native->SetEnabled(false);
    }
    // A window that is still hidden does not wait here; its loop starts when it is first made
    // visible.
    if (w.units[0].visible && w.loaded->shown) RunModalLoop(w);
  }
  return true;
}

// A window starts whole on the work area, whatever size its Created gave it (a size remembered
// on a larger screen, say): moved, and made smaller only if it cannot fit and its frame is sizable.
void Toolkit::KeepOnScreen(Window& w) {
  const Rect outer = w.loaded->rects[0];
  const std::optional<Rect> area = backend_.WorkArea(outer);
  // With no usable work area the window stays where it is.
  if (!area || area->width <= 0 || area->height <= 0) return;
  ApplyRect(w, 0, KeepOnWorkArea(outer, *area, IsSizable(w.desc.style.border)));
}

void Toolkit::FirstShow(Window& w) {
  Loaded& l = *w.loaded;
  // The start position's minimized or maximized mode applies to this one show; later ones use the
  // normal mode.
  l.first_show_pending = false;
  ShowMode mode = ShowMode::Normal;
  if (w.desc.style.start == StartPosition::Minimized) mode = ShowMode::Minimized;
  if (w.desc.style.start == StartPosition::Maximized) mode = ShowMode::Maximized;
  l.native->Show(mode);
  l.shown = true;
}

// Handles system events until this load is over or the quit message is posted. Loops may nest, so
// the window of the outer one is put back at the end.
void Toolkit::RunModalLoop(Window& w) {
  Window* saved = modal_current_;
  modal_current_ = &w;
  const std::uint64_t serial = w.loaded->serial;
  while (StillLoaded(w, serial) && !hooks_.QuitPosted()) backend_.RunOnce();
  modal_current_ = saved;
}

// ---- Destroying --------------------------------------------------------------------------------

void Toolkit::RequestDestroy(WindowId window, bool at_once) {
  Window& w = Declared(window);
  if (!w.loaded) hooks_.FatalError("销毁未载入的窗口", 0);
  if (at_once) {
    ProcessDestroy(w);
    return;
  }
  w.loaded->destroy_pending = true;
  const std::uint64_t serial = w.loaded->serial;
  backend_.Post([this, &w, serial] {
    // The serial makes repeated requests harmless: with two posted, the first destroys the window
    // and the second no longer finds that load, even if the window has been loaded again.
    if (StillLoaded(w, serial) && w.loaded->destroy_pending) ProcessDestroy(w);
  });
}

void Toolkit::ProcessDestroy(Window& w) {
  w.loaded->destroy_pending = false;
  ReenableDisabled(w);
  DestroyLoaded(w);
}

void Toolkit::ReenableDisabled(Window& w) {
  // The list is emptied as it is taken, so a second call for the same load does nothing. With one
  // modal window above another, a main window disabled by the first is recorded as not enabled by
  // the second and stays disabled when the second closes.
  for (auto& [other, was_enabled] : std::exchange(w.loaded->disabled, {})) {
    // Restored even for a window that is not loaded now, because the setting outlives its system
    // window.
    other->units[0].disabled = !was_enabled;
    if (other->loaded && was_enabled) other->loaded->native->SetEnabled(true);
  }
}

void Toolkit::DestroyLoaded(Window& w) {
  // Owned windows go first, as the system destroys them with their owner.
  for (auto& other : windows_) {
    if (other->loaded && other->loaded->owner == &w) DestroyLoaded(*other);
  }
  // A handler of an owned window may have destroyed this one in the meantime.
  if (!w.loaded) return;
  const std::uint64_t serial = w.loaded->serial;
  Raise(w, 0, Event::WillBeDestroyed);
  // The handler destroyed the window itself, or destroyed and reloaded it; a new load must not be
  // torn down here.
  if (!StillLoaded(w, serial)) return;
  ReenableDisabled(w);
  // The record is cleared before the system window is released, so reports arriving during its
  // destruction find the window not loaded.
  std::unique_ptr<NativeWindow> native = std::move(w.loaded->native);
  w.loaded.reset();
  native.reset();
  w.units = w.load_copy;
  // Its modal loop may be waiting for an event; waking it makes it check its condition again and
  // end.
  if (modal_current_ == &w) backend_.Wake();
  hooks_.WindowGone();
}

void Toolkit::CloseRequested(Window& w) {
  const std::uint64_t serial = w.loaded->serial;
  const CloseDecision answer = Raise(w, 0, Event::CanBeClosed);
  // Only an explicit refusal keeps the window open; having no handler counts as consent.
  if (!StillLoaded(w, serial) || answer == CloseDecision::Refused) return;
  ReenableDisabled(w);
  DestroyLoaded(w);
}

// ---- What the system reports --------------------------------------------------------------------

void Toolkit::SystemGeometry(Window& w, Rect outer) {
  // While a page has the whole screen, the window keeps its own rectangle.
  if (!w.loaded || w.loaded->page_fullscreen) return;
  Loaded& l = *w.loaded;
  Rect old = l.rects[0];
  // The echo of a move made by ApplyRect, or a repeated report, ends here.
  if (old == outer) return;
  l.rects[0] = outer;
  const std::uint64_t serial = l.serial;
  // Tells FitDocked that the user moved the window, in case a handler docks another window against
  // it.
  const DockMover saved = std::exchange(mover_, DockMover::User);
  if (old.left != outer.left || old.top != outer.top) Raise(w, 0, Event::PositionChanged);
  if ((old.width != outer.width || old.height != outer.height) && StillLoaded(w, serial)) {
    Raise(w, 0, Event::SizeChanged);
  }
  mover_ = saved;
}

void Toolkit::SystemFrameChanged(Window& w) {
  if (!w.loaded || w.loaded->page_fullscreen) return;
  // Told as a move of the window, which is what places the windows docked against it.
  const DockMover saved = std::exchange(mover_, DockMover::User);
  Raise(w, 0, Event::PositionChanged);
  mover_ = saved;
}

// Owned windows are hidden with their owner and come back with it, without taking the focus.
void Toolkit::ShowOwnedWindows(Window& owner, bool show) {
  for (auto& other : windows_) {
    // Visits directly owned windows only; windows owned by those are not touched here.
    if (!other->loaded || other->loaded->owner != &owner) continue;
    Loaded& o = *other->loaded;
    // Only windows on view are marked, so one the program had hidden before stays hidden when the
    // owner returns.
    if (!show && o.shown) {
      o.hidden_with_owner = true;
      o.shown = false;
      o.native->Hide();
    } else if (show && o.hidden_with_owner) {
      o.hidden_with_owner = false;
      o.shown = true;
      o.native->Show(ShowMode::Inactive);
    }
  }
}

// Owned windows go before the owner's events and come back after them: placed by the handlers
// while still hidden, they show where they belong.
void Toolkit::SystemMinimized(Window& w, bool minimized) {
  if (!w.loaded) return;
  if (minimized) ShowOwnedWindows(w, false);
  const std::uint64_t serial = w.loaded->serial;
  // Both events are raised though the stored rectangle has not changed. Handlers can place docked
  // windows here before those are shown again.
  Raise(w, 0, Event::PositionChanged);
  if (StillLoaded(w, serial)) Raise(w, 0, Event::SizeChanged);
  if (!minimized && StillLoaded(w, serial)) ShowOwnedWindows(w, true);
}

// No event: the window's rectangle is the same before and after.
void Toolkit::SystemPageFullscreen(Window& w, bool fullscreen) {
  // A repeated report of the same state is ignored.
  if (!w.loaded || w.loaded->page_fullscreen == fullscreen) return;
  w.loaded->page_fullscreen = fullscreen;
  ShowOwnedWindows(w, !fullscreen);
}

void Toolkit::Events::SystemGeometry(Rect outer) {
  toolkit_.SystemGeometry(window_, outer);
}
void Toolkit::Events::SystemFrameChanged() {
  toolkit_.SystemFrameChanged(window_);
}
void Toolkit::Events::SystemMinimized(bool minimized) {
  toolkit_.SystemMinimized(window_, minimized);
}
void Toolkit::Events::SystemPageFullscreen(bool fullscreen) {
  toolkit_.SystemPageFullscreen(window_, fullscreen);
}
void Toolkit::Events::SystemCloseRequested() {
  if (window_.loaded) toolkit_.CloseRequested(window_);
}
void Toolkit::Events::SystemEscape() {
  if (!window_.loaded) return;
  // Esc first gives the screen back; only the next one closes the window.
  if (window_.loaded->page_fullscreen) {
    window_.loaded->native->LeavePageFullscreen();
    return;
  }
  if (window_.desc.style.esc_closes) toolkit_.CloseRequested(window_);
}
void Toolkit::Events::SystemClicked(int unit) {
  if (window_.loaded) toolkit_.Raise(window_, unit, Event::Clicked);
}

// A menu item's handlers run as the other handlers do: never while events are held back or after
// dispatch was cut off.
const MenuItemDesc* Toolkit::MenuItem(const Window& w, int unit, int item) const {
  if (!w.loaded || suppress_ > 0 || cut_off_ || unit < 0 ||
      unit >= static_cast<int>(w.desc.units.size())) {
    return nullptr;
  }
  const std::span<const MenuItemDesc> menu = w.desc.units[static_cast<size_t>(unit)].menu;
  if (item < 0 || item >= static_cast<int>(menu.size())) return nullptr;
  // Points into the window's description, so it stays valid even if the handler it leads to
  // destroys the window.
  return &menu[static_cast<size_t>(item)];
}
bool Toolkit::Events::SystemMenuItemShown(int unit, int item) {
  const MenuItemDesc* desc = toolkit_.MenuItem(window_, unit, item);
  // An item without a condition of its own is shown.
  return desc != nullptr && (desc->shown == nullptr || desc->shown());
}
void Toolkit::Events::SystemMenuItemChosen(int unit, int item, std::string_view address) {
  const MenuItemDesc* desc = toolkit_.MenuItem(window_, unit, item);
  if (desc != nullptr && desc->chosen != nullptr) desc->chosen(address);
}

// ---- Message box, ending -----------------------------------------------------------------------

int Toolkit::ShowMessageBox(std::string_view text, int flags, std::optional<std::string_view> title,
                            std::optional<WindowId> owner) {
  if (owner) Declared(*owner);
  // Task-modal: every window of the program is disabled while the box is up.
  std::vector<Window*> disabled;
  if ((flags & kMessageBoxSystemModal) == 0) {
    for (auto& w : windows_) {
      // Windows already disabled are left out, so closing the box does not enable those held by a
      // modal load.
      if (!w->loaded || w->units[0].disabled) continue;
      w->loaded->native->SetEnabled(false);
      disabled.push_back(w.get());
    }
  }
  const MessageAnswer answer = backend_.MessageBox(text, MessageBoxStyleFromFlags(flags), title);
  for (Window* w : disabled) {
    // Looked at again because handlers may run while the box is up: a window may be gone, or a
    // modal load may have disabled it, and then it must stay disabled. The box itself does not
    // touch this setting.
    if (w->loaded && !w->units[0].disabled) w->loaded->native->SetEnabled(true);
  }
  return static_cast<int>(answer);
}

// Splits the flags into two independent codes. 52 is 0x34: the low four bits give 4, yes and no
// buttons, and the next four give 0x30, the warning icon.
MessageBoxStyle MessageBoxStyleFromFlags(int flags) {
  MessageBoxStyle style;
  switch (flags & 0xF) {
    case 1:
      style.buttons = MessageButtons::OkCancel;
      break;
    case 2:
      style.buttons = MessageButtons::AbortRetryIgnore;
      break;
    case 3:
      style.buttons = MessageButtons::YesNoCancel;
      break;
    case 4:
      style.buttons = MessageButtons::YesNo;
      break;
    case 5:
      style.buttons = MessageButtons::RetryCancel;
      break;
    default:
      break;  // 0, and codes the system does not know, give a single OK
  }
  switch (flags & 0xF0) {
    case 0x10:
      style.icon = MessageIcon::Error;
      break;
    case 0x20:
      style.icon = MessageIcon::Question;
      break;
    case 0x30:
      style.icon = MessageIcon::Warning;
      break;
    case 0x40:
      style.icon = MessageIcon::Information;
      break;
    default:
      break;
  }
  return style;
}

void Toolkit::CutOffDispatch() {
  cut_off_ = true;
}

void Toolkit::ShutDown() {
  // Set first, so that nothing reported during the release can run a handler.
  cut_off_ = true;
  for (auto& w : windows_) {
    if (!w->loaded) continue;
    std::unique_ptr<NativeWindow> native = std::move(w->loaded->native);
    w->loaded.reset();
    native.reset();
  }
  backend_.ShutDown();
}

bool Toolkit::QueryEndSession() {
  bool may_end = true;
  for (auto& w : windows_) {
    if (!w->loaded) continue;
    // A refusal does not end the round: the remaining windows are still asked. Nothing is closed
    // here, whatever they answer.
    if (Raise(*w, 0, Event::CanBeClosed) == CloseDecision::Refused) may_end = false;
  }
  return may_end;
}

// ---- The current toolkit -----------------------------------------------------------------------

Toolkit& CurrentToolkit() {
  return *g_current;
}
void SetCurrentToolkit(Toolkit* toolkit) {
  g_current = toolkit;
}

std::int32_t ReadProperty(WindowId window, UnitId unit, Prop prop) {
  return g_current->ReadProperty(window, unit, prop);
}
std::string ReadProperty(WindowId window, UnitId unit, TextProp prop) {
  return g_current->ReadProperty(window, unit, prop);
}
void WriteProperty(WindowId window, UnitId unit, Prop prop, std::int32_t value) {
  g_current->WriteProperty(window, unit, prop, value);
}
void WriteProperty(WindowId window, UnitId unit, TextProp prop, std::string_view value) {
  g_current->WriteProperty(window, unit, prop, value);
}
void BrowserCommand(WindowId window, UnitId unit, BrowserCommandId command) {
  g_current->BrowserCommand(window, unit, command);
}
void FocusControl(WindowId window, UnitId unit) {
  g_current->FocusControl(window, unit);
}
bool LoadWindow(WindowId window, std::optional<WindowId> owner, bool modal) {
  return g_current->LoadWindow(window, owner, modal);
}
void RequestDestroy(WindowId window, bool at_once) {
  g_current->RequestDestroy(window, at_once);
}
int ShowMessageBox(std::string_view text, int flags, std::optional<std::string_view> title,
                   std::optional<WindowId> owner) {
  return g_current->ShowMessageBox(text, flags, title, owner);
}
bool IsLoaded(WindowId window) {
  return g_current->IsLoaded(window);
}
std::optional<DockedPair> FitDocked(WindowId main, WindowId docked, int left, int top) {
  return g_current->FitDocked(main, docked, left, top);
}

void SetProgramHooks(ProgramHooks* hooks) {
  g_program_hooks = hooks;
}

void EndProgram(std::int32_t code) {
  // End does not return, so the lines below run only when no hooks are registered.
  if (g_program_hooks != nullptr) g_program_hooks->End(code);
  // _Exit runs neither destructors nor exit handlers and need not write out buffered output, so
  // all open output streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void ReportFatalError(std::string_view what, std::int32_t code) {
  if (g_program_hooks != nullptr) g_program_hooks->FatalError(what, code);
  // The length is passed along because a string_view need not end in a null character.
  std::fprintf(stderr, "xingmu-huibo: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(nullptr);
  std::_Exit(-1);
}

}  // namespace xm
