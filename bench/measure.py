"""What a run costs, read from /proc: memory, CPU time, wake-ups."""

import os
import subprocess
import time
from pathlib import Path
from typing import Optional

from bench import log
from bench.screen import Screen
from support.processes import descendants, kib, status_fields

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid: int) -> Optional[int]:
    """utime + stime of the whole process (all its threads), in clock ticks."""
    try:
        words = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    except OSError:
        return None
    return int(words[11]) + int(words[12])


def comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def thread_run_ns(pids: list) -> dict:
    """Time each thread of `pids` has run, in nanoseconds (schedstat: finer than clock ticks),
    by (pid, thread id), with the process's and the thread's names."""
    threads = {}
    for pid in pids:
        for task in Path(f"/proc/{pid}/task").glob("*"):
            try:
                ran = int((task / "schedstat").read_text().split()[0])
                name = (task / "comm").read_text().strip()
            except (OSError, ValueError, IndexError):
                continue
            threads[(pid, task.name)] = (f"{comm(pid)}/{name}", ran)
    return threads


def log_busiest(before: dict, after: dict, count: int = 5) -> None:
    """Logs the threads that ran longest between the two readings of thread_run_ns."""
    ran = sorted(((after[key][1] - before[key][1]) / 1e6, after[key][0])
                 for key in after if key in before)
    log("  idle, busiest threads: " + ", ".join(f"{name} {ms:.1f} ms"
                                                for ms, name in reversed(ran[-count:])))


def voluntary_switches(pid: int) -> tuple:
    """(main thread, {thread: its count}) voluntary context switches."""
    main = int(status_fields(pid, pid).get("voluntary_ctxt_switches", 0))
    per_thread = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        tasks = []
    for task in tasks:
        per_thread[task] = int(status_fields(pid, int(task)).get("voluntary_ctxt_switches", 0))
    return main, per_thread


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def log_mappings(pid: int, count: int = 10) -> None:
    """Logs where the process's resident memory is now: its largest mappings by file (anonymous
    memory as [anon], huge pages counted in it as such), in MiB."""
    resident = {}
    name = "[anon]"
    try:
        lines = Path(f"/proc/{pid}/smaps").read_text().splitlines()
    except OSError:
        return
    for line in lines:
        words = line.split()
        if words and "-" in words[0] and len(words) >= 5 and ":" in words[3]:
            name = Path(words[5]).name if len(words) > 5 else "[anon]"
        elif words and words[0] in ("Rss:", "AnonHugePages:", "FilePmdMapped:"):
            key = name if words[0] == "Rss:" else f"{name} ({words[0].rstrip(':')})"
            resident[key] = resident.get(key, 0) + int(words[1])
    largest = sorted(resident.items(), key=lambda item: -item[1])[:count]
    log(f"  {comm(pid)} resident: " + ", ".join(f"{key} {kib_ / 1024:.1f}"
                                                for key, kib_ in largest if kib_))


def memory(pid: int) -> dict:
    """Peak resident memory of the process and of everything below it, and their PSS now. With
    XINGMU_BENCH_MAPPINGS=1, logs each one's largest mappings too."""
    ui = status_fields(pid)
    below = descendants(pid)
    if os.environ.get("XINGMU_BENCH_MAPPINGS"):
        for process in [pid, *below]:
            log_mappings(process)
    per_process = {p: kib(status_fields(p), "VmHWM") for p in below}
    return {
        "hwm_ui": kib(ui, "VmHWM") / 1024,
        "hwm_all": (kib(ui, "VmHWM") + sum(per_process.values())) / 1024,
        "pss_all": (pss_kib(pid) + sum(pss_kib(p) for p in below)) / 1024,
        "processes": [(comm(p), per_process[p] / 1024) for p in below],
    }


def idle_usage(app, screen: Screen, seconds: float, use_perf: bool) -> dict:
    """CPU time and wake-ups over `seconds` of doing nothing on the static page."""
    pids = [app.pid] + descendants(app.pid)
    xpids = screen.session.pids()
    before = {p: cpu_ticks(p) for p in pids + xpids}
    sw_before = voluntary_switches(app.pid)
    threads_before = thread_run_ns(pids)
    perf = None
    if use_perf:
        perf = subprocess.Popen(
            ["perf", "stat", "-x", ",", "-e", "task-clock,context-switches", "-p", str(app.pid),
             "--", "sleep", str(seconds)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    after = {p: cpu_ticks(p) for p in pids + xpids}
    sw_after = voluntary_switches(app.pid)
    log_busiest(threads_before, thread_run_ns(pids))
    app.check_alive("while idle")

    def delta_ms(group: list) -> float:
        ticks = sum(after[p] - before[p] for p in group
                    if before[p] is not None and after[p] is not None)
        return ticks * 1000 / CLK_TCK

    result = {
        "cpu_ui": delta_ms([app.pid]),
        "cpu_all": delta_ms(pids),
        "cpu_x": delta_ms(xpids),
        "wakeups_main": (sw_after[0] - sw_before[0]) * seconds / elapsed,
        # The threads there at the end; one that ended on the way (a thread pool's idle thread)
        # would take its count with it and make the sum come out negative.
        "wakeups_threads": sum(count - sw_before[1].get(thread, 0)
                               for thread, count in sw_after[1].items()) * seconds / elapsed,
    }
    if perf is not None:
        _, err = perf.communicate(timeout=seconds + 30)
        for line in err.splitlines():
            cells = line.split(",")
            if len(cells) > 2 and cells[0].replace(".", "", 1).isdigit():
                if cells[2].startswith("task-clock"):
                    result["perf_task_clock"] = float(cells[0])
                elif cells[2].startswith("context-switches"):
                    result["perf_switches"] = float(cells[0])
    return result
