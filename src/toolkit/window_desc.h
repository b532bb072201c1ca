#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

// Window descriptions: the stored settings of a window and its controls, written as constant
// tables by each window's own file and read by the toolkit when it prepares and loads windows.
namespace xm {

enum class Kind { Window, EditBox, Label, Button, CheckBox, HtmlViewer, TransLabel };

enum class Border {
  None = 0,
  Sizable = 1,
  Fixed = 2,
  ToolSizable = 3,
  ToolFixed = 4,
  SunkenSizable = 5,
  SunkenFixed = 6
};

// Whether a frame of that kind lets the user resize the window.
constexpr bool IsSizable(Border border) {
  return border == Border::Sizable || border == Border::ToolSizable ||
         border == Border::SunkenSizable;
}

enum class StartPosition { Stored = 0, Centered = 1, Minimized = 2, Maximized = 3 };

enum class Align { Left, Center };

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A font as a Windows LOGFONT describes it: a negative height is the character (em) height in
// pixels; weight 400 is normal.
struct FontDesc {
  const char* face = "";
  int height = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
};

// Settings that only a top-level window has.
struct WindowStyle {
  Border border = Border::Sizable;
  bool control_box = true;
  bool min_button = true;
  bool max_button = true;
  bool movable = true;
  bool esc_closes = false;
  bool show_in_taskbar = true;
  bool topmost = false;
  StartPosition start = StartPosition::Stored;
};

// An item of the program's own in the menu a browser box shows on a right click: on the page
// itself or on a link. Its handler gets the address of that page or link (code page 936).
enum class MenuTarget { Page, Link };
struct MenuItemDesc {
  MenuTarget target = MenuTarget::Page;
  const char* label = "";     // UTF-8
  bool (*shown)() = nullptr;  // whether it is offered now; null: always
  void (*chosen)(std::string_view address) = nullptr;
};

// One unit: the window itself (unit 0) or one of its controls. Texts are UTF-8 here; the toolkit
// keeps them in code page 936 once the descriptions are prepared.
struct UnitDesc {
  Kind kind = Kind::Window;
  const char* name = "";
  int left = 0, top = 0, width = 0, height = 0;
  const char* text = "";  // caption, label or button text, initial edit content
  bool visible = true;
  bool enabled = true;
  bool tab_stop = true;
  Align align = Align::Left;
  const Rgb* color = nullptr;      // text colour; null keeps the system's
  const FontDesc* font = nullptr;  // null is the default GUI font
  // HtmlViewer only.
  const char* url = "";
  int font_size = 2;  // 0 (smallest) to 4 (largest)
  bool silent = false;
  std::span<const MenuItemDesc> menu = {};  // after the box's own items, in this order
};

// The events a description binds handlers to: windows raise the first five, controls only Clicked.
enum class Event { Created, CanBeClosed, WillBeDestroyed, PositionChanged, SizeChanged, Clicked };

// Handlers take nothing; a CanBeClosed handler may answer whether the window may close.
using Handler = std::variant<void (*)(), bool (*)()>;

struct Binding {
  int unit;
  Event event;
  Handler handler;
};

struct WindowDesc {
  WindowStyle style;
  std::span<const UnitDesc> units;  // units[0] is the window itself
  std::span<const Binding> bindings;
};

}  // namespace xm
