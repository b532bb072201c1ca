"""A start never leaves the main window partly off the screen's work area.

The window opens centred at its stored size and then takes the size kept in the size files,
keeping its top-left corner; a size kept on a larger screen (or written by hand) would run past
the screen's edge, out of reach of its close box and with the docked tool window beyond it. Then
the window moves as little as it takes, and is made smaller only where it cannot fit, so that it
stands whole on the work area: the screen less what panels keep for themselves, as the window
manager publishes it (_NET_WORKAREA).
"""

import pytest

from harness import EVENT_TIMEOUT, SCREEN_HEIGHT, SCREEN_WIDTH, Rect
from support.waiting import poll
from tool_helpers import HEIGHT_FILE, WIDTH_FILE, accept_notice, close_saving, size_file_bytes

FULL = Rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)
UNDER_PANEL = Rect(0, 120, SCREEN_WIDTH, SCREEN_HEIGHT - 120)  # a panel 120 pixels high on top

CASES = [
    # stored size, work area, where the main window opens
    ((1598, 875), FULL, Rect(0, 0, 1366, 768)),  # kept on a 1600 x 900 screen
    ((1300, 700), FULL, Rect(66, 68, 1300, 700)),  # fits once moved
    ((1300, 700), UNDER_PANEL, Rect(66, 120, 1300, 648)),
    ((1022, 546), UNDER_PANEL, Rect(172, 120, 1022, 546)),  # centred under the panel's edge
]


def set_work_area(display, area: Rect) -> None:
    """Publishes `area` as the work area of every desktop, as the manager does for a panel, once
    the manager has published its own (which would replace it)."""
    def published() -> str:
        return display.x11("xprop", "-root", "_NET_WORKAREA", "_NET_NUMBER_OF_DESKTOPS")

    assert poll(lambda: published().count("=") == 2, EVENT_TIMEOUT), published()
    desktops = int(published().rpartition("=")[2])
    values = ",".join(f"{area.x},{area.y},{area.width},{area.height}" for _ in range(desktops))
    display.x11("xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", values)


@pytest.mark.parametrize("stored, area, opened", CASES,
                         ids=[f"{w}x{h}-{'panel' if a != FULL else 'screen'}"
                              for (w, h), a, _ in CASES])
def test_main_window_opens_whole_on_the_work_area(display, web, launch, stored, area, opened):
    if area != FULL:
        set_work_area(display, area)
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    (app.state_dir / WIDTH_FILE).write_bytes(size_file_bytes("宽度", stored[0]))
    (app.state_dir / HEIGHT_FILE).write_bytes(size_file_bytes("高度", stored[1]))

    main = accept_notice(display, notice)
    assert display.wait_outer_rect(main, opened) == opened
    web.wait_for_report(lambda r: (r.width, r.height) == (opened.width - 10, opened.height - 40),
                        EVENT_TIMEOUT)
    display.screenshot(f"start-on-screen-{stored[0]}x{stored[1]}-{area.y}")

    close_saving(display, app, main, opened.width, opened.height)
