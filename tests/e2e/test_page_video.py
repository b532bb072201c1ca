"""A video page's address on the relay page: the program finds the video the page plays and plays
just that, in the real web engine.

relay_probe (built with the program) opens the relay page with a page's address in the program's
own browser box, as "添加" does, and reports what it shows at the times asked (see
relay_probe.cpp). Two loopback servers stand in for the web: a video site (its pages, some of
its media) and a second origin (a CDN, an embedded player). The pages' player
(tests/support/video_player.js, which the benchmark shares) plays a 5-second advertisement first
where the page has one, then the page's own video. Every frame of the advertisement is red, every frame of the page's video green, so a
screenshot tells which one the user sees.

The servers record every request with its headers. The engine's own requests carry Sec-Fetch-*
headers; those the program makes for the relay page (the list, the segments, the files) carry
none, which tells them apart.
"""

import http.client
import json
import re
import os
import shutil
import subprocess
import time
import urllib.parse
from pathlib import Path
from typing import Optional

import pytest

from support.loopback import NOT_FOUND, RecordingServer, Reply, Request, byte_range_reply
from support.program import clean_env
from support.waiting import poll
from support.xsession import XSession

from harness import SHOT_DIR
from test_relay_page import LiveStream
from tool_helpers import HEIGHT_FILE, WIDTH_FILE, open_address, start_viewer

ROOT = Path(__file__).resolve().parents[2]
PROBE = Path(os.environ.get("XINGMU_RELAY_PROBE", ROOT / "build" / "tests" / "e2e" / "relay_probe"))
RELAY = "xingmu://relay/ckplayer/play.html?"
VENDOR = ROOT / "src" / "browser" / "relay" / "vendor"
PLAYER = ROOT / "tests" / "support" / "video_player.js"
SITE_HOST = "127.84.73.8"
CDN_HOST = "127.84.73.9"
OTHER_HOST = "127.84.73.10"
SEARCHING = "正在查找本页的视频…"
OPENING_PAGE = "马上打开网页本身"
WAITS_FOR_CLICK = "要等你点播放"
PAGE_TEXT = "视频页面"
RED, GREEN, BLUE = "c02020", "20c040", "2040c0"
# The limit of the search, our note, and a little more.
AFTER_LIMIT = 15 + 3 + 3


# --------------------------------------------------------------------------------------------
# Media and pages


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *args], check=True,
                   timeout=180)


@pytest.fixture(scope="module")
def media(tmp_path_factory) -> dict:
    """path under /media/ -> (bytes, type): the advertisement (5 s, red) and the page's video
    (70 s, green) as an HLS list, MP4, FLV and WebM files, a DASH manifest, and separate video and
    audio files with their index at the front, as large platforms serve them."""
    assert shutil.which("ffmpeg"), "ffmpeg is needed to make the test videos"
    folder = tmp_path_factory.mktemp("media")
    red = ["-f", "lavfi", "-i", f"color=c=0x{RED}:size=160x90:rate=10:duration=5"]
    blue = ["-f", "lavfi", "-i", f"color=c=0x{BLUE}:size=160x90:rate=10:duration=90"]
    green = ["-f", "lavfi", "-i", f"color=c=0x{GREEN}:size=160x90:rate=10:duration=70"]
    sound = ["-f", "lavfi", "-i", "sine=frequency=440:duration=70"]
    h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "20"]
    aac = ["-c:a", "aac", "-b:a", "32k"]
    ffmpeg(*red, *sound, *h264, *aac, "-shortest", "-movflags", "+faststart", str(folder / "ad.mp4"))
    ffmpeg(*green, *sound, *h264, *aac, "-shortest", "-movflags", "+faststart",
           str(folder / "main.mp4"))
    ffmpeg(*green, *sound, *h264, *aac, "-shortest", str(folder / "main.flv"))
    ffmpeg(*blue, *h264, "-movflags", "+faststart", str(folder / "clip.mp4"))
    ffmpeg(*green, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "50k",
           str(folder / "main.webm"))
    hls = folder / "hls"
    hls.mkdir()
    ffmpeg(*green, *h264, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
           str(hls / "main.m3u8"))
    dash = folder / "dash"
    dash.mkdir()
    ffmpeg(*green, *sound, *h264, *aac, "-shortest", "-f", "dash", "-single_file", "1",
           "-single_file_name", "stream$RepresentationID$.mp4", "-seg_duration", "2",
           str(dash / "main.mpd"))
    ffmpeg(*green, *h264, "-f", "mp4", "-movflags", "dash+global_sidx", "-frag_duration", "2000000",
           str(folder / "video.m4s"))
    # Pieces of a live DASH stream (see Site._live_manifest).
    live = folder / "dash-live"
    live.mkdir()
    ffmpeg("-f", "lavfi", "-i", f"color=c=0x{GREEN}:size=160x90:rate=10:duration=120", *h264,
           "-f", "dash", "-seg_duration", "2", "-use_template", "1", "-use_timeline", "0",
           "-init_seg_name", "init.m4s", "-media_seg_name", "seg-$Number$.m4s",
           str(live / "live.mpd"))
    ffmpeg(*sound, *aac, "-f", "mp4", "-movflags", "dash+global_sidx", "-frag_duration", "2000000",
           str(folder / "audio.m4s"))

    types = {".mp4": "video/mp4", ".flv": "video/x-flv", ".webm": "video/webm",
             ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t",
             ".mpd": "application/dash+xml", ".m4s": "video/mp4"}
    files = {}
    for path in folder.rglob("*"):
        if path.is_file():
            files[path.relative_to(folder).as_posix()] = (path.read_bytes(), types[path.suffix])
    # The same manifest, but its video protected (encrypted, Widevine).
    manifest = files["dash/main.mpd"][0].decode()
    protection = ('<ContentProtection schemeIdUri="urn:mpeg:dash:mp4protection:2011" value="cenc"/>'
                  '<ContentProtection schemeIdUri="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"/>')
    files["drm/main.mpd"] = (manifest.replace("<Representation", protection + "<Representation", 1)
                             .encode(), types[".mpd"])
    return files


def page(title: str, config: dict, scripts: tuple = ("hls.light.min.js",)) -> bytes:
    """A video page: a heading, the player with its settings, the scripts it loads."""
    tags = "".join(f'<script src="/{name}"></script>' for name in scripts)
    return (f'<!DOCTYPE html><html><head><meta charset="utf-8"><title>{title}</title></head><body>'
            f'<h1>{PAGE_TEXT}</h1><div id="player"></div><p id="state"></p>{tags}'
            f'<script id="player-config" type="application/json">{json.dumps(config)}</script>'
            '<script src="/player.js"></script></body></html>').encode()


class Site:
    """The two loopback servers; `cdn` sends CORS headers, as CDNs do."""

    def __init__(self, media: dict):
        self.media = media
        self.started = time.time()
        self.cdn = RecordingServer(CDN_HOST, 0, self._answer_cdn)
        self.site = RecordingServer(SITE_HOST, 0, self._answer_site)
        # A third server: pieces a list names on a host the page itself never asks.
        self.other = RecordingServer(OTHER_HOST, 0, self._answer_other)
        site, cdn = self.site.url, self.cdn.url
        self.pages = {
            "/watch/ad-then-hls.html": page("ad-then-hls", {"ad": f"{cdn}/media/ad.mp4",
                                                            "hls": f"{cdn}/media/hls/main.m3u8"}),
            "/watch/framed.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>framed</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1><iframe src="{cdn}/embed/ad-then-hls.html" width="500"'
                ' height="300" allow="autoplay; fullscreen"></iframe></body></html>').encode(),
            "/watch/guarded.html": page("guarded", {"hls": f"{site}/guarded/hls/main.m3u8"}),
            # The list on the site, its pieces on the CDN: the page is closed before its player
            # asks for any of them.
            "/watch/guarded-cdn.html": page("guarded", {"hls": f"{site}/guarded/cdn.m3u8"}),
            # No media element at all (a player that never comes): looked for until the limit.
            # (An empty player that sits paused is one that waits for a click.)
            "/watch/no-video.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>no-video</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1><div id="player"></div></body></html>').encode(),
            "/watch/encrypted.html": page("encrypted", {"dash": f"{cdn}/media/drm/main.mpd"}, ()),
            "/watch/file-mp4.html": page("mp4", {"ad": f"{cdn}/media/ad.mp4",
                                                 "file": f"{cdn}/media/main.mp4"}),
            "/watch/file-flv.html": page("flv", {"file": f"{cdn}/media/main.flv"}),
            # The viewer skipped to 0:30 on the page.
            "/watch/hls-from-30.html": page("hls-from-30", {"hls": f"{cdn}/media/hls/main.m3u8",
                                                            "startAt": 30}),
            "/watch/mp4-from-30.html": page("mp4-from-30", {"file": f"{cdn}/media/main.mp4",
                                                            "startAt": 30}),
            "/watch/file-webm.html": page("webm", {"file": f"{cdn}/media/main.webm"}),
            "/watch/dash.html": page("dash", {"dash": f"{cdn}/media/dash/main.mpd"},
                                     ("shaka-player.js",)),
            "/watch/dash-live.html": page("dash-live", {"dash": f"{cdn}/live/dash.mpd"},
                                          ("shaka-player.js",)),
            "/watch/two-streams.html": page("two-streams", {"streams": {
                "video": f"{cdn}/media/video.m4s?sign=1", "audio": f"{cdn}/media/audio.m4s?sign=1"}}),
            "/watch/hostile.html": page("hostile", {"hls": f"{cdn}/media/hls/main.m3u8"},
                                        ("hls.light.min.js", "hostile.js")),
            # A sidebar's muted, looping 90-second clip beside the player, an embedded one that
            # plays its pre-roll, then its list.
            "/watch/sidebar-clip.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>sidebar</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1><aside>相关推荐<video src="{cdn}/media/clip.mp4" autoplay'
                ' muted loop playsinline width="320" height="180"></video></aside>'
                f'<iframe src="{cdn}/embed/ad-then-hls.html" width="640" height="400"'
                ' allow="autoplay; fullscreen"></iframe></body></html>').encode(),
            "/watch/click-to-play.html": page("click", {"click": True,
                                                        "hls": f"{cdn}/media/hls/main.m3u8"}),
            # Two players alike, each with a long file: which one is the page's cannot be told.
            "/watch/two-videos.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>two</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1>' + "".join(
                    f'<video src="{cdn}/media/{name}" autoplay playsinline width="480" height="270">'
                    '</video>' for name in ("main.mp4", "clip.mp4")) + '</body></html>').encode(),
            "/watch/many-videos.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>many</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1>' + "".join(
                    f'<video src="{cdn}/media/main.mp4?n={n}" preload="none" width="160"'
                    ' height="90"></video>' for n in range(500)) + '</body></html>').encode(),
            # Asks the CDN for a list without CORS and without credentials; the list names its
            # pieces on the CDN and on the third server.
            "/watch/no-cors-list.html": (
                '<!DOCTYPE html><html><head><meta charset="utf-8"><title>no-cors</title></head>'
                f'<body><h1>{PAGE_TEXT}</h1><script>fetch("{cdn}/jar/list.m3u8", '
                "{mode: 'no-cors', credentials: 'omit'});</script></body></html>").encode(),
        }
        self.embed = page("embedded player", {"ad": f"{cdn}/media/ad.mp4",
                                              "hls": f"{cdn}/media/hls/main.m3u8"})
        lines = media["hls/main.m3u8"][0].decode().splitlines()
        self.cdn_list = "\n".join(line if line.startswith("#") or not line else
                                   f"{cdn}/guarded-cdn/hls/{line}" for line in lines).encode()

        self.jar_list = "\n".join(
            line if line.startswith("#") or not line else
            f"{(cdn, self.other.url)[n % 2]}/media/hls/{line}"
            for n, line in enumerate(lines)).encode()

    def _live_manifest(self) -> bytes:
        """The live stream's manifest: its 2-second pieces are made available with the clock,
        from 10 s before the servers started (a broadcast that has begun)."""
        began = time.gmtime(self.started - 10)
        manifest = self.media["dash-live/live.mpd"][0].decode()
        manifest = re.sub(r'type="static"\s+mediaPresentationDuration="[^"]*"',
                          'type="dynamic" availabilityStartTime="%s" minimumUpdatePeriod="PT2S"'
                          ' timeShiftBufferDepth="PT20S" suggestedPresentationDelay="PT6S"'
                          % time.strftime("%Y-%m-%dT%H:%M:%SZ", began), manifest)
        assert 'type="dynamic"' in manifest, manifest
        return manifest.encode()

    def stop(self) -> None:
        self.site.stop()
        self.cdn.stop()
        self.other.stop()

    @staticmethod
    def _cookies(request: Request) -> Optional[Reply]:
        """/jar/set?next=... gives the user two cookies for this host, one without attributes and
        one SameSite=None, as a page of the host that the user visited would; /jar/check is then
        asked with them (which shows they are in the jar) and leads on to `next`."""
        next_address = json.dumps(request.params.get("next", ""))
        if request.path == "/jar/set":
            script = ("document.cookie = 'open=2; SameSite=None; path=/';"
                      f"location.replace('/jar/check?next=' + encodeURIComponent({next_address}));")
            headers = {"Set-Cookie": "plain=1; Path=/"}
        elif request.path == "/jar/check":
            script, headers = f"location.replace({next_address});", {}
        else:
            return None
        return Reply(200, f"<!DOCTYPE html><script>{script}</script>".encode(),
                     "text/html; charset=utf-8", headers)

    # A page that wants everything a page can ask for without the user: dialogs, a window,
    # printing, downloads, the whole screen, and the program's own fetching.
    HOSTILE = b"""
alert('alert'); confirm('confirm'); prompt('prompt');
window.open('/popup.html');
try { window.print(); } catch (e) {}
var a = document.createElement('a'); a.href = '/file.bin'; a.download = 'file.bin';
document.body.appendChild(a); a.click();
var f = document.createElement('iframe'); f.src = '/file.zip'; document.body.appendChild(f);
document.documentElement.requestFullscreen().catch(function () {});
fetch('xingmu://relay/ckplayer/fetch?' + encodeURIComponent(location.origin + '/watch/guarded.html'))
  .then(function () { fetch('/stolen'); }, function () {});
"""

    def _scripts(self, request: Request) -> Optional[Reply]:
        if request.path == "/hostile.js":
            return Reply(200, self.HOSTILE, "text/javascript")
        if request.path in ("/file.bin", "/file.zip"):
            return Reply(200, b"PK\x03\x04 not for you", "application/octet-stream",
                         {"Content-Disposition": "attachment; filename=file.bin"})
        scripts = {"/player.js": PLAYER, "/hls.light.min.js": VENDOR / "hls.light.min.js",
                   "/shaka-player.js": VENDOR / "shaka-player.dash-es2021.js"}
        if request.path in scripts:
            return Reply(200, scripts[request.path].read_bytes(), "text/javascript")
        return None

    def _media(self, request: Request, path: str) -> Reply:
        if path not in self.media:
            return NOT_FOUND
        body, kind = self.media[path]
        return byte_range_reply(body, kind, request)

    def _answer_other(self, request: Request) -> Reply:
        reply = self._cookies(request)
        if reply is None and request.path.startswith("/media/"):
            reply = self._media(request, request.path[len("/media/"):])
        reply = reply or NOT_FOUND
        reply.headers = {**reply.headers, "Access-Control-Allow-Origin": "*"}
        return reply

    def _answer_cdn(self, request: Request) -> Reply:
        reply = self._scripts(request) or self._cookies(request)
        if reply is None and request.path == "/jar/list.m3u8":
            reply = Reply(200, self.jar_list, "application/vnd.apple.mpegurl")
        if reply is None and request.path == "/live/dash.mpd":
            reply = Reply(200, self._live_manifest(), "application/dash+xml")
        elif reply is None and request.path.startswith("/live/"):
            reply = self._media(request, "dash-live/" + request.path[len("/live/"):])
        if reply is None and request.path == "/embed/ad-then-hls.html":
            reply = Reply(200, self.embed, "text/html; charset=utf-8")
        if reply is None and request.path.startswith("/media/"):
            reply = self._media(request, request.path[len("/media/"):])
        if reply is None and request.path.startswith("/guarded-cdn/"):
            # Only for the site's pages.
            if not (request.headers.get("Referer") or "").startswith(self.site.url + "/"):
                reply = Reply(403, b"forbidden\n", "text/plain")
            else:
                reply = self._media(request, request.path[len("/guarded-cdn/"):])
        reply = reply or NOT_FOUND
        reply.headers = {**reply.headers, "Access-Control-Allow-Origin": "*",
                         "Access-Control-Expose-Headers": "Content-Range"}
        return reply

    def _answer_site(self, request: Request) -> Reply:
        reply = self._scripts(request)
        if reply is not None:
            return reply
        if request.path in self.pages:
            headers = {}
            if request.path.startswith("/watch/guarded"):
                headers["Set-Cookie"] = "login=yes; Path=/"  # the user's login
            return Reply(200, self.pages[request.path], "text/html; charset=utf-8", headers)
        if request.path.startswith("/guarded/"):
            # Only for the page that shows it, and only to a user who logged in.
            if (not (request.headers.get("Referer") or "").startswith(f"{self.site.url}/watch/")
                    or "login=yes" not in (request.headers.get("Cookie") or "")):
                return Reply(403, b"forbidden\n", "text/plain")
            if request.path == "/guarded/cdn.m3u8":
                return Reply(200, self.cdn_list, "application/vnd.apple.mpegurl")
            return self._media(request, request.path[len("/guarded/"):])
        return NOT_FOUND

    def address(self, path: str) -> str:
        return self.site.url + path


def by_program(server: RecordingServer, part: str = "") -> list:
    """The requests the program made for the relay page (the engine's carry Sec-Fetch-Mode)."""
    return [r for r in server.log.items()
            if part in r.path and r.headers.get("Sec-Fetch-Mode") is None]


def by_page(server: RecordingServer, part: str = "") -> list:
    return [r for r in server.log.items()
            if part in r.path and r.headers.get("Sec-Fetch-Mode") is not None]


# --------------------------------------------------------------------------------------------
# Fixtures


@pytest.fixture(scope="module")
def screen(tmp_path_factory):
    session = XSession.start(tmp_path_factory.mktemp("xsession"), wm=None, size=(1024, 768))
    yield session
    session.stop()


@pytest.fixture
def site(media):
    """Fresh servers for each test: their logs hold that test's requests alone."""
    servers = Site(media)
    yield servers
    servers.stop()


@pytest.fixture
def probe(screen, tmp_path):
    """probe(address, seconds, play=None, more=None) runs relay_probe in a fresh profile (`more`:
    more of its environment): a report per time in `seconds`, and the centre pixel of its window
    at the last one ("rrggbb"); the window before its keys, if any, in probe.png.first.png."""
    assert PROBE.is_file(), f"{PROBE} is missing: build the relay_probe target or set XINGMU_RELAY_PROBE"
    env, dirs = clean_env(tmp_path / "probe", screen)
    shot = tmp_path / "probe.png"

    def run(address: str, seconds: str, play: Optional[tuple] = None,
            more: Optional[dict] = None) -> tuple[list, str]:
        args = [str(PROBE), address, seconds, *(str(a) for a in (play or ()))]
        done = subprocess.run(args, env={**env, "XINGMU_PROBE_SHOT": str(shot), **(more or {})},
                              cwd=dirs["home"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr[-3000:]
        reports = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        return reports, pixel_at(shot, 320, 240)

    return run


def pixel_at(image: Path, x: int, y: int) -> str:
    """The colour of one pixel of a PNG as "rrggbb"."""
    out = subprocess.run(["convert", str(image), "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    return out[:6].lower()


def close_to(pixel: str, colour: str) -> bool:
    """Equal within what H.264 does to a flat colour."""
    return all(abs(int(pixel[i:i + 2], 16) - int(colour[i:i + 2], 16)) <= 40 for i in (0, 2, 4))


def assert_plays_main_video(report: dict, pixel: str) -> None:
    video = report["video"]
    assert video is not None, report
    assert video["error"] is None, report
    assert not video["paused"] and video["currentTime"] > 1, report
    assert not video["muted"] and not report["view_muted"], report  # with sound
    assert video["width"] == 160, report
    assert report["href"].startswith(RELAY), report  # the page is not shown
    assert close_to(pixel, GREEN), f"the screen shows {pixel}, not the page's video"


# --------------------------------------------------------------------------------------------
# Tests


@pytest.mark.parametrize("path", [
    "/watch/ad-then-hls.html",
    # The same player in a frame of the second origin: the requests say so.
    "/watch/framed.html",
])
def test_the_page_video_plays_and_the_advertisement_never(probe, site, path):
    page_address = site.address(path)
    # The hidden page runs through the advertisement in well under a second on a quiet machine,
    # so what the relay page says while it looks is checked on the page without a video.
    reports, pixel = probe(RELAY + page_address, "8")
    assert_plays_main_video(reports[-1], pixel)

    lists = by_program(site.cdn, "/media/hls/main.m3u8")
    segments = by_program(site.cdn, "/media/hls/main")
    assert lists and len(segments) > len(lists), "the program did not play the list"
    assert not by_program(site.cdn, "/media/ad.mp4"), "the advertisement was played"
    # The hidden page played its advertisement (run through), then asked for the list.
    assert by_page(site.cdn, "/media/ad.mp4") and by_page(site.cdn, "/media/hls/main.m3u8")
    # What the page sent with the list goes with the program's requests, and nothing more: the
    # Referer of the frame that asked (its origin alone, to another origin), the Origin where it
    # sent one, no cookies to another origin's server.
    sent = by_page(site.cdn, "/media/hls/main.m3u8")[0].headers
    if path == "/watch/framed.html":
        assert sent.get("Referer") == f"{site.cdn.url}/embed/ad-then-hls.html", sent
        assert sent.get("Origin") is None, sent
    else:
        assert sent.get("Referer") == f"{site.site.url}/", sent
        assert sent.get("Origin") == site.site.url, sent
    for request in segments:
        assert request.headers.get("Referer") == sent.get("Referer"), request.headers
        assert request.headers.get("Origin") == sent.get("Origin"), request.headers
        assert request.headers.get("Cookie") is None, request.headers


@pytest.mark.parametrize("path", ["/watch/guarded.html", "/watch/guarded-cdn.html"])
def test_a_list_its_server_guards_gets_what_the_page_sent(probe, site, path):
    page_address = site.address(path)
    reports, pixel = probe(RELAY + page_address, "8")
    assert_plays_main_video(reports[-1], pixel)
    asked = by_program(site.site, "/guarded/")
    assert asked, "the program asked nothing"
    for request in asked:
        assert request.headers.get("Referer") == page_address
        assert request.headers.get("Cookie") == "login=yes"  # the user's own login, from the jar
    if path == "/watch/guarded-cdn.html":
        # The pieces the list names on the CDN, which the page never asked before it was
        # closed: what its player would send them, the site's origin, and no cookies.
        pieces = by_program(site.cdn, "/guarded-cdn/")
        assert len(pieces) > 2, "the program asked the CDN for nothing"
        assert not by_page(site.cdn, "/guarded-cdn/")
        for request in pieces:
            assert request.headers.get("Referer") == site.site.url + "/", request.headers
            assert request.headers.get("Origin") == site.site.url, request.headers
            assert request.headers.get("Cookie") is None, request.headers


def test_the_main_video_over_a_muted_looping_clip_beside_it(probe, site):
    reports, pixel = probe(RELAY + site.address("/watch/sidebar-clip.html"), "12")
    assert_plays_main_video(reports[-1], pixel)
    assert by_page(site.cdn, "/media/clip.mp4"), "the clip did not play in the page"
    assert not by_program(site.cdn, "/media/clip.mp4") and not by_program(site.cdn, "/media/ad.mp4")


@pytest.mark.parametrize("path, note, seconds", [
    # The search ends some 2 s after the page has loaded, not at the 15 s limit.
    ("/watch/click-to-play.html", WAITS_FOR_CLICK, "3,4,5,6,7,8,9,10,11,12,18"),
    # 500 videos, none of which plays: within the same limit as any other page.
    pytest.param("/watch/many-videos.html", OPENING_PAGE, f"5,8,11,14,16,17,18,{AFTER_LIMIT}",
                 marks=pytest.mark.xfail(reason="the search ends at 15 s, but the relay page, "
                                                "in the same web process as the 500 videos, "
                                                "shows the answer only later")),
])
def test_a_page_that_waits_for_a_click_is_shown_soon_with_a_note(probe, site, path, note, seconds):
    page_address = site.address(path)
    reports, _ = probe(RELAY + page_address, seconds)
    notes = [r for r in reports[:-1] if note in r["text"] and OPENING_PAGE in r["text"]]
    assert notes, [r["text"] for r in reports]
    shown = reports[-1]
    assert shown["href"] == page_address and PAGE_TEXT in shown["text"], shown
    assert not by_program(site.cdn) and not by_program(site.site)


def test_of_two_videos_alike_the_user_chooses_which_plays(probe, site, tmp_path):
    """Asked in the relay page, the likeliest first with the focus (of two alike, the one the page
    asked for first): the arrow key and Enter choose the second, and only that one plays."""
    asked = "这个网页有 2 个视频："
    entries = {"main.mp4": "main.mp4（1:10） 480×270", "clip.mp4": "clip.mp4（1:30） 480×270"}
    reports, pixel = probe(RELAY + site.address("/watch/two-videos.html"), "25",
                           (f"document.body.innerText.indexOf({json.dumps(asked)}) >= 0",),
                           {"XINGMU_PROBE_KEYS": "Down,Return", "XINGMU_PROBE_THEN": "4"})
    chooser, moved, chosen, playing = reports
    SHOT_DIR.mkdir(parents=True, exist_ok=True)
    shutil.copy(tmp_path / "probe.png.first.png", SHOT_DIR / "page-video-chooser.png")
    assert asked in chooser["text"] and all(e in chooser["text"] for e in entries.values()), \
        chooser["text"]
    assert chooser["video"] is None, chooser  # nothing plays until the user chooses
    assert chooser["focus"].startswith("1. ") and moved["focus"].startswith("2. "), (chooser, moved)
    second = next(name for name, entry in entries.items() if moved["focus"] == "2. " + entry)
    first = next(name for name in entries if name != second)
    assert chosen["href"].startswith(RELAY), chosen
    src = urllib.parse.urlsplit(playing["video"]["src"])
    assert urllib.parse.unquote(src.query) == f"{site.cdn.url}/media/{second}", playing
    assert not playing["video"]["paused"] and playing["video"]["currentTime"] > 1, playing
    assert close_to(pixel, BLUE if second == "clip.mp4" else GREEN), pixel
    assert by_program(site.cdn, f"/media/{second}") and not by_program(site.cdn, f"/media/{first}")


def test_a_video_the_user_starts_on_a_page_shown_instead_moves_to_the_player(probe, site):
    """The page waits for a click, so the relay page opens it; the user presses its play
    button, and the bar in the box moves the video into the player."""
    page_address = site.address("/watch/click-to-play.html")
    reports, pixel = probe(RELAY + page_address, "25",
                           (f"location.href === {json.dumps(page_address)} && "
                            "document.getElementById('play') !== null",),
                           {"XINGMU_PROBE_KEYS": "Tab,Return", "XINGMU_PROBE_CLICK": "用播放器播放",
                            "XINGMU_PROBE_THEN": "6"})
    shown, _focused, pressed, _clicked, playing = reports
    assert PAGE_TEXT in shown["text"] and shown["video"]["paused"], shown
    assert pressed["href"] == page_address, pressed  # the page's own player started
    assert_plays_main_video(playing, pixel)  # the bar came, and moved it to the player
    assert by_program(site.cdn, "/media/hls/main")


@pytest.mark.parametrize("typed", [
    "【4K】标题 BV1xx411c7mD {address}  来自分享",
    # Typed without its scheme: the secure connection fails here, so it is asked again as http.
    "{bare}",
])
def test_an_address_inside_shared_text_or_without_its_scheme_plays(probe, site, typed):
    address = site.address("/watch/ad-then-hls.html")
    text = typed.format(address=address, bare=address.removeprefix("http://"))
    reports, pixel = probe(RELAY + text, "20")
    assert_plays_main_video(reports[-1], pixel)
    assert by_program(site.cdn, "/media/hls/main")


def test_text_without_an_address_says_what_to_paste(probe, site):
    reports, _ = probe(RELAY + "【4K】标题 BV1xx411c7mD 来自分享", "6")
    text = reports[-1]["text"]
    assert "无法识别这个地址" in text and "地址栏" in text and "分享" in text, text
    assert reports[-1]["href"].startswith(RELAY), reports[-1]


def test_cookies_go_only_where_the_page_sent_them(probe, site):
    """The user has cookies for the CDN and for a third server. The page asks the CDN for a list
    without CORS and without credentials; the list names pieces on both servers. Neither server
    gets a cookie from the program, since the page's own requests carried none."""
    page_address = site.address("/watch/no-cors-list.html")
    then_cdn = f"{site.cdn.url}/jar/set?next={urllib.parse.quote(page_address, safe='')}"
    start = f"{site.other.url}/jar/set?next={urllib.parse.quote(then_cdn, safe='')}"
    reports, _ = probe(RELAY + start, "20")
    for server in (site.cdn, site.other):
        check = by_page(server, "/jar/check")
        assert check and "plain=1" in (check[0].headers.get("Cookie") or ""), "no cookies in the jar"
    listed = by_page(site.cdn, "/jar/list.m3u8")
    assert listed and listed[0].headers.get("Sec-Fetch-Mode") == "no-cors", listed
    assert all(r.headers.get("Cookie") is None for r in listed), "the engine sent cookies"
    asked = by_program(site.cdn) + by_program(site.other)
    assert {r.path for r in asked} >= {"/jar/list.m3u8", "/media/hls/main0.ts", "/media/hls/main1.ts"}
    for request in asked:
        assert request.headers.get("Cookie") is None, (request.path, request.headers)
    assert not by_page(site.other, "/media/")  # a host the page itself never asked
    assert reports[-1]["video"] is not None, reports[-1]  # the list went to the relay's player


@pytest.mark.parametrize("path, why, seconds", [
    # Looking until the limit, then the note for a few seconds.
    ("/watch/no-video.html", "没有在这个网页上找到能单独播放的视频", f"5,16,17,18,{AFTER_LIMIT}"),
    # At once: the page asks for a key system, or the manifest says its video is encrypted.
    ("/watch/encrypted.html", "加密", "1,2,3,4,8"),
])
def test_without_a_video_to_play_the_page_itself_opens_after_a_note(probe, site, path, why, seconds):
    page_address = site.address(path)
    reports, _ = probe(RELAY + page_address, seconds)
    if path == "/watch/no-video.html":
        assert SEARCHING in reports[0]["text"], reports[0]  # still looking
    notes = [r for r in reports[:-1] if why in r["text"] and OPENING_PAGE in r["text"]]
    assert notes, [r["text"] for r in reports]
    assert page_address in notes[0]["text"], notes[0]
    shown = reports[-1]
    assert shown["href"] == page_address, shown
    assert PAGE_TEXT in shown["text"], shown
    # Nothing was played: at most the manifest was read, which says the video is encrypted.
    fetched = [r.path for r in by_program(site.cdn) + by_program(site.site)]
    assert set(fetched) <= {"/media/drm/main.mpd"}, fetched


@pytest.mark.parametrize("path, files, src", [
    ("/watch/file-mp4.html", ["/media/main.mp4"], "http://127.0.0.1:"),
    ("/watch/file-flv.html", ["/media/main.flv"], "http://127.0.0.1:"),
    ("/watch/file-webm.html", ["/media/main.webm"], "http://127.0.0.1:"),
    ("/watch/dash.html", ["/media/dash/main.mpd", "/media/dash/stream0.mp4"], "blob:"),
    ("/watch/two-streams.html", ["/media/video.m4s", "/media/audio.m4s"], "blob:"),
])
def test_streams_as_platforms_serve_them(probe, site, path, files, src):
    reports, pixel = probe(RELAY + site.address(path), "10")
    assert_plays_main_video(reports[-1], pixel)
    assert reports[-1]["video"]["src"].startswith(src), reports[-1]
    for part in files:
        assert by_program(site.cdn, part), f"the program did not fetch {part}"
    assert not by_program(site.cdn, "/media/ad.mp4")


def test_a_live_page_plays_on_as_live(probe, site, tmp_path):
    live = LiveStream(tmp_path)
    site.pages["/watch/live.html"] = page("live", {"hls": live.url})
    try:
        reports, _pixel = probe(RELAY + site.address("/watch/live.html"), "14,28")
    finally:
        live.stop()
    start, end = reports[-2], reports[-1]
    assert end["video"]["error"] is None and not end["video"]["paused"], end
    assert "直播" in end["text"], end  # the mark in place of a length
    assert end["video"]["currentTime"] - start["video"]["currentTime"] > 10, (start, end)
    # The list was asked for again as it grew, by the program for the relay page.
    assert live.lists >= 6, live.lists


def test_a_live_dash_stream_plays_on_as_live(probe, site):
    reports, pixel = probe(RELAY + site.address("/watch/dash-live.html"), "10,30")
    start, end = reports
    assert_plays_main_video(end, pixel)
    assert end["video"]["src"].startswith("blob:"), end
    assert "直播" in end["text"], end  # the mark in place of a length
    assert "中断" not in end["text"] and "结束" not in end["text"], end
    assert end["video"]["currentTime"] - start["video"]["currentTime"] > 15, (start, end)
    assert len(by_program(site.cdn, "/live/dash.mpd")) > 3, "the manifest was not asked again"


def test_a_page_out_of_sight_gets_nothing_from_the_user(probe, site, screen, tmp_path):
    reports, pixel = probe(RELAY + site.address("/watch/hostile.html"), "8")
    assert_plays_main_video(reports[-1], pixel)
    asked = [r.path for r in site.site.log.items()]
    assert "/popup.html" not in asked and "/stolen" not in asked, asked
    # Nothing saved anywhere under the profile; no dialog or window of the page's on the screen,
    # nor the downloads window.
    saved = [p for p in (tmp_path / "probe").rglob("file*") if p.is_file()]
    assert not saved, saved
    shown = screen.x11("xdotool", "search", "--onlyvisible", "--name", "popup|Print|打印|alert|下载",
                       check=False)
    assert not shown.strip(), shown


def test_the_loopback_address_of_a_file_serves_only_the_relay_page_s_grant(screen, site, tmp_path):
    env, dirs = clean_env(tmp_path / "probe", screen)
    running = subprocess.Popen([str(PROBE), RELAY + site.address("/watch/file-mp4.html"), "6,12"],
                               env=env, cwd=dirs["home"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        report = json.loads(running.stdout.readline())
        src = urllib.parse.urlsplit(report["video"]["src"])
        assert src.hostname == "127.0.0.1", report
        file = f"{site.cdn.url}/media/main.mp4"
        assert urllib.parse.unquote(src.query) == file, src

        def ask(token: str, target: str, method: str = "GET", host: str = "") -> int:
            connection = http.client.HTTPConnection("127.0.0.1", src.port, timeout=10)
            headers = {"Range": "bytes=0-99"}
            if host:
                headers["Host"] = host
            connection.request(method, f"/{token}?{urllib.parse.quote(target, safe='')}",
                               headers=headers)
            response = connection.getresponse()
            response.read()
            connection.close()
            return response.status

        token = src.path.strip("/")
        since = site.cdn.log.mark()
        assert ask(token, file) == 206
        asked = site.cdn.log.items(since)
        assert [r.headers.get("Range") for r in asked] == ["bytes=0-99"]
        assert asked[0].headers.get("Referer") == f"{site.site.url}/"  # as the page sent it
        site_since = site.site.log.mark()
        assert ask(token, site.address("/watch/guarded.html")) == 403  # a server it never asked
        assert ask("0" * 32, file) == 403
        assert ask(token, file, host=f"video.example:{src.port}") == 403
        assert ask(token, file, method="POST") == 405
        assert not site.site.log.items(site_since)
        assert len(site.cdn.log.items(since)) == 1
    finally:
        running.wait(timeout=60)


def test_a_video_the_page_played_plays_without_it_from_the_page_menu(probe, site):
    page_address = site.address("/watch/ad-then-hls.html")
    # The page plays in the box, advertisement and all; then the menu's entry moves its video.
    reports, pixel = probe(page_address, "1,7", (8, "main.m3u8"))
    played = reports[-1]["played"]
    assert played == [f"{site.cdn.url}/media/ad.mp4", f"{site.cdn.url}/media/hls/main.m3u8"], played
    assert reports[0]["href"] == RELAY + page_address, reports[0]
    assert_plays_main_video(reports[-1], pixel)
    assert by_program(site.cdn, "/media/hls/main")
    sent = by_page(site.cdn, "/media/hls/main.m3u8")[0].headers
    for request in by_program(site.cdn):
        assert request.headers.get("Referer") == sent.get("Referer"), request.headers
    assert not by_program(site.cdn, "/media/ad.mp4")


@pytest.mark.parametrize("path, match", [("/watch/hls-from-30.html", "main.m3u8"),
                                         ("/watch/mp4-from-30.html", "main.mp4")])
def test_the_page_menu_takes_the_video_over_where_the_page_was(probe, site, path, match):
    """The page's viewer skipped to 0:30 and watched on; the relay page goes on from there."""
    play_after, report_after = 6, 6
    reports, pixel = probe(site.address(path), str(report_after), (play_after, match))
    video = reports[-1]["video"]
    assert_plays_main_video(reports[-1], pixel)
    # Where the page was (0:30 and the seconds it played on) and the seconds the relay page played.
    assert 30 + 1 < video["currentTime"] < 30 + play_after + report_after + 1, reports[-1]
    assert "继续播放" in reports[-1]["text"], reports[-1]


def test_add_with_a_page_address_plays_its_video_in_the_main_window(display, launch, default_bin,
                                                                      site):
    """The whole program, as a user has it: the page's address into the edit box, "添加"."""
    app = launch(display, default_bin)
    main, tool = start_viewer(display, app)
    open_address(display, tool, site.address("/watch/ad-then-hls.html"))
    assert poll(lambda: len(by_program(site.cdn, "/media/hls/main")) > 3, 30), \
        "the program did not play the page's list"
    time.sleep(3)
    shot = display.screenshot("page-video-in-the-main-window")
    client = display.client_info(main).rect
    # The middle of the browser box (at 5, 4 in the client area, 1012 x 506).
    pixel = pixel_at(shot, client.x + 5 + 506, client.y + 4 + 253)
    assert close_to(pixel, GREEN), f"the main window shows {pixel}, not the page's video"
    assert display.windows("MainWindow") == [main] and display.windows("ToolMenuWindow") == [tool]
    assert not by_program(site.cdn, "/media/ad.mp4")

    display.close(main)
    assert app.wait_exit() == 0
    assert sorted(p.name for p in app.state_dir.iterdir()) == sorted([WIDTH_FILE, HEIGHT_FILE])


def test_the_page_menu_plays_the_video_the_user_picks_in_the_main_window(display, launch, web,
                                                                           site):
    """A video page browsed in the box: its menu lists what the page played, the advertisement
    and the page's video; picking the second plays it alone."""
    page_address = site.address("/watch/ad-then-hls.html")
    web.serve("/site1/", f'<meta http-equiv="refresh" content="0;url={page_address}">'.encode())
    app = launch(display)
    main, _tool = start_viewer(display, app)
    assert poll(lambda: by_page(site.cdn, "/media/hls/main.m3u8"), 30), \
        "the page did not get to its own video"
    client = display.client_info(main).rect
    # Below the player, in the page: the submenu second from the bottom (the ad filter's switch
    # for the site is last), then its second item.
    display.open_menu(main, (5 + 900, 4 + 480))
    display.x11("xdotool", "key", "--delay", "100", "Up", "Up", "Right", "Down")
    time.sleep(0.3)
    display.screenshot("page-menu-page-videos")
    display.x11("xdotool", "key", "Return")
    display.wait_no_window("xingmu-huibo")
    assert poll(lambda: len(by_program(site.cdn, "/media/hls/main")) > 3, 30), \
        "the program did not play the page's list"
    time.sleep(3)
    shot = display.screenshot("page-menu-plays-the-page-video")
    pixel = pixel_at(shot, client.x + 5 + 506, client.y + 4 + 253)
    assert close_to(pixel, GREEN), f"the main window shows {pixel}, not the page's video"
    assert not by_program(site.cdn, "/media/ad.mp4")
    assert app.running()
