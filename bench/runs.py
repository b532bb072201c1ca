"""One run of the program or of the reference on the screen, from the start to the stop: what it
measures, as a dict of figures (milliseconds, MiB, counts)."""

import signal
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from bench import BenchError, log, ms
from bench.build import Binaries
from bench.measure import idle_usage, memory
from bench.screen import Event, Screen
from bench.site import SITE_URL, Report, Site
from support import layout
from support.processes import kib, status_fields
from support.program import Program, compiled_filters, filter_compilers, filters_compiled

AGREE_POINT = layout.point("NoticeWindow", "选择框_同意")  # the notice's "I accept" check box
TOOL_POINT = layout.point("NoticeWindow", "选择框1")  # the notice's "open the tool window" box
# When the first window is on the screen as the user sees it: the probe reads a region of its client
# area at each drawing into it until a pixel there shows a colour. Ours: the notice's red heading
# (drawn in the same frame as the rest of its text). The reference: anything but the black that is
# left where nothing has been drawn yet (its window's background, or the page).
_HEADING = layout.WINDOWS["NoticeWindow"].controls["透明标签_注意事项"]
DRAWN = {
    "NoticeWindow": f"{_HEADING.left} {_HEADING.top} {_HEADING.width} {_HEADING.height} ff0000 40",
    "Reference": "0 0 1020 521 !000000 8",
}
WINDOW_TIMEOUT = 60.0  # generous: a busy 2-core machine may take seconds to start WebKit
PAGE_TIMEOUT = 60.0
COMPILE_TIMEOUT = 300.0  # the ad filter lists take a core 20 to 30 s


class App(Program):
    """One run of the program or the reference, in a fresh profile of its own."""

    def __init__(self, args: list, screen: Screen, workdir: Path, name: str,
                 filter_store: Optional[Path] = None):
        manager = screen.user_manager
        if manager is not None:
            args = [*manager.wrap, *args]
        super().__init__(args, workdir, screen.session, filter_store,
                         env=manager.env if manager is not None else None)
        self.name = name

    def alive(self) -> bool:
        return self.running()

    def check_alive(self, during: str) -> None:
        if not self.alive():
            raise BenchError(f"{self.name} ended by itself (status {self.proc.returncode}) "
                             f"{during}; its output:\n{self.stderr_tail()}")

    def stderr_tail(self) -> str:
        return self.stderr()[-3000:]

    def memory(self) -> dict:
        return memory(self.pid)

    def stop(self) -> int:
        """SIGTERM to its process group, then SIGKILL to whatever of it is left; a crash on the
        way fails the benchmark."""
        code = super().stop(grace=10)
        if code < 0 and -code not in (signal.SIGTERM, signal.SIGKILL):
            raise BenchError(f"{self.name} died of signal {-code} while stopping:\n"
                             + self.stderr_tail())
        return code


@dataclass
class Context:
    binaries: Binaries
    screen: Screen
    server: Site
    workdir: Path
    settle: float
    idle: float
    moves: int
    use_perf: bool
    runs: int = 0
    filter_store: Optional[Path] = None  # ours starts with the ad filter lists compiled there
    # Each side keeps one profile from run to run, as a user's website data lasts; else every
    # run starts with an empty one.
    lasting: bool = False

    def new_dir(self, name: str) -> Path:
        self.runs += 1
        if self.lasting:
            path = self.workdir / f"lasting-{name}"
            path.mkdir(exist_ok=True)
            return path
        path = self.workdir / f"{self.runs:03d}-{name}"
        path.mkdir()
        return path


def wait_viewable(ctx: Context, app: App, instance: str, since: int) -> Event:
    event = ctx.screen.events.wait(lambda e: e.kind == "viewable" and e.instance == instance,
                                   since, WINDOW_TIMEOUT, app.alive)
    if event is None:
        app.check_alive(f"before {instance} appeared")
        raise BenchError(f"no {instance} window within {WINDOW_TIMEOUT:.0f} s")
    return event


def wait_report(ctx: Context, app: App, what: str, since: int,
                required: bool = True) -> Optional[Report]:
    report = ctx.server.reports.wait(lambda r: r.event == what, since, PAGE_TIMEOUT, app.alive)
    if report is None:
        app.check_alive(f"before the page reported '{what}'")
        if required:
            raise BenchError(f"the page never reported '{what}' within {PAGE_TIMEOUT:.0f} s")
        log(f"warning: {app.name}: the page never reported '{what}'")
    return report


def click(ctx: Context, app: App, window: int, point: tuple) -> Event:
    since = ctx.screen.events.mark()
    ctx.screen.send(f"click {window} {point[0]} {point[1]}")
    sent = ctx.screen.events.wait(lambda e: e.kind == "sent" and e.words[0] == "click", since, 10)
    if sent is None:
        raise BenchError("the probe did not click")
    return sent


def idle_and_memory(ctx: Context, app: App, result: dict) -> None:
    if ctx.idle > 0:
        time.sleep(ctx.settle)
        result.update(idle_usage(app, ctx.screen, ctx.idle, ctx.use_perf))
    result.update(app.memory())


def marks(ctx: Context) -> tuple:
    """Where the probe's events, the page's reports and the server's requests stand now."""
    return ctx.screen.events.mark(), ctx.server.reports.mark(), ctx.server.requests.mark()


def watch_drawing(ctx: Context, instance: str) -> None:
    """Has the probe note when the next window of `instance` is drawn (DRAWN); before the start."""
    ctx.screen.send(f"draw {instance} {DRAWN[instance]}")


def start_figures(ctx: Context, app: App, instance: str, since: tuple, result: dict) -> Event:
    """Waits for the first window, its drawing (watch_drawing) and the page's load; notes how long
    each took from the start. `since`: the marks of the probe's events, the page's reports and
    the server's requests before the start. Returns the window's viewable event."""
    events_since, reports_since, requests_since = since
    window = wait_viewable(ctx, app, instance, events_since)
    result["start_to_window"] = ms(window.ns - app.t0)
    result["cpu_to_window"] = window.cpu_ms(app.pid)
    drawn = ctx.screen.events.wait(lambda e: e.kind == "drawn" and e.window == window.window,
                                   events_since, WINDOW_TIMEOUT, app.alive)
    if drawn is None:
        app.check_alive(f"before {instance} was drawn")
        raise BenchError(f"{instance} was not drawn within {WINDOW_TIMEOUT:.0f} s")
    result["start_to_drawn"] = ms(drawn.ns - app.t0)
    load = wait_report(ctx, app, "load", reports_since)
    result["start_to_load"] = ms(load.ns - app.t0)
    asked = next((r for r in ctx.server.requests.items(requests_since)
                  if r.path.startswith("/site1/")), None)
    if asked is not None:
        result["start_to_asked"] = ms(asked.ns - app.t0)
    return window


def check_fits(paint: Report, app: App) -> None:
    try:
        if int(paint.params["sh"]) > int(paint.params["h"]):
            log(f"warning: {app.name}: the page scrolls ({paint.params['sh']} px in "
                f"{paint.params['h']} px): its scroll bar will spoil the idle figures")
    except (KeyError, ValueError):
        pass


def paint_figure(ctx: Context, app: App, since: int, from_ns: int, key: str,
                 result: dict) -> None:
    """Notes as `key` the time from `from_ns` to the page's first frame, if it reports one."""
    paint = wait_report(ctx, app, "paint", since, required=False)
    if paint is not None:
        result[key] = ms(paint.ns - from_ns)
        check_fits(paint, app)


def run_reference(ctx: Context) -> dict:
    since = marks(ctx)
    reports_since = since[1]
    watch_drawing(ctx, "Reference")
    app = App([ctx.binaries.reference, SITE_URL], ctx.screen, ctx.new_dir("reference"),
              "the reference")
    result: dict = {}
    try:
        start_figures(ctx, app, "Reference", since, result)
        paint_figure(ctx, app, reports_since, app.t0, "start_to_paint", result)
        idle_and_memory(ctx, app, result)
    finally:
        app.stop()
    log_run("reference", result)
    return result


def log_run(name: str, result: dict) -> None:
    shown = ("start_to_drawn", "start_to_window", "cpu_to_window", "start_to_load", "start_to_paint",
             "click_to_main", "click_to_paint", "hwm_ui", "hwm_all", "cpu_all")
    log(f"  {name}: " + ", ".join(f"{key} {result[key]:.1f}" for key in shown
                                  if result.get(key) is not None))


def run_ours(ctx: Context) -> dict:
    """Start, notice, the page loads behind it, the user agrees, MainWindow shows the page."""
    since = marks(ctx)
    reports_since = since[1]
    watch_drawing(ctx, "NoticeWindow")
    app = App([ctx.binaries.program], ctx.screen, ctx.new_dir("ours"), "xingmu-huibo",
              ctx.filter_store)
    result: dict = {}
    try:
        notice = start_figures(ctx, app, "NoticeWindow", since, result)
        early_paint = [r for r in ctx.server.reports.items(reports_since) if r.event == "paint"]
        time.sleep(ctx.settle)  # the user reads the notice
        mark_reports = ctx.server.reports.mark()
        since = ctx.screen.events.mark()
        sent = click(ctx, app, notice.window, AGREE_POINT)
        main = wait_viewable(ctx, app, "MainWindow", since)
        result["click_to_main"] = ms(main.ns - sent.ns)
        if early_paint:
            # Painted while hidden: the user saw it the moment the window mapped.
            log("note: the page reported its first frame while MainWindow was still hidden")
            result["click_to_paint"] = result["click_to_main"]
        else:
            paint_figure(ctx, app, mark_reports, sent.ns, "click_to_paint", result)
        idle_and_memory(ctx, app, result)
    finally:
        app.stop()
    log_run("ours", result)
    return result


def compile_filters(ctx: Context) -> dict:
    """A first start of ours: on an empty cache it compiles the ad filter lists once its first page
    has loaded. Notes how long that took and how large the lists are, and keeps them in
    ctx.filter_store for every later run of ours (which starts with them, as a user's later starts
    do)."""
    reports_since = ctx.server.reports.mark()
    app = App([ctx.binaries.program], ctx.screen, ctx.new_dir("compile"), "xingmu-huibo")
    result: dict = {}
    try:
        load = wait_report(ctx, app, "load", reports_since)
        deadline = time.monotonic() + COMPILE_TIMEOUT
        compiler_hwm = 0
        while not filters_compiled(app.filter_store):
            for pid in filter_compilers(app.pid):
                compiler_hwm = max(compiler_hwm, kib(status_fields(pid), "VmHWM"))
            app.check_alive("while it compiled the ad filter lists")
            if time.monotonic() > deadline:
                raise BenchError(f"the ad filter lists were not compiled within "
                                 f"{COMPILE_TIMEOUT:.0f} s:\n{app.stderr_tail()}")
            time.sleep(0.1)
        result["compile_s"] = (time.monotonic_ns() - load.ns) / 1e9
        result["compile_hwm_ui"] = kib(status_fields(app.pid), "VmHWM") / 1024
        result["compile_hwm_compiler"] = compiler_hwm / 1024
        result["compiled_mib"] = sum(p.stat().st_size
                                     for p in compiled_filters(app.filter_store)) / 2**20
    finally:
        app.stop()
    ctx.filter_store = app.filter_store
    log(f"  ad filter lists compiled {result['compile_s']:.1f} s after the first page loaded: "
        f"{result['compiled_mib']:.1f} MiB; peak RSS {result['compile_hwm_ui']:.0f} MiB of the UI "
        f"process, {result['compile_hwm_compiler']:.0f} MiB of the compiling process")
    return result


def run_ads(ctx: Context, ours: bool) -> dict:
    """One load of the ad-heavy page (bench/ads.py) as the first page: ours with its filters, the
    reference bare. Notes the page's own time to its load event, the requests it made and the
    bytes it was given (late ones, like the pre-roll's, included)."""
    since = (ctx.server.reports.mark(), ctx.server.requests.mark(), ctx.server.served.mark())
    if ours:
        app = App([ctx.binaries.program], ctx.screen, ctx.new_dir("ours-ads"), "xingmu-huibo",
                  ctx.filter_store)
    else:
        app = App([ctx.binaries.reference, SITE_URL], ctx.screen, ctx.new_dir("reference-ads"),
                  "the reference")
    try:
        load = wait_report(ctx, app, "load", since[0])
        time.sleep(1.0 + ctx.settle)  # what comes after the load event: the pre-roll, late frames
        requests = [r for r in ctx.server.requests.items(since[1]) if r.path != "/report"]
        result = {"ads_load": float(load.params["t"]), "ads_requests": len(requests),
                  "ads_kib": sum(size for _, size in ctx.server.served.items(since[2])) / 1024}
    finally:
        app.stop()
    log(f"  {'ours' if ours else 'reference'} on the ad page: load {result['ads_load']:.0f} ms, "
        f"{result['ads_requests']} requests, {result['ads_kib']:.0f} KiB")
    return result
