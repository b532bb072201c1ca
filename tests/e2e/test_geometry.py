"""Where the windows stand under each desktop's window manager, on a laptop's 1366 x 768 screen and
on a 1920 x 1080 one, at scale 1 and at GDK_SCALE=2.

One run per manager, screen and scale goes through a user's session: the notice centred, the tool
window beside it, then the main window shown and docked with the tool window at its right edge
(on 1366 x 768 the main window makes room for it, so that both stand on the screen); after a move,
after a resize; dragged by the user against the screen's right edge, where the tool window stops
at the edge below the main window's caption bar; hidden while the main window is minimized and,
after the restore, the main window makes room again and the tool window comes back without asking
for attention; the page's size; the size saved on close. Another run starts with a remembered size
larger than the default. The tool window keeps its 344 x 242 where the manager's frame leaves its
controls whole, and grows just enough where a taller caption bar would cut them.

Rectangles are compared in the desktop's logical pixels, which are what the program counts in: a
device-pixel outer frame is read as left, top rounded down and width, height rounded up (at scale
2 a frame 21 device pixels high around a client of whole logical pixels makes 237 logical pixels
473 device pixels high, not 474).
"""

import re
import time

import pytest

from harness import (EVENT_TIMEOUT, MAIN_OUTER, NOTICE_OUTER, SITE_URLS, WINDOW_TIMEOUT, App,
                     Display, Rect)
from support import layout
from support.waiting import poll
from tool_helpers import (HEIGHT_FILE, WIDTH_FILE, accept_notice, main_beside_tool,
                          notice_size, open_tool_window, size_file_bytes, tool_size)

# The X11 managers, then GNOME and KDE Plasma on Wayland with the program on their Xwayland.
# Under Wayland, xdotool's input reaches X clients only: a drag of the compositor's frame does
# nothing, so there only the program's own moves (and a minimize and restore) are tried.
WMS = ["openbox", "xfwm4", "mutter", "kwin", "ukwm", "mutter-wayland", "kwin-wayland"]
SCREENS = [(1366, 768), (1920, 1080)]
CASES = [(wm, screen, 1) for wm in WMS for screen in SCREENS] + [
    ("openbox", (1366, 768), 2), ("mutter", (1366, 768), 2)]


def logical(device: Rect, scale: int) -> Rect:
    return Rect(device.x // scale, device.y // scale, -(-device.width // scale),
                -(-device.height // scale))


class Session:
    """The program on one manager's screen, read in logical pixels."""

    def __init__(self, display: Display, app: App, wm: str, screen: tuple[int, int], scale: int):
        self.display, self.app, self.wm, self.screen, self.scale = display, app, wm, screen, scale

    def rect(self, wid: int) -> Rect:
        return logical(self.display.outer_rect(wid), self.scale)

    def wait_rect(self, wid: int, expected: Rect, timeout: float = EVENT_TIMEOUT) -> Rect:
        seen = [self.rect(wid)]
        deadline = time.monotonic() + timeout
        while seen[-1] != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            seen.append(self.rect(wid))
        return seen[-1]

    def state(self, wid: int) -> str:
        return self.display.x11("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)

    def minimized(self, wid: int) -> bool:
        """Iconic, as the manager says: mutter keeps a minimized window mapped, only hidden."""
        return "_NET_WM_STATE_HIDDEN" in self.state(wid)

    def caption(self, wid: int) -> int:
        """The height of the frame above the window's client area."""
        return -(-self.display.frame_extents(wid).top // self.scale)

    def click(self, window: str, wid: int, control: str) -> None:
        self.display.click(wid, *layout.point(window, control, self.scale))

    def shot(self, what: str) -> None:
        self.display.screenshot(
            f"geometry-{self.wm}-{self.screen[0]}x{self.screen[1]}-scale{self.scale}-{what}")


@pytest.fixture(params=CASES, ids=[f"{wm}-{w}x{h}-scale{scale}" for wm, (w, h), scale in CASES])
def session(request, tmp_path, e2e_bin, web):
    wm, screen, scale = request.param
    display = Display.start(tmp_path, wm=wm, size=(screen[0] * scale, screen[1] * scale),
                            scale=scale)
    app = App(e2e_bin, tmp_path / "app", display)
    yield Session(display, app, wm, screen, scale)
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
    width = s.screen[0]
    notice = display.wait_window("NoticeWindow", WINDOW_TIMEOUT)
    notice_rect = Rect(*layout.centred("NoticeWindow", s.screen)[:2],
                       *notice_size(display, notice, s.scale))
    assert s.wait_rect(notice, notice_rect) == notice_rect

    s.click("NoticeWindow", notice, "选择框1")
    tool = display.wait_window("ToolMenuWindow", EVENT_TIMEOUT)
    size = tool_size(display, tool, s.scale)

    def docked(main: Rect) -> Rect:
        return Rect(main.x + main.width, main.y, *size)

    beside = Rect(notice_rect.x + notice_rect.width, notice_rect.y, *size)
    assert s.wait_rect(tool, beside) == beside

    s.click("NoticeWindow", notice, "选择框_同意")
    main = display.wait_window("MainWindow", EVENT_TIMEOUT)
    main_rect = main_beside_tool(layout.centred("MainWindow", s.screen), width)
    assert s.wait_rect(main, main_rect) == main_rect
    assert s.wait_rect(tool, docked(main_rect)) == docked(main_rect)
    web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == (1012, 506))
    s.shot("docked")

    if display.wayland:
        restored = main_rect
    else:
        restored = users_moves(s, main, main_rect, docked, web)

    display.x11("xdotool", "windowminimize", str(main))
    assert poll(lambda: s.minimized(main), EVENT_TIMEOUT), "the main window was not minimized"
    display.wait_no_window("ToolMenuWindow")

    display.x11("xdotool", "windowactivate", str(main))
    assert poll(lambda: not s.minimized(main), EVENT_TIMEOUT), "the main window stays minimized"
    assert display.wait_window("MainWindow", EVENT_TIMEOUT) == main
    assert display.wait_window("ToolMenuWindow", EVENT_TIMEOUT) == tool
    assert s.wait_rect(main, restored) == restored
    assert s.wait_rect(tool, docked(restored)) == docked(restored)
    assert poll(lambda: "DEMANDS_ATTENTION" not in s.state(tool), EVENT_TIMEOUT), s.state(tool)
    s.shot("restored")

    display.close(main)
    assert s.app.wait_exit() == 0
    assert {p.name: p.read_bytes() for p in s.app.state_dir.iterdir()} == {
        WIDTH_FILE: size_file_bytes("宽度", restored.width),
        HEIGHT_FILE: size_file_bytes("高度", restored.height),
    }


def users_moves(s: Session, main: int, main_rect: Rect, docked, web) -> Rect:
    """The user moves, resizes and drags the main window against the screen's right edge; returns
    where the main window stands after the next restore."""
    display, width = s.display, s.screen[0]
    tool = display.wait_window("ToolMenuWindow")
    size = (docked(main_rect).width, docked(main_rect).height)
    moved = main_rect._replace(y=main_rect.y - 100)
    display.x11("xdotool", "windowmove", str(main), str(moved.x * s.scale), str(moved.y * s.scale))
    assert s.wait_rect(main, moved) == moved
    assert s.wait_rect(tool, docked(moved)) == docked(moved)

    resized = moved._replace(width=800, height=500)
    display.resize_outer(main, 800 * s.scale, 500 * s.scale)
    assert s.wait_rect(main, resized) == resized
    assert s.wait_rect(tool, docked(resized)) == docked(resized)
    web.wait_for_report(lambda r: (r.width, r.height) == (790, 460), EVENT_TIMEOUT)

    # The user's drag stands; the tool window stops at the screen's edge, clear of the caption.
    dragged = resized._replace(x=width - resized.width)
    display.x11("xdotool", "windowmove", str(main), str(dragged.x * s.scale),
                str(dragged.y * s.scale))
    assert s.wait_rect(main, dragged) == dragged
    at_edge = Rect(width - size[0], dragged.y + s.caption(main), *size)
    assert s.wait_rect(tool, at_edge) == at_edge
    s.shot("dragged")
    # After the restore the program makes room for the tool window again.
    return dragged._replace(x=width - size[0] - dragged.width)


REMEMBERED = (1300, 700)


@pytest.mark.parametrize("wm", WMS)
@pytest.mark.parametrize("screen", SCREENS, ids=[f"{w}x{h}" for w, h in SCREENS])
def test_remembered_size_makes_room_for_the_tool_window(tmp_path, e2e_bin, web, wm, screen):
    """1300 x 700 fits beside the tool window on 1920 x 1080: the main window moves just far
    enough left. On 1366 x 768 the two cannot stand side by side: the main window stays whole at
    the left edge and the tool window stands at the right edge, over the page, below the caption."""
    display = Display.start(tmp_path, wm=wm, size=screen)
    app = App(e2e_bin, tmp_path / "app", display)
    try:
        notice = display.wait_window("NoticeWindow")
        display.wait_settled(notice)  # placed and taking clicks
        (app.state_dir / WIDTH_FILE).write_bytes(size_file_bytes("宽度", REMEMBERED[0]))
        (app.state_dir / HEIGHT_FILE).write_bytes(size_file_bytes("高度", REMEMBERED[1]))
        tool = open_tool_window(display, notice)
        size = tool_size(display, tool)
        main = accept_notice(display, notice)
        centred = layout.centred("MainWindow", screen)
        if REMEMBERED[0] + size[0] <= screen[0]:
            opened = Rect(screen[0] - size[0] - REMEMBERED[0], centred.y, *REMEMBERED)
            tool_rect = Rect(opened.x + opened.width, opened.y, *size)
        else:
            opened = Rect(0, min(centred.y, screen[1] - REMEMBERED[1]), *REMEMBERED)
            tool_rect = Rect(screen[0] - size[0], opened.y + display.frame_extents(main).top,
                             *size)
        assert display.wait_outer_rect(main, opened) == opened
        assert display.wait_outer_rect(tool, tool_rect) == tool_rect
        web.wait_for_report(lambda r: (r.width, r.height) == (1290, 660), EVENT_TIMEOUT)
        display.screenshot(f"geometry-{wm}-{screen[0]}x{screen[1]}-remembered")
        display.close(main)
        assert app.wait_exit() == 0
    finally:
        if app.running():
            print(f"--- program stderr:\n{app.stderr()[-4000:]}")
        app.stop()
        display.stop()


# --------------------------------------------------------------------------------------------
# A manager that publishes no frames

def framed_rect(display: Display, wid: int) -> Rect:
    """The rectangle of the frame the manager put the window in (its parent, inside its border)."""
    tree = display.x11("xwininfo", "-tree", "-id", str(wid))
    parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
    assert parent, tree
    info = display.x11("xwininfo", "-id", parent.group(1))
    fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(-?\d+)\s*$", info, re.M))
    border = int(fields["Border width"])
    return Rect(int(fields["Absolute upper-left X"]) + border,
                int(fields["Absolute upper-left Y"]) + border, int(fields["Width"]),
                int(fields["Height"]))


@pytest.mark.parametrize("display", ["twm"], indirect=True)
def test_frames_the_manager_does_not_publish_are_measured(display, web, launch):
    """twm frames each window under a caption bar but publishes no _NET_FRAME_EXTENTS. The program
    measures the frame from the window around its own: the notice and the main window keep their
    outer sizes (the notice shows no strip below its controls), and the page fills the main
    window as under any other manager."""
    launch(display)
    notice = display.wait_window("NoticeWindow")
    assert "=" not in display.x11("xprop", "-id", str(notice), "_NET_FRAME_EXTENTS", check=False)
    frame, client = framed_rect(display, notice), display.client_info(notice).rect
    assert (frame.width, frame.height) == (NOTICE_OUTER.width, NOTICE_OUTER.height), frame
    caption = client.y - frame.y
    assert caption > 0 and client.height == frame.height - caption, (frame, client)

    main = display.agree(notice)
    frame, client = framed_rect(display, main), display.client_info(main).rect
    assert (frame.width, frame.height) == (MAIN_OUTER.width, MAIN_OUTER.height), frame
    assert client.y + client.height == frame.y + frame.height, (frame, client)
    # The browser box: the outer size but for the margins, 10 narrower and 40 lower.
    web.wait_for_report(lambda r: (r.width, r.height) == (MAIN_OUTER.width - 10,
                                                          MAIN_OUTER.height - 40))
    display.screenshot("twm-frame-measured")
