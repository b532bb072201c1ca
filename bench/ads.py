"""The ad-heavy page: a video site's page as ad networks make it, served by the bench's own site at
the first site's address, and what loading it cost each side.

The page holds a little content (a style sheet, a player script, a logo) and many ads at addresses
the filter lists block by their generic patterns (paths that name no host, so that they match the
loopback server): scripts, images, frames and a pre-roll video. As on the web, each ad script
brings more ads (images and a frame), and each ad frame its own images and script; and ad servers
answer slowly (AD_DELAY). The page reports when it has loaded ("load", with performance.now(): the
time from the start of its navigation), and every request is counted with the bytes it was given.
"""

from typing import Optional

from support.loopback import Request

AD_DELAY = 0.15  # seconds an ad server takes to answer
PAGE_PATH = "/site1/"

_GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00" \
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"


def _ad_script(n: int) -> bytes:
    """Brings three more ad images and an ad frame, as ad scripts do."""
    code = (f"/* ad network script {n} */ (function () {{ for (var i = 0; i < 3; i++) {{"
            f" var img = document.createElement('img'); img.src = '/700x100.{n}' + i + '.gif';"
            f" document.body.appendChild(img); }} var f = document.createElement('iframe');"
            f" f.src = '/960x60.{n}.html'; document.body.appendChild(f); }})();").encode()
    return code + b" " * (24 * 1024 - len(code))


def _ad_frame(n: int) -> bytes:
    return (f"<!DOCTYPE html><html><body><img src='/banners/728x90.f{n}a.png'>"
            f"<img src='/banners/728x90.f{n}b.png'><script src='/sideads.js?f={n}'></script>"
            f"</body></html>").encode()


AD_SCRIPTS = ["/content-ads.js", "/sideads.js", "/jquery.popunder.js", "/nwm-pw2.min.js",
              "/advanced-ads-pro/assets/dist/front.js", "/js/ads/banner0.js",
              "/content-ads.js?slot=2", "/sideads.js?slot=3"]
AD_IMAGES = ["/banners/728x90.png", "/banners/728x90.top.png", "/700x100.gif", "/700x100.side.gif"]
AD_FRAMES = ["/960x60.html", "/960x60.side.html"]
PRE_ROLL = "/videoads/preroll.mp4"
CONTENT = {"/css/site.css": (b"body{background:#f4f1ea;font:16px sans-serif}" + b" " * 2000,
                             "text/css"),
           "/js/player.js": (b"/* player */ window.player = {};" + b" " * 30000,
                             "application/javascript"),
           "/img/logo.png": (_GIF + b"\x00" * 3000, "image/gif")}

PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>视频站点 (ad-heavy bench page)"
        "</title><link rel='stylesheet' href='/css/site.css'>"
        "<script src='/js/player.js'></script>"
        + "".join(f"<script src='{path}'></script>" for path in AD_SCRIPTS) +
        "<script>addEventListener('load', function () { fetch('/report?ev=load&t=' +"
        " performance.now().toFixed(1), {cache: 'no-store'}); });</script>"
        "</head><body><h1>星幕汇播 · 影视首页</h1><img src='/img/logo.png'>"
        + "".join(f"<img src='{path}'>" for path in AD_IMAGES)
        + "".join(f"<iframe src='{path}' width='300' height='60'></iframe>" for path in AD_FRAMES)
        + f"<video src='{PRE_ROLL}' autoplay muted width='320'></video>"
        "<p>第 1 集 · 一段简短的介绍。</p></body></html>").encode()


def answer(request: Request) -> Optional[tuple]:
    """(body, type, delay in seconds) for the page's addresses; None for any other."""
    path = request.path
    full = path + ("?" + request.query if request.query else "")
    if path == PAGE_PATH:
        return PAGE, "text/html; charset=utf-8", 0.0
    if path in CONTENT:
        return (*CONTENT[path], 0.0)
    if path.endswith(".js") and (full in AD_SCRIPTS or path in AD_SCRIPTS):
        return _ad_script(len(full) % 10), "application/javascript", AD_DELAY
    if path.endswith(".html") and path.startswith("/960x60."):
        return _ad_frame(len(full) % 10), "text/html", AD_DELAY
    if path.startswith(("/banners/", "/700x100.")):
        return _GIF + b"\x00" * (30 * 1024), "image/gif", AD_DELAY
    if path == PRE_ROLL:
        return b"\x00" * (512 * 1024), "video/mp4", AD_DELAY
    return None
