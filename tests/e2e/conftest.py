"""Fixtures for the end-to-end tests; the machinery is in harness.py and tests/support/."""

import dataclasses
import fcntl
import os
import pickle
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

import pytest

# tests/support, shared with the benchmark, is the package `support`.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from harness import (AGREE_BOX_POINT, EVENT_TIMEOUT, ROOT, SHOT_DIR, App, Display,  # noqa: E402
                     WebServer, binary_path, saved_shots)
import support.program  # noqa: E402
from support.processes import kib, status_fields  # noqa: E402
from support.program import compiled_filters, filter_compilers, filters_compiled  # noqa: E402
from support.slowness import scaled  # noqa: E402
from support.waiting import poll  # noqa: E402

# Compiling the filter lists takes a core 20 to 30 s; on a busy 2-core machine, more.
COMPILE_TIMEOUT = 300.0


# --------------------------------------------------------------------------------------------
# Fixtures and hooks


def pytest_configure(config):
    # A pytest-xdist worker that runs in a /tmp of its own (scripts/test starts each so) is given a
    # folder under the /tmp of the process that started it: the folders above it are made here.
    basetemp = config.option.basetemp
    if hasattr(config, "workerinput") and basetemp:
        Path(basetemp).parent.mkdir(parents=True, exist_ok=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "xm_failed", getattr(item, "xm_failed", False) or report.failed)


_SESSION_START = time.time()


def pytest_terminal_summary(terminalreporter):
    # Run in workers (pytest-xdist), the tests took their screenshots in other processes: the
    # folder tells which are of this run.
    shots = list(dict.fromkeys(saved_shots))
    if not shots and SHOT_DIR.is_dir():
        shots = sorted(path for path in SHOT_DIR.glob("*.png")
                       if path.stat().st_mtime >= _SESSION_START)
    if shots:
        terminalreporter.section("screenshots")
        for path in shots:
            terminalreporter.write_line(str(path))


@pytest.fixture(scope="session", autouse=True)
def _media_registry(tmp_path_factory):
    """GStreamer's list of plugins, made once for this worker's runs (support.program)."""
    if not shutil.which("gst-inspect-1.0"):
        yield
        return
    cache = tmp_path_factory.mktemp("gstreamer-cache")
    subprocess.run(["gst-inspect-1.0"], env={**os.environ, "XDG_CACHE_HOME": str(cache)},
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=scaled(120), check=False)
    made = sorted((cache / "gstreamer-1.0").glob("registry.*.bin"))
    support.program.MEDIA_REGISTRY = made[0] if made else None
    yield
    support.program.MEDIA_REGISTRY = None


@pytest.fixture(scope="session")
def e2e_bin() -> Path:
    """The program built to use the loopback server's addresses."""
    return binary_path("XINGMU_E2E_BIN", ROOT / "build" / "e2e" / "xingmu-huibo")


@pytest.fixture(scope="session")
def default_bin() -> Path:
    """The program built with its ordinary addresses."""
    return binary_path("XINGMU_DEFAULT_BIN", ROOT / "build" / "xingmu-huibo")


@pytest.fixture(scope="session")
def _web_server(tmp_path_factory):
    server = WebServer(tmp_path_factory.mktemp("media"))
    yield server
    server.stop()


@pytest.fixture
def web(_web_server, first_start) -> WebServer:
    """The loopback server, with the requests and pages of earlier tests forgotten (and of the
    run that compiled the filter lists, which comes first)."""
    _web_server.reset()
    return _web_server


@pytest.fixture
def display(request, tmp_path):
    """The test's X screen, with openbox, or with the window manager a test gives as the fixture's
    parameter (@pytest.mark.parametrize("display", ["mutter"], indirect=True))."""
    disp = Display.start(tmp_path, wm=getattr(request, "param", "openbox"))
    yield disp
    disp.stop()


@dataclass
class FirstStart:
    """What the first start of the program, with an empty cache, showed (see first_start)."""
    store: Path  # the lists it compiled
    killed_store: list  # what a start killed while it compiled left in its store
    compiler_outlived_program: bool  # the compiling process ran on after the program was killed
    compiler_killed: str  # what a start said on stderr when its compiling process was killed
    alive_after_compiler_killed: bool
    notice_after: float  # seconds from the start to the notice
    first_page_requests: list  # what the first page asked the server for
    compiled_after_page: float  # seconds from the first page's load to both lists compiled
    main_window_after_click: float  # seconds from the agreement to the main window, meanwhile
    compiling_when_main_window: bool
    compiler_seen: bool  # the lists were compiled by a process of its own
    ui_peak_mib: float  # the peak memory (RSS) of the program's own process, meanwhile
    stderr: str


def _wait_compiler(app: App) -> int:
    """The process that compiles the program's filter lists, once it runs."""
    found = poll(lambda: filter_compilers(app.pid), COMPILE_TIMEOUT)
    assert found, "the program did not start compiling its filter lists:\n" + app.stderr()[-3000:]
    return found[0]


@pytest.fixture(scope="session")
def first_start(tmp_path_factory, e2e_bin, _web_server) -> FirstStart:
    """Compiles the ad filter lists once for the whole run, the way a user's first start does,
    and notes what that start showed; every other run of the program starts with them.

    With XINGMU_E2E_SHARED (a folder that all the run's workers see, empty at its start), the
    first worker that needs them does this and leaves its record and lists there; the others
    wait for it and take copies, instead of each compiling the lists again."""
    shared = os.environ.get("XINGMU_E2E_SHARED")
    if not shared:
        return _first_start(tmp_path_factory, e2e_bin, _web_server)
    folder = Path(shared)
    folder.mkdir(parents=True, exist_ok=True)
    record = folder / "first-start.pickle"
    with open(folder / "first-start.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not record.exists():
            result = _first_start(tmp_path_factory, e2e_bin, _web_server)
            store = folder / "store"
            shutil.rmtree(store, ignore_errors=True)
            shutil.copytree(result.store, store)
            written = record.with_suffix(".part")
            written.write_bytes(pickle.dumps(dataclasses.replace(result, store=store)))
            written.rename(record)
            return result
    result = pickle.loads(record.read_bytes())
    # Copied into this worker's own /tmp: the runs take the lists as hard links.
    local = tmp_path_factory.mktemp("first-start-store")
    for path in compiled_filters(result.store):
        shutil.copyfile(path, local / path.name)
    return dataclasses.replace(result, store=local)


def _first_start(tmp_path_factory, e2e_bin, _web_server) -> FirstStart:
    """The first start itself. Two first attempts are cut short while they compile: the program
    is killed in one, its compiling process in the other. Then the program starts again on an
    empty cache, shows its first page (an ad-heavy one, still unfiltered) and the notice, is
    agreed to while it compiles, and runs until both lists are there."""
    from ad_pages import ad_page

    web = _web_server
    web.reset()
    web.serve("/site1/", ad_page())
    work = tmp_path_factory.mktemp("first-start")
    display = Display.start(work)
    try:
        killed = App(e2e_bin, work / "killed", display)
        try:
            compiler = _wait_compiler(killed)
            time.sleep(2)  # well into the compile
            os.kill(killed.pid, signal.SIGKILL)
            outlived = not poll(lambda: not Path(f"/proc/{compiler}").exists(), 10)
        finally:
            killed.stop()
        killed_store = [p.name for p in compiled_filters(killed.filter_store)]

        cut = App(e2e_bin, work / "compiler-killed", display)
        try:
            os.kill(_wait_compiler(cut), signal.SIGKILL)
            poll(lambda: "广告过滤" in cut.stderr(), EVENT_TIMEOUT)
            time.sleep(1)  # anything more it would say
            alive = cut.running()
            compiler_killed = cut.stderr()
        finally:
            cut.stop()

        web.clear()
        app = App(e2e_bin, work / "first", display)
        try:
            notice = display.wait_window("NoticeWindow")
            notice_after = time.monotonic() - app.t0 / 1e9
            loaded = web.wait_for_report(lambda r: r.href.endswith("/site1/"))
            compiler_seen = bool(poll(lambda: filter_compilers(app.pid), 15))
            time.sleep(1.5)  # the compile is under way
            display.wait_ready(notice)
            clicked = time.monotonic()
            display.click(notice, *AGREE_BOX_POINT)
            display.wait_window("MainWindow", EVENT_TIMEOUT)
            main_after = time.monotonic() - clicked
            compiling = not filters_compiled(app.filter_store)
            found = poll(lambda: filters_compiled(app.filter_store), COMPILE_TIMEOUT)
            assert found, (f"the lists were not compiled within {COMPILE_TIMEOUT:.0f} s:\n"
                           + app.stderr()[-3000:])
            compiled_after = time.monotonic() - loaded.time
            ui_peak = kib(status_fields(app.pid), "VmHWM") / 1024
            requests = web.requests()
            stderr = app.stderr()
        finally:
            app.stop()
    finally:
        display.stop()
        web.reset()
    return FirstStart(app.filter_store, killed_store, outlived, compiler_killed, alive,
                      notice_after, requests, compiled_after, main_after, compiling, compiler_seen,
                      ui_peak, stderr)


@pytest.fixture
def filter_store(first_start) -> Path:
    """The compiled ad filter lists, for a run that starts with them."""
    return first_start.store


@pytest.fixture
def launch(request, tmp_path, e2e_bin, display):
    """launch(display, binary=e2e_bin, compiled=True, prepare=None, workdir=None, env=None,
    wrap=()) starts the program, with the ad filter lists compiled unless `compiled` is False, in a
    folder of its own (or `workdir`: that of an earlier run, to start it again), with `env` added
    to its clean environment; `prepare` and `wrap` as in App. Every run is stopped after the test, and a failing test
    shows what the program wrote to stderr."""
    apps: list[App] = []

    def start(disp: Optional[Display], binary: Optional[Path] = None, compiled: bool = True,
              prepare=None, workdir: Optional[Path] = None,
              env: Optional[dict] = None, wrap=()) -> App:
        # The lists are compiled (once a run) only when a test first starts the program with them.
        store = request.getfixturevalue("filter_store") if compiled else None
        app = App(binary or e2e_bin, workdir or tmp_path / f"app{len(apps)}", disp, store,
                  prepare, env, wrap)
        apps.append(app)
        return app

    yield start
    failed = getattr(request.node, "xm_failed", False)
    if failed:
        # The screen as the failure left it, while the program is still up.
        for disp in dict.fromkeys(app.display for app in apps if app.display is not None):
            try:
                disp.screenshot(f"FAILED-{request.node.name}")
            except (AssertionError, OSError, subprocess.SubprocessError):
                pass
    for app in apps:
        app.stop()
    if failed:
        for app in apps:
            print(f"--- program stderr ({app.stderr_path}):\n{app.stderr()[-4000:]}")


@pytest.fixture
def main_window(display, web, launch):
    """The program past the notice: (app, MainWindow's id)."""
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    try:
        return app, display.agree(notice)
    except AssertionError as error:
        notices = display.windows("NoticeWindow")
        where = display.outer_rect(notices[0]) if notices else "gone"
        raise AssertionError(f"{error} after ticking the agreement; NoticeWindow: {where}") from None
