"""The main window maximized all the same, under the four managers.

The main window allows no maximize. xfwm4 and mutter keep to that: a double click on its title
bar and a request to maximize it change nothing. openbox and KWin maximize it on a double click
(and on request): maximized is then a state of the window, not its size. The page fills the
maximized window; the tool window stays docked where it was, above it; a restore gives back the
size from before; a close while maximized saves that size, which the next start restores.
"""

import time

import pytest

from harness import EVENT_TIMEOUT, App, Display, Rect
from support import layout
from support.waiting import poll
from tool_helpers import (HEIGHT_FILE, WIDTH_FILE, accept_notice, main_beside_tool,
                          open_tool_window, size_file_bytes, tool_size)

MAXIMIZES_ANYWAY = {"openbox", "kwin"}
SCREEN = (1366, 768)
CENTRED = layout.centred("MainWindow", SCREEN)
# The user's own size first, where the main window stands once it made room for the tool window.
NORMAL = main_beside_tool(CENTRED, SCREEN[0])._replace(width=900, height=500)


def docked(main: Rect, size: tuple[int, int]) -> Rect:
    return Rect(main.x + main.width, main.y, *size)


@pytest.fixture(params=["openbox", "kwin", "mutter", "xfwm4"])
def wm_display(request, tmp_path):
    display = Display.start(tmp_path, wm=request.param)
    yield request.param, display
    if getattr(request.node, "xm_failed", False):
        try:
            display.screenshot(f"FAILED-{request.node.name}")
        except (AssertionError, OSError):
            pass
    display.stop()


def test_maximized_main_window_keeps_its_own_size(wm_display, tmp_path, e2e_bin, web):
    wm, display = wm_display
    app = App(e2e_bin, tmp_path / "app", display)
    apps = [app]
    try:
        notice = display.wait_window("NoticeWindow")
        tool = open_tool_window(display, notice)
        main = accept_notice(display, notice)
        size = tool_size(display, tool)
        display.resize_outer(main, NORMAL.width, NORMAL.height)
        assert display.wait_outer_rect(main, NORMAL) == NORMAL
        assert display.wait_outer_rect(tool, docked(NORMAL, size)) == docked(NORMAL, size)
        normal_page = (NORMAL.width - 10, NORMAL.height - 40)
        web.wait_for_report(lambda r: (r.width, r.height) == normal_page, EVENT_TIMEOUT)
        normal_client = display.client_info(main).rect

        clicked = time.monotonic()
        display.double_click_title(main)
        if wm in MAXIMIZES_ANYWAY:
            assert poll(lambda: display.maximized(main), EVENT_TIMEOUT), "not maximized"
            whole = Rect(0, 0, *SCREEN)
            assert display.wait_outer_rect(main, whole) == whole
            # The page fills the maximized window, with the margins it had.
            display.wait_settled(main)
            client = display.client_info(main).rect
            grown = (normal_page[0] + client.width - normal_client.width,
                     normal_page[1] + client.height - normal_client.height)
            web.wait_for_report(lambda r: (r.width, r.height) == grown, EVENT_TIMEOUT)
            display.screenshot(f"maximize-{wm}-maximized")
            assert display.outer_rect(tool) == docked(NORMAL, size)
            stack = display.stacking()
            assert stack.index(tool) > stack.index(main), "the tool window is behind"

            since = time.monotonic()
            display.double_click_title(main)
            assert poll(lambda: not display.maximized(main), EVENT_TIMEOUT), "still maximized"
            web.wait_for_report(lambda r: r.time >= since and (r.width, r.height) == normal_page,
                                EVENT_TIMEOUT)
        else:
            time.sleep(1.0)
            assert not display.maximized(main)
            assert {(r.width, r.height) for r in web.reports() if r.time >= clicked} <= {normal_page}
        assert display.wait_outer_rect(main, NORMAL) == NORMAL
        assert display.wait_outer_rect(tool, docked(NORMAL, size)) == docked(NORMAL, size)

        # Maximized the other way, then closed as it is.
        display.x11("wmctrl", "-i", "-r", hex(main), "-b", "add,maximized_vert,maximized_horz")
        assert bool(poll(lambda: display.maximized(main), 2.0)) == (wm in MAXIMIZES_ANYWAY)
        display.close(main)
        assert app.wait_exit() == 0
        assert {p.name: p.read_bytes() for p in app.state_dir.iterdir()} == {
            WIDTH_FILE: size_file_bytes("宽度", NORMAL.width),
            HEIGHT_FILE: size_file_bytes("高度", NORMAL.height),
        }

        apps.append(App(e2e_bin, tmp_path / "app", display))  # the same state directory
        main = accept_notice(display, display.wait_window("NoticeWindow"))
        restarted = CENTRED._replace(width=NORMAL.width, height=NORMAL.height)
        assert display.wait_outer_rect(main, restarted) == restarted
        assert not display.maximized(main)
        display.screenshot(f"maximize-{wm}-restarted")
    finally:
        for run in apps:
            if run.running():
                print(f"--- program stderr:\n{run.stderr()[-4000:]}")
            run.stop()
