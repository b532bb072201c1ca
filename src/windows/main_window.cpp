/*
 * Describes the browser window as constant tables and binds its events to handlers. Creation
 * passes through the notice before the stored size comes back, a resize refits the browser box and
 * docks the tool window, a move docks it again, and destruction stores the size. The handlers keep
 * no state of their own here; they work from the window's current properties.
 */
#include "main_window.h"

#include "notice_window.h"
#include "program_windows.h"
#include "sites.h"
#include "tool_menu_window.h"
#include "text/truncate_to_int.h"
#include "window_size_store.h"

namespace xm {
namespace {

// The browser box fills the client area: 5 px in from the left, 4 down, and the window's frame
// taken off its outer size.
void ApplySizeRule() {
  // An outer size of 1022 by 546 gives a box of 1012 by 506, replacing the 1003 by 503 it starts
  // with in kUnits.
  WriteProperty(MainWindow, 超文本浏览框_视频, Prop::width,
                TruncateToInt(double(ReadProperty(MainWindow, kSelf, Prop::width)) - 10.0));
  WriteProperty(MainWindow, 超文本浏览框_视频, Prop::height,
                TruncateToInt(double(ReadProperty(MainWindow, kSelf, Prop::height)) - 40.0));
}

void MainWindow_Created() {
  // The gate comes back only after acceptance, so the stored size is applied to a window the user
  // has agreed to open.
  RunStartupGate();
  RestoreMainWindowSize();
}

void MainWindow_SizeChanged() {
  ApplySizeRule();
  DockToolMenuWindow();
}

// When docking has to shift MainWindow itself, its writes come back through this handler, and the
// nested call places the tool window.
void MainWindow_PositionChanged() {
  DockToolMenuWindow();
}

void MainWindow_WillBeDestroyed() {
  SaveMainWindowSize();
}

// What the browser box's menu offers of the program's own, after the box's own items.
constexpr MenuItemDesc kBoxMenu[] = {
    {.target = MenuTarget::Page, .label = "用播放器打开本页", .chosen = OpenInRelayPlayer},
    {.target = MenuTarget::Page,
     .label = "打开工具菜单窗口",
     .shown = ToolMenuWindowClosed,
     .chosen = OpenDockedToolMenuWindow},
    {.target = MenuTarget::Link, .label = "用播放器打开此链接", .chosen = OpenInRelayPlayer},
};

constexpr UnitDesc kUnits[] = {
    {.kind = Kind::Window,
     .name = "MainWindow",
     .left = 50,
     .top = 50,
     .width = 1022,
     .height = 546,
     .text = "星幕汇播V1.65 "},
    {.kind = Kind::HtmlViewer,
     .name = "超文本浏览框_视频",
     .left = 5,
     .top = 4,
     .width = 1003,
     .height = 503,
     .url = sites::kSite1,
     .font_size = 1,
     .silent = true,
     .menu = kBoxMenu},
};

constexpr Binding kBindings[] = {
    {0, Event::Created, MainWindow_Created},
    {0, Event::SizeChanged, MainWindow_SizeChanged},
    {0, Event::PositionChanged, MainWindow_PositionChanged},
    {0, Event::WillBeDestroyed, MainWindow_WillBeDestroyed},
};

}  // namespace

const WindowDesc kMainWindowDesc = {
    .style = {.border = Border::Sizable,
              .control_box = true,
              .min_button = true,
              .max_button = false,
              .movable = true,
              .esc_closes = true,
              .show_in_taskbar = true,
              .topmost = false,
              .start = StartPosition::Centered},
    .units = kUnits,
    .bindings = kBindings,
};

}  // namespace xm
