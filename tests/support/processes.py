"""Process groups and the processes below a process.

Every process the tests and the benchmark start goes into a session (and so a process group) of its
own, so that stopping it takes whatever it started too. The web engine's sandbox puts some of its
processes into groups of their own; stop_tree finds those through /proc as well.
"""

import os
import signal
import subprocess
from pathlib import Path
from typing import Optional


def _children() -> dict[int, list[int]]:
    children: dict[int, list[int]] = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            stat = Path(entry.path, "stat").read_text()
        except OSError:
            continue
        ppid = int(stat.rpartition(")")[2].split()[1])
        children.setdefault(ppid, []).append(int(entry.name))
    return children


def descendants(pid: int) -> list[int]:
    """Every process below `pid`: its children, theirs, and so on."""
    children = _children()
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def descendants_named(pid: int, program: str) -> list[int]:
    """The processes below `pid` whose command is `program` (the last part of argv[0]); helpers
    whose command lines merely name it are left out."""
    found = []
    for child in descendants(pid):
        try:
            argv0 = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0) == program.encode():
            found.append(child)
    return found


def mapped_files(pid: int) -> set[str]:
    """The files that process `pid` has mapped into its memory; empty once it is gone."""
    try:
        lines = Path(f"/proc/{pid}/maps").read_text().splitlines()
    except OSError:
        return set()
    return {fields[5] for fields in (line.split(maxsplit=5) for line in lines)
            if len(fields) == 6 and fields[5].startswith("/")}


def status_fields(pid: int, task: Optional[int] = None) -> dict:
    """The fields of /proc/PID/status (of one thread, with `task`); empty once it is gone."""
    path = f"/proc/{pid}/status" if task is None else f"/proc/{pid}/task/{task}/status"
    fields = {}
    try:
        for line in Path(path).read_text().splitlines():
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    except OSError:
        pass
    return fields


def kib(fields: dict, name: str) -> int:
    """A field of status_fields in KiB (0 when missing)."""
    value = fields.get(name, "0 kB").split()
    return int(value[0]) if value else 0


def kill_all(pids: list[int], sig: int = signal.SIGKILL) -> None:
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def _kill_group(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


def stop_tree(proc: subprocess.Popen, grace: float = 5.0) -> int:
    """Ends a process started with start_new_session=True and everything below it: SIGTERM to its
    group, `grace` seconds to finish, then SIGKILL to what is left of the group and of the
    processes that were below it. Returns its exit status (negative: the signal that ended it).
    A second call does nothing more."""
    if getattr(proc, "xm_stopped", False):
        return proc.returncode
    below = descendants(proc.pid)
    _kill_group(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    if proc.poll() is None:
        below.append(proc.pid)
    kill_all(below)
    _kill_group(proc.pid, signal.SIGKILL)
    proc.wait()
    proc.xm_stopped = True
    return proc.returncode
