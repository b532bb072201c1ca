"""The browser box as a video viewer, in the program built with its ordinary addresses: a page's
fullscreen, website data that lasts from one run to the next, our own page for a failed load, and
the focus after a restore.

Pages come from a loopback server of this file's own, reached the way a user gets anywhere: the
address typed into the tool window's edit box and "添加", which opens it through the relay page.
"""

import socket
import time
from dataclasses import dataclass
from typing import Callable

import pytest

from support.loopback import NOT_FOUND, RecordingServer, Reply, Request

from harness import EVENT_TIMEOUT, MAIN_OUTER, SCREEN_HEIGHT, SCREEN_WIDTH, App, poll
from tool_helpers import (HEIGHT_FILE, REFRESH_POINT, WIDTH_FILE, open_address, size_file_bytes,
                          start_viewer)

HOST = "127.84.73.5"
BOX = (1012, 506)  # the browser box in a main window of the first run's size
# Our page for a failed load: "重试" lies 40 px from the left and 132 to 168 px from the top of the
# page; the box sits at (5, 4) in the main window.
RETRY_POINT = (5 + 100, 4 + 150)

# Every page reports what it sees on load, on resize and on a change of fullscreen.
_REPORT = """<script>
function report() {
  var q = 'path=' + encodeURIComponent(location.pathname) + '&w=' + innerWidth + '&h=' +
      innerHeight + '&fs=' + (document.fullscreenElement ? 1 : 0) + '&cookie=' +
      encodeURIComponent('cookieBefore' in window ? cookieBefore : document.cookie);
  fetch('/report?' + q).catch(function () {});
}
addEventListener('load', report);
addEventListener('resize', report);
document.addEventListener('fullscreenchange', report);
</script>"""

PAGES = {
    # A click anywhere asks for the whole screen or gives it back, as a player's button does.
    "/fullscreen.html": "<title>fullscreen</title><style>html,body{margin:0;height:100%;"
                        "background:#246}</style>" + _REPORT + "<script>"
                        "addEventListener('click', function () {"
                        " if (document.fullscreenElement) document.exitFullscreen();"
                        " else document.documentElement.requestFullscreen(); });</script>",
    # Logs in on the first visit: a cookie that lasts a day. The report says what was there before.
    "/login.html": "<title>login</title>" + _REPORT + "<script>"
                   "var cookieBefore = document.cookie;"
                   "if (document.cookie.indexOf('login=') < 0)"
                   " document.cookie = 'login=yes; max-age=86400; path=/';</script>",
    "/plain.html": "<title>plain</title>" + _REPORT,
    # Fields that take typing, each reporting the keys it gets. The search box clears itself and
    # lets go of the focus on Esc, as many sites' search boxes do.
    "/fields.html": "<title>fields</title>" + _REPORT + "<style>body{margin:0}#search,#editor"
                    "{position:absolute;left:100px;width:300px;height:40px}#search{top:50px}"
                    "#editor{top:150px}</style>"
                    "<input id='search'><div id='editor' contenteditable='true'>text</div>"
                    "<script>document.addEventListener('keydown', function (e) {"
                    " fetch('/key?key=' + encodeURIComponent(e.key) + '&in=' +"
                    " (document.activeElement ? document.activeElement.id || 'body' : ''));"
                    " if (e.key === 'Escape' && e.target.id === 'search') {"
                    " e.target.value = ''; e.target.blur(); } });</script>",
}


@dataclass
class Report:
    path: str
    width: int
    height: int
    fullscreen: bool
    cookie: str
    time: float


class Pages:
    """A loopback server of the pages above, on a port of its own; it can be started late."""

    def __init__(self, port: int = 0):
        self._server = RecordingServer(HOST, port, self._answer)
        self.port = self._server.port

    @staticmethod
    def _answer(request: Request) -> Reply:
        if request.path in ("/report", "/key"):
            return Reply(204)
        if request.path in PAGES:
            return Reply(200, ("<!DOCTYPE html><html><head><meta charset='utf-8'>" +
                               PAGES[request.path] + "</head><body></body></html>").encode(),
                         "text/html; charset=utf-8")
        return NOT_FOUND

    @property
    def requests(self) -> list[str]:
        return [r.path for r in self._server.log.items()]

    @property
    def keys(self) -> list[tuple[str, str]]:
        """The keys the page got, and where its focus was."""
        return [(r.params["key"], r.params["in"]) for r in self._server.log.items()
                if r.path == "/key"]

    @property
    def reports(self) -> list[Report]:
        return [Report(r.params["path"], int(r.params["w"]), int(r.params["h"]),
                       r.params["fs"] == "1", r.params["cookie"], r.time)
                for r in self._server.log.items() if r.path == "/report"]

    def url(self, path: str) -> str:
        return f"{self._server.url}{path}"

    def stop(self) -> None:
        self._server.stop()

    def wait_report(self, check: Callable[[Report], bool], since: float = 0.0,
                    timeout: float = 30.0) -> Report:
        found = poll(lambda: next((r for r in self.reports if r.time >= since and check(r)),
                                  None), timeout)
        assert found is not None, f"no matching report; seen: {self.reports}"
        return found


@pytest.fixture
def pages():
    server = Pages()
    yield server
    server.stop()


def free_port() -> int:
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


@pytest.fixture
def viewer(display, launch, default_bin):
    """The program with its ordinary addresses, past the notice: (app, main, tool)."""
    app = launch(display, default_bin)
    return (app, *start_viewer(display, app))


# --------------------------------------------------------------------------------------------
# Fullscreen


@pytest.mark.parametrize("leave", ["Esc", "page"])
def test_page_fullscreen_fills_the_screen_and_gives_it_back(display, pages, viewer, leave):
    app, main, tool = viewer
    open_address(display, tool, pages.url("/fullscreen.html"))
    pages.wait_report(lambda r: (r.width, r.height) == BOX and not r.fullscreen)
    main_before, tool_before = display.outer_rect(main), display.outer_rect(tool)

    asked = time.monotonic()
    display.click(main, 300, 200)  # a user's click: the page may ask for the whole screen
    pages.wait_report(lambda r: r.fullscreen and (r.width, r.height) ==
                      (SCREEN_WIDTH, SCREEN_HEIGHT), asked)
    assert poll(lambda: display.windows("ToolMenuWindow") == [], EVENT_TIMEOUT), \
        "the tool window stayed on the screen"
    display.screenshot(f"page-fullscreen-{leave}")

    left = time.monotonic()
    if leave == "Esc":
        display.key(main, "Escape")
    else:
        display.click(main, 300, 200)  # the page's own button: a second click gives it back
    # An Esc at once, pressed to be sure as viewers do, belongs to the fullscreen just left.
    display.x11("xdotool", "key", "Escape")
    pages.wait_report(lambda r: not r.fullscreen and (r.width, r.height) == BOX, left)
    assert display.wait_outer_rect(main, main_before) == main_before
    assert poll(lambda: display.windows("ToolMenuWindow") == [tool], EVENT_TIMEOUT), \
        "the tool window did not come back"
    assert display.wait_outer_rect(tool, tool_before) == tool_before
    assert not exits_within(app, max(0.0, left + 1.2 - time.monotonic())) and app.running(), \
        "an Esc just after leaving fullscreen closed the main window"
    display.screenshot(f"page-fullscreen-left-by-{leave}")

    # A second after, Esc closes the main window as before.
    time.sleep(max(0.0, left + 1.2 - time.monotonic()))
    display.key(main, "Escape")
    assert app.wait_exit() == 0


def exits_within(app: App, seconds: float) -> bool:
    """Whether the program ends within `seconds` (it is watched that long when it does not)."""
    return poll(lambda: not app.running(), seconds) is True


# Where the focus is when Esc is pressed, and whether the window then closes.
@pytest.mark.parametrize("focus, point, closes", [
    ("search", (5 + 200, 4 + 70), False),   # a search box that lets go of the focus on Esc
    ("editor", (5 + 200, 4 + 170), False),  # an editable part of the page
    ("body", (5 + 700, 4 + 400), True),     # nothing that takes typing
])
def test_esc_closes_the_main_window_only_when_the_page_had_no_use_for_it(
        display, pages, viewer, focus, point, closes):
    app, main, tool = viewer
    open_address(display, tool, pages.url("/fields.html"))
    # The page itself in the box (the relay page looked for its video first, out of sight).
    pages.wait_report(lambda r: r.path == "/fields.html" and (r.width, r.height) == BOX)
    display.click(main, *point)
    display.key(main, "x")
    assert poll(lambda: ("x", focus) in pages.keys, EVENT_TIMEOUT), pages.keys

    display.key(main, "Escape")
    assert poll(lambda: ("Escape", focus) in pages.keys, EVENT_TIMEOUT), pages.keys
    if closes:
        assert app.wait_exit() == 0
        return
    assert not exits_within(app, 2.0), f"Esc in the page's {focus} closed the main window"
    # Once the field is left, the page has no use for Esc: it closes.
    display.click(main, 5 + 700, 4 + 400)
    display.key(main, "Escape")
    assert app.wait_exit() == 0


def test_closing_in_fullscreen_saves_the_normal_size(display, pages, viewer):
    app, main, tool = viewer
    open_address(display, tool, pages.url("/fullscreen.html"))
    pages.wait_report(lambda r: (r.width, r.height) == BOX)
    display.click(main, 300, 200)
    pages.wait_report(lambda r: r.fullscreen and r.width == SCREEN_WIDTH)

    display.close(main)
    assert app.wait_exit() == 0
    assert {p.name: p.read_bytes() for p in app.state_dir.iterdir()} == {
        WIDTH_FILE: size_file_bytes("宽度", MAIN_OUTER.width),
        HEIGHT_FILE: size_file_bytes("高度", MAIN_OUTER.height),
    }


# --------------------------------------------------------------------------------------------
# Website data


def test_login_lasts_into_the_next_run_and_a_second_copy_corrupts_nothing(
        display, pages, launch, default_bin, request):
    first = launch(display, default_bin)
    main, tool = start_viewer(display, first)
    open_address(display, tool, pages.url("/login.html"))
    assert pages.wait_report(lambda r: r.path == "/login.html").cookie == ""

    # A second copy with the same directories, while the first runs: it works.
    second = App(default_bin, first.workdir, display)
    request.addfinalizer(second.stop)
    notice = display.wait_window("NoticeWindow")
    display.close(notice)
    assert second.wait_exit() == 0
    assert first.running()

    display.close(main)
    assert first.wait_exit() == 0
    data = first.workdir / "data" / "xingmu-huibo"
    cache = first.workdir / "cache" / "xingmu-huibo"
    assert (data / "cookies.sqlite").stat().st_size > 0
    assert cache.is_dir() and any(cache.iterdir()), "nothing in the disk cache"

    # The next run, with the same directories, is still logged in.
    third = App(default_bin, first.workdir, display)
    request.addfinalizer(third.stop)
    main, tool = start_viewer(display, third)
    since = time.monotonic()
    open_address(display, tool, pages.url("/login.html"))
    assert pages.wait_report(lambda r: r.path == "/login.html", since).cookie == "login=yes"
    display.close(main)
    assert third.wait_exit() == 0


# --------------------------------------------------------------------------------------------
# A failed load, and the focus after a restore


@pytest.mark.parametrize("retry", ["重试", "刷新"])
def test_our_error_page_loads_the_page_again_once_the_server_is_up(display, viewer, retry):
    app, main, tool = viewer
    port = free_port()
    address = f"http://{HOST}:{port}/plain.html"
    open_address(display, tool, address)
    # Refused at once: the relay page says so for 3 s, then opens the address, and our page for
    # the failed load follows.
    time.sleep(7)
    display.screenshot("load-failed-refused")

    late = Pages(port)
    try:
        def retried() -> bool:
            if retry == "重试":
                display.click(main, *RETRY_POINT)
            else:
                display.click(tool, *REFRESH_POINT)
            return bool(poll(lambda: "/plain.html" in late.requests, 1.0))

        assert poll(retried, 20, interval=0), f"{retry} did not load the page again"
        report = late.wait_report(lambda r: r.path == "/plain.html")
        assert (report.width, report.height) == BOX
    finally:
        late.stop()
    assert app.running()


def test_restored_main_window_has_the_focus_and_esc_closes_it(display, viewer):
    app, main, tool = viewer
    display.x11("xdotool", "windowminimize", "--sync", str(main))
    assert poll(lambda: display.windows("ToolMenuWindow") == [], EVENT_TIMEOUT)

    display.x11("xdotool", "windowactivate", "--sync", str(main))
    assert poll(lambda: display.windows("ToolMenuWindow") == [tool], EVENT_TIMEOUT)
    time.sleep(1.0)  # the tool window has been mapped again and could have taken the focus
    assert display.focused_window() == main
    display.x11("xdotool", "key", "Escape")  # wherever the focus is
    assert app.wait_exit() == 0
