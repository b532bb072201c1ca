"""The browser box as a video viewer, against the reference (bench/reference.cpp):

Fullscreen: from the click that asks for the whole screen to the page's first frame at the screen's
size, and from Esc to its first frame back at its normal size. The page is the bench's own
(bench/site.py): a click asks for fullscreen, and every resize reports once its next frame has been
produced. Ours: the main window after the notice, the tool window docked beside it; the reference:
the bare web view, whose engine fullscreens its window itself. Also noted: from Esc to the window
manager's putting the window's frame back (the part neither side controls).

A pasted video: from the click on "添加" (the address typed into the tool window's edit box first)
to the first frame of the video on the screen, for an MP4 file and an HLS list (bench/media.py).
Ours plays it on the relay page, HLS through hls.js and the program's own fetch path; the
reference, already showing the bench's page, is told to load a bare page with the same <video>
(SIGUSR1; for HLS the same hls.js, same-origin). The probe reads the pixels at the middle of the
view every 4 ms until they show the video's colour.

Each run is a fresh process with a cold web cache, and GStreamer starting for its first video: a
fullscreen round trip, then one video. Every run finds the GStreamer plugin registry that a
warm-up run of the reference left in its cache (as a user's every run but the first does). A
round is four runs, ours and the reference for each kind of video, in alternating order.
Usage: bench/run-viewer [--rounds N | --quick]
"""

import argparse
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

from bench import BenchError, log, ms
from bench.build import build
from bench.figures import Row, collect, load_average, report
from bench.media import COLOUR, HLS_PATH, MP4_PATH, REFERENCE_PAGES, TOLERANCE, files_in
from bench.runs import (AGREE_POINT, TOOL_POINT, App, Context, click, compile_filters,
                        wait_report, wait_viewable)
from bench.screen import SCREEN_H, SCREEN_W
from bench.site import HOST, PORT, SITE_URL
from bench.stage import stage
from support import layout

PAGE_POINT = (400, 250)  # inside the page, in the window's client area
EDIT_POINT = layout.point("ToolMenuWindow", "编辑框_爱奇艺播放")
ADD_POINT = layout.point("ToolMenuWindow", "按钮_爱奇艺优酷添加")
# The middle of the view, in the window's client area: ours, the browser box (at 5, 4, 1012 x 506
# in a main window of the first run's size); the reference, its whole 1020 x 521 client area.
WATCH_POINTS = {"ours": (505, 255), "reference": (508, 258)}
SERVER = f"http://{HOST}:{PORT}"
VIDEO_PATHS = {"mp4": MP4_PATH, "hls": HLS_PATH}
SETTLE = 1.0
VIDEO_TIMEOUT = 20.0
ATTEMPTS = 3  # a run whose video never shows is run again, twice at most


class Stalled(BenchError):
    """The video never showed a frame: now and then the engine stalls an HLS list with sound here
    (no sound device on the bench's screen), on either side. A run is tried ATTEMPTS times; if the
    reference's never shows its video, that run is left out, but if ours never does, the benchmark
    fails: a user would be looking at a black video."""


def wait_size(ctx: Context, app: App, since: int, fullscreen: bool):
    def fits(r) -> bool:
        full = (r.params.get("w"), r.params.get("h")) == (str(SCREEN_W), str(SCREEN_H))
        return r.event == "resized" and full == fullscreen
    found = ctx.server.reports.wait(fits, since, 30, app.alive)
    if found is None:
        app.check_alive("in fullscreen")
        raise BenchError(f"{app.name}: no frame {'at' if fullscreen else 'back from'} the "
                         "screen's size")
    return found


def round_trip(ctx: Context, app: App, window: int) -> dict:
    time.sleep(SETTLE)
    since = ctx.server.reports.mark()
    sent = click(ctx, app, window, PAGE_POINT)
    full = wait_size(ctx, app, since, True)
    time.sleep(SETTLE)
    since, events = ctx.server.reports.mark(), ctx.screen.events.mark()
    pressed = time.monotonic_ns()
    subprocess.run(["xdotool", "key", "Escape"], env=ctx.screen.session.tool_env(), check=True)
    back = wait_size(ctx, app, since, False)
    result = {"to_full": ms(full.ns - sent.ns), "back": ms(back.ns - pressed)}
    framed = ctx.screen.events.wait(lambda e: e.kind == "frame" and e.window == window, events, 5)
    if framed is not None:
        result["back_framed"] = ms(framed.ns - pressed)
    return result


def first_frame(ctx: Context, app: App, window: int, side: str, video: str, start) -> dict:
    """Watches the middle of the view, runs start() (which returns the moment it acted, ns), and
    notes the milliseconds from then to the video's colour on the screen, and to the first request
    for the video's file."""
    since, asked_since = ctx.screen.events.mark(), ctx.server.requests.mark()
    x, y = WATCH_POINTS[side]
    ctx.screen.send(f"watch {window} {x} {y} {COLOUR} {TOLERANCE}")
    began = start()
    seen = ctx.screen.events.wait(lambda e: e.kind == "seen" and e.window == window, since,
                                  VIDEO_TIMEOUT, app.alive)
    ctx.screen.send("unwatch")
    if seen is None:
        app.check_alive("before the video showed")
        raise Stalled(f"{app.name}: no {video} frame on the screen within {VIDEO_TIMEOUT:.0f} s")
    result = {video: ms(seen.ns - began)}
    asked = next((r for r in ctx.server.requests.items(asked_since)
                  if r.path.startswith("/media/")), None)
    if asked is not None:
        result[f"{video}_asked"] = ms(asked.ns - began)
    return result


def registry_dir(workdir: Path) -> Path:
    """Where GStreamer keeps its plugin registry in a run's cache."""
    return workdir / "cache" / "gstreamer-1.0"


def new_run_dir(ctx: Context, name: str) -> Path:
    """A run's folder, its cache holding the warm-up's plugin registry if there is one yet."""
    path = ctx.new_dir(name)
    warm = registry_dir(ctx.workdir)
    if warm.is_dir():
        shutil.copytree(warm, registry_dir(path))
    return path


def start_ours(ctx: Context, app: App) -> tuple:
    """Takes a fresh run of ours past the notice, the tool window open beside the main window and
    the first site painted: the (main, tool) windows' viewable events."""
    events_since, reports_since = ctx.screen.events.mark(), ctx.server.reports.mark()
    notice = wait_viewable(ctx, app, "NoticeWindow", events_since)
    time.sleep(SETTLE)
    since = ctx.screen.events.mark()
    click(ctx, app, notice.window, TOOL_POINT)
    tool = wait_viewable(ctx, app, "ToolMenuWindow", since)
    time.sleep(SETTLE)
    since = ctx.screen.events.mark()
    click(ctx, app, notice.window, AGREE_POINT)
    main = wait_viewable(ctx, app, "MainWindow", since)
    wait_report(ctx, app, "paint", reports_since)
    return main, tool


def type_address(ctx: Context, app: App, tool: int, address: str) -> None:
    """Types `address` into the tool window's edit box, as a user would before "添加"."""
    click(ctx, app, tool, EDIT_POINT)
    ctx.screen.session.type_text(address, delay_ms=10)
    time.sleep(SETTLE)


def run_attempts(run, ctx: Context, side: str, what: str, stalls: list):
    """run(ctx, what), again while its video never shows, ATTEMPTS times at most: its result, or
    None for a reference whose video never showed (ours failing every time fails the benchmark)."""
    for attempt in range(1, ATTEMPTS + 1):
        try:
            result = run(ctx, what)
            log(f"  {side}: " + ", ".join(f"{key} {value:.1f}" for key, value in result.items()
                                          if value is not None))
            return result
        except Stalled as error:
            stalls.append(f"{side} {what}")
            if attempt == ATTEMPTS and side == "ours":
                raise
            log(f"  note: {error}; " + ("once more" if attempt < ATTEMPTS else "this run is left out"))
    return None


def run_ours(ctx: Context, video: str) -> dict:
    app = App([ctx.binaries.program], ctx.screen, new_run_dir(ctx, "ours"), "xingmu-huibo",
              ctx.filter_store)
    try:
        main, tool = start_ours(ctx, app)
        result = round_trip(ctx, app, main.window)
        time.sleep(SETTLE)
        type_address(ctx, app, tool.window, SERVER + VIDEO_PATHS[video])
        result.update(first_frame(ctx, app, main.window, "ours", video,
                                  lambda: click(ctx, app, tool.window, ADD_POINT).ns))
        return result
    finally:
        app.stop()


def start_reference(ctx: Context, next_page: str) -> tuple:
    """A fresh run of the reference showing the bench's page, painted, that loads `next_page` on
    load_next(): (app, its window's viewable event, load_next)."""
    events_since, reports_since = ctx.screen.events.mark(), ctx.server.reports.mark()
    app = App([ctx.binaries.reference, SITE_URL, SERVER + next_page], ctx.screen,
              new_run_dir(ctx, "reference"), "the reference")

    def load_next() -> int:
        now = time.monotonic_ns()
        os.kill(app.pid, signal.SIGUSR1)
        return now

    try:
        window = wait_viewable(ctx, app, "Reference", events_since)
        wait_report(ctx, app, "paint", reports_since)
    except BaseException:
        app.stop()
        raise
    return app, window, load_next


def run_reference(ctx: Context, video: str) -> dict:
    app, window, load_next = start_reference(ctx, REFERENCE_PAGES[video])
    try:
        result = round_trip(ctx, app, window.window)
        time.sleep(SETTLE)
        result.update(first_frame(ctx, app, window.window, "reference", video, load_next))
        return result
    finally:
        app.stop()


def run_rounds(ctx: Context, rounds: int, kinds: list, run_ours, run_reference) -> tuple:
    """A warm-up run of the reference with the first kind, which leaves GStreamer's plugin registry
    for every later run; then `rounds` rounds, each one run of ours and one of the reference for
    each kind, in alternating order. Returns the results of ours, of the reference, and the
    "side kind" of every run whose video never showed."""
    ours, reference, stalls = [], [], []
    log("warm-up: the reference, which leaves GStreamer's plugin registry")
    try:
        run_reference(ctx, kinds[0])
    except Stalled as error:
        log(f"  note: {error} (its registry serves all the same)")
    warm = registry_dir(ctx.workdir / f"{ctx.runs:03d}-reference")
    if warm.is_dir():
        shutil.copytree(warm, registry_dir(ctx.workdir))
    else:
        log(f"note: no plugin registry in {warm}: every run builds its own")
    for number in range(1, rounds + 1):
        log(f"round {number} of {rounds}")
        for kind in kinds:
            pair = [(run_ours, "ours"), (run_reference, "reference")]
            for run, side in (pair if number % 2 else pair[::-1]):
                result = run_attempts(run, ctx, side, kind, stalls)
                if result is not None:
                    (ours if side == "ours" else reference).append(result)
    return ours, reference, stalls


def ratio_row(ours: list, reference: list, key: str, label: str, field: str,
              target: float = 0.0) -> Row:
    """A row of milliseconds, ours against the reference, with a target ratio where given."""
    if not target:
        return Row(key, label, "ms", collect(ours, field), collect(reference, field))
    return Row(key, label, "ms", collect(ours, field), collect(reference, field),
               f"ratio <= {target:.2f}", target)


def parse_rounds(parser: argparse.ArgumentParser, argv: list) -> argparse.Namespace:
    """The arguments, with --rounds N and --quick (one round) added."""
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true",
                        help="one round, only to prove the benchmark works")
    args = parser.parse_args(argv)
    if args.quick:
        args.rounds = 1
    return args


def main(argv: list) -> int:
    args = parse_rounds(argparse.ArgumentParser(prog="bench/run-viewer",
                                                description=__doc__.splitlines()[0]), argv)
    binaries = build()
    load_before = load_average()

    with stage("xingmu-bench-viewer-", binaries.probe, files_in) as (workdir, server, screen):
        ctx = Context(binaries, screen, server, workdir, SETTLE, 0, 0, False)
        # Ours starts with the ad filter lists compiled, as a user's every start but the first
        # does: the first one compiles them in the background, on a core the runs need.
        compile_filters(ctx)
        ours, reference, stalls = run_rounds(ctx, args.rounds, ["mp4", "hls"], run_ours,
                                             run_reference)

    def row(key: str, label: str, field: str, target: float = 0.0) -> Row:
        return ratio_row(ours, reference, key, label, field, target)

    report([
        row("fullscreen_enter", "click -> page's frame at the screen's size", "to_full", 1.20),
        row("fullscreen_leave", "Esc -> page's frame back at its size", "back", 1.20),
        row("fullscreen_leave_framed", "  Esc -> window manager frames the window again",
            "back_framed"),
        row("video_mp4_first_frame", "add/load -> first MP4 frame on the screen", "mp4", 1.10),
        row("video_mp4_asked", "  add/load -> the MP4 file asked for", "mp4_asked"),
        row("video_hls_first_frame", "add/load -> first HLS frame on the screen", "hls", 1.10),
        row("video_hls_asked", "  add/load -> the HLS list asked for", "hls_asked"),
    ], [f"viewer: {args.rounds} round(s), each a fresh process per side and video; screen "
        f"{SCREEN_W} x {SCREEN_H}; load average before {load_before}, after {load_average()}",
        f"runs run again because their video never showed: {', '.join(stalls) or 'none'}"])
    return 0
