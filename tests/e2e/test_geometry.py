"""Where the windows stand under each desktop's window manager, at scale 1 and at GDK_SCALE=2.

One run per manager and scale goes through a user's session: the notice and the main window
centred at their sizes, the tool window beside the notice and then docked at the main window's
right edge (on a 1366 x 768 screen partly off it), after a move, after a resize, hidden while the
main window is minimized and back docked with the main window whole after a restore; the page's
size; the size saved on close.

Rectangles are compared in the desktop's logical pixels, which are what the program counts in: a
device-pixel outer frame is read as left, top rounded down and width, height rounded up (at scale
2 a frame 21 device pixels high around a client of whole logical pixels makes 237 logical pixels
473 device pixels high, not 474).
"""

import time

import pytest

from harness import EVENT_TIMEOUT, SITE_URLS, WINDOW_TIMEOUT, App, Display, Rect
from support import layout
from support.waiting import poll
from tool_helpers import HEIGHT_FILE, WIDTH_FILE, size_file_bytes

SCREEN = (1366, 768)
TOOL_WIDTH, TOOL_HEIGHT = layout.size("ToolMenuWindow")

# Managers that keep a window the program moves wholly on the screen. mutter does so for every
# move that is not the user's own (its "fully onscreen" rule applies to any move a client asks
# for, by ConfigureRequest or by _NET_MOVERESIZE_WINDOW as a pager, whatever the window's type
# short of a dock or a desktop); the docked tool window then stands at the screen's right edge.
KEEPS_ON_SCREEN = {"mutter"}

CASES = [("openbox", 1), ("xfwm4", 1), ("mutter", 1), ("kwin", 1), ("openbox", 2), ("mutter", 2)]


def logical(device: Rect, scale: int) -> Rect:
    return Rect(device.x // scale, device.y // scale, -(-device.width // scale),
                -(-device.height // scale))


class Session:
    """The program on one manager's screen, read in logical pixels."""

    def __init__(self, display: Display, app: App, wm: str, scale: int):
        self.display, self.app, self.wm, self.scale = display, app, wm, scale

    def rect(self, wid: int) -> Rect:
        return logical(self.display.outer_rect(wid), self.scale)

    def wait_rect(self, wid: int, expected: Rect, timeout: float = EVENT_TIMEOUT) -> Rect:
        seen = [self.rect(wid)]
        deadline = time.monotonic() + timeout
        while seen[-1] != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            seen.append(self.rect(wid))
        return seen[-1]

    def minimized(self, wid: int) -> bool:
        """Iconic, as the manager says: mutter keeps a minimized window mapped, only hidden."""
        out = self.display.x11("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)
        return "_NET_WM_STATE_HIDDEN" in out

    def click(self, window: str, wid: int, control: str) -> None:
        self.display.click(wid, *layout.point(window, control, self.scale))

    def docked(self, main: Rect) -> Rect:
        left = main.x + main.width
        if self.wm in KEEPS_ON_SCREEN:
            left = min(left, SCREEN[0] - TOOL_WIDTH)
        return Rect(left, main.y, TOOL_WIDTH, TOOL_HEIGHT)


@pytest.fixture(params=CASES, ids=[f"{wm}-scale{scale}" for wm, scale in CASES])
def session(request, tmp_path, e2e_bin, web):
    wm, scale = request.param
    display = Display.start(tmp_path, wm=wm, size=(SCREEN[0] * scale, SCREEN[1] * scale),
                            scale=scale)
    app = App(e2e_bin, tmp_path / "app", display)
    yield Session(display, app, wm, scale)
    if getattr(request.node, "xm_failed", False):
        try:
            display.screenshot(f"FAILED-{request.node.name}")
        except (AssertionError, OSError):
            pass
        print(f"--- program stderr:\n{app.stderr()[-4000:]}")
    app.stop()
    display.stop()


def test_windows_keep_their_places(session, web):
    s, display = session, session.display
    notice = display.wait_window("NoticeWindow", WINDOW_TIMEOUT)
    notice_rect = layout.centred("NoticeWindow", SCREEN)
    assert s.wait_rect(notice, notice_rect) == notice_rect

    s.click("NoticeWindow", notice, "选择框1")
    tool = display.wait_window("ToolMenuWindow", EVENT_TIMEOUT)
    beside = Rect(notice_rect.x + notice_rect.width, notice_rect.y, TOOL_WIDTH, TOOL_HEIGHT)
    assert s.wait_rect(tool, beside) == beside

    s.click("NoticeWindow", notice, "选择框_同意")
    main = display.wait_window("MainWindow", EVENT_TIMEOUT)
    main_rect = layout.centred("MainWindow", SCREEN)
    assert s.wait_rect(main, main_rect) == main_rect
    assert s.wait_rect(tool, s.docked(main_rect)) == s.docked(main_rect)
    web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == (1012, 506))
    display.screenshot(f"geometry-{s.wm}-scale{s.scale}-docked")

    moved = main_rect._replace(x=main_rect.x - 100)
    display.x11("xdotool", "windowmove", str(main), str(moved.x * s.scale), str(moved.y * s.scale))
    assert s.wait_rect(main, moved) == moved
    assert s.wait_rect(tool, s.docked(moved)) == s.docked(moved)

    resized = moved._replace(width=800, height=500)
    display.resize_outer(main, 800 * s.scale, 500 * s.scale)
    assert s.wait_rect(main, resized) == resized
    assert s.wait_rect(tool, s.docked(resized)) == s.docked(resized)
    web.wait_for_report(lambda r: (r.width, r.height) == (790, 460), EVENT_TIMEOUT)

    display.x11("xdotool", "windowminimize", str(main))
    assert poll(lambda: s.minimized(main), EVENT_TIMEOUT), "the main window was not minimized"
    display.wait_no_window("ToolMenuWindow")

    display.x11("xdotool", "windowactivate", str(main))
    assert poll(lambda: not s.minimized(main), EVENT_TIMEOUT), "the main window stays minimized"
    assert display.wait_window("MainWindow", EVENT_TIMEOUT) == main
    assert display.wait_window("ToolMenuWindow", EVENT_TIMEOUT) == tool
    assert s.wait_rect(main, resized) == resized
    assert s.wait_rect(tool, s.docked(resized)) == s.docked(resized)
    display.screenshot(f"geometry-{s.wm}-scale{s.scale}-restored")

    display.close(main)
    assert s.app.wait_exit() == 0
    assert {p.name: p.read_bytes() for p in s.app.state_dir.iterdir()} == {
        WIDTH_FILE: size_file_bytes("宽度", 800),
        HEIGHT_FILE: size_file_bytes("高度", 500),
    }
