"""A run of a program in a clean environment of its own.

The program sees none of the caller's environment but PATH: a fresh HOME, XDG directories and
state directory under the run's folder (so a cold web cache and profile, and no size kept from
another run), the C.UTF-8 locale, no accessibility bus, and the X screen it is given, if any.
It runs in a process group of its own, with its output in stdout.txt and stderr.txt.
"""

import hashlib
import os
import shutil
import subprocess
import time
from pathlib import Path
from typing import Callable, Mapping, Optional, Sequence

from support.processes import descendants, stop_tree
from support.xsession import XSession

DIRS = ("home", "cache", "data", "config", "runtime", "state")
# Where the program keeps its compiled ad filter lists, under its cache folder.
FILTER_STORE = Path("xingmu-huibo") / "content-filters"


def short_path(folder: Path) -> Path:
    """A short name under /tmp for `folder` (a link to it, the same for the same folder).

    The web engine's sandbox puts its bus proxies' sockets in the runtime folder, and a socket's
    path may hold at most 107 bytes. Under a parallel worker's deeper temporary folder, the
    runtime folder of a test with a long name left too few: the proxy could not listen, and the
    engine ended the program at its first page. A user's runtime folder is /run/user/UID."""
    link = Path("/tmp") / ("xm-" + hashlib.sha256(str(folder).encode()).hexdigest()[:12])
    if not link.is_symlink():
        link.symlink_to(folder)
    return link


# GStreamer's list of the machine's plugins (a registry file, as GStreamer writes it into a user's
# cache), given to every run where a test run has made one (see seed_media_registry): a fresh cache
# would make each run's web processes scan every plugin again, most of a second of CPU, where a
# user's every start but the first finds the list made.
MEDIA_REGISTRY: Optional[Path] = None


def seed_media_registry(cache_dir: Path) -> None:
    if MEDIA_REGISTRY is not None and MEDIA_REGISTRY.is_file():
        target = cache_dir / "gstreamer-1.0" / MEDIA_REGISTRY.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(MEDIA_REGISTRY, target)


def clean_env(workdir: Path, session: Optional[XSession],
              extra: Optional[Mapping[str, str]] = None) -> tuple[dict, dict]:
    """(environment, {name: folder}) for a program run under workdir, with `extra` added; makes
    the folders."""
    dirs = {name: workdir / name for name in DIRS}
    for path in dirs.values():
        path.mkdir(parents=True, exist_ok=True)
    dirs["runtime"].chmod(0o700)
    seed_media_registry(dirs["cache"])
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(dirs["home"]),
        "XDG_CACHE_HOME": str(dirs["cache"]),
        "XDG_DATA_HOME": str(dirs["data"]),
        "XDG_CONFIG_HOME": str(dirs["config"]),
        "XDG_RUNTIME_DIR": str(short_path(dirs["runtime"])),
        "XINGMU_STATE_DIR": str(dirs["state"]),
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "LANG": "C.UTF-8",
    }
    if session is not None:
        env.update(session.client_env())
    env.update(extra or {})
    return env, dirs


def compiled_filters(store: Path) -> list[Path]:
    """The compiled lists in a filter store folder."""
    return sorted(store.glob("ContentRuleList-*")) if store.is_dir() else []


# How many compiled lists the program keeps once it has compiled all it needs.
COMPILED_LISTS = 2


def filters_compiled(store: Path) -> bool:
    """Whether a filter store folder holds every list the program compiles."""
    return len(compiled_filters(store)) == COMPILED_LISTS


def filter_compilers(pid: int) -> list[int]:
    """The processes below the program `pid` that compile its ad filter lists."""
    found = []
    for child in descendants(pid):
        try:
            argv = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"--compile-content-filters" in argv[1:2]:
            found.append(child)
    return found


def seed_filter_store(cache_dir: Path, store: Path) -> Path:
    """Gives a program run the compiled lists of `store` (hard links: a run that must change them
    copies them first), so that it does not compile them itself. Returns its store folder."""
    target = cache_dir / FILTER_STORE
    target.mkdir(parents=True, exist_ok=True)
    for path in compiled_filters(store):
        if not (target / path.name).exists():
            os.link(path, target / path.name)
    return target


class Program:
    """One run of a program (argv) on `session` (None: no display) in the folder `workdir`.
    With `filter_store`, the run starts with the compiled ad filter lists found there;
    `prepare(folders)` runs just before the start, with the run's {name: folder} (see DIRS);
    `env` is added to its clean environment."""

    def __init__(self, argv: Sequence, workdir: Path, session: Optional[XSession],
                 filter_store: Optional[Path] = None,
                 prepare: Optional[Callable[[dict], None]] = None,
                 env: Optional[Mapping[str, str]] = None):
        self.workdir = workdir
        self.session = session
        env, dirs = clean_env(workdir, session, env)
        self.dirs = dirs
        self.home = dirs["home"]
        self.state_dir = dirs["state"]
        self.config_dir = dirs["config"]
        self.filter_store = dirs["cache"] / FILTER_STORE
        if filter_store is not None:
            seed_filter_store(dirs["cache"], filter_store)
        if prepare is not None:
            prepare(dirs)
        self.stdout_path = workdir / "stdout.txt"
        self.stderr_path = workdir / "stderr.txt"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.t0 = time.monotonic_ns()  # CLOCK_MONOTONIC just before the start
            self.proc = subprocess.Popen([str(a) for a in argv], env=env, cwd=self.home,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        self.pid = self.proc.pid

    def running(self) -> bool:
        return self.proc.poll() is None

    def stop(self, grace: float = 5.0) -> int:
        """Ends the program and everything it started; returns its exit status."""
        return stop_tree(self.proc, grace)

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def stderr(self) -> str:
        try:
            return self.stderr_path.read_text(errors="replace")
        except OSError:
            return ""
