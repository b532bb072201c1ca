"""Fullscreen against the reference: from the click that asks for the whole screen to the page's
first frame at the screen's size, and from Esc to its first frame back at its normal size.

The page is the bench's own (bench/site.py): a click asks for fullscreen, and every resize reports
once its next frame has been produced. Ours: the main window after the notice, the tool window
docked beside it; the reference: the bare web view, whose engine fullscreens its window itself.
Usage: bench/run-viewer [--rounds N]
"""

import argparse
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from bench import BenchError, log, ms
from bench.build import build
from bench.figures import Row, collect, report
from bench.runs import (AGREE_POINT, TOOL_POINT, App, Context, click, wait_report,
                        wait_viewable)
from bench.screen import SCREEN_H, SCREEN_W, Screen
from bench.site import SITE_URL, Site

PAGE_POINT = (400, 250)  # inside the page, in the window's client area
SETTLE = 1.0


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
    since = ctx.server.reports.mark()
    pressed = time.monotonic_ns()
    subprocess.run(["xdotool", "key", "Escape"], env=ctx.screen.session.tool_env(), check=True)
    back = wait_size(ctx, app, since, False)
    return {"to_full": ms(full.ns - sent.ns), "back": ms(back.ns - pressed)}


def run_ours(ctx: Context) -> dict:
    events_since, reports_since = ctx.screen.events.mark(), ctx.server.reports.mark()
    app = App([ctx.binaries.program], ctx.screen, ctx.new_dir("ours"), "xingmu-huibo")
    try:
        notice = wait_viewable(ctx, app, "NoticeWindow", events_since)
        time.sleep(SETTLE)
        since = ctx.screen.events.mark()
        click(ctx, app, notice.window, TOOL_POINT)
        wait_viewable(ctx, app, "ToolMenuWindow", since)
        time.sleep(SETTLE)
        since = ctx.screen.events.mark()
        click(ctx, app, notice.window, AGREE_POINT)
        main = wait_viewable(ctx, app, "MainWindow", since)
        wait_report(ctx, app, "paint", reports_since)
        return round_trip(ctx, app, main.window)
    finally:
        app.stop()


def run_reference(ctx: Context) -> dict:
    events_since, reports_since = ctx.screen.events.mark(), ctx.server.reports.mark()
    app = App([ctx.binaries.reference, SITE_URL], ctx.screen, ctx.new_dir("reference"),
              "the reference")
    try:
        window = wait_viewable(ctx, app, "Reference", events_since)
        wait_report(ctx, app, "paint", reports_since)
        return round_trip(ctx, app, window.window)
    finally:
        app.stop()


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(prog="bench/run-viewer", description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args(argv)
    binaries = build()
    workdir = Path(tempfile.mkdtemp(prefix="xingmu-bench-viewer-"))
    screen = server = None
    ours, reference = [], []
    try:
        server = Site()
        screen = Screen(workdir, binaries.probe)
        ctx = Context(binaries, screen, server, workdir, SETTLE, 0, 0, False)
        for number in range(1, args.rounds + 1):
            log(f"round {number} of {args.rounds}")
            first, second = (run_ours, run_reference) if number % 2 else (run_reference, run_ours)
            for run in (first, second):
                result = run(ctx)
                (ours if run is run_ours else reference).append(result)
                log(f"  {'ours' if run is run_ours else 'reference'}: {result}")
    finally:
        if screen is not None:
            screen.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    report([
        Row("fullscreen_enter", "click -> page's frame at the screen's size", "ms",
            collect(ours, "to_full"), collect(reference, "to_full"), "ratio <= 1.20", 1.20),
        Row("fullscreen_leave", "Esc -> page's frame back at its size", "ms",
            collect(ours, "back"), collect(reference, "back"), "ratio <= 1.20", 1.20),
    ], [f"fullscreen round trip, {args.rounds} rounds, screen {SCREEN_W} x {SCREEN_H}"])
    return 0
