"""A systemd user manager of the tests' own, as a desktop session has one: a program run beside it
(`wrap` before its command) can ask it for scopes on the session bus (`env` in its environment) or
on the manager's own socket (`socket`).

The manager runs in a mount namespace of its own, where the unified control group hierarchy is
mounted at /sys/fs/cgroup and a tmpfs at /run (systemd's user manager runs only where
/run/systemd/system says that systemd started the machine), in a control group of its own, which
is removed afterwards. Needs root and systemd's user manager with its session bus
(dbus-user-session). Where the kernel gives the hierarchy its memory controller (a machine whose
cgroups are all unified), the manager's scopes keep memory limits; otherwise (a machine or
container that still mounts the legacy memory hierarchy) they hold processes but no limit.
"""

import os
import shlex
import signal
import subprocess
from pathlib import Path

from support.waiting import poll

MANAGER = "/lib/systemd/systemd"
START_TIMEOUT = 30.0

# In the new mount namespace: the hierarchy, /run, the manager's group, then the manager.
SETUP = """set -e
mount -t cgroup2 cgroup2 /sys/fs/cgroup
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system
mkdir /sys/fs/cgroup/{group}
# The root group hands its controllers down, as systemd's own system manager does.
for c in $(cat /sys/fs/cgroup/cgroup.controllers); do
  echo "+$c" > /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
done
echo $$ > /sys/fs/cgroup/{group}/cgroup.procs
export XDG_RUNTIME_DIR={runtime}
exec {manager} --user
"""

# Removes the manager's group and those below it, deepest first, once the manager has ended.
REMOVE = """mount -t cgroup2 cgroup2 /sys/fs/cgroup
[ -d /sys/fs/cgroup/{group} ] || exit 0
find /sys/fs/cgroup/{group} -depth -type d -exec rmdir {{}} + 2>/dev/null || true
"""


class UserManager:
    """A running user manager; `workdir` takes its runtime folder and its output."""

    def __init__(self, workdir: Path):
        if os.geteuid() != 0 or not Path(MANAGER).exists():
            raise RuntimeError("a user manager of the tests' own needs root and systemd")
        self.runtime = workdir / "runtime"
        self.runtime.mkdir(mode=0o700, parents=True)
        self.group = f"xingmu-tests-{os.getpid()}-{id(self)}"
        self.log = workdir / "user-manager.txt"
        script = SETUP.format(group=self.group, runtime=shlex.quote(str(self.runtime)),
                              manager=MANAGER)
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "bash", "-c", script],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True,
                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"})
        bus = self.runtime / "bus"
        if not poll(lambda: bus.is_socket() or self.proc.poll() is not None, START_TIMEOUT):
            self.stop()
            raise RuntimeError(f"no session bus after {START_TIMEOUT:.0f} s:\n{self.output()}")
        if self.proc.poll() is not None:
            self.stop()
            raise RuntimeError(f"the user manager ended:\n{self.output()}")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}"}
        self.socket = self.runtime / "systemd" / "private"  # the manager's own
        self.wrap = ["nsenter", f"--mount=/proc/{self.proc.pid}/ns/mnt", "--"]

    def output(self) -> str:
        return self.log.read_text(errors="replace")[-3000:]

    def group_folder(self, group: str) -> Path:
        """A group's folder as the manager sees it (`group` as /proc/PID/cgroup names it)."""
        return Path(f"/proc/{self.proc.pid}/root/sys/fs/cgroup") / group.lstrip("/")

    def keeps_memory_limits(self) -> bool:
        """Whether the kernel gives the manager's groups their memory controller."""
        controllers = self.group_folder(self.group) / "cgroup.controllers"
        try:
            return "memory" in controllers.read_text().split()
        except OSError:
            return False

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        REMOVE.format(group=self.group)], check=False, capture_output=True)
