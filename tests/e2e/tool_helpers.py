"""What the tool window, size store and viewer tests share: control positions, opening the tool
window, typing, taking the program past the notice with the tool window docked, the size files
and the program's web processes."""

import time

from support import layout
from support.processes import descendants_named, kill_all

from harness import (EVENT_TIMEOUT, MAIN_OUTER, NOTICE_OUTER, SCREEN_WIDTH, App,
                     Display, Rect)

TOOL_BOX_POINT = layout.point("NoticeWindow", "选择框1")  # 开启工具菜单窗口
TOOL_SIZE = layout.size("ToolMenuWindow")


def _tool_point(control: str) -> tuple[int, int]:
    return layout.point("ToolMenuWindow", control)


# ToolMenuWindow, client points inside each control (near the left edge of the wide controls, so
# that they stay on the screen when the window is docked far to the right).
REFRESH_POINT = _tool_point("按钮_刷新")  # 刷新
SITE_POINTS = [_tool_point(name) for name in layout.SITE_BUTTONS]  # 7351院线一 .. 6742院线
TIPS_POINT = _tool_point("按钮_提示")  # 提示
EDIT_POINT = _tool_point("编辑框_爱奇艺播放")  # the edit box
ADD_POINT = _tool_point("按钮_爱奇艺优酷添加")  # 添加
CLEAR_POINT = _tool_point("按钮_爱奇艺优酷添加1")  # 清空连接内容

TIPS_TITLE = "温馨提示"

# The controls' extent in the tool window's client area: a frame taller than the one its size was
# made for makes the window grow by what the controls need, and no more.
TOOL_CONTROLS = (332, 208)


def main_beside_tool(main: Rect, screen_width: int = SCREEN_WIDTH) -> Rect:
    """Where the program puts the main window with the tool window docked at its right edge: moved
    just far enough left that both stand on the screen, where they fit side by side."""
    if main.width + TOOL_SIZE[0] > screen_width:
        return main._replace(x=0)
    return main._replace(x=max(0, min(main.x, screen_width - TOOL_SIZE[0] - main.width)))


# Where the tool window stands beside the notice, and docked against the main window (which makes
# room for it on the default screen).
BESIDE_NOTICE = Rect(NOTICE_OUTER.x + NOTICE_OUTER.width, NOTICE_OUTER.y, *TOOL_SIZE)
MAIN_DOCKED = main_beside_tool(MAIN_OUTER)
DOCKED = Rect(MAIN_DOCKED.x + MAIN_DOCKED.width, MAIN_DOCKED.y, *TOOL_SIZE)


NOTICE_SIZE = layout.size("NoticeWindow")
NOTICE_CONTROLS = (376, 200)


def _grown(display: Display, wid: int, size, controls, scale: int) -> tuple[int, int]:
    e = display.frame_extents(wid)
    frame_width = -(-(e.left + e.right) // scale)
    frame_height = -(-(e.top + e.bottom) // scale)
    return (max(size[0], controls[0] + frame_width), max(size[1], controls[1] + frame_height))


def tool_size(display: Display, tool: int, scale: int = 1) -> tuple[int, int]:
    """The tool window's outer size under the manager's frame, in logical pixels."""
    return _grown(display, tool, TOOL_SIZE, TOOL_CONTROLS, scale)


def notice_size(display: Display, notice: int, scale: int = 1) -> tuple[int, int]:
    """The notice's outer size under the manager's frame, in logical pixels."""
    return _grown(display, notice, NOTICE_SIZE, NOTICE_CONTROLS, scale)

# The two size files in the state directory, and what a save writes into them.
WIDTH_FILE = "7351视频播放器宽度.ini"
HEIGHT_FILE = "7351视频播放器高度.ini"


def size_file_bytes(key: str, value: int) -> bytes:
    """A size file as the program writes it: code page 936 text, CR LF line ends."""
    return f"[配置]\r\n{key}={value}\r\n".encode("gb18030")


def close_saving(display: Display, app, main: int, width: int, height: int) -> None:
    """Closes the main window: the program ends well, with that size in the two files."""
    display.close(main)
    assert app.wait_exit() == 0
    assert (app.state_dir / WIDTH_FILE).read_bytes() == size_file_bytes("宽度", width)
    assert (app.state_dir / HEIGHT_FILE).read_bytes() == size_file_bytes("高度", height)


def open_tool_window(display: Display, notice: int) -> int:
    """Ticks "开启工具菜单窗口" and returns the tool window that it opens."""
    display.click(notice, *TOOL_BOX_POINT)
    return display.wait_window("ToolMenuWindow", EVENT_TIMEOUT)


def accept_notice(display: Display, notice: int) -> int:
    """Ticks the agreement box and returns the main window that it shows."""
    return display.agree(notice)


def type_into_edit_box(display: Display, tool: int, text: str) -> None:
    """Clicks the tool window's edit box and types text into it as key presses."""
    display.click(tool, *EDIT_POINT)
    display.type_text(text)


def start_viewer(display: Display, app: App) -> tuple[int, int]:
    """Takes a started program past the notice with the tool window docked: (main, tool)."""
    notice = display.wait_window("NoticeWindow")
    tool = open_tool_window(display, notice)
    if display.wait_outer_rect(tool, BESIDE_NOTICE, 2.0) != BESIDE_NOTICE:
        # At its centred place it would cover the notice's check boxes.
        display.x11("xdotool", "windowmove", str(tool), str(BESIDE_NOTICE.x), str(BESIDE_NOTICE.y))
        assert display.wait_outer_rect(tool, BESIDE_NOTICE) == BESIDE_NOTICE
    main = accept_notice(display, notice)
    assert display.wait_outer_rect(main, MAIN_DOCKED) == MAIN_DOCKED
    assert display.wait_outer_rect(tool, DOCKED) == DOCKED
    return main, tool


def open_address(display: Display, tool: int, address: str) -> float:
    """Types the address into the edit box and clicks "添加"; returns when it did."""
    type_into_edit_box(display, tool, address)
    clicked = time.monotonic()
    display.click(tool, *ADD_POINT)
    return clicked


def web_process_pids(pid: int) -> list[int]:
    """The web engine's page processes started by the process `pid` (the sandbox's own helper
    processes, whose command lines merely name the page process, are left out)."""
    return descendants_named(pid, "WebKitWebProcess")


kill_pids = kill_all
