"""A run of a program in a clean environment of its own.

The program sees none of the caller's environment but PATH: a fresh HOME, XDG directories and
state directory under the run's folder (so a cold web cache and profile, and no size kept from
another run), the C.UTF-8 locale, no accessibility bus, and the X screen it is given, if any.
It runs in a process group of its own, with its output in stdout.txt and stderr.txt.
"""

import os
import subprocess
import time
from pathlib import Path
from typing import Optional, Sequence

from support.processes import stop_tree
from support.xsession import XSession

DIRS = ("home", "cache", "data", "config", "runtime", "state")


def clean_env(workdir: Path, session: Optional[XSession]) -> tuple[dict, dict]:
    """(environment, {name: folder}) for a program run under workdir; makes the folders."""
    dirs = {name: workdir / name for name in DIRS}
    for path in dirs.values():
        path.mkdir(parents=True, exist_ok=True)
    dirs["runtime"].chmod(0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(dirs["home"]),
        "XDG_CACHE_HOME": str(dirs["cache"]),
        "XDG_DATA_HOME": str(dirs["data"]),
        "XDG_CONFIG_HOME": str(dirs["config"]),
        "XDG_RUNTIME_DIR": str(dirs["runtime"]),
        "XINGMU_STATE_DIR": str(dirs["state"]),
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "LANG": "C.UTF-8",
    }
    if session is not None:
        env.update(session.client_env())
    return env, dirs


class Program:
    """One run of a program (argv) on `session` (None: no display) in the folder `workdir`;
    `env` adds to or replaces the clean environment's variables (LANG, say). A second run in the
    same folder finds what the first left in its HOME and XDG directories."""

    def __init__(self, argv: Sequence, workdir: Path, session: Optional[XSession],
                 env: Optional[dict] = None):
        self.workdir = workdir
        self.session = session
        run_env, dirs = clean_env(workdir, session)
        run_env.update(env or {})
        self.home = dirs["home"]
        self.state_dir = dirs["state"]
        self.config_dir = dirs["config"]
        self.stdout_path = workdir / "stdout.txt"
        self.stderr_path = workdir / "stderr.txt"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.t0 = time.monotonic_ns()  # CLOCK_MONOTONIC just before the start
            self.proc = subprocess.Popen([str(a) for a in argv], env=run_env, cwd=self.home,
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
