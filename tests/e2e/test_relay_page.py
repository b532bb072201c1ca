"""The built-in relay player page, xingmu://relay/ckplayer/play.html, in the real web engine.

relay_probe (built with the program) opens one address in a WebKitWebView that serves the page,
waits, and reports what the page then shows. The address is the relay prefix followed by the text
exactly as a user would type it into the tool window, which is how the program builds it.
A loopback server stands in for the web: a small H.264 clip, the same as an HLS list of MPEG-TS
segments, and a plain HTML page.

Probe binary: XINGMU_RELAY_PROBE, default build/tests/e2e/relay_probe.
"""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Optional

import pytest

from support.loopback import NOT_FOUND, RecordingServer, Reply, Request
from support.program import clean_env
from support.xsession import XSession

ROOT = Path(__file__).resolve().parents[2]
PROBE = Path(os.environ.get("XINGMU_RELAY_PROBE", ROOT / "build" / "tests" / "e2e" / "relay_probe"))
RELAY = "xingmu://relay/ckplayer/play.html?"
HOST = "127.84.73.2"
PAGE_TEXT = "目标页面"
PAGE_TITLE = "星幕汇播 播放器"
ASK_FOR_ADDRESS = "请在编辑框里粘贴视频网页的地址"
UNUSABLE = "无法识别这个地址："
CANNOT_PLAY = "视频无法播放："
# A web page that tries to have the program fetch something for it (fetch?), or find a page's
# video for it (find?), as the relay page may.
BORROW_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>waiting</title></head><body>"
               "<script>fetch('xingmu://relay/ckplayer/' + location.search.slice(1) + '?' +"
               " encodeURIComponent(location.origin + '/page.html')).then(function (r) {"
               " return r.text(); }).then(function (t) { document.title = 'READ ' + t; },"
               " function () { document.title = 'REFUSED'; });</script></body></html>").encode()
HLS_SCRIPT = (ROOT / "src" / "browser" / "relay" / "vendor" / "hls.light.min.js").read_text()
# A page that looks for the message handler behind our error page's "重试", and fakes that page's
# button and clicks it from its script. Its title says what it saw and how often it was loaded.
SNOOP_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>waiting</title></head><body>"
              "<button id='retry' data-xingmu-retry>重试</button><script>"
              "var handlers = window.webkit && window.webkit.messageHandlers;"
              "var seen = !!(handlers && handlers.xingmuRetry);"
              "var called = 'no';"
              "try { handlers.xingmuRetry.postMessage(null); called = 'yes'; } catch (e) {}"
              "var loads = Number(sessionStorage.getItem('loads') || 0) + 1;"
              "sessionStorage.setItem('loads', loads);"
              "addEventListener('load', function () { document.getElementById('retry').click(); });"
              "document.title = 'seen ' + seen + ', called ' + called + ', loads ' + loads;"
              "</script></body></html>").encode()

# How long a test waits at most for the page's own signal; a loaded machine may need long.
SIGNAL_LIMIT = 30
# The relay page's signals: its message is shown; the video shows and plays.
MESSAGE_SHOWN = "!document.getElementById('message').hidden"
VIDEO_PLAYING = ("(function () { var v = document.querySelector('video');"
                 " var bar = document.getElementById('bar');"
                 " return !!v && !!bar && !bar.hidden && v.currentTime > 0.5; })()")
# A page of the address, or our page for a failed load (which a refused address of our own
# scheme gets under about:blank).
LOADED = ("document.readyState === 'complete' &&"
          " (location.href !== 'about:blank' || !!document.getElementById('retry'))")


# --------------------------------------------------------------------------------------------
# Fixtures: a private X screen and a loopback web server, shared by the whole module


@pytest.fixture(scope="module")
def display(tmp_path_factory):
    """A private X screen with no window manager: the probe needs none."""
    session = XSession.start(tmp_path_factory.mktemp("xsession"), wm=None, size=(1024, 768))
    yield session
    session.stop()


@pytest.fixture(scope="module")
def clip(tmp_path_factory) -> bytes:
    """H.264 video with AAC sound: a page may start it by itself only if sound is allowed."""
    assert shutil.which("ffmpeg"), "ffmpeg is needed to make the test clip"
    path = tmp_path_factory.mktemp("media") / "clip.mp4"
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc=duration=6:size=320x240:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-shortest", "-movflags", "+faststart", str(path)], check=True, timeout=120)
    return path.read_bytes()


@pytest.fixture(scope="module")
def hls_files(tmp_path_factory) -> dict:
    """An HLS list of three 2-second segments: file name -> content."""
    assert shutil.which("ffmpeg"), "ffmpeg is needed to make the test clip"
    folder = tmp_path_factory.mktemp("hls")
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc=duration=6:size=320x240:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p",
         "-g", "50", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
         str(folder / "index.m3u8")], check=True, timeout=120)
    files = {path.name: path.read_bytes() for path in folder.iterdir()}
    assert sum(name.endswith(".ts") for name in files) > 1, files.keys()
    return files


@pytest.fixture(scope="module")
def long_clip(tmp_path_factory) -> dict:
    """A minute of small video with sound, as a file, an HLS list and a DASH manifest: path ->
    content."""
    folder = tmp_path_factory.mktemp("long")
    source = ["-f", "lavfi", "-i", "testsrc=duration=60:size=160x120:rate=10", "-f", "lavfi",
              "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              "-g", "20", "-c:a", "aac", "-shortest"]
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *source, "-movflags",
                    "+faststart", str(folder / "long.mp4")], check=True, timeout=120)
    (folder / "hls").mkdir()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *source, "-f", "hls",
                    "-hls_time", "4", "-hls_playlist_type", "vod",
                    str(folder / "hls" / "long.m3u8")], check=True, timeout=120)
    (folder / "dash").mkdir()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *source, "-f", "dash",
                    "-seg_duration", "4", str(folder / "dash" / "long.mpd")],
                   check=True, timeout=120)
    files = {"/long.mp4": (folder / "long.mp4").read_bytes()}
    files.update({f"/long/{p.name}": p.read_bytes() for p in (folder / "hls").iterdir()})
    files.update({f"/long/dash/{p.name}": p.read_bytes() for p in (folder / "dash").iterdir()})
    return files


@pytest.fixture(scope="module")
def sound_list(tmp_path_factory) -> dict:
    """An HLS list of H.264 and AAC as ffmpeg makes them, whose picture starts a little (two
    frames) after its sound: path -> content."""
    folder = tmp_path_factory.mktemp("sound")
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         "testsrc=duration=8:size=320x240:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50",
         "-c:a", "aac", "-shortest", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
         str(folder / "sound.m3u8")], check=True, timeout=120)
    return {f"/sound/{p.name}": p.read_bytes() for p in folder.iterdir()}


@pytest.fixture(scope="module")
def web_server(clip, hls_files, long_clip, sound_list):
    """Base address of a loopback server: any path ending .mp4 whose name starts with "clip"
    (in any case) is the clip, /hls/<name> is a file of the HLS list (index.m3u8 in any case),
    /page.html is a plain page, everything else is 404. Like most plain servers and many CDNs,
    it sends no CORS headers."""
    page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>page</title></head>'
            f"<body>{PAGE_TEXT}</body></html>").encode()
    hls_names = {name.lower(): name for name in hls_files}

    def answer(request: Request) -> Reply:
        name = request.path.rsplit("/", 1)[-1].lower()
        if name.startswith("clip") and name.endswith(".mp4"):
            return Reply(200, clip, "video/mp4")
        if request.path.startswith("/hls/") and name in hls_names:
            name = hls_names[name]
            kind = "application/vnd.apple.mpegurl" if name.endswith(".m3u8") else "video/mp2t"
            return Reply(200, hls_files[name], kind)
        for files in (long_clip, sound_list):
            if request.path in files:
                kind = {"mp4": "video/mp4", "m3u8": "application/vnd.apple.mpegurl",
                        "mpd": "application/dash+xml", "m4s": "video/iso.segment"}.get(
                    request.path.rsplit(".", 1)[-1], "video/mp2t")
                return Reply(200, files[request.path], kind)
        if request.path == "/page.html":
            return Reply(200, page, "text/html; charset=utf-8")
        if request.path == "/borrow.html":
            return Reply(200, BORROW_PAGE, "text/html; charset=utf-8")
        if request.path == "/snoop.html":
            return Reply(200, SNOOP_PAGE, "text/html; charset=utf-8")
        return NOT_FOUND

    server = RecordingServer(HOST, 0, answer)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def web(web_server) -> str:
    return web_server.url


@pytest.fixture(scope="module")
def probe(display, tmp_path_factory):
    """probe(address, seconds, until=None) opens the address and returns what the page then
    shows: after `seconds`, or as soon as the script expression `until` is true in the page
    (`seconds` is then the limit). With `every`, the list of all its reports (one per time of
    `seconds`, such as "5,10", or one per key pressed)."""
    assert PROBE.is_file(), f"{PROBE} is missing: build the relay_probe target or set XINGMU_RELAY_PROBE"
    env, dirs = clean_env(tmp_path_factory.mktemp("probe"), display)

    def run(address: str, seconds, extra_env: Optional[dict] = None,
            until: Optional[str] = None, every: bool = False, timeout: float = 90):
        command = [str(PROBE), address, str(seconds)] + ([until] if until else [])
        try:
            done = subprocess.run(command, env={**env, **(extra_env or {})}, cwd=dirs["home"],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=max(timeout, float(str(seconds).split(",")[-1]) + 30))
        except subprocess.TimeoutExpired as expired:
            # What it saw until then tells where it waited.
            out = (expired.stdout or b"").decode(errors="replace").strip().splitlines()
            err = (expired.stderr or b"").decode(errors="replace")[-2000:]
            raise AssertionError(f"the probe did not end; its last reports: {out[-3:]}\n"
                                 f"its errors: {err}") from None
        assert done.returncode == 0, done.stderr[-3000:]
        reports = [json.loads(line) for line in done.stdout.strip().splitlines()]
        return reports if every else reports[-1]

    run.data = dirs["data"]
    return run


# --------------------------------------------------------------------------------------------
# Tests

# The engine's media pipeline at times locks the page's process up as this DASH stream starts (its
# main thread waits in GStreamer for a streaming thread that waits for the main thread), in one
# start in three to five here, with any player script. The box then opens the page anew in a new
# process (test_a_player_page_that_hangs_is_opened_anew), and it plays some 12 s late. Left to
# mend: once in some twenty starts the video still stood at 0.5 s at the test's limit.
LONG_DASH = pytest.param("/long/dash/long.mpd", marks=pytest.mark.xfail(
    strict=False, reason="the engine's media pipeline at times stalls as this stream starts"))


# Where the engine has no HLS of its own, the HLS list plays through the bundled hls.js, which the
# program feeds: the server sends no CORS headers.
@pytest.mark.parametrize("path", [
    "/clip.mp4",
    "/media/Clip.MP4?token=a%26b#start",
    "/hls/index.m3u8",
    "/hls/INDEX.M3U8?token=a%26b",
    LONG_DASH,
])
def test_direct_video_address_plays_in_the_page(probe, web, path):
    report = probe(RELAY + web + path, SIGNAL_LIMIT, until=VIDEO_PLAYING)
    assert report["href"].startswith(RELAY), report
    assert CANNOT_PLAY not in report["text"], report
    video = report["video"]
    assert video is not None, report
    assert video["error"] is None, report
    assert not video["paused"], report
    assert not video["muted"], report  # with sound, at once
    assert video["currentTime"] > 0.5, report
    assert video["controls"], report  # our control bar, once the first picture is on the screen


# The player's keys, pressed in turn on a paused video: what each one changes (a time is a step
# from the time before, "at" a share of the length), and the note on the picture.
PLAYER_KEYS = [
    ("k", {"paused": True}, "暂停"),
    ("Right", {"time": 5}, "快进 5 秒"),
    ("Left", {"time": -5}, "快退 5 秒"),
    ("l", {"time": 10}, "快进 10 秒"),
    ("j", {"time": -10}, "快退 10 秒"),
    ("5", {"at": 0.5}, "跳到 50%"),
    ("0", {"at": 0.0}, "跳到 0%"),
    ("Down", {"volume": 0.9}, "音量 90%"),
    ("Up", {"volume": 1.0}, "音量 100%"),
    ("m", {"muted": True}, "静音"),
    ("M", {"muted": False}, "取消静音 · 音量 100%"),
    ("bracketright", {"rate": 1.25}, "倍速 1.25x"),
    ("greater", {"rate": 1.5}, "倍速 1.5x"),
    ("bracketright", {"rate": 2}, "倍速 2x"),
    ("bracketleft", {"rate": 1.5}, "倍速 1.5x"),
    ("less", {"rate": 1.25}, "倍速 1.25x"),
    ("less", {"rate": 1}, "倍速 1x"),
    ("f", {"fullscreen": True}, "全屏"),
    ("Escape", {"fullscreen": False}, "退出全屏"),
    ("space", {"paused": False}, "播放"),
]


@pytest.mark.parametrize("path", ["/long.mp4", "/long/long.m3u8", LONG_DASH])
def test_player_keys_work_the_video(probe, web, path):
    reports = probe(RELAY + web + path, SIGNAL_LIMIT, until=VIDEO_PLAYING,
                    extra_env={"XINGMU_PROBE_KEYS": ",".join(key for key, _, _ in PLAYER_KEYS),
                               "XINGMU_PROBE_KEY_NOTES": "1"},
                    every=True, timeout=180)
    assert_steps(PLAYER_KEYS, reports)


def assert_steps(steps, reports):
    """Each step (what was done, what it changes, its note on the picture or None) against the
    report before it and the one after."""
    assert len(reports) == len(steps) + 1, reports
    for (step, change, note), before, after in zip(steps, reports, reports[1:]):
        video, was = after["video"], before["video"]
        if note is not None:
            assert after["note"] == note, (step, after)
        for name, value in change.items():
            if name == "time":
                assert abs(video["currentTime"] - was["currentTime"] - value) < 0.3, (step, after)
            elif name == "at":
                assert abs(video["currentTime"] - value * video["duration"]) < 1, (step, after)
            elif name == "fullscreen":
                assert after["fullscreen"] == value, (step, after)
            else:
                # A slider's value as near as a pixel takes it.
                assert video[name] == pytest.approx(value, abs=0.02), (step, after)


# The control bar's parts, clicked in turn with the pointer, each once the bar has shown on the
# pointer's move over the picture: what each click changes, and its note (the seek bar, "@" where
# along it, shows none; "!" an entry of the menu the click opens).
PLAYER_CLICKS = [
    ("#bar .play", {"paused": True}, "暂停"),
    ("#bar .mute", {"muted": True}, "静音"),
    ("#bar .volume@0.5", {"volume": 0.5, "muted": False}, None),
    ("#bar .speed!1.5x", {"rate": 1.5}, "倍速 1.5x"),
    ("#bar .full", {"fullscreen": True}, "全屏"),
    ("#bar .full", {"fullscreen": False}, "退出全屏"),
    ("#bar .play", {"paused": False}, "播放"),
    # Its end: the volume as it was (kept for the next run).
    ("#bar .volume@0.97", {"volume": 1}, None),
    ("#bar .seek@0.5", {"at": 0.5, "paused": False}, None),
]


@pytest.mark.parametrize("path", ["/long.mp4", "/long/long.m3u8", LONG_DASH])
def test_player_controls_work_the_video_when_clicked(probe, web, path):
    clicks = ";".join(click for click, _, _ in PLAYER_CLICKS)
    # The bar fades away while the video plays and the mouse rests.
    *reports, rested = probe(RELAY + web + path, SIGNAL_LIMIT,
                             until=f"document.body.classList.contains('idle') && {VIDEO_PLAYING}",
                             extra_env={"XINGMU_PROBE_PAGE_CLICKS": clicks,
                                        "XINGMU_PROBE_THEN": "5"}, every=True)
    assert not reports[0]["video"]["controls"] and not reports[0]["video"]["paused"], reports[0]
    # Each click came from a bar shown again, which it keeps.
    assert all(report["video"]["controls"] for report in reports[1:]), reports
    assert_steps(PLAYER_CLICKS, reports)
    # With the pointer moved off the bar to rest on the picture, the bar fades again, whatever was
    # clicked last.
    assert not rested["video"]["controls"] and not rested["video"]["paused"], rested


def failing_media_sources(count: int) -> str:
    """A script that has the video fail the first `count` times it holds data, as the engine at
    times fails a video it decodes well, when its start is sought while data is on its way."""
    return ("(function () { var left = %d; var add = MediaSource.prototype.addSourceBuffer;"
            " MediaSource.prototype.addSourceBuffer = function () {"
            "  var buffer = add.apply(this, arguments);"
            "  if (left > 0 && !this.failing) { this.failing = true; left -= 1;"
            "   buffer.addEventListener('updateend', function fail() {"
            "   if (buffer.buffered.length === 0) return;"
            "   buffer.removeEventListener('updateend', fail);"
            "   document.querySelector('video').dispatchEvent(new Event('error')); }); }"
            "  return buffer; }; })();" % count)


# An HLS list that the engine fails although it decodes it plays from a fresh start; one that
# keeps failing ends on the page's message, naming no decoder, instead of trying for ever.
@pytest.mark.parametrize("failures, plays", [(1, True), (1000, False)])
def test_hls_plays_through_a_passing_engine_failure(probe, web, failures, plays):
    report = probe(RELAY + web + "/hls/index.m3u8", SIGNAL_LIMIT,
                   {"XINGMU_PROBE_SCRIPT": failing_media_sources(failures)},
                   until=VIDEO_PLAYING if plays else MESSAGE_SHOWN)
    if plays:
        assert CANNOT_PLAY not in report["text"], report
        assert report["video"]["currentTime"] > 0.5 and not report["video"]["paused"], report
    else:
        assert CANNOT_PLAY in report["text"], report
        assert "缺少" not in report["text"], report


# A page that hangs each time it is opened.
ALWAYS = 1000


# Stands in for the engine's media pipeline locking the player page's process up as a stream
# starts: the page's script stops for good a moment after the video starts to play, the first
# `count` times the page is opened with this address (counted where the page's process cannot
# lose it). The page opened again after a hang sets `window.afterHang`.
def hanging_player(count: int) -> str:
    return ("(function () { if (location.protocol !== 'xingmu:') return;"
            " var key = 'hangs ' + location.search;"
            " var hangs = Number(localStorage.getItem(key) || 0);"
            " window.afterHang = hangs > 0;"
            " if (hangs >= %d) return;"
            " document.addEventListener('playing', function () {"
            "  localStorage.setItem(key, String(hangs + 1));"
            "  window.setTimeout(function () { for (;;) {} }, 300);"
            " }, {capture: true, once: true}); })();" % count)


# A player page that stops answering while the viewer only watches (no key or click for the
# engine to notice it by) is opened anew in a new process and plays on, also after a second
# hang; one that keeps hanging gets our page that says so, with "重试", instead of a frozen picture
# for ever. (Some 10 s a hang.)
@pytest.mark.parametrize("hangs", [2, ALWAYS])
def test_a_player_page_that_hangs_is_opened_anew(probe, web, hangs):
    address = f"{web}/long.mp4?hangs={hangs}"
    plays_again = ("(function () { var v = document.querySelector('video');"
                   " return !!window.afterHang && !!v && v.currentTime > 1 && !v.paused; })()")
    report = probe(RELAY + address, 120, {"XINGMU_PROBE_SCRIPT": hanging_player(hangs)},
                   until=plays_again if hangs != ALWAYS else "!!document.getElementById('retry')")
    if hangs != ALWAYS:
        assert report["video"] and report["video"]["currentTime"] > 1, report
        assert report["href"] == RELAY + address, report
    else:
        assert report["title"] == "网页没有响应，已被停止", report
        assert "重试" in report["text"], report


# Starts the relay page over and over in the same view, each time with another address of the
# same list (so that no start resumes where the one before left), and notes for each start when the
# list's first piece had come in, when the engine painted the video's first frame, how often the
# video was given its data anew, and the video's events. Done, the title is the JSON of all starts.
STARTS_SCRIPT = """(function () {
  if (location.protocol !== 'xingmu:') return;
  var STARTS = %d, GIVE_UP_MS = 6000;
  var starts = window.name ? JSON.parse(window.name) : [];
  var start = {piece: null, frame: null, loads: 0, events: []};
  function now() { return Math.round(performance.now()); }
  function next() {
    window.name = JSON.stringify(starts.concat([start]));
    if (starts.length + 1 < STARTS) {
      location.replace(location.href.replace(/start=[0-9]+$/, 'start=' + (starts.length + 1)));
    }
  }
  // The first frame shown: the video plays and its time has gone past its first picture.
  function watchFrames(video) {
    var timer = window.setInterval(function () {
      var ranges = video.buffered;
      if (ranges.length === 0 || video.paused || video.readyState < 2 ||
          video.currentTime <= ranges.start(0) + 0.04) {
        return;
      }
      window.clearInterval(timer);
      start.frame = now();
      next();
    }, 10);
  }
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    if (/[.]ts$/.test(decodeURIComponent(String(url)))) {
      this.addEventListener('load', function () {
        if (start.piece === null) start.piece = now();
      });
    }
    return open.apply(this, arguments);
  };
  ['loadstart', 'seeking', 'seeked', 'playing', 'waiting'].forEach(function (name) {
    document.addEventListener(name, function (event) {
      start.events.push(name + '@' + now() + ':' + event.target.currentTime.toFixed(3));
      if (name !== 'loadstart') return;
      start.loads += 1;
      if (start.loads === 1) watchFrames(event.target);
    }, true);
  });
  window.setTimeout(function () { if (start.frame === null) next(); }, GIVE_UP_MS);
})();"""
STARTS_DONE = ("(function () { var s = window.name && JSON.parse(window.name);"
               " if (!s || s.length < %d) return false;"
               " document.title = window.name; return true; })()")


# An HLS list with sound whose picture starts a little after its sound (as most do) shows its first
# frame as its first piece comes in, every time: the engine once at times never finished the seek
# to the first picture, and the page showed it only once it gave hls.js the video anew, 2 s later.
# The bound is generous for a busy machine but well below that stall.
# Not yet every time: where the engine does not play through the small hole by itself (a start in
# ten to twenty here), hls.js seeks out of it while the video plays, and that seek at times stalls.
@pytest.mark.xfail(reason="the engine at times waits in the hole before the first picture",
                   strict=False)
def test_hls_first_frame_follows_first_piece_every_time(probe, web):
    starts = 20
    report = probe(RELAY + web + "/sound/sound.m3u8?start=0", starts * 10,
                   {"XINGMU_PROBE_SCRIPT": STARTS_SCRIPT % starts}, until=STARTS_DONE % starts)
    runs = json.loads(report["title"])
    assert len(runs) == starts, report
    late = [(number, run) for number, run in enumerate(runs)
            if run["piece"] is None or run["frame"] is None or run["loads"] != 1
            or run["frame"] - run["piece"] > 1000]
    waits = sorted(run["frame"] - run["piece"] for run in runs
                   if run["frame"] is not None and run["piece"] is not None)
    assert not late, (len(late), waits, late)


# The page is looked at for its video (the program loads it out of sight: tests/e2e/
# test_page_video.py); what matters here is which address that is.
@pytest.mark.parametrize("typed, expected", [
    ("{web}/page.html", "/page.html"),
    # Blanks around the text go; escapes that belong to the address stay as they are.
    ("  {web}/page.html?q=a%26b&r=%E8%A7%86#part  ", "/page.html?q=a%26b&r=%E8%A7%86"),
    ("\u3000{web}/page.html?q=视频\u3000", "/page.html?q=%E8%A7%86%E9%A2%91"),
    # An address pasted in percent-encoded form as a whole.
    ("{quoted}", "/page.html"),
])
def test_web_page_address_is_searched_for_its_video_as_typed(probe, web_server, typed, expected):
    web = web_server.url
    quoted = urllib.parse.quote(f"{web}/page.html", safe="")
    since = web_server.log.mark()
    report = probe(RELAY + typed.format(web=web, quoted=quoted), 2)
    assert report["href"].startswith(RELAY), report
    assert "正在查找本页的视频…" in report["text"], report
    loaded = [r.path + ("?" + r.query if r.query else "") for r in web_server.log.items(since)
              if r.headers.get("Sec-Fetch-Mode") == "navigate"]
    assert loaded == [expected], loaded


@pytest.mark.parametrize("typed, lead, shown", [
    ("", ASK_FOR_ADDRESS, None),
    ("  \t ", ASK_FOR_ADDRESS, None),
    ("javascript:alert(1)", UNUSABLE, "javascript:alert(1)"),
    ("data:text/html,<b>x</b>", UNUSABLE, "data:text/html,<b>x</b>"),
    ("file:///etc/passwd", UNUSABLE, "file:///etc/passwd"),
    # Shown as text: put in as markup, the image's error handler would retitle the page, and the
    # tag itself would not be part of the visible text.
    ("<img src=x onerror=\"document.title='PWN'+'ED'\">", UNUSABLE,
     "<img src=x onerror=\"document.title='PWN'+'ED'\">"),
    ("%E0%A4%A", UNUSABLE, "%E0%A4%A"),
    ("{web}/missing.mp4", CANNOT_PLAY, "{web}/missing.mp4"),
    ("{web}/hls/missing.m3u8", CANNOT_PLAY, "{web}/hls/missing.m3u8"),
])
def test_unusable_text_is_explained_and_not_followed(probe, web, typed, lead, shown):
    report = probe(RELAY + typed.format(web=web), SIGNAL_LIMIT, until=MESSAGE_SHOWN)
    assert report["href"].startswith(RELAY), report
    text = report["text"]
    assert lead in text, report
    if shown is not None:
        assert shown.format(web=web) in text, report
    assert report["title"] == PAGE_TITLE, report


@pytest.mark.parametrize("address, serves", [
    ("xingmu://relay/ckplayer/play.html", "page"),
    ("xingmu://relay/ckplayer/play.html#top", "page"),
    ("xingmu://relay/ckplayer/hls.light.min.js", "script"),
    ("xingmu://relay/ckplayer/other.html?x", None),
    ("xingmu://relay/ckplayer/hls.min.js", None),
    ("xingmu://relay/hls.light.min.js", None),
    ("xingmu://elsewhere/ckplayer/play.html?x", None),
    ("xingmu://elsewhere/ckplayer/hls.light.min.js", None),
    ("xingmu://relay/", None),
])
def test_scheme_serves_only_the_relay_page_and_its_script(probe, address, serves):
    report = probe(address, SIGNAL_LIMIT, until=LOADED)
    assert (report["title"] == PAGE_TITLE) == (serves == "page"), report["title"]
    # The whole script, as a text document.
    assert (report["text"].strip() == HLS_SCRIPT.strip()) == (serves == "script"), \
        report["text"][:300]


@pytest.mark.parametrize("service", ["fetch", "find", "address"])
def test_only_the_relay_page_may_have_the_program_fetch_for_it(probe, web_server, service):
    since = web_server.log.mark()
    report = probe(web_server.url + "/borrow.html?" + service, SIGNAL_LIMIT,
                   until="/^(READ|REFUSED)/.test(document.title)")
    assert report["title"] == "REFUSED", report
    assert [r.path for r in web_server.log.items(since)] == ["/borrow.html"]


def test_a_missing_decoder_is_named_with_its_package(probe, web):
    # The engine's H.264 decoders hidden, as on a system without gstreamer1.0-libav.
    hidden = ",".join(f"{name}:NONE" for name in (
        "avdec_h264", "vah264dec", "vaapih264dec", "openh264dec", "v4l2slh264dec", "nvh264dec"))
    report = probe(RELAY + web + "/hls/index.m3u8", SIGNAL_LIMIT,
                   {"GST_PLUGIN_FEATURE_RANK": hidden}, until=MESSAGE_SHOWN)
    assert CANNOT_PLAY in report["text"], report
    assert "缺少 H.264 解码器" in report["text"], report
    assert "gstreamer1.0-libav" in report["text"], report


# --------------------------------------------------------------------------------------------
# Our page for a load that fails


def closed_port() -> int:
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def has_default_route() -> bool:
    lines = Path("/proc/net/route").read_text().splitlines()[1:]
    return any(line.split()[1] == "00000000" for line in lines if len(line.split()) > 1)


@pytest.fixture(scope="module")
def untrusted_https(tmp_path_factory):
    """Base address of a loopback HTTPS server whose certificate nobody vouches for."""
    folder = tmp_path_factory.mktemp("tls")
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=IP:{HOST}",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = f"<html><body>{PAGE_TEXT}</body></html>".encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((HOST, 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"https://{HOST}:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("case, heading", [
    ("refused", "服务器拒绝连接"),
    ("no such server", "找不到服务器"),
    ("no network", "没有网络连接"),
    ("untrusted certificate", "证书不可信"),
])
def test_a_failed_load_shows_our_page_in_chinese(probe, untrusted_https, case, heading):
    address = {
        "refused": f"http://{HOST}:{closed_port()}/page.html",
        "no such server": "http://xingmu-huibo.invalid/page.html",
        "no network": "http://192.0.2.1/page.html",  # a documentation address: no route to it
        "untrusted certificate": untrusted_https + "/page.html",
    }[case]
    if case == "no network" and has_default_route():
        pytest.skip("this machine has a network route")
    report = probe(address, SIGNAL_LIMIT, until="!!document.getElementById('retry')")
    text = report["text"]
    assert report["title"] == heading, report
    assert address in text and "重试" in text, report
    assert PAGE_TEXT not in text, report  # nothing of the page itself, certificate or not
    # The page's own scripts cannot reach what its "重试" talks to.
    assert report["retry"] is False, report


def test_pages_can_neither_see_nor_work_the_retry_of_our_error_page(probe, web):
    # A second, to see whether the button that the page clicked has the page loaded again.
    report = probe(web + "/snoop.html", 2)
    assert report["title"] == "seen false, called no, loads 1", report
    assert report["retry"] is False, report


# --------------------------------------------------------------------------------------------
# 续播: a video starts where it was left, in a later run too

RESUME_NOTE = "!!document.getElementById('resume-note')"
# Clicks "从头播放" once; true when the note has gone, which it does once the place is forgotten.
START_OVER = ("(function () { var b = document.querySelector('#resume-note .over');"
              " if (b && !window.startedOver) { window.startedOver = true; b.click(); }"
              " return !!window.startedOver && !document.getElementById('resume-note'); })()")


def stored_places(probe) -> dict:
    """The store's lines on disk: address -> seconds."""
    path = probe.data / "xingmu-huibo" / "resume.txt"
    if not path.exists():
        return {}
    lines = path.read_text().splitlines()
    assert lines[0] == "xingmu-huibo resume 1", lines
    return {key: float(at) for at, key in (line.split("\t", 1) for line in lines[1:])}


def test_a_video_starts_where_it_was_left_and_over_on_request(probe, web):
    address = web + "/long.mp4?resume"
    # Watched for a while: the place is kept once it is past the first 10 s (the page asks the
    # store, as it does at its start, until it has it).
    probe(RELAY + address, 60, until=(
        "window.placeKept || (location.protocol === 'xingmu:' && fetch('resume?key=' +"
        f" encodeURIComponent('{address}')).then(function (r) {{ return r.json(); }})"
        ".then(function (a) { window.placeKept = a.at >= 10; }) && false)"))
    left = stored_places(probe).get(address)
    assert left is not None and 10 <= left <= 18, stored_places(probe)

    # Another run: it goes on from there, and says so.
    report = probe(RELAY + address, SIGNAL_LIMIT, until=RESUME_NOTE)
    minutes, seconds = divmod(int(left), 60)
    assert f"从 {minutes}:{seconds:02d} 继续播放 · 从头播放" in report["text"], report
    assert report["video"]["currentTime"] >= left - 0.5, report

    # "从头播放" starts it over, and forgets the place.
    report = probe(RELAY + address, SIGNAL_LIMIT, until=START_OVER)
    assert report["video"]["currentTime"] < 5, report
    assert address not in stored_places(probe), stored_places(probe)


# --------------------------------------------------------------------------------------------
# Back to a relay page that was playing: it plays on from where it was

# The engine keeps the page it leaves (and starts its media anew), or, without its page cache,
# loads it again.
BACK_LIMIT = 25


# How the engine has the page again, and how the user goes back (Alt+Left unless said).
@pytest.mark.parametrize("path, how", [
    ("/long.mp4?back", "kept"),
    ("/long.mp4?back", "loaded again"),
    ("/long/long.m3u8?back", "kept"),
    ("/long/long.m3u8?back", "loaded again"),
    ("/long.mp4?back", "kept, by the mouse's back button"),
])
def test_going_back_plays_on_from_where_it_was(probe, web, path, how):
    leave_at = 12
    playing_past = ("(function () { var v = document.querySelector('video');"
                    " return !!v && !v.paused && v.readyState >= 3 &&"
                    f" v.currentTime > {leave_at}; }})()")
    extra = {"XINGMU_PROBE_AWAY": web + "/page.html"}
    if how == "loaded again":
        extra["XINGMU_PROBE_NO_PAGE_CACHE"] = "1"
    if "button" in how:
        extra["XINGMU_PROBE_BACK_BUTTON"] = "1"
    # Each wait at most BACK_LIMIT: both, and the start, within the probe's time.
    left, back, later = probe(RELAY + web + path + "&" + "".join(filter(str.isalpha, how)),
                              BACK_LIMIT, until=playing_past, extra_env=extra, every=True)
    assert back["href"] == left["href"], back
    # From where it was, not from its start, which would take it `leave_at` seconds to pass.
    assert back["since_back"] < leave_at - 4, back
    for report in (back, later):
        assert report["video"]["error"] is None and not report["video"]["paused"], report
    # And it goes on: the picture keeps coming.
    assert later["video"]["currentTime"] - back["video"]["currentTime"] > 1, (back, later)
    assert later["video"]["readyState"] >= 3, later


# --------------------------------------------------------------------------------------------
# A live stream: a list without an end that grows with the clock, as a broadcaster's does


class LiveStream:
    """A loopback server of a live HLS list: a new 2-second piece every 2 s, the list holding the
    last four; with `ends_at`, the stream ends at that request for the list (the player has seen
    it live before). Each request for the list is counted. Any page may play it (CORS)."""

    PIECE_SECONDS = 2
    CORS = {"Access-Control-Allow-Origin": "*"}

    def __init__(self, folder: Path, ends_at: Optional[int] = None):
        self.ends_at = ends_at
        self.ended_with = 0
        source = ["-f", "lavfi", "-i", "testsrc=duration=80:size=160x120:rate=10", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-g", "20"]
        subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *source, "-f", "hls",
                        "-hls_time", str(self.PIECE_SECONDS), "-hls_playlist_type", "vod",
                        "-hls_segment_filename", str(folder / "p%d.ts"),
                        str(folder / "all.m3u8")], check=True, timeout=180)
        self.pieces = sorted((p for p in folder.glob("p*.ts")),
                             key=lambda p: int(p.stem[1:]))
        self.started = time.monotonic()
        self.lists = 0
        self._server = RecordingServer(HOST, 0, self._answer)
        self.url = self._server.url + "/live/index.m3u8"

    def _list(self) -> bytes:
        available = self.ended_with or min(
            len(self.pieces), 4 + int((time.monotonic() - self.started) / self.PIECE_SECONDS))
        ended = self.ends_at is not None and self.lists >= self.ends_at
        if ended:
            self.ended_with = available
        first = max(0, available - 4)
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{self.PIECE_SECONDS}",
                 f"#EXT-X-MEDIA-SEQUENCE:{first}"]
        for n in range(first, available):
            lines += [f"#EXTINF:{self.PIECE_SECONDS}.0,", f"p{n}.ts"]
        if ended:
            lines.append("#EXT-X-ENDLIST")
        return ("\n".join(lines) + "\n").encode()

    def _answer(self, request: Request) -> Reply:
        if request.path == "/live/index.m3u8":
            self.lists += 1
            return Reply(200, self._list(), "application/vnd.apple.mpegurl", self.CORS)
        name = request.path.rsplit("/", 1)[-1]
        piece = next((p for p in self.pieces if p.name == name), None)
        return Reply(200, piece.read_bytes(), "video/mp2t", self.CORS) if piece else NOT_FOUND

    def stop(self) -> None:
        self._server.stop()


def test_a_live_list_plays_on_as_it_grows(probe, tmp_path):
    live = LiveStream(tmp_path)
    try:
        # The picture keeps going for half a minute.
        start, end = probe(RELAY + live.url, "8,38", every=True)
    finally:
        live.stop()
    assert end["video"]["error"] is None, end
    assert not end["video"]["paused"], end
    assert "直播" in end["text"], end  # the mark in place of a length
    assert "中断" not in end["text"] and "结束" not in end["text"], end
    assert end["video"]["currentTime"] - start["video"]["currentTime"] > 25, (start, end)
    # The list was asked for again and again, never answered from what the engine kept.
    assert live.lists >= 10, live.lists


def test_a_live_stream_that_ends_says_so(probe, tmp_path):
    live = LiveStream(tmp_path, ends_at=4)
    try:
        report = probe(RELAY + live.url, 60,
                       until="document.body.innerText.indexOf('直播已结束') >= 0")
    finally:
        live.stop()
    assert "直播已结束" in report["text"], json.dumps(report, ensure_ascii=False)
    assert report["video"]["error"] is None, report
