"""The end-to-end test harness: a private X display, a loopback web server, the program.

Each test gets a private X screen (Xvfb, 1366 x 768) with openbox as its window manager, a launcher
that starts the program on it in a clean environment, and a loopback web server on
127.84.73.1:38471 that stands in for the video sites and the relay player. Every page the server
hands out reports back what it sees (its address and its inner size), so a test can tell what the
program's browser box shows without looking at pixels.

Binaries: XINGMU_E2E_BIN (built with the loopback addresses, default build/e2e/xingmu-huibo) and
XINGMU_DEFAULT_BIN (the ordinary build, default build/xingmu-huibo). Screenshots go to
build/e2e-shots/ (or XINGMU_E2E_SHOTS); their paths are listed at the end of the run.
"""

import mimetypes
import os
import re
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, NamedTuple, Optional, Sequence

import pytest

from support import layout
from support.layout import Rect
from support.loopback import NOT_FOUND, RecordingServer, Reply, Request, byte_range_reply
from support.program import Program
from support.slowness import scaled
from support.waiting import poll
from support.xsession import DEFAULT_SIZE, XSession

ROOT = Path(__file__).resolve().parents[2]

SERVER_HOST = "127.84.73.1"
SERVER_PORT = 38471
SERVER_URL = f"http://{SERVER_HOST}:{SERVER_PORT}"
SITE_URLS = [f"{SERVER_URL}/site{n}/" for n in range(1, 6)]
RELAY_PAGE_URL = f"{SERVER_URL}/relay/ckplayer/play.html"
SCREEN_WIDTH, SCREEN_HEIGHT = DEFAULT_SIZE
SHOT_DIR = Path(os.environ.get("XINGMU_E2E_SHOTS", ROOT / "build" / "e2e-shots"))

# Generous limits: the web engine may need several seconds to start on a busy 2-core machine.
FIRST_PAGE_TIMEOUT = 30.0
WINDOW_TIMEOUT = 30.0
EVENT_TIMEOUT = 15.0
EXIT_TIMEOUT = 20.0
TOOL_TIMEOUT = 15.0

saved_shots: list[Path] = []


def _safe_name(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "-", text).strip("-")[:120]


# --------------------------------------------------------------------------------------------
# X display and window helpers


class Extents(NamedTuple):
    left: int
    right: int
    top: int
    bottom: int


@dataclass
class ClientInfo:
    rect: Rect
    map_state: str


class Display(XSession):
    """A private X screen (by default SCREEN_WIDTH x SCREEN_HEIGHT with openbox) and the ways a
    test reads and acts on its windows."""

    def centred(self, window: str) -> Rect:
        """Where `window` (a name in support.layout) opens, centred on this screen."""
        return layout.centred(window, self.size, self.scale)

    # Finding windows --------------------------------------------------------------------

    def windows(self, instance: str, visible_only: bool = True) -> list[int]:
        """Windows whose WM_CLASS instance name is exactly `instance`."""
        args = ["xdotool", "search"]
        if visible_only:
            args.append("--onlyvisible")
        out = self.x11(*args, "--classname", f"^{instance}$", check=False)
        return [int(line) for line in out.split() if line.isdigit()]

    def wait_window(self, instance: str, timeout: float = WINDOW_TIMEOUT) -> int:
        """The one visible window of that instance name, once it has stopped moving."""
        found = poll(lambda: self.windows(instance), timeout)
        if not found:
            raise AssertionError(f"no visible {instance} within {scaled(timeout):.0f} s")
        assert len(found) == 1, f"more than one visible {instance}: {found}"
        self.wait_settled(found[0])
        return found[0]

    def wait_settled(self, wid: int, quiet: float = 0.3, timeout: float = EVENT_TIMEOUT) -> Rect:
        """Waits until the window's outer rectangle has stayed the same for `quiet` seconds.
        A window can be mapped before the window manager and the program have agreed on its
        place; a click sent in between lands beside it."""
        last = self.outer_rect(wid)
        since = time.monotonic()
        deadline = since + scaled(timeout)
        while time.monotonic() < deadline:
            time.sleep(0.05)
            try:
                rect = self.outer_rect(wid)
            except AssertionError:  # gone meanwhile
                return last
            if rect != last:
                last, since = rect, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last

    def wait_no_window(self, instance: str, timeout: float = EVENT_TIMEOUT) -> None:
        if not poll(lambda: not self.windows(instance), timeout):
            raise AssertionError(f"{instance} still visible after {timeout:.0f} s")

    # Reading windows --------------------------------------------------------------------

    def client_info(self, wid: int) -> ClientInfo:
        out = self.x11("xwininfo", "-id", str(wid))

        def field_value(label: str) -> str:
            match = re.search(rf"^\s*{re.escape(label)}:\s*(.+)$", out, re.M)
            assert match, f"xwininfo gave no {label!r}: {out}"
            return match.group(1).strip()

        rect = Rect(int(field_value("Absolute upper-left X")),
                    int(field_value("Absolute upper-left Y")),
                    int(field_value("Width")), int(field_value("Height")))
        return ClientInfo(rect, field_value("Map State"))

    def frame_extents(self, wid: int) -> Extents:
        out = self.x11("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS", check=False)
        numbers = re.findall(r"-?\d+", out.partition("=")[2])
        if len(numbers) != 4:
            return Extents(0, 0, 0, 0)
        return Extents(*map(int, numbers))

    def outer_rect(self, wid: int) -> Rect:
        """The window's rectangle with the frame the window manager draws around it."""
        client = self.client_info(wid).rect
        ext = self.frame_extents(wid)
        return Rect(client.x - ext.left, client.y - ext.top,
                    client.width + ext.left + ext.right,
                    client.height + ext.top + ext.bottom)

    def wait_outer_rect(self, wid: int, expected: Rect, timeout: float = EVENT_TIMEOUT) -> Rect:
        """The outer rectangle once it equals `expected`, or the last one seen after timeout."""
        seen = [self.outer_rect(wid)]

        def matches() -> bool:
            seen.append(self.outer_rect(wid))
            return seen[-1] == expected

        poll(matches, timeout)
        return seen[-1]

    def text_property(self, wid: int, name: str) -> Optional[str]:
        """A text property of the window as UTF-8 text, or None when it is not set."""
        out = self.x11("xprop", "-id", str(wid), "-notype", name, check=False)
        match = re.search(r'=\s*"(.*)"\s*$', out, re.S)
        if not match:
            return None
        raw = match.group(1)
        # xprop escapes quotes and backslashes, and writes unprintable bytes in octal.
        return re.sub(r"\\([0-7]{3}|.)",
                      lambda m: chr(int(m.group(1), 8)) if len(m.group(1)) == 3 else m.group(1),
                      raw)

    def title(self, wid: int) -> str:
        """What the window manager shows as the title: _NET_WM_NAME, else WM_NAME."""
        for name in ("_NET_WM_NAME", "WM_NAME"):
            text = self.text_property(wid, name)
            if text is not None:
                return text
        return ""

    # Acting on windows ------------------------------------------------------------------

    def agree(self, notice: int) -> int:
        """Ticks the notice's agreement box (again, should the tick get lost) and gives the main
        window that opens."""
        self.click(notice, *AGREE_BOX_POINT, landed=lambda: self.windows("MainWindow"))
        return self.wait_window("MainWindow", EVENT_TIMEOUT)

    def key(self, wid: int, keysym: str) -> None:
        """Gives the window the focus, then presses and releases a key."""
        self.x11("xdotool", "windowactivate", "--sync", str(wid))
        # The window manager marks the window active before the X input focus reaches it.
        if not poll(lambda: self.focused_window() == wid, EVENT_TIMEOUT):
            raise AssertionError(f"window {wid} did not get the input focus; "
                                 f"{self.focused_window()} has it")
        self.x11("xdotool", "key", keysym)

    def focused_window(self) -> Optional[int]:
        """The program window (the one with a WM_CLASS) that has the X input focus."""
        out = self.x11("xdotool", "getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def open_menu(self, wid: int, point: tuple[int, int]) -> int:
        """Right-clicks at `point` of the window's client area and gives the menu that opens."""
        self.click(wid, *point, button=3)
        menus = poll(lambda: self.windows("xingmu-huibo"), EVENT_TIMEOUT)
        assert menus, "no menu opened"
        time.sleep(0.3)  # the menu takes the keyboard once it is up
        return menus[0]

    def choose(self, wid: int, point: tuple[int, int], *keys: str) -> None:
        """Opens the menu at `point` and picks an item with the keys, then Return (Down from the
        top skips what is greyed, Up starts from the bottom)."""
        self.open_menu(wid, point)
        self.x11("xdotool", "key", "--delay", "100", *keys, "Return")
        self.wait_no_window("xingmu-huibo")

    def close(self, wid: int) -> None:
        """Asks the window manager to close the window (WM_DELETE_WINDOW, like the close box)."""
        self.x11("wmctrl", "-i", "-c", hex(wid))

    # The ways a user closes a window, for tests that cover each.
    CLOSE_WAYS = ("window manager", "Esc")

    def close_by(self, wid: int, how: str) -> None:
        """Closes the window one of the CLOSE_WAYS: the close box (via the window manager) or Esc."""
        if how == "Esc":
            self.key(wid, "Escape")
        else:
            self.close(wid)

    def double_click_title(self, wid: int) -> None:
        """A double click in the middle of the title bar that the window manager draws."""
        self.wait_ready(wid)
        outer = self.outer_rect(wid)
        top = self.frame_extents(wid).top
        self.x11("xdotool", "mousemove", str(outer.x + outer.width // 2),
                 str(outer.y + max(top // 2, 1)), "click", "--repeat", "2", "--delay", "80", "1")

    def maximized(self, wid: int) -> bool:
        """Whether the window manager has the window maximized, in either direction."""
        out = self.x11("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)
        return "_NET_WM_STATE_MAXIMIZED" in out

    def stacking(self) -> list[int]:
        """The managed windows from the bottom of the stack to the top."""
        out = self.x11("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out.partition("#")[2])]

    def resize_outer(self, wid: int, width: int, height: int) -> None:
        """Has the window manager resize the window so that its frame is width x height."""
        ext = self.frame_extents(wid)
        self.x11("xdotool", "windowsize", str(wid), str(width - ext.left - ext.right),
                 str(height - ext.top - ext.bottom))

    def screenshot(self, name: str) -> Path:
        """Saves the whole screen as build/e2e-shots/<name>.png and returns the path."""
        SHOT_DIR.mkdir(parents=True, exist_ok=True)
        path = SHOT_DIR / f"{_safe_name(name)}.png"
        if self.wayland:
            # Xwayland gives no picture of its root window: each of the program's windows
            # goes into a picture of its own, <name>-<window id>.png.
            shown = self.x11("xdotool", "search", "--onlyvisible", "--class", "Xingmu-huibo",
                             check=False).split()
            for wid in shown:
                path = SHOT_DIR / f"{_safe_name(name)}-{wid}.png"
                self.x11("import", "-window", wid, str(path), timeout=30)
                saved_shots.append(path)
                print(f"screenshot: {path}")
            return path
        self.x11("import", "-window", "root", str(path), timeout=30)
        saved_shots.append(path)
        print(f"screenshot: {path}")
        return path


class WindowWatch:
    """Polls in the background for visible windows of one instance name and keeps what it saw."""

    def __init__(self, display: Display, instance: str):
        self.seen: set[int] = set()
        self._display = display
        self._instance = instance
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._stop.is_set():
            try:
                self.seen.update(self._display.windows(self._instance))
            except (OSError, subprocess.SubprocessError):
                pass
            self._stop.wait(0.05)

    def stop(self) -> set[int]:
        self._stop.set()
        self._thread.join(timeout=scaled(TOOL_TIMEOUT + 5))
        return self.seen


# --------------------------------------------------------------------------------------------
# Loopback web server

_REPORT_SCRIPT = """<script>
function xmReport() {
  var r = new XMLHttpRequest();
  r.open('GET', '/report?href=' + encodeURIComponent(location.href) +
         '&w=' + window.innerWidth + '&h=' + window.innerHeight, true);
  r.send();
}
window.addEventListener('load', xmReport);
window.addEventListener('resize', xmReport);
</script>"""

_PAGE_COLOURS = ["#cfe8ff", "#ffe0c2", "#d8f5d0", "#f5d0f0", "#fff5b8", "#e0e0e0"]


def _page(title: str, colour: str) -> bytes:
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<style>html,body{{margin:0;height:100%;background:{colour};"
            f"font:28px sans-serif}}h1{{margin:0;padding:16px}}</style>{_REPORT_SCRIPT}</head>"
            f"<body><h1>{title}</h1></body></html>").encode()


def script_page(title: str, colour: str, script: str = "", body: str = "") -> bytes:
    """A page that reports like the sites' pages and then runs `script`; `probe(what)` in it asks
    the server for /probe?<what>, which a test waits for with `probed`."""
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<style>html,body{{margin:0;height:100%;background:{colour}}}</style>"
            f"{_REPORT_SCRIPT}<script>function probe(what) {{ new Image().src = '/probe?' + what; }}"
            f"\n{script}</script></head><body>{body}</body></html>").encode()


def probed(web: "WebServer", what: str, timeout: float = EVENT_TIMEOUT) -> Request:
    """The page's /probe?<what> request, once it comes."""
    return web.wait_for_request(lambda r: r.path == "/probe" and r.query == what, timeout)


@dataclass
class Report:
    href: str
    width: int
    height: int
    time: float


class WebServer:
    """The video sites and the relay player on SERVER_URL; /media/<name> serves the files of
    media_dir (byte ranges too). Every page reports its address and inner size to /report."""

    def __init__(self, media_dir: Path):
        self.media_dir = media_dir
        self._pages: dict[str, Callable[[Request], Reply]] = {}  # a test's own pages, by path
        self._pages_lock = threading.Lock()
        try:
            self._server = RecordingServer(SERVER_HOST, SERVER_PORT, self._answer)
        except OSError as error:
            pytest.fail(f"cannot serve on {SERVER_HOST}:{SERVER_PORT} ({error}); the program "
                        "under test has this address built in: is another e2e run going on?")
        self._since = 0
        self._reset_at = 0

    def stop(self) -> None:
        self._server.stop()

    # What was asked -----------------------------------------------------------------------

    def clear(self) -> None:
        """Forgets the requests so far."""
        self._since = self._server.log.mark()

    def reset(self) -> None:
        """Forgets the requests so far and the pages given to serve()."""
        self.clear()
        self._reset_at = self._since
        with self._pages_lock:
            self._pages.clear()

    def serve(self, path: str, body: bytes, content_type: str = "text/html; charset=utf-8",
              headers: Optional[dict] = None) -> None:
        """Hands out `body` at `path` (a site's home page, say) in place of what is there."""
        self.answer(path, lambda _request: Reply(200, body, content_type, dict(headers or {})))

    def answer(self, path: str, reply: Callable[[Request], Reply]) -> None:
        """Answers each request for `path` with what `reply` makes of it."""
        with self._pages_lock:
            self._pages[path] = reply

    def requests(self) -> list[Request]:
        return self._server.log.items(self._since)

    def requests_since_reset(self) -> list[Request]:
        """The requests since the last reset(), those that clear() forgot too."""
        return self._server.log.items(self._reset_at)

    def reports(self) -> list[Report]:
        result = []
        for req in self.requests():
            if req.path == "/report":
                try:
                    result.append(Report(req.params.get("href", ""), int(req.params["w"]),
                                         int(req.params["h"]), req.time))
                except (KeyError, ValueError):
                    pass
        return result

    def wait_for_request(self, predicate: Callable[[Request], bool],
                         timeout: float = FIRST_PAGE_TIMEOUT) -> Request:
        found = poll(lambda: next((r for r in self.requests() if predicate(r)), None), timeout)
        if found is None:
            seen = "\n  ".join(f"{r.method} {r.path}?{r.query}" for r in self.requests())
            raise AssertionError(f"no matching request within {timeout:.0f} s; seen:\n  {seen}")
        return found

    def wait_for_report(self, predicate: Callable[[Report], bool],
                        timeout: float = FIRST_PAGE_TIMEOUT) -> Report:
        found = poll(lambda: next((r for r in self.reports() if predicate(r)), None), timeout)
        if found is None:
            seen = "\n  ".join(f"{r.href} {r.width}x{r.height}" for r in self.reports())
            raise AssertionError(f"no matching page report within {timeout:.0f} s; seen:\n  {seen}")
        return found

    # Serving ----------------------------------------------------------------------------

    def _answer(self, request: Request) -> Reply:
        path = request.path
        with self._pages_lock:
            page = self._pages.get(path)
        if page is not None:
            return page(request)
        site = re.fullmatch(r"/site([1-5])/.*", path)
        if site:
            n = int(site.group(1))
            return Reply(200, _page(f"Site {n}", _PAGE_COLOURS[n - 1]), "text/html; charset=utf-8")
        if path == "/relay/ckplayer/play.html":
            return Reply(200, _page("Relay player", _PAGE_COLOURS[5]), "text/html; charset=utf-8")
        if path == "/report":
            return Reply(204)
        if path.startswith("/media/"):
            file = (self.media_dir / urllib.parse.unquote(path[len("/media/"):])).resolve()
            if self.media_dir.resolve() in file.parents and file.is_file():
                content_type = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
                return byte_range_reply(file.read_bytes(), content_type, request)
        return NOT_FOUND


# --------------------------------------------------------------------------------------------
# The program


def binary_path(variable: str, default: Path) -> Path:
    path = Path(os.environ.get(variable) or default)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is missing: build it first (scripts/test does), or set {variable}")
    return path


class App(Program):
    """One run of the program in a clean environment of its own under `workdir`; with
    `filter_store`, it starts with the ad filter lists compiled there; `wrap` is a command that
    runs it (one that ends in exec, so that the run's process is the program's)."""

    def __init__(self, binary: Path, workdir: Path, display: Optional[Display],
                 filter_store: Optional[Path] = None,
                 prepare: Optional[Callable[[dict], None]] = None,
                 env: Optional[dict] = None, wrap: Sequence = ()):
        super().__init__([*wrap, binary], workdir, display, filter_store, prepare, env)
        self.display = display

    def wait_exit(self, timeout: float = EXIT_TIMEOUT) -> int:
        """The exit status (255 for exit(-1)); a failure if the program is still running."""
        try:
            self.proc.wait(timeout=scaled(timeout))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program is still running after {scaled(timeout):.0f} s"
                                 ) from None
        status = self.proc.returncode
        self.stop()  # whatever it started goes too
        return status


# --------------------------------------------------------------------------------------------
# What the program shows

AGREE_BOX_POINT = layout.point("NoticeWindow", "选择框_同意")
NOTICE_OUTER = layout.centred("NoticeWindow", DEFAULT_SIZE)
MAIN_OUTER = layout.centred("MainWindow", DEFAULT_SIZE)
MAIN_TITLE = layout.WINDOWS["MainWindow"].title
