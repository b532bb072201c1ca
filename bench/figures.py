"""The figures: medians over the rounds, ratios ours / reference, the table and the BENCH lines."""

import os
import platform
import statistics
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from bench.screen import SCREEN_H, SCREEN_W, WINDOW_MANAGER


def median(values: list) -> Optional[float]:
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value: Optional[float], digits: int = 1) -> str:
    return "n/a" if value is None else f"{value:.{digits}f}"


@dataclass
class Row:
    key: str
    label: str
    unit: str
    ours: list
    reference: list = field(default_factory=list)
    target: str = ""
    ratio_target: Optional[float] = None
    digits: int = 1
    total: bool = False  # a count summed over the runs, not a median

    def figures(self) -> tuple:
        if self.total:
            return float(sum(self.ours)), None, None
        o, r = median(self.ours), median(self.reference)
        ratio = o / r if o is not None and r else None
        return o, r, ratio


def collect(results: list, key: str) -> list:
    values = []
    for result in results:
        value = result.get(key)
        if isinstance(value, list):
            values.extend(value)
        elif value is not None:
            values.append(value)
    return values


def report(rows: list, header: list) -> None:
    for line in header:
        print(line)
    print()
    print(f"{'metric':<52} {'unit':<5} {'ours':>9} {'reference':>10} {'ratio':>7} "
          f"{'n':>4}  target")
    for row in rows:
        o, r, ratio = row.figures()
        spread = ""
        if len(row.ours) > 1 and not row.total:
            spread = f" [{fmt(min(row.ours), row.digits)}..{fmt(max(row.ours), row.digits)}]"
        verdict = ""
        if row.ratio_target is not None and ratio is not None:
            verdict = " ok" if ratio <= row.ratio_target else " MISSED"
        print(f"{row.label:<52} {row.unit:<5} {fmt(o, row.digits):>9} "
              f"{fmt(r, row.digits) if row.reference else '-':>10} "
              f"{fmt(ratio, 2) if ratio is not None else '-':>7} {len(row.ours):>4}  "
              f"{row.target}{verdict}{spread}")
    print()
    for row in rows:
        o, r, ratio = row.figures()
        line = f"BENCH metric={row.key} unit={row.unit} ours={fmt(o, 3)} n={len(row.ours)}"
        if row.reference:
            line += f" reference={fmt(r, 3)} ratio={fmt(ratio, 3)}"
        print(line)


def load_average() -> str:
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "?"


def machine_lines(args, settle: float, load_before: str, profiles: str) -> list:
    model = "?"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.partition(":")[2].strip()
                break
    except OSError:
        pass
    try:
        debian = Path("/etc/debian_version").read_text().strip()
    except OSError:
        debian = "?"
    return [
        f"machine: {os.cpu_count()} CPUs ({model}), Debian {debian}, kernel {platform.release()}; "
        f"load average before {load_before}, after {load_average()} (other jobs share the CPUs: "
        f"wall-clock figures carry their noise, CPU-time figures much less)",
        f"runs: {args.rounds} round(s) after a warm-up, ours and the reference alternating; "
        + ("one HOME/XDG profile per side kept from the warm-up on (a user's lasting website "
           "data); " if args.lasting_data else
           "fresh HOME/XDG dirs per run (cold web cache for both); ")
        + f"the runs' folders {profiles}; "
        + f"idle {args.idle:g} s after "
        f"{settle:g} s of settling; Xvfb {SCREEN_W}x{SCREEN_H} + {WINDOW_MANAGER}; X events stamped "
        f"by the probe as they arrive (microseconds); 'n' counts samples; [min..max] of ours",
    ]


def rows(ours: list, reference: list, docking: list, idle: float, use_perf: bool,
         compiled: dict) -> list:
    """The table's rows from the results of the rounds (one dict a run) and of the first start
    that compiled the ad filter lists."""

    def rows_of(key: str) -> tuple:
        return collect(ours, key), collect(reference, key)

    table = [
        Row("start_to_first_window_drawn", "1 start -> first window drawn (ours: notice text)",
            "ms", *rows_of("start_to_drawn"), "ratio <= 1.10", 1.10),
        Row("start_to_first_window", "  start -> first window mapped (not yet drawn)", "ms",
            *rows_of("start_to_window")),
        Row("cpu_to_first_window", "1 CPU time of the UI process by its map (all threads)", "ms",
            *rows_of("cpu_to_window"), "ratio <= 1.10", 1.10),
        Row("peak_rss_ui", "2 peak RSS (VmHWM), UI process", "MiB", *rows_of("hwm_ui"),
            "ratio <= 1.10", 1.10),
        Row("peak_rss_all", "2 peak RSS summed, UI + all its descendants", "MiB",
            *rows_of("hwm_all"), "ratio <= 1.10", 1.10),
        Row("pss_all", "  (PSS now, UI + descendants; shared pages split)", "MiB",
            *rows_of("pss_all")),
        Row("start_to_load", "1 start -> page loaded (ours: behind the notice)", "ms",
            *rows_of("start_to_load"), "ratio <= 1.05", 1.05),
        Row("start_to_asked", "  start -> page asked of the server", "ms",
            *rows_of("start_to_asked")),
        Row("click_to_main", "3 ours: agree click -> MainWindow mapped", "ms",
            collect(ours, "click_to_main")),
        Row("click_to_paint_vs_start_to_paint",
            "3 ours: agree click -> page painted | ref: start -> painted", "ms",
            collect(ours, "click_to_paint"), collect(reference, "start_to_paint")),
        Row("idle_cpu_ui", f"4 idle CPU over {idle:g} s, UI process", "ms",
            *rows_of("cpu_ui"), "within noise"),
        Row("idle_cpu_all", f"4 idle CPU over {idle:g} s, all its processes", "ms",
            *rows_of("cpu_all"), "within noise"),
        Row("idle_cpu_x", f"  idle CPU over {idle:g} s, Xvfb + openbox", "ms",
            *rows_of("cpu_x")),
        Row("idle_wakeups_main", f"4 voluntary switches over {idle:g} s, UI main thread",
            "count", *rows_of("wakeups_main"), "no timer of our own", digits=0),
        Row("idle_wakeups_threads", f"  voluntary switches over {idle:g} s, UI threads",
            "count", *rows_of("wakeups_threads"), digits=0),
    ]
    if use_perf:
        table += [
            Row("idle_perf_switches", f"  perf context-switches over {idle:g} s, UI",
                "count", *rows_of("perf_switches"), digits=0),
            Row("idle_perf_task_clock", f"  perf task-clock over {idle:g} s, UI", "ms",
                *rows_of("perf_task_clock"), digits=2),
        ]
    table += [
        Row("ads_load", "6 ad-heavy page: navigation -> load event", "ms", *rows_of("ads_load"),
            "ratio <= 0.70", 0.70),
        Row("ads_requests", "6 ad-heavy page: requests made", "count", *rows_of("ads_requests"),
            "ratio <= 0.10", 0.10, digits=0),
        Row("ads_kib", "6 ad-heavy page: bytes received", "KiB", *rows_of("ads_kib"), digits=0),
        Row("filters_compile", "7 first start: page loaded -> filter lists compiled", "s",
            [compiled["compile_s"]] if compiled else []),
        Row("filters_compile_peak_rss_ui", "7 first start: peak RSS of the UI process", "MiB",
            [compiled["compile_hwm_ui"]] if compiled else []),
        Row("filters_compile_peak_rss_compiler", "7 first start: peak RSS of the compiling process",
            "MiB", [compiled["compile_hwm_compiler"]] if compiled else []),
        Row("filters_size", "7 compiled filter lists on disk", "MiB",
            [compiled["compiled_mib"]] if compiled else []),
    ]
    table += [
        Row("dock_click_to_docked", "5 agree click -> tool window docked", "ms",
            collect(docking, "click_to_docked")),
        Row("dock_move_total", "5 XMoveWindow(main) -> tool frame in place", "ms",
            collect(docking, "move_total"), target="<= 16"),
        Row("dock_move_lag", "5 main frame moved -> tool frame in place", "ms",
            collect(docking, "move_lag"), target="<= 16"),
        Row("dock_move_app", "  main told of its move -> tool frame in place", "ms",
            collect(docking, "move_app")),
        Row("dock_drag_lag", "5 drag: main frame moved -> tool caught up", "ms",
            collect(docking, "drag_lag"), target="<= 16"),
        Row("dock_drag_final", "  drag: last main move -> tool in place", "ms",
            collect(docking, "drag_final")),
        Row("dock_drag_release_to_told", "  drag: button up -> main told (window manager)",
            "ms", collect(docking, "drag_release_to_told")),
        Row("dock_drag_told_to_tool", "  drag: main told -> tool in place (ours)", "ms",
            collect(docking, "drag_told_to_tool")),
        Row("dock_drag_main_moves", "  drag: main frame moves per drag", "count",
            collect(docking, "drag_main_moves"), digits=0),
        Row("dock_drag_tool_moves", "  drag: tool frame moves before the button is up",
            "count", collect(docking, "drag_tool_moves"), digits=0),
        Row("dock_misses", "  moves the tool window did not follow (total)", "count",
            collect(docking, "dock_misses"), digits=0, total=True),
        Row("tool_misplaced", "  runs where the tool window opened off the notice (total)",
            "count", collect(docking, "tool_misplaced"), digits=0, total=True),
    ]
    return table
