"""Browsing in the box as in a browser, on loopback pages shaped like a video site: new tabs and
windows, a login pop-up, back and forward by keys and by the mouse's side buttons, reload by keys,
and zoom by keys and wheel, kept per site for the next run.

The home page is the first site's; the pages it opens report what they are shown as (the harness's
report) and probe the server with what they see.
"""

import re
import subprocess
import time

import pytest

from harness import (EVENT_TIMEOUT, SERVER_HOST, SERVER_PORT, SERVER_URL,
                     SITE_URLS, App, Display, WindowWatch, poll, probed, script_page)
from support import layout
from support.loopback import RecordingServer, Reply

BOX = layout.WINDOWS["MainWindow"].controls["超文本浏览框_视频"]
BOX_SIZE = (1012, 506)  # the box in the main window as it opens


def in_box(x: int, y: int) -> tuple[int, int]:
    """A point of the page as a point of the main window's client area."""
    return BOX.left + x, BOX.top + y


# The home page's tiles, 240 x 120 each at (x, y): what a click on each opens.
TILES = {
    "new-tab": (0, 0, '<a href="/site2/?from=new-tab" target="_blank" {style}>新标签</a>'),
    "unsized-window": (250, 0, "<div onclick=\"window.open('/site2/?from=unsized-window')\" "
                               "{style}>新窗口</div>"),
    "middle-click": (500, 0, '<a href="/site2/?from=middle-click" {style}>链接</a>'),
    "login": (750, 0, "<div onclick=\"window.open('/site1/login', 'login', "
                      "'width=500,height=400')\" {style}>登录</div>"),
    # A window opened blank, which its opener writes itself.
    "blank-window": (0, 130, "<div onclick=\"var w = window.open(); w.document.write("
                             "'<title>写好的窗口</title>写好的'); w.document.close()\" "
                             "{style}>空白</div>"),
}


def tile_point(name: str) -> tuple[int, int]:
    x, y, _ = TILES[name]
    return in_box(x + 120, y + 60)


HOME = script_page("首页", "#cfe8ff", """
addEventListener('pageshow', function () { probe('home-shown'); });
addEventListener('message', function (e) { probe('message=' + e.data); });
""", "".join(html.format(style=f'style="position:absolute;left:{x}px;top:{y}px;width:240px;'
                               'height:120px;background:#fff"')
             for x, y, html in TILES.values()))

LOGIN = script_page("登录", "#ffe0c2", """
probe('opener=' + (window.opener ? window.opener.location.pathname : 'none'));
if (window.opener) window.opener.postMessage('from-login', '*');
""", "<h1>登录</h1>")


def start_past_notice(display: Display, launch, **options) -> tuple[App, int]:
    """The program started and its notice accepted: (app, MainWindow's id)."""
    app = launch(display, **options)
    notice = display.wait_window("NoticeWindow")
    return app, display.agree(notice)


@pytest.fixture
def home(web, display, launch):
    """The program showing the home page in its box: (app, main)."""
    web.serve("/site1/", HOME)
    web.serve("/site1/login", LOGIN)
    app, main = start_past_notice(display, launch)
    probed(web, "home-shown", 30)
    web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == BOX_SIZE)
    web.clear()
    return app, main


def requested(web, path: str) -> list:
    return [r for r in web.requests() if r.path == path]


# --------------------------------------------------------------------------------------------
# New tabs and windows


@pytest.mark.parametrize("tile, button", [("new-tab", 1), ("unsized-window", 1),
                                          ("middle-click", 2)])
def test_new_tab_opens_in_the_box_and_back_returns(display, web, home, tile, button):
    app, main = home
    watch = WindowWatch(display, "EngineWindow")
    try:
        display.x11("xdotool", "mousemove", "--window", str(main), *map(str, tile_point(tile)),
                    "click", str(button))
        address = f"{SITE_URLS[1]}?from={tile}"
        web.wait_for_report(lambda r: r.href == address and (r.width, r.height) == BOX_SIZE)
        time.sleep(1)  # a second load or a window, were there one
        assert [r.query for r in requested(web, "/site2/")] == [f"from={tile}"]
        web.clear()

        display.key(main, "alt+Left")
        probed(web, "home-shown")
        assert not watch.stop()
        assert app.running()
    finally:
        watch.stop()


def is_transient_for(display: Display, wid: int, owner: int) -> bool:
    out = display.x11("xprop", "-id", str(wid), "WM_TRANSIENT_FOR", check=False)
    match = re.search(r"window id # (0x[0-9a-f]+)", out)
    return bool(match) and int(match.group(1), 16) == owner


@pytest.mark.parametrize("display", ["openbox", "xfwm4", "mutter", "kwin"], indirect=True)
def test_login_window_has_its_size_over_the_main_window(display, web, home):
    app, main = home
    main_outer = display.wait_settled(main)

    display.click(main, *tile_point("login"))
    login = display.wait_window("EngineWindow")
    # Its page is shown at the size it asked for, and it can reach the page that opened it.
    web.wait_for_report(lambda r: r.href == SERVER_URL + "/site1/login"
                        and (r.width, r.height) == (500, 400))
    probed(web, "opener=/site1/")
    probed(web, "message=from-login")
    client = display.client_info(login).rect
    assert (client.width, client.height) == (500, 400)
    outer = display.outer_rect(login)
    centre = (outer.x + outer.width / 2, outer.y + outer.height / 2)
    main_centre = (main_outer.x + main_outer.width / 2, main_outer.y + main_outer.height / 2)
    assert abs(centre[0] - main_centre[0]) <= 1 and abs(centre[1] - main_centre[1]) <= 1, \
        (outer, main_outer)
    assert is_transient_for(display, login, main)
    assert "_NET_WM_STATE_SKIP_TASKBAR" in display.x11("xprop", "-id", str(login),
                                                        "_NET_WM_STATE")
    assert poll(lambda: display.title(login) == "登录", EVENT_TIMEOUT), display.title(login)
    display.screenshot(f"login-window-{display.wm_name}")

    display.close(main)
    assert app.wait_exit() == 0
    assert display.windows("EngineWindow") == []


def test_window_opened_blank_gets_a_window_its_opener_writes(display, web, home):
    app, main = home
    display.click(main, *tile_point("blank-window"))
    written = display.wait_window("EngineWindow")
    assert poll(lambda: display.title(written) == "写好的窗口", EVENT_TIMEOUT), \
        display.title(written)
    assert is_transient_for(display, written, main)
    time.sleep(1)
    assert requested(web, "/site1/") == []  # the box kept its page


# --------------------------------------------------------------------------------------------
# Back, forward and reload

NEXT = script_page("下一页", "#d8f5d0", """
addEventListener('pageshow', function () { probe('next-shown'); });
""", '<a href="/site4/never" style="display:block;height:100%">整页都是链接</a>')


def test_mouse_side_buttons_go_back_and_forward_and_never_follow_a_link(display, web, home):
    app, main = home
    web.serve("/site2/", NEXT)
    display.click(main, *tile_point("middle-click"))
    probed(web, "next-shown")
    web.clear()

    over_link = in_box(500, 300)
    display.x11("xdotool", "mousemove", "--window", str(main), *map(str, over_link), "click", "8")
    probed(web, "home-shown")
    display.x11("xdotool", "mousemove", "--window", str(main), *map(str, over_link), "click", "9")
    probed(web, "next-shown")
    time.sleep(1)
    assert requested(web, "/site4/never") == []
    assert app.running()


@pytest.mark.parametrize("keys, past_cache", [("F5", False), ("ctrl+r", False),
                                              ("ctrl+F5", True), ("ctrl+shift+r", True)])
def test_reload_keys(display, web, home, keys, past_cache):
    app, main = home
    display.key(main, keys)
    request = web.wait_for_request(lambda r: r.path == "/site1/", EVENT_TIMEOUT)
    no_cache = "no-cache" in (request.headers.get("Cache-Control") or "") + \
        (request.headers.get("Pragma") or "")
    assert no_cache == past_cache, dict(request.headers)
    probed(web, "home-shown")


# --------------------------------------------------------------------------------------------
# Zoom

OTHER_SITE = f"http://127.84.73.2:{SERVER_PORT}/"

# The page tells the loopback server (whichever site it is on) how it is drawn: its width in CSS
# pixels (which the whole page's zoom changes) and the width of a line of text (which the text's own
# zoom changes). Its link goes to another site.
ZOOMED = script_page("缩放", "#fff5b8", f"""
function tell() {{
  var text = document.getElementById('text').getBoundingClientRect().width;
  new Image().src = '{SERVER_URL}/probe?zoom=' + innerWidth + ',' + Math.round(text) + ',' +
      location.host;
}}
addEventListener('pageshow', tell);
addEventListener('resize', tell);
""", '<span id="text" style="font:20px sans-serif">缩放 zoom 0123456789</span>'
     f'<a href="{OTHER_SITE}" style="position:fixed;left:0;top:100px;width:200px;height:100px;'
     'background:#fc6">另一个网站</a>')


def zoom_probe(web, zoom: float, host: str = f"{SERVER_HOST}:{SERVER_PORT}") -> int:
    """Waits for the page on `host` to report the box's width drawn with the whole page at `zoom`,
    and gives the width of its line of text then."""
    def matching():
        for r in web.requests():
            if r.path == "/probe" and r.query.startswith("zoom="):
                width, text, where = r.query[5:].split(",")
                if abs(int(width) - BOX_SIZE[0] / zoom) <= 1 and where == host:
                    return int(text)
        return None
    found = poll(matching, EVENT_TIMEOUT)
    seen = [r.query for r in web.requests() if r.path == "/probe"]
    assert found is not None, f"no page drawn at {zoom}; seen {seen}"
    return found


@pytest.fixture
def zoom_page(web, display, launch):
    """The program showing ZOOMED as the first site's page: (app, main, text width as it opens)."""
    web.serve("/site1/", ZOOMED)
    app, main = start_past_notice(display, launch)
    width = zoom_probe(web, 1.0)
    web.clear()
    return app, main, width


# Keys and wheel turns (ctrl+button 4 up, 5 down), and the zoom of the whole page they leave:
# above the default step as the step says, below it also in proportion to the box's smaller text
# (0.875).
@pytest.mark.parametrize("actions, zoom", [
    (["ctrl+plus"], 1.1),
    (["ctrl+KP_Add", "ctrl+equal"], 1.2),
    (["ctrl+minus"], 0.9 * 0.875),
    (["ctrl+KP_Subtract", "ctrl+minus"], 0.8 * 0.875),
    (["wheel 4"], 1.1),
    (["wheel 5", "wheel 5"], 0.8 * 0.875),
], ids=["plus", "keypad-and-equal", "minus", "keypad-minus-twice", "wheel-up", "wheel-down-twice"])
def test_zoom_steps(display, web, zoom_page, actions, zoom):
    app, main, own_width = zoom_page
    display.click(main, *in_box(900, 400))
    for action in actions:
        if action.startswith("wheel"):
            display.x11("xdotool", "keydown", "ctrl", "click", action.split()[1], "keyup", "ctrl")
        else:
            display.key(main, action)
    text_width = zoom_probe(web, zoom)
    # The whole page zooms: the text is no longer drawn smaller than the page's own.
    assert text_width > own_width


def test_zoom_is_kept_per_site_for_the_next_run(display, web, launch, tmp_path):
    """Zoomed twice, the loopback site stays zoomed when the user comes back to it and in the
    next run, another site is not, and ctrl+0 gives the box's own look back and forgets the
    site's zoom."""
    other = RecordingServer("127.84.73.2", SERVER_PORT,
                            lambda r: Reply(200, ZOOMED, "text/html; charset=utf-8"))
    try:
        workdir = tmp_path / "user"
        web.serve("/site1/", ZOOMED)
        app, main = start_past_notice(display, launch, workdir=workdir)
        own_width = zoom_probe(web, 1.0)
        display.key(main, "ctrl+plus")
        display.key(main, "ctrl+plus")
        zoom_probe(web, 1.2)
        store = app.config_dir / "xingmu-huibo" / "page-zoom.ini"
        assert store.read_bytes() == b"[zoom]\r\n127.84.73.1=120\r\n"
        web.clear()
        display.click(main, *in_box(100, 150))
        assert zoom_probe(web, 1.0, f"127.84.73.2:{SERVER_PORT}") == own_width
        display.key(main, "alt+Left")
        zoom_probe(web, 1.2)
        display.close(main)
        assert app.wait_exit() == 0
        web.clear()

        app, main = start_past_notice(display, launch, workdir=workdir)
        zoom_probe(web, 1.2)
        web.clear()
        display.key(main, "ctrl+0")
        assert zoom_probe(web, 1.0) == own_width
        assert store.read_bytes() == b"[zoom]\r\n"
    finally:
        other.stop()


@pytest.mark.parametrize("blocked", ["cache", "data"])
def test_logins_last_wherever_they_can_be_kept_and_the_box_says_when_they_cannot(
        display, web, launch, tmp_path, blocked):
    """A file where the cache folder should be costs nothing of the website data; a data folder
    that cannot be written keeps it in memory for the run, and the box says so."""
    from test_ad_filters import box_note

    web.answer("/site1/", lambda _request: Reply(
        200, "<!DOCTYPE html><title>登录</title>已登录".encode(), "text/html; charset=utf-8",
        {"Set-Cookie": "login=yes; Max-Age=86400; Path=/"}))
    workdir = tmp_path / "user"
    mounted = []

    def block(dirs):
        if blocked == "cache":
            (dirs["cache"] / "xingmu-huibo").write_text("a file in the cache folder's place\n")
        elif not mounted:
            subprocess.run(["mount", "--bind", "-o", "ro", str(dirs["data"]), str(dirs["data"])],
                           check=True)
            mounted.append(dirs["data"])

    try:
        # (A file in the cache folder's place leaves no room for compiled filter lists either.)
        compiled = blocked != "cache"
        app, main = start_past_notice(display, launch, workdir=workdir, prepare=block,
                                      compiled=compiled)
        web.wait_for_request(lambda r: r.path == "/site1/")
        if blocked == "data":
            assert poll(lambda: "不会保存" in box_note(display, main), EVENT_TIMEOUT), \
                box_note(display, main)
            display.screenshot("box-says-website-data-is-not-kept")
            return
        assert "不会保存" not in box_note(display, main)
        display.close(main)
        assert app.wait_exit() == 0
        web.clear()

        app, main = start_past_notice(display, launch, workdir=workdir, prepare=block,
                                      compiled=compiled)
        first = web.wait_for_request(lambda r: r.path == "/site1/")
        assert "login=yes" in (first.headers.get("Cookie") or ""), first.headers
    finally:
        for path in mounted:
            subprocess.run(["umount", str(path)], check=False)
