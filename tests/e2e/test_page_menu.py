"""The menu a right click opens in the browser box: ours, in Chinese whatever the locale, offering
what applies to what was clicked, each item doing what it says; and the program's own items, which
open the relay player and the tool window.

Items are chosen with the keyboard as a user may: Down from the top skips what is greyed, Up starts
from the bottom.
"""

import subprocess
import urllib.parse
from pathlib import Path

import pytest

from harness import RELAY_PAGE_URL, SITE_URLS, Display, Rect, probed, script_page
from test_browsing import in_box, start_past_notice
from tool_helpers import ADD_POINT, MAIN_DOCKED, TOOL_SIZE

MEDIA = "menu-clip.webm"

# A link, an edit field and a video with sound, and room for the page itself. The page probes
# what its field holds and what the video does.
PAGE = script_page("菜单", "#d8f5d0", """
function field() { return document.getElementById('field'); }
function tellField() { probe('field=' + encodeURIComponent(field().value)); }
addEventListener('pageshow', function () { probe('shown'); });
addEventListener('load', function () {
  probe('language=' + navigator.language);
  field().addEventListener('input', tellField);
  var video = document.getElementById('video');
  video.addEventListener('play', function () { probe('video=play'); });
  video.addEventListener('volumechange', function () { probe('video=muted-' + video.muted); });
  document.addEventListener('fullscreenchange', function () {
    probe('fullscreen=' + !!document.fullscreenElement);
  });
});
""", f"""
<a href="/site2/?from=menu" style="position:absolute;left:0;top:0;width:300px;height:100px;
   background:#fcc">链接</a>
<input id="field" value="框里的字" style="position:absolute;left:0;top:150px;width:300px;
   height:40px;font:20px sans-serif">
<video id="video" src="/media/{MEDIA}" style="position:absolute;left:0;top:250px;width:320px;
   height:180px;background:#000" loop></video>
""")

LINK = in_box(150, 50)
FIELD = in_box(150, 170)
VIDEO = in_box(160, 340)
BLANK = in_box(700, 300)


@pytest.fixture(scope="module")
def zh_cn() -> dict:
    """The environment of a Chinese desktop. The engine's web processes see only the system's
    locales: scripts/test makes zh_CN.UTF-8 there (scripts/deps.sh, xm_make_test_locales)."""
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    assert "zh_CN.utf8" in out.split(), "the system has no zh_CN.UTF-8 locale: run scripts/test"
    return {"LANG": "zh_CN.UTF-8"}


@pytest.fixture
def show_page(web, display, launch):
    """show_page(env=None, language="C") starts the program (`env` added to its environment),
    accepts the notice and waits for PAGE to be shown with the language the engine takes from the
    locale: (app, main)."""
    media = Path(web.media_dir) / MEDIA
    if not media.exists():
        subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
             "testsrc=duration=4:size=320x180:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=4", "-c:v", "libvpx", "-b:v", "200k", "-c:a",
             "libvorbis", "-shortest", str(media)], check=True, timeout=120)
    web.serve("/site1/", PAGE)

    def start(env=None, language="C"):
        app, main = start_past_notice(display, launch, env=env)
        probed(web, "language=" + language, 30)
        web.clear()
        return app, main

    return start


def field_holds(web, text: str) -> None:
    probed(web, "field=" + urllib.parse.quote(text, safe=""))


def paste_into_field(display: Display, main: int) -> None:
    """Replaces what the page's field holds by what was copied, with the keyboard."""
    display.click(main, *FIELD)
    display.x11("xdotool", "key", "ctrl+a", "ctrl+v")


# --------------------------------------------------------------------------------------------
# What the menus offer, by screenshot, in the C locale and on a Chinese desktop

@pytest.mark.parametrize("locale", ["C", "zh_CN"])
def test_menus_are_ours_in_chinese_whatever_the_locale(display, web, show_page, zh_cn, locale):
    app, main = show_page(zh_cn, "zh-CN") if locale == "zh_CN" else show_page()
    for name, point in [("page", BLANK), ("link", LINK), ("field", FIELD), ("video", VIDEO)]:
        display.open_menu(main, point)
        display.screenshot(f"menu-{name}-{locale}")
        display.x11("xdotool", "key", "Escape")
        display.wait_no_window("xingmu-huibo")
    assert app.running()


# --------------------------------------------------------------------------------------------
# What the items do


def test_copy_items_put_the_address_on_the_clipboard(display, web, show_page):
    app, main = show_page()
    for point, keys, address in [
        (BLANK, ["Down", "Down"], SITE_URLS[0]),  # 刷新, 复制本页地址
        (LINK, ["Down", "Down"], SITE_URLS[1] + "?from=menu"),  # 打开链接, 复制链接地址
        (VIDEO, ["Up"], SITE_URLS[0].replace("/site1/", "/media/") + MEDIA),  # the last
    ]:
        display.choose(main, point, *keys)
        paste_into_field(display, main)
        field_holds(web, address)
        web.clear()
    assert app.running()


def test_edit_field_items_select_cut_and_paste(display, web, show_page):
    app, main = show_page()
    display.choose(main, FIELD, "Up")  # 全选
    display.choose(main, FIELD, "Down")  # 剪切, now that there is a selection
    field_holds(web, "")
    display.choose(main, FIELD, "Down")  # 粘贴, with nothing to cut or copy
    field_holds(web, "框里的字")


def test_video_items_play_mute_and_take_the_screen(display, web, show_page):
    app, main = show_page()
    display.choose(main, VIDEO, "Down")  # 播放
    probed(web, "video=play")
    display.choose(main, VIDEO, "Down", "Down")  # 暂停, 静音/取消静音
    probed(web, "video=muted-true")
    display.choose(main, VIDEO, "Down", "Down", "Down")  # 全屏
    probed(web, "fullscreen=true")
    display.key(main, "Escape")
    probed(web, "fullscreen=false")
    assert app.running()


def relay_request(web) -> str:
    """What the relay player was asked to play."""
    request = web.wait_for_request(lambda r: r.path == "/relay/ckplayer/play.html")
    web.clear()
    return urllib.parse.unquote(request.query)


def test_link_items_open_it_in_the_box_or_in_the_player(display, web, show_page):
    app, main = show_page()
    display.choose(main, LINK, "Down")  # 打开链接
    web.wait_for_report(lambda r: r.href == SITE_URLS[1] + "?from=menu"
                        and (r.width, r.height) == (1012, 506))
    web.clear()
    display.key(main, "alt+Left")
    probed(web, "shown")
    display.choose(main, LINK, "Up")  # 用播放器打开此链接, the last
    assert relay_request(web) == SITE_URLS[1] + "?from=menu"


def test_page_items_open_the_player_and_the_tool_window(display, web, show_page):
    """After the notice was accepted without the tool window: the page goes to the relay player,
    the tool window opens docked, and with it open its edit box shows the address too."""
    app, main = show_page()
    # The page's last item is the site's ad filtering switch (see test_ad_filters.py).
    display.choose(main, BLANK, "Up", "Up", "Up")  # 用播放器打开本页, above 打开工具菜单窗口
    assert relay_request(web) == SITE_URLS[0]

    display.choose(main, BLANK, "Up", "Up")  # 打开工具菜单窗口, the last of ours while closed
    tool = display.wait_window("ToolMenuWindow")
    # The main window makes room for it at its right edge.
    assert display.wait_outer_rect(main, MAIN_DOCKED) == MAIN_DOCKED
    docked = Rect(MAIN_DOCKED.x + MAIN_DOCKED.width, MAIN_DOCKED.y, *TOOL_SIZE)
    assert display.wait_outer_rect(tool, docked) == docked

    display.choose(main, BLANK, "Up", "Up")  # 用播放器打开本页, the last of ours now
    shown = RELAY_PAGE_URL + "?" + SITE_URLS[0]
    assert relay_request(web) == shown
    display.click(tool, *ADD_POINT)  # 添加 again: the edit box holds that address
    assert relay_request(web) == shown
    assert app.running()
