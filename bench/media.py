"""The videos of the first-frame benchmarks (bench/viewer.py, bench/page_video.py), the bare pages
the reference plays them in, and the video pages of a site whose player plays them.

Every frame of both videos is one flat colour (COLOUR) that neither the bench's page nor the relay
page shows, so the X probe can tell the first video frame on the screen from everything before it.
The MP4 file has H.264 video and AAC sound, its index at the front; the HLS list has the same in
2-second MPEG-TS segments. The reference's pages hold, as plain HTML, the <video> the relay page
ends up with (controls, autoplay, inline, the whole view; the relay page adds the controls once
the first picture shows); the HLS page feeds it through the same hls.js, loaded from the bench's
own server, so that no CORS is involved.
"""

import json
import shutil
import subprocess
from pathlib import Path

from bench import BenchError

COLOUR = "20c040"  # RRGGBB
AD_COLOUR = "c02020"  # the pre-roll advertisement's
TOLERANCE = 32  # per channel: H.264 turns the colour into YUV and back
MP4_PATH = "/media/clip.mp4"
HLS_PATH = "/media/hls/index.m3u8"
AD_PATH = "/media/ad.mp4"
REFERENCE_PAGES = {"mp4": "/video/mp4.html", "hls": "/video/hls.html"}
# Video pages (bench/page_video.py): the site's player plays a 5-second advertisement first, or
# not, then the HLS list.
VIDEO_PAGES = {"pre-roll": "/watch/pre-roll.html", "no-pre-roll": "/watch/no-pre-roll.html"}
ROOT = Path(__file__).resolve().parents[1]
HLS_SCRIPT = ROOT / "src/browser/relay/vendor/hls.light.min.js"
PLAYER_SCRIPT = ROOT / "tests/support/video_player.js"

_VIDEO = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>video</title>
<style>
html, body { margin: 0; height: 100%; background: #000; }
video { position: fixed; top: 0; left: 0; width: 100%; height: 100%; background: #000;
        object-fit: contain; }
</style></head>
<body><video controls autoplay playsinline></video>
<script>SCRIPT</script></body></html>
"""
_MP4_SCRIPT = f"document.querySelector('video').src = '{MP4_PATH}';"
_HLS_SCRIPT = """
var video = document.querySelector('video');
var script = document.createElement('script');
script.src = '/video/hls.light.min.js';
script.addEventListener('load', function () {
  var hls = new Hls();
  hls.on(Hls.Events.MANIFEST_PARSED, function () { video.play(); });
  hls.loadSource('HLS_PATH');
  hls.attachMedia(video);
});
document.head.appendChild(script);
""".replace("HLS_PATH", HLS_PATH)


# A site's video page: a header, the player filling the window under it, as video pages have it.
_VIDEO_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>视频页面</title>
<style>
html, body { margin: 0; height: 100%; background: #f4f1ea; font: 16px sans-serif; }
header { background: #1f5d99; color: #fff; padding: 14px 20px; font-size: 24px; }
#player video { position: fixed; top: 0; left: 0; width: 100%; height: 100%; background: #000; }
</style></head>
<body><header>星幕汇播 · 视频页面 (bench page)</header><div id="player"></div><p id="state"></p>
<script src="/video/hls.light.min.js"></script>
<script id="player-config" type="application/json">CONFIG</script>
<script src="/video/player.js"></script></body></html>
"""


def _ffmpeg(args: list) -> None:
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", *args],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise BenchError(f"ffmpeg failed: {result.stderr[-2000:]}")


def make_files(folder: Path) -> dict:
    """Every file the bench's server hands out for the videos: path -> (content, type)."""
    if shutil.which("ffmpeg") is None:
        raise BenchError("ffmpeg is needed to make the bench's videos (scripts/deps.sh has it)")
    picture = ["-f", "lavfi", "-i", f"color=c=0x{COLOUR}:size=640x360:rate=25:duration=8"]
    sound = ["-f", "lavfi", "-i", "sine=frequency=440:duration=8"]
    codecs = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", "-shortest"]
    mp4 = folder / "clip.mp4"
    _ffmpeg([*picture, *sound, *codecs, "-movflags", "+faststart", str(mp4)])
    hls = folder / "hls"
    hls.mkdir()
    _ffmpeg([*picture, *sound, *codecs, "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
             str(hls / "index.m3u8")])
    files = {MP4_PATH: (mp4.read_bytes(), "video/mp4")}
    for path in hls.iterdir():
        kind = "application/vnd.apple.mpegurl" if path.suffix == ".m3u8" else "video/mp2t"
        files[f"/media/hls/{path.name}"] = (path.read_bytes(), kind)
    pages = {"mp4": _MP4_SCRIPT, "hls": _HLS_SCRIPT}
    for kind, path in REFERENCE_PAGES.items():
        files[path] = (_VIDEO.replace("SCRIPT", pages[kind]).encode(), "text/html; charset=utf-8")
    files["/video/hls.light.min.js"] = (HLS_SCRIPT.read_bytes(), "text/javascript")

    ad = folder / "ad.mp4"
    _ffmpeg(["-f", "lavfi", "-i", f"color=c=0x{AD_COLOUR}:size=640x360:rate=25:duration=5",
             *sound, *codecs, "-movflags", "+faststart", str(ad)])
    files[AD_PATH] = (ad.read_bytes(), "video/mp4")
    files["/video/player.js"] = (PLAYER_SCRIPT.read_bytes(), "text/javascript")
    configs = {"pre-roll": {"ad": AD_PATH, "hls": HLS_PATH}, "no-pre-roll": {"hls": HLS_PATH}}
    for kind, path in VIDEO_PAGES.items():
        files[path] = (_VIDEO_PAGE.replace("CONFIG", json.dumps(configs[kind])).encode(),
                       "text/html; charset=utf-8")
    return files


def files_in(workdir: Path) -> dict:
    """make_files in the work directory's own media folder."""
    media = workdir / "media"
    media.mkdir()
    return make_files(media)
