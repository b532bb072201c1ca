#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "docked_pair.h"
#include "window_desc.h"

namespace xm {

// A declared window, by its place in the list the toolkit was prepared with.
struct WindowId {
  int index;
};

// A unit of a window: 0 is the window itself, then its controls in description order.
struct UnitId {
  int index;
};
inline constexpr UnitId kSelf{0};

// Properties by their numbers. 0 to 7 belong to every unit, 8 and up to one kind.
enum class Prop { left = 0, top = 1, width = 2, height = 3, visible = 5, checked = 18 };
enum class TextProp { content = 8, url = 11 };

inline constexpr int kMaxPosition = 32627;
inline constexpr int kMaxSize = 32627;

// What the toolkit needs from the program around it.
class ProgramHooks {
 public:
  // A program window is gone for good.
  virtual void WindowGone() = 0;
  // A misuse of the toolkit, or a failure the program cannot go on after: does not return.
  [[noreturn]] virtual void FatalError(std::string_view what, std::int32_t code) = 0;
  // Ends the program at once with `code`: does not return.
  [[noreturn]] virtual void End(std::int32_t code) = 0;
  // Whether the quit message has been posted: nested loops stop then too.
  virtual bool QuitPosted() const = 0;

 protected:
  ~ProgramHooks() = default;
};

class Toolkit {
 public:
  // Prepares the descriptions: every window's live settings come from its stored ones.
  Toolkit(Backend& backend, std::span<const WindowDesc* const> windows, ProgramHooks& hooks);
  ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  std::int32_t ReadProperty(WindowId window, UnitId unit, Prop prop);
  std::string ReadProperty(WindowId window, UnitId unit, TextProp prop);
  void WriteProperty(WindowId window, UnitId unit, Prop prop, std::int32_t value);
  void WriteProperty(WindowId window, UnitId unit, TextProp prop, std::string_view value);
  void BrowserCommand(WindowId window, UnitId unit, BrowserCommandId command);
  // Makes the window the active one, with the keyboard in the control; nothing when the window
  // is not loaded or not shown.
  void FocusControl(WindowId window, UnitId unit);

  bool LoadWindow(WindowId window, std::optional<WindowId> owner, bool modal);
  void RequestDestroy(WindowId window, bool at_once = false);
  int ShowMessageBox(std::string_view text, int flags, std::optional<std::string_view> title,
                     std::optional<WindowId> owner);

  bool IsLoaded(WindowId window) const;
  bool AnyWindowLoaded() const;

  // Where `main` and `docked` stand once `docked` has been put at (`left`, `top`), its docked
  // place beside `main`, so that both are whole on the screen (see FitDockedPair): who moved
  // `main` last decides which of the two gives way. None where either window is not loaded or
  // the system knows no work area; the docked place then stands as it is.
  std::optional<DockedPair> FitDocked(WindowId main, WindowId docked, int left, int top);

  // From here on no handler runs again (a fatal error, or the program is ending).
  void CutOffDispatch();
  // Releases every loaded window without raising anything, then the backend's own resources.
  void ShutDown();

  // Asks every loaded window whether the session may end (SIGTERM, SIGHUP); false if one refused.
  bool QueryEndSession();

 private:
  struct Loaded;
  struct Window;
  class Events;

  Window& Declared(WindowId id);
  Window* Find(WindowId id);
  class SuppressEvents;
  enum class CloseDecision;
  CloseDecision Raise(Window& w, int unit, Event event);
  bool StillLoaded(const Window& w, std::uint64_t serial) const;
  void ApplyRect(Window& w, int unit, Rect rect);
  void KeepOnScreen(Window& w);
  void FirstShow(Window& w);
  void RunModalLoop(Window& w);
  void ProcessDestroy(Window& w);
  void DestroyLoaded(Window& w);
  void ReenableDisabled(Window& w);
  void CloseRequested(Window& w);
  void SystemGeometry(Window& w, Rect outer);
  void SystemFrameChanged(Window& w);
  void SystemMinimized(Window& w, bool minimized);
  void SystemPageFullscreen(Window& w, bool fullscreen);
  const MenuItemDesc* MenuItem(const Window& w, int unit, int item) const;
  void ShowOwnedWindows(Window& owner, bool show);
  std::optional<int> UnitIndex(const Window& w, UnitId unit) const;

  Backend& backend_;
  ProgramHooks& hooks_;
  std::vector<std::unique_ptr<Window>> windows_;
  int suppress_ = 0;
  bool cut_off_ = false;
  Window* modal_current_ = nullptr;
  DockMover mover_ = DockMover::Program;  // whose move the geometry events being raised report
  std::uint64_t next_serial_ = 1;
};

// The toolkit the program's handlers talk to; set while the program runs.
Toolkit& CurrentToolkit();
void SetCurrentToolkit(Toolkit* toolkit);

// The operations handlers use, on the current toolkit.
std::int32_t ReadProperty(WindowId window, UnitId unit, Prop prop);
std::string ReadProperty(WindowId window, UnitId unit, TextProp prop);
void WriteProperty(WindowId window, UnitId unit, Prop prop, std::int32_t value);
void WriteProperty(WindowId window, UnitId unit, TextProp prop, std::string_view value);
void BrowserCommand(WindowId window, UnitId unit, BrowserCommandId command);
void FocusControl(WindowId window, UnitId unit);
bool LoadWindow(WindowId window, std::optional<WindowId> owner, bool modal);
void RequestDestroy(WindowId window, bool at_once = false);
int ShowMessageBox(std::string_view text, int flags, std::optional<std::string_view> title,
                   std::optional<WindowId> owner);
bool IsLoaded(WindowId window);
std::optional<DockedPair> FitDocked(WindowId main, WindowId docked, int left, int top);

// Message box flags as handlers pass them: the buttons in the low four bits, the icon in the next
// four (16 error, 32 question, 48 warning, 64 information), 0x1000 for a system-modal box.
inline constexpr int kMessageBoxSystemModal = 0x1000;
MessageBoxStyle MessageBoxStyleFromFlags(int flags);

// The program-wide actions a handler may take. The program around the toolkit carries them out
// through the hooks it registered with SetProgramHooks; without any, they print and exit.
void SetProgramHooks(ProgramHooks* hooks);
// Ends the process at once with `code` (-1 gives status 255); no further handler runs.
[[noreturn]] void EndProgram(std::int32_t code);
// Says what failed (and the code, when not 0), then ends the program with -1. `what` is UTF-8.
[[noreturn]] void ReportFatalError(std::string_view what, std::int32_t code);

}  // namespace xm
