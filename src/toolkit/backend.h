#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "window_desc.h"

// What the toolkit's core needs of a windowing system. The core owns every rule (property
// clamps, events, modal loading, deferred destroy); a backend only creates, moves and shows
// system windows and reports what the system or the user did to them.
namespace xm {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The live settings of one unit, as the toolkit keeps them. Texts are code page 936.
struct UnitState {
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = true;
  bool disabled = false;
  std::string text;  // caption, label or button text, edit content
  std::string url;   // HtmlViewer
  bool checked = false;
  int font_size = 2;
  bool silent = false;
};

// Reports from the system about one loaded window. The toolkit implements it; a backend calls
// it from its event handlers and must not touch the window afterwards in the same callback, since
// the report may have destroyed it.
class WindowEvents {
 public:
  // The outer rectangle as the window manager now has it (the user moved or resized the window,
  // or the manager answered or adjusted a request).
  virtual void SystemGeometry(Rect outer) = 0;
  // The manager's frame around the window changed (a caption it told only after the window was
  // shown), the outer rectangle staying where it was: what is placed against the caption moves.
  virtual void SystemFrameChanged() = 0;
  virtual void SystemMinimized(bool minimized) = 0;
  // A page in the window has taken the whole screen (a video's fullscreen button), or has given it
  // back. Fullscreen is a state of the page, not a size of the window: from the report that it
  // began to the report that it ended, the backend reports no geometry, and afterwards the window
  // stands at the rectangle the toolkit counts as current again.
  virtual void SystemPageFullscreen(bool fullscreen) = 0;
  virtual void SystemCloseRequested() = 0;  // close box, Alt+F4, the window menu
  virtual void SystemEscape() = 0;          // Esc that no control took for itself
  virtual void SystemClicked(int unit) = 0;
  // The user opens the menu of a browser box: whether the program's item `item` of that box's
  // description is offered.
  virtual bool SystemMenuItemShown(int unit, int item) = 0;
  // The user chose that item, on the page or the link at `address` (code page 936).
  virtual void SystemMenuItemChosen(int unit, int item, std::string_view address) = 0;

 protected:
  ~WindowEvents() = default;
};

// Inactive: shown without taking the focus, as an owned window coming back beside its owner.
enum class ShowMode { Normal, Minimized, Maximized, Inactive };

// The commands a browser box carries out, by the numbers handlers know them by.
enum class BrowserCommandId { Refresh = 4 };

// What a message box offers and shows; the toolkit decodes it from a handler's flags.
enum class MessageButtons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class MessageIcon { None, Error, Question, Warning, Information };
struct MessageBoxStyle {
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
  friend bool operator==(const MessageBoxStyle&, const MessageBoxStyle&) = default;
};

// The button that closed a message box, numbered as ShowMessageBox answers.
enum class MessageAnswer { Ok = 0, Cancel = 1, Abort = 2, Retry = 3, Ignore = 4, Yes = 5, No = 6 };

// A live system window with its controls. Destroying the object destroys the system window at
// once, without reporting anything.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void SetOuterRect(Rect outer) = 0;  // a request; the toolkit already counts it as done
  // The outer size the system gives this window when asked for `outer`: a sizable window is kept
  // between its minimum tracking size (its frame and a small usable client area) and its maximum
  // tracking size (the screen and its frame); other windows get what they ask for.
  virtual Size LimitSize(Size outer) const { return outer; }
  // The height of the frame above the client area (the caption bar), as far as it is known.
  virtual int CaptionHeight() const { return 0; }
  virtual void SetControlRect(int unit, Rect rect) = 0;
  virtual void Show(ShowMode mode) = 0;
  virtual void Hide() = 0;
  virtual void SetControlVisible(int unit, bool visible) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsMinimized() const = 0;
  virtual void Restore() = 0;
  virtual void Activate() = 0;
  // Activates the window and gives the keyboard focus to the control.
  virtual void FocusControl(int unit) = 0;
  // Asks the page that has the whole screen to give it back; it reports
  // SystemPageFullscreen(false).
  virtual void LeavePageFullscreen() = 0;
  // Kind-specific state, read from and written to the control itself.
  virtual std::string ReadContent(int unit) = 0;  // EditBox content
  virtual void WriteContent(int unit, std::string_view cp936) = 0;
  virtual std::string ReadUrl(int unit) = 0;
  virtual void WriteUrl(int unit, std::string_view cp936) = 0;  // navigates at once
  virtual bool ReadChecked(int unit) = 0;
  virtual void WriteChecked(int unit, bool checked) = 0;
  virtual void BrowserCommand(int unit, BrowserCommandId command) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Size PrimaryScreenSize() = 0;
  // The work area (the screen less its panels) of the screen that holds most of `outer`, in the
  // toolkit's pixels; none where the system does not know one.
  virtual std::optional<Rect> WorkArea(Rect outer) = 0;
  // Creates a hidden system window at `outer` with all its controls, or returns null. `owner` is
  // the owning window, or null for a window without one; `taskbar` says whether it gets a
  // taskbar entry.
  virtual std::unique_ptr<NativeWindow> CreateWindow(const WindowDesc& desc,
                                                     std::span<const UnitState> units, Rect outer,
                                                     NativeWindow* owner, bool taskbar,
                                                     WindowEvents& events) = 0;
  // Runs `task` once the current event has been handled (a posted message).
  virtual void Post(std::function<void()> task) = 0;
  // Waits for and handles the next batch of events.
  virtual void RunOnce() = 0;
  // Makes a waiting RunOnce return.
  virtual void Wake() = 0;
  // The system message box; blocks until closed. Texts are code page 936. Closing the box by its
  // close box or Esc answers Cancel where there is one, else its only button.
  virtual MessageAnswer MessageBox(std::string_view text, MessageBoxStyle style,
                                   std::optional<std::string_view> title) = 0;
  // Releases what the backend holds for the whole program.
  virtual void ShutDown() = 0;
};

}  // namespace xm
