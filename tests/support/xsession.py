"""A private X screen: Xvfb on a display number it picks itself, with a window manager on it.

    session = XSession(workdir, wm="openbox", size=(1366, 768), scale=1)
    ... session.client_env() for a program, session.x11("xprop", ...) for a tool ...
    session.stop()

A window manager is an entry of WINDOW_MANAGERS: its command line, what it needs in its
environment, and whether it needs a session bus of its own (then it runs under dbus-run-session).
The session is ready once the manager has set _NET_SUPPORTING_WM_CHECK on the root window.
`scale` is the GDK scale factor that programs started on the screen get (GDK_SCALE); `size` is the
screen in device pixels.

Run as `python3 -m support.xsession [--screenshot FILE] -- PROGRAM [ARGS]` (tests/ on the module
path), it starts a session, runs the program on it until the program ends or Ctrl-C, and exits with
the program's status; scripts/run does that when there is no display.
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Mapping, Optional, Sequence

from support.keymap import bind_characters
from support.processes import descendants, stop_tree
from support.slowness import scaled
from support.waiting import poll


@dataclass(frozen=True)
class WindowManager:
    command: tuple[str, ...]
    env: Mapping[str, str] = field(default_factory=dict)
    session_bus: bool = False  # needs a D-Bus session bus of its own: run under dbus-run-session
    # A Wayland compositor that runs X clients on an Xwayland of its own (no Xvfb); "{width}" and
    # "{height}" in the command are the screen's size.
    wayland: bool = False
    plain_copy: bool = False  # run a copy of the binary: the installed one carries a capability
    # Its settings, written to a file of the session's; "{config}" in the command is its path.
    config: str = ""
    # A manager older than the desktops' conventions sets no _NET_SUPPORTING_WM_CHECK: it is
    # taken to run once it shows a window of this name.
    ready_window: str = ""


# Another manager is one more line, for instance
#   "xfwm4": WindowManager(("xfwm4", "--compositor=off"), session_bus=True),
# with its package in scripts/deps.sh.
WINDOW_MANAGERS: dict[str, WindowManager] = {
    "openbox": WindowManager(("openbox",)),
    # Xfce's; without a session bus it starts without its settings and manages nothing.
    "xfwm4": WindowManager(("xfwm4", "--compositor=off"), session_bus=True),
    # GNOME's, as an X11 compositing manager (software GL on Xvfb).
    "mutter": WindowManager(("mutter", "--x11", "--replace"), session_bus=True),
    # KDE's, deepin's, UOS's and Kylin's, without compositing.
    "kwin": WindowManager(("kwin_x11", "--replace"), env={"KWIN_COMPOSE": "N"}, session_bus=True),
    # GNOME and KDE Plasma on Wayland: the program (an X11 client) runs on their Xwayland.
    "mutter-wayland": WindowManager(
        ("mutter", "--wayland", "--headless", "--virtual-monitor", "{width}x{height}"),
        session_bus=True, wayland=True),
    "kwin-wayland": WindowManager(
        ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}", "--height", "{height}"),
        env={"KWIN_COMPOSE": "Q"}, session_bus=True, wayland=True, plain_copy=True),
    # UKUI's (openKylin, Kylin), a mutter of its own; it leaves the display if the server resets.
    "ukwm": WindowManager(("ukwm", "--replace", "--sm-disable"),
                          env={"XDG_SESSION_TYPE": "x11"}, session_bus=True),
    # A manager of the old school: it frames windows but publishes neither their frames
    # (_NET_FRAME_EXTENTS) nor anything else of the desktops' conventions. Windows go where they
    # ask to be, not where the user clicks.
    "twm": WindowManager(("twm", "-f", "{config}"), ready_window="TWM Icon Manager",
                         config='RandomPlacement\nUsePPosition "on"\n'),
}

DEFAULT_SIZE = (1366, 768)
START_TIMEOUT = 30.0
TOOL_TIMEOUT = 15.0


class SessionError(RuntimeError):
    """The X server or the window manager did not come up."""


class XSession:
    def __init__(self, workdir: Path, wm: Optional[str] = "openbox",
                 size: tuple[int, int] = DEFAULT_SIZE, scale: int = 1):
        """Starts Xvfb and, unless wm is None, that window manager; logs go to workdir."""
        self.workdir = workdir
        self.wm_name = wm
        self.size = size
        self.scale = scale
        self.name = ""
        self.xvfb: Optional[subprocess.Popen] = None
        self.wm: Optional[subprocess.Popen] = None
        self.xauthority: Optional[str] = None
        self._ready: set[int] = set()  # windows seen mapped, in place and drawn
        workdir.mkdir(parents=True, exist_ok=True)
        try:
            if wm is not None and WINDOW_MANAGERS[wm].wayland:
                self._start_compositor(WINDOW_MANAGERS[wm])
                return
            self._start_xvfb()
            if wm is not None:
                self._start_wm(WINDOW_MANAGERS[wm])
        except BaseException:
            self.stop()
            raise

    @classmethod
    def start(cls, workdir: Path, attempts: int = 3, **options) -> "XSession":
        """A session, tried up to `attempts` times: on a busy machine a start can time out."""
        for attempt in range(attempts):
            try:
                return cls(workdir / f"session{attempt}", **options)
            except SessionError as error:
                if attempt == attempts - 1:
                    raise
                print(f"xsession: {error}; trying again", file=sys.stderr)
        raise AssertionError("unreachable")

    def _start_xvfb(self) -> None:
        # Xvfb picks a free display number and writes it to the pipe once it accepts clients.
        read_end, write_end = os.pipe()
        try:
            with open(self.workdir / "xvfb.log", "wb") as log:
                self.xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                    stderr=subprocess.STDOUT, start_new_session=True)
            os.close(write_end)
            write_end = -1
            number = b""
            deadline = time.monotonic() + scaled(START_TIMEOUT)
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [],
                                            max(deadline - time.monotonic(), 0))
                if not ready:
                    raise SessionError("Xvfb did not report its display number")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise SessionError("Xvfb ended: " + self._log("xvfb.log"))
                number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        self.name = ":" + number.decode().strip()

    def _start_wm(self, wm: WindowManager) -> None:
        command = list(wm.command)
        if wm.config:
            config = self.workdir / "wm.rc"
            config.write_text(wm.config)
            command = [part.format(config=config) for part in command]
        if wm.session_bus:
            command = ["dbus-run-session", "--"] + command
        env = self.tool_env()
        env.update(wm.env)
        with open(self.workdir / "wm.log", "wb") as log:
            self.wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        proc = self.wm
        poll(lambda: proc.poll() is not None or self._wm_running(wm), START_TIMEOUT)
        if proc.poll() is not None or not self._wm_running(wm):
            raise SessionError(f"{self.wm_name} did not start on {self.name}: "
                               + self._log("wm.log"))

    @property
    def wayland(self) -> bool:
        return self.wm_name is not None and WINDOW_MANAGERS[self.wm_name].wayland

    def _start_compositor(self, wm: WindowManager) -> None:
        """Starts a headless Wayland compositor with Xwayland and takes its X display."""
        runtime = self.workdir / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        # Xwayland's socket directory, as an X server would make it (the compositors refuse one
        # that is not world-writable and sticky).
        sockets = Path("/tmp/.X11-unix")
        sockets.mkdir(exist_ok=True)
        os.chmod(sockets, 0o1777)
        command = [part.format(width=self.size[0], height=self.size[1]) for part in wm.command]
        if wm.plain_copy:
            copy = self.workdir / command[0]
            shutil.copyfile(shutil.which(command[0]), copy)
            copy.chmod(0o755)
            command[0] = str(copy)
        if wm.session_bus:
            command = ["dbus-run-session", "--"] + command
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(name, None)
        env.update(wm.env)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        with open(self.workdir / "wm.log", "wb") as log:
            self.wm = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        proc = self.wm

        def xwayland() -> Optional[list[str]]:
            for pid in descendants(proc.pid):
                try:
                    argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
                except OSError:
                    continue
                if argv and argv[0].endswith(b"Xwayland"):
                    return [a.decode(errors="replace") for a in argv if a]
            return None

        poll(lambda: proc.poll() is not None or xwayland() is not None, START_TIMEOUT)
        argv = xwayland()
        if proc.poll() is not None or argv is None:
            raise SessionError(f"{self.wm_name} started no Xwayland: " + self._log("wm.log"))
        self.name = next(a for a in argv[1:] if a.startswith(":"))
        if "-auth" in argv:
            self.xauthority = argv[argv.index("-auth") + 1]
        poll(lambda: proc.poll() is not None or self._wm_running(wm), START_TIMEOUT)
        if proc.poll() is not None or not self._wm_running(wm):
            raise SessionError(f"{self.wm_name} did not manage {self.name}: "
                               + self._log("wm.log"))

    def _wm_running(self, wm: WindowManager) -> bool:
        if wm.ready_window:
            return bool(self.x11("xdotool", "search", "--name", f"^{wm.ready_window}$",
                                 check=False).strip())
        return "window id" in self.x11("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)

    def _log(self, name: str) -> str:
        try:
            return (self.workdir / name).read_text(errors="replace")[-2000:]
        except OSError:
            return ""

    def stop(self) -> None:
        for proc in (self.wm, self.xvfb):
            if proc is not None:
                stop_tree(proc)

    def pids(self) -> list[int]:
        """The X server's process and the window manager's."""
        return [proc.pid for proc in (self.xvfb, self.wm) if proc is not None]

    def client_env(self) -> dict[str, str]:
        """What a program on this screen needs in its environment."""
        env = {"DISPLAY": self.name}
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        if self.scale != 1:
            env["GDK_SCALE"] = str(self.scale)
        return env

    def tool_env(self) -> dict[str, str]:
        """The environment for X tools (xprop, xdotool, ...) and the window manager."""
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env["LC_ALL"] = "C.UTF-8"
        return env

    def type_text(self, text: str, delay_ms: int = 20) -> None:
        """Types `text` as key presses into the window that has the focus. Its characters are
        bound to keys first and stay bound (support.keymap), so that the program never gets a
        key while the keymap changes under it."""
        bind_characters(self.name, text)
        self.x11("xdotool", "type", "--delay", str(delay_ms), text)

    def x11(self, *args: str, check: bool = True, timeout: float = TOOL_TIMEOUT) -> str:
        """Runs an X client tool on this screen and returns its standard output."""
        result = subprocess.run(args, env=self.tool_env(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, errors="replace",
                                timeout=scaled(timeout))
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed ({result.returncode}): "
                                 f"{result.stderr.strip()}")
        return result.stdout


    # Clicking ------------------------------------------------------------------------------
    # A click sent before the window takes input is lost: one that comes while the window is
    # mapped but not yet in its place lands beside it, one that comes before the program has laid
    # out and drawn the window hits no control. So a click first waits for the window to be
    # viewable, to have stopped moving and to show its drawing; and a caller that can tell
    # whether the click did its work (`landed`) has it sent again when it did nothing visible.

    def _geometry(self, wid: int) -> Optional[tuple[str, int, int, int, int]]:
        """(map state, x, y, width, height) of the window on the screen; None once it is gone."""
        result = subprocess.run(["xwininfo", "-id", str(wid)], env=self.tool_env(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=scaled(TOOL_TIMEOUT))
        if result.returncode != 0:
            return None
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(\S+)", result.stdout, re.M))
        try:
            return (fields["Map State"], int(fields["Absolute upper-left X"]),
                    int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                    int(fields["Height"]))
        except (KeyError, ValueError):
            return None

    def window_pixels(self, wid: int) -> Optional[bytes]:
        """The window's pixels as the screen shows them (RGB); None once it is gone."""
        result = subprocess.run(["import", "-silent", "-window", str(wid), "-depth", "8",
                                 "rgb:-"], env=self.tool_env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=scaled(30))
        return result.stdout if result.returncode == 0 and result.stdout else None

    @staticmethod
    def _drawn(pixels: bytes) -> bool:
        # Until the program draws, the window shows one colour (the empty screen's black, or the
        # window's background), or the black and white weave of a server started without a
        # black screen (black and white only, neighbours mostly unlike); a drawn window shows
        # its controls.
        if pixels.count(pixels[:3]) * 3 == len(pixels):
            return False
        if pixels.translate(None, b"\x00\xff"):
            return True
        grey = pixels[::3]
        unlike = sum(a != b for a, b in zip(grey, grey[1:]))
        return unlike < len(grey) // 4

    def _still_pixels(self, wid: int) -> Optional[bytes]:
        """The window's pixels once two looks in a row agree (a hover effect has been drawn)."""
        last = self.window_pixels(wid)
        for _ in range(10):
            time.sleep(0.05)
            pixels = self.window_pixels(wid)
            if pixels == last:
                break
            last = pixels
        return last

    def wait_ready(self, wid: int, timeout: float = 20.0) -> None:
        """Waits until the window is viewable, has kept its place and size between two looks and
        shows the program's drawing (once per window; later calls return at once). A drawing may
        go on changing (a page that plays a video): that does not stop the wait; nor does a window
        that has stood still for a few seconds and shows one colour all over (a bare page can)."""
        if wid in self._ready:
            return
        seen: list = [None, 0.0]  # the geometry at the last look, and since when

        def ready() -> bool:
            geometry = self._geometry(wid)
            if geometry is None:
                raise AssertionError(f"window {wid} is gone")
            if geometry[0] != "IsViewable" or geometry != seen[0]:
                seen[:] = [geometry, time.monotonic()]
                return False
            pixels = self.window_pixels(wid)
            if pixels is None:
                return False
            return self._drawn(pixels) or time.monotonic() - seen[1] > scaled(3.0)

        if not poll(ready, timeout, interval=0.15):
            state = self._geometry(wid)
            raise AssertionError(f"window {wid} did not become ready for input within "
                                 f"{scaled(timeout):.0f} s (now {state[0] if state else 'gone'})")
        self._ready.add(wid)

    def click(self, wid: int, x: int, y: int, button: int = 1,
              landed: Optional[Callable[[], object]] = None, attempts: int = 3) -> None:
        """A click at (x, y) of the window's client area, once the window takes input. With
        `landed` (true once the click has done its work), the click is sent again when the window
        showed no change and `landed` stayed false; a failure after `attempts`."""
        for attempt in range(attempts):
            self.wait_ready(wid)
            self.x11("xdotool", "mousemove", "--window", str(wid), str(x), str(y))
            before = self._still_pixels(wid) if landed else None
            self.x11("xdotool", "click", str(button))
            if landed is None or poll(landed, 5.0):
                return
            after = self.window_pixels(wid)
            if after is None or after != before:
                # It landed (the window changed or went): give the work the rest of its time.
                if poll(landed, 15.0):
                    return
                raise AssertionError(f"a click at ({x}, {y}) of window {wid} changed it, but "
                                     "not as expected")
            print(f"xsession: a click at ({x}, {y}) of window {wid} changed nothing; sending it "
                  f"again ({attempt + 2} of {attempts})", file=sys.stderr)
        raise AssertionError(f"{attempts} clicks at ({x}, {y}) of window {wid} changed nothing")


# ------------------------------------------------------------------------------------------------
# The command


def _end_on_signal(signum, _frame) -> None:
    raise SystemExit(128 + signum)


def _run(args: argparse.Namespace) -> int:
    width, _, height = args.size.partition("x")
    with tempfile.TemporaryDirectory(prefix="xsession-") as workdir:
        session = XSession.start(Path(workdir), wm=args.wm, size=(int(width), int(height)),
                                 scale=args.scale)
        program = None
        try:
            print(f"xsession: private X display {session.name} ({args.size}, {args.wm})")
            env = dict(os.environ)
            env.update(session.client_env())
            program = subprocess.Popen(args.command, env=env, stdin=subprocess.DEVNULL,
                                       start_new_session=True)
            # Give the windows and the first page a moment, then take the picture.
            if args.screenshot and not poll(lambda: program.poll() is not None, 4.0):
                try:
                    session.x11("import", "-window", "root", args.screenshot, timeout=30)
                    print(f"xsession: saved a screenshot of the screen to {args.screenshot}")
                except (AssertionError, OSError, subprocess.SubprocessError) as error:
                    print(f"xsession: could not save a screenshot: {error}", file=sys.stderr)
            if program.poll() is None:
                print(f"xsession: the program is running on {session.name}; "
                      "press Ctrl-C to stop it")
            return program.wait()
        except KeyboardInterrupt:
            print("\nxsession: stopping")
            return 130
        finally:
            if program is not None:
                stop_tree(program)
            session.stop()


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m support.xsession",
        description="Runs a program on a private X screen with a window manager.")
    parser.add_argument("--wm", default="openbox", choices=sorted(WINDOW_MANAGERS))
    parser.add_argument("--size", default="{}x{}".format(*DEFAULT_SIZE),
                        help="screen size in device pixels")
    parser.add_argument("--scale", type=int, default=1, help="GDK scale factor")
    parser.add_argument("--screenshot", help="a PNG of the screen a few seconds after the start")
    parser.add_argument("command", nargs="+", help="the program and its arguments")
    args = parser.parse_args(argv)
    sys.stdout.reconfigure(line_buffering=True)  # in order with the program's own output
    # A TERM ends the program and the session, as Ctrl-C does.
    signal.signal(signal.SIGTERM, _end_on_signal)
    try:
        return _run(args)
    except SessionError as error:
        print(f"xsession: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
