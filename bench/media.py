"""The videos of the first-frame benchmark (bench/viewer.py) and the bare pages the reference plays
them in.

Every frame of both videos is one flat colour (COLOUR) that neither the bench's page nor the relay
page shows, so the X probe can tell the first video frame on the screen from everything before it.
The MP4 file has H.264 video and AAC sound, its index at the front; the HLS list has the same in
2-second MPEG-TS segments. The reference's pages hold, as plain HTML, the <video> the relay page
ends up with (controls, autoplay, inline, the whole view; the relay page adds the controls once
the first picture shows); the HLS page feeds it through the same hls.js, loaded from the bench's
own server, so that no CORS is involved.
"""

import shutil
import subprocess
from pathlib import Path

from bench import BenchError

COLOUR = "20c040"  # RRGGBB
TOLERANCE = 32  # per channel: H.264 turns the colour into YUV and back
MP4_PATH = "/media/clip.mp4"
HLS_PATH = "/media/hls/index.m3u8"
REFERENCE_PAGES = {"mp4": "/video/mp4.html", "hls": "/video/hls.html"}
HLS_SCRIPT = Path(__file__).resolve().parents[1] / "src/gtk/relay/vendor/hls.light.min.js"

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
    return files
