"""The one static page the program and the reference load, on a loopback server of the bench's own.

The page reports to /report when it has loaded ("load") and when its first frame after that has been
produced ("paint"); the reports are kept in order with their CLOCK_MONOTONIC arrival.
"""

import time
from dataclasses import dataclass
from typing import Callable, Optional

from bench import BenchError
from support.loopback import NOT_FOUND, RecordingServer, Reply, Request, byte_range_reply
from support.waiting import Log

HOST, PORT = "127.84.73.3", 38473
SITE_URL = f"http://{HOST}:{PORT}/site1/"

# The page fits the window without scrolling: a page that scrolls shows WebKit's overlay scroll
# bar after loading, which fades out over some seconds of repainting at the frame rate, and
# would spoil the idle figures of both sides alike.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>视频站点 Site 1</title>
<style>
html, body { margin: 0; background: #f4f1ea; color: #222; font: 16px sans-serif; }
header { background: #1f5d99; color: #fff; padding: 14px 20px; font-size: 24px; }
main { display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; padding: 16px 20px; }
.card { background: #fff; border: 1px solid #ccc; border-radius: 6px; padding: 10px; }
.thumb { height: 60px; background: linear-gradient(135deg, #9cc4e4, #e9f2f9); }
</style>
<script>
function report(what) {
  fetch('/report?ev=' + what + '&t=' + performance.now().toFixed(1) +
        '&vis=' + document.visibilityState + '&w=' + innerWidth + '&h=' + innerHeight +
        '&sh=' + document.documentElement.scrollHeight + '&fs=' + (document.fullscreenElement ? 1 : 0),
        {cache: 'no-store'});
}
// A click asks for the whole screen, as a player's fullscreen button does (bench/viewer.py). Each
// change of size reports once its next frame has been produced.
document.addEventListener('click', function () {
  if (!document.fullscreenElement) document.documentElement.requestFullscreen();
});
window.addEventListener('resize', function () {
  requestAnimationFrame(function () { setTimeout(function () { report('resized'); }, 0); });
});
window.addEventListener('load', function () {
  report('load');
  // The frame after load has been produced once a task queued from its callback runs.
  requestAnimationFrame(function () { setTimeout(function () { report('paint'); }, 0); });
});
</script></head>
<body><header>星幕汇播 · 影视首页 (static bench page)</header><main>
""" + "".join(
    f'<div class="card"><div class="thumb"></div>'
    f'<p>第 {n} 集 · Episode {n}: 一段简短的介绍, a short description.</p></div>\n'
    for n in range(1, 9)) + "</main></body></html>\n"


@dataclass
class Report:
    ns: int
    event: str
    params: dict


class Site:
    """Serves the page at SITE_URL, and `files` (path -> (content, type); byte ranges too);
    `reports` is the Log of what pages reported. With `pages`, a function of the request giving
    (content, type, delay in seconds) or None, that function serves the site instead (after the
    delay); `served` counts the bytes of every body handed out."""

    def __init__(self, files: Optional[dict] = None,
                 pages: Optional[Callable[[Request], Optional[tuple]]] = None):
        self.reports = Log()
        self.served = Log()  # (arrival ns, bytes) of each answer
        self._page = PAGE.encode()
        self._files = files or {}
        self._pages = pages
        try:
            self._server = RecordingServer(HOST, PORT, self._answer)
        except OSError as error:
            raise BenchError(f"cannot serve on {HOST}:{PORT}: {error}") from None

    def _answer(self, request: Request) -> Reply:
        if request.path == "/report":
            self.reports.add(Report(request.ns, request.params.get("ev", ""), request.params))
            return Reply(204)
        if self._pages is not None:
            found = self._pages(request)
            if found is None:
                return NOT_FOUND
            body, content_type, delay = found
            time.sleep(delay)
            self.served.add((request.ns, len(body)))
            return Reply(200, body, content_type)
        if request.path.startswith("/site1/"):
            return Reply(200, self._page, "text/html; charset=utf-8")
        if request.path in self._files:
            return byte_range_reply(*self._files[request.path], request)
        return NOT_FOUND

    @property
    def requests(self) -> Log:
        """Every request the server was asked, stamped as it arrived."""
        return self._server.log

    def stop(self) -> None:
        self._server.stop()
