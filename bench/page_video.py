"""A video page's address pasted into the tool window, against the bare web view showing the page
itself: from the click on "添加" (the address typed into the edit box first) to the first frame of
the page's main video on the screen.

The page is the bench's (bench/media.py): its player (tests/support/video_player.js) plays a
5-second advertisement first ("pre-roll"), or not ("no-pre-roll"), then an HLS list through
hls.js. Ours: the relay page asks the program for the page's video; the program loads the page
out of sight, runs through the advertisement, and the relay page plays the list through hls.js
and the program's fetch path. The reference, already showing the bench's page, loads the video
page itself on SIGUSR1 and plays what its player plays, advertisement and all. Every frame of the
main video is one flat colour, the advertisement another; the probe reads the pixels in the middle
of the view every 4 ms until they show the main video's.

Also noted: from the click to the out-of-sight page's request (ours), and to the first request
for the list by the program (ours) or by the page's player (the reference).

Each run is a fresh process with a cold web cache; every run finds the GStreamer plugin registry
that a warm-up run of the reference left. A round is four runs, ours and the reference for each
page, in alternating order.
Usage: bench/run-page-video [--rounds N | --quick]
"""

import argparse
import time

from bench.build import build
from bench.figures import Row, load_average, report
from bench.media import HLS_PATH, VIDEO_PAGES, files_in
from bench.runs import App, Context, click, compile_filters
from bench.screen import SCREEN_H, SCREEN_W
from bench.stage import stage
from bench.viewer import (ADD_POINT, SERVER, SETTLE, first_frame, new_run_dir, parse_rounds,
                          ratio_row, run_rounds, start_ours, start_reference, type_address)

TARGETS = {"pre-roll": 0.5, "no-pre-roll": 1.3}


def asked(ctx: Context, since: int, began: int, path: str, by_program: bool) -> float:
    """Milliseconds from `began` to the first request for `path` since the mark, made by the
    program (which sends no Sec-Fetch-* headers) or by the engine."""
    for request in ctx.server.requests.items(since):
        if request.path == path and (request.headers.get("Sec-Fetch-Mode") is None) == by_program:
            return (request.ns - began) / 1e6
    return None


def timed(ctx: Context, app: App, window: int, side: str, page: str, start) -> dict:
    since = ctx.server.requests.mark()
    began = []

    def act() -> int:
        began.append(start())
        return began[0]

    result = first_frame(ctx, app, window, side, page, act)
    result.pop(f"{page}_asked", None)  # the advertisement, for a pre-roll: noted below instead
    if side == "ours":
        result[f"{page}_page"] = asked(ctx, since, began[0], VIDEO_PAGES[page], False)
    result[f"{page}_list"] = asked(ctx, since, began[0], HLS_PATH, side == "ours")
    return result


def run_ours(ctx: Context, page: str) -> dict:
    app = App([ctx.binaries.program], ctx.screen, new_run_dir(ctx, "ours"), "xingmu-huibo",
              ctx.filter_store)
    try:
        main, tool = start_ours(ctx, app)
        time.sleep(SETTLE)
        type_address(ctx, app, tool.window, SERVER + VIDEO_PAGES[page])
        return timed(ctx, app, main.window, "ours", page,
                     lambda: click(ctx, app, tool.window, ADD_POINT).ns)
    finally:
        app.stop()


def run_reference(ctx: Context, page: str) -> dict:
    app, window, load_next = start_reference(ctx, VIDEO_PAGES[page])
    try:
        time.sleep(SETTLE)
        return timed(ctx, app, window.window, "reference", page, load_next)
    finally:
        app.stop()


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(prog="bench/run-page-video",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("--page", choices=sorted(VIDEO_PAGES), action="append",
                        help="only this page (may be given twice)")
    args = parse_rounds(parser, argv)
    binaries = build()
    load_before = load_average()
    pages = args.page or sorted(VIDEO_PAGES, reverse=True)

    with stage("xingmu-bench-page-video-", binaries.probe, files_in) as (workdir, server, screen):
        ctx = Context(binaries, screen, server, workdir, SETTLE, 0, 0, False)
        # Ours starts with the ad filter lists compiled, as a user's every start but the first
        # does: the first one compiles them in the background, on a core the runs need.
        compile_filters(ctx)
        ours, reference, stalls = run_rounds(ctx, args.rounds, pages, run_ours, run_reference)

    def row(key: str, label: str, field: str, target: float = 0.0) -> Row:
        return ratio_row(ours, reference, key, label, field, target)

    report([
        row("page_video_pre_roll_first_frame", "add/load -> main video's first frame (pre-roll)",
            "pre-roll", TARGETS["pre-roll"]),
        row("page_video_pre_roll_page", "  add -> the page asked for, out of sight", "pre-roll_page"),
        row("page_video_pre_roll_list", "  add/load -> the list asked for (ours: by us)",
            "pre-roll_list"),
        row("page_video_first_frame", "add/load -> main video's first frame (no pre-roll)",
            "no-pre-roll", TARGETS["no-pre-roll"]),
        row("page_video_page", "  add -> the page asked for, out of sight", "no-pre-roll_page"),
        row("page_video_list", "  add/load -> the list asked for (ours: by us)", "no-pre-roll_list"),
    ], [f"page video: {args.rounds} round(s), each a fresh process per side and page; screen "
        f"{SCREEN_W} x {SCREEN_H}; load average before {load_before}, after {load_average()}",
        f"runs run again because their video never showed: {', '.join(stalls) or 'none'}"])
    return 0
