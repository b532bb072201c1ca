"""The remembered window size is shared by every user of the machine: two users take turns, and
each run restores the size that the other user closed the main window at last.

Needs root: the test creates a second user and runs the program as that user with runuser.
With XINGMU_INSTALLED_BIN set (tests/package/run sets it), the same turns run the installed
program against the state directory that the package made."""

import os
import pwd
import shutil
import stat
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

from harness import EVENT_TIMEOUT, MAIN_OUTER, Rect
from support.processes import mapped_files
from support.waiting import poll
from tool_helpers import HEIGHT_FILE, WIDTH_FILE, accept_notice, size_file_bytes

PACKAGE_STATE_DIR = Path("/var/lib/xingmu-huibo")

pytestmark = pytest.mark.skipif(os.geteuid() != 0,
                                reason="needs root to create a second user and run as them")


@dataclass
class User:
    name: str
    uid: int
    home: Path


@dataclass
class Machine:
    """What the users share: the program, its state directory, and a home for each user."""
    program: Path
    state_dir: Path
    state_dir_from_package: bool
    workdir: Path

    def launcher(self, user: User) -> Path:
        """A script that starts the program as `user`, with that user's home and the shared
        state directory; the launch fixture runs it in place of the program."""
        script = self.workdir / f"run-as-{user.name}"
        env = [f"HOME={user.home}", f"XDG_CACHE_HOME={user.home}/cache",
               f"XDG_DATA_HOME={user.home}/data", f"XDG_CONFIG_HOME={user.home}/config",
               f"XDG_RUNTIME_DIR={user.home}/runtime"]
        # The launch fixture sets a private state directory: replace it, or drop it to have the
        # program use its own.
        unset = ["-u", "XINGMU_STATE_DIR"] if self.state_dir_from_package else []
        if not self.state_dir_from_package:
            env.append(f"XINGMU_STATE_DIR={self.state_dir}")
        as_user = [] if user.uid == 0 else ["runuser", "-u", user.name, "--"]
        script.write_text("#!/bin/sh\ncd / || exit 1\nexec " +
                          " ".join(as_user + ["env"] + unset + [f"'{e}'" for e in env] +
                                   [f"'{self.program}'"]) + "\n")
        script.chmod(0o755)
        return script


def _make_home(workdir: Path, name: str, uid: int, gid: int) -> Path:
    home = workdir / f"home-{name}"
    for sub in ("", "cache", "data", "config", "runtime"):
        (home / sub).mkdir(mode=0o700, exist_ok=True)
        os.chown(home / sub, uid, gid)
    return home


@pytest.fixture
def users():
    """root and a second user made for this test (removed afterwards), each with a home of its
    own under a directory that every user can pass through."""
    workdir = Path(tempfile.mkdtemp(prefix="xm-shared-sizes-"))
    workdir.chmod(0o755)
    name = f"xm{os.getpid()}"
    subprocess.run(["userdel", name], capture_output=True, check=False)  # a leftover
    subprocess.run(["useradd", "--no-create-home", "--home-dir", str(workdir / f"home-{name}"),
                    "--shell", "/usr/sbin/nologin", name], check=True, capture_output=True)
    try:
        entry = pwd.getpwnam(name)
        yield workdir, [User("root", 0, _make_home(workdir, "root", 0, 0)),
                        User(name, entry.pw_uid,
                             _make_home(workdir, name, entry.pw_uid, entry.pw_gid))]
    finally:
        subprocess.run(["userdel", name], capture_output=True, check=False)
        shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture(params=["build", "installed"])
def machine(request, users, e2e_bin) -> tuple[Machine, list[User]]:
    workdir, people = users
    if request.param == "installed":
        installed = os.environ.get("XINGMU_INSTALLED_BIN")
        if not installed:
            pytest.skip("XINGMU_INSTALLED_BIN is not set (tests/package/run sets it)")
        info = PACKAGE_STATE_DIR.stat()
        assert (info.st_uid, stat.S_IMODE(info.st_mode)) == (0, 0o777), \
            "the package should make its state directory root's, mode 0777, not sticky"
        return Machine(Path(installed), PACKAGE_STATE_DIR, True, workdir), people
    # The program where every user may run it, and a state directory as the package makes it.
    program = workdir / "xingmu-huibo"
    shutil.copy2(e2e_bin, program)
    state_dir = workdir / "state"
    state_dir.mkdir()
    state_dir.chmod(0o777)
    return Machine(program, state_dir, False, workdir), people


def owner_name(path: Path) -> str:
    return pwd.getpwuid(path.stat().st_uid).pw_name


def test_each_run_restores_the_size_the_other_user_closed_at(display, launch, machine):
    shared, (root, other) = machine
    turns = [(root, 900, 600), (other, 700, 450), (root, 800, 500), (other, 760, 520)]
    last: Optional[tuple[int, int]] = None
    for user, width, height in turns:
        # Without the ad filter lists: compiling them takes the loopback build's first site, which
        # the installed program does not show.
        app = launch(display, shared.launcher(user), compiled=False)
        main = accept_notice(display, display.wait_window("NoticeWindow"))
        if last is not None:
            restored = Rect(MAIN_OUTER.x, MAIN_OUTER.y, *last)
            assert display.wait_outer_rect(main, restored) == restored, \
                f"{user.name}'s run did not restore the size closed last"
        display.resize_outer(main, width, height)
        wanted = Rect(MAIN_OUTER.x, MAIN_OUTER.y, width, height)
        assert display.wait_outer_rect(main, wanted) == wanted

        display.close(main)
        assert app.wait_exit() == 0, app.stderr()[-2000:]
        for name, key, value in ((WIDTH_FILE, "宽度", width), (HEIGHT_FILE, "高度", height)):
            path = shared.state_dir / name
            assert path.read_bytes() == size_file_bytes(key, value), f"{user.name}: {name}"
            assert owner_name(path) == user.name, f"{user.name}'s save did not replace {name}"
            assert stat.S_IMODE(path.stat().st_mode) == 0o644
        last = (width, height)
    assert sorted(p.name for p in shared.state_dir.iterdir()) == sorted([HEIGHT_FILE, WIDTH_FILE])


def test_the_installed_notice_draws_from_the_installed_font(display, launch, machine):
    shared, (root, _) = machine
    if not shared.state_dir_from_package:
        pytest.skip("the installed program only: a copy of the build has no data directory")
    app = launch(display, shared.launcher(root), compiled=False)
    display.wait_window("NoticeWindow")
    font = str(shared.program.parent.parent / "share" / "xingmu-huibo" / "notice-serif.otf")
    assert poll(lambda: font in mapped_files(app.pid), EVENT_TIMEOUT), \
        f"the installed program's notice did not load {font}"
    app.stop()
