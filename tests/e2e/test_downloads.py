"""Downloads: what a page hands out is saved in the user's download folder, never over a file there,
complete or not at all, and the downloads window says in Chinese how each one went.

The pages are lists of big links; a test clicks one as a user would. The downloads window keeps
what it lists in its property _XINGMU_DOWNLOADS (a line a download, newest first: name, tab,
status), which the tests read beside their screenshots.
"""

import os
import re
import signal
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path
from typing import Callable, Optional

import pytest

from harness import (_REPORT_SCRIPT, AGREE_BOX_POINT, EVENT_TIMEOUT, MAIN_OUTER, ROOT, SERVER_URL,
                     App, Display, Rect, poll)
from support.loopback import Reply
from support.processes import descendants, kill_all
from support.slowness import scaled

DOWNLOADS = "DownloadsWindow"
SITE1 = f"{SERVER_URL}/site1/"
NAME = "报告.txt"
NAME_QUOTED = urllib.parse.quote(NAME)
# The browser box's inner size in the main window as it opens.
BOX_SIZE = (1012, 506)
LINK_HEIGHT = 100
# The downloads window's first row: its button stands this far in from the right and the top.
BUTTON_FROM_RIGHT = 8 + 60
BUTTON_FROM_TOP = 8 + 14
DOWNLOAD_TIMEOUT = 20.0
FAKE_FILE_MANAGER = Path(os.environ.get("XINGMU_FAKE_FILE_MANAGER",
                                        ROOT / "build" / "tests" / "e2e" / "fake_file_manager"))


def link_page(*links: tuple[str, str]) -> bytes:
    """A page of links (address, label) one below the other, LINK_HEIGHT pixels each; a label
    starting with "open:" opens its address in a window of the page's own (a pop-up) instead, one
    starting with "fullscreen:" gives the page the whole screen."""
    blocks = []
    for href, label in links:
        if label.startswith("fullscreen:"):
            blocks.append(f"<a href='#' onclick='document.documentElement.requestFullscreen(); "
                          f"return false'>{label}</a>")
        elif label.startswith("open:"):
            blocks.append(f"<a href='#' onclick=\"window.open('{href}', 'dl', "
                          f"'width=400,height=300'); return false\">{label}</a>")
        else:
            blocks.append(f"<a href='{href}'>{label}</a>")
    style = (f"html,body{{margin:0;background:#fff5e0;font:24px sans-serif}}"
             f"a{{display:block;height:{LINK_HEIGHT}px;border-bottom:1px solid #999}}")
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>下载页</title>"
            f"<style>{style}</style>{_REPORT_SCRIPT}</head>"
            f"<body>{''.join(blocks)}</body></html>").encode()


def click_link(display, main: int, index: int) -> None:
    """Clicks the index-th link of link_page in the browser box."""
    display.click(main, 5 + 300, 4 + LINK_HEIGHT * index + LINK_HEIGHT // 2)


def attachment(body: bytes, name: str = NAME) -> Reply:
    disposition = f"attachment; filename*=UTF-8''{urllib.parse.quote(name)}"
    return Reply(200, body, "application/octet-stream", {"Content-Disposition": disposition})


def listed(display) -> list[list[str]]:
    """What the visible downloads window lists: [name, status(, note)] per download, newest
    first; empty when it is not shown."""
    windows = display.windows(DOWNLOADS)
    if not windows:
        return []
    out = display.x11("xprop", "-id", str(windows[0]), "-f", "_XINGMU_DOWNLOADS", "8x",
                      "_XINGMU_DOWNLOADS", check=False)
    numbers = re.findall(r"0x([0-9a-fA-F]+)", out.partition("=")[2])
    text = bytes(int(n, 16) for n in numbers).decode()
    return [line.split("\t") for line in text.splitlines()]


def click_newest_button(display) -> None:
    """Clicks the button of the downloads window's first row (取消 or 打开所在文件夹)."""
    wid = display.windows(DOWNLOADS)[0]
    display.click(wid, display.client_info(wid).rect.width - BUTTON_FROM_RIGHT, BUTTON_FROM_TOP)


def wait_listed(display, check: Callable[[list[list[str]]], bool],
                timeout: float = DOWNLOAD_TIMEOUT) -> list[list[str]]:
    seen = [[]]

    def matches() -> bool:
        seen[0] = listed(display)
        return check(seen[0])

    if not poll(matches, timeout):
        raise AssertionError(f"the downloads window lists {seen[0]}")
    return seen[0]


def folder_files(folder: Path) -> dict[str, bytes]:
    """Every entry of the folder, hidden ones too, with its contents."""
    return {entry.name: entry.read_bytes() for entry in folder.iterdir()}


def home_of(tmp_path: Path, run: int = 0) -> Path:
    """The home folder of the test's run number `run` (the launch fixture's layout)."""
    return tmp_path / f"app{run}" / "home"


class HeldDownload:
    """A download whose server sends the first half of `body`, then waits for release(); then it
    sends the rest, or (finish=False) closes the connection."""

    def __init__(self, body: bytes):
        self.body = body
        self.half_sent = threading.Event()
        self._released = threading.Event()
        self._finish = True

    def reply(self, _request) -> Reply:
        def stream(write) -> None:
            half = len(self.body) // 2
            write(self.body[:half])
            self.half_sent.set()
            self._released.wait(60)
            if self._finish:
                write(self.body[half:])

        reply = attachment(b"")
        reply.headers["Content-Length"] = str(len(self.body))
        reply.stream = stream
        return reply

    def release(self, finish: bool) -> None:
        self._finish = finish
        self._released.set()


@pytest.fixture
def start(display, web, launch):
    """start(env=None): the program past the notice, showing the pages the test serves at the first
    site; (app, MainWindow's id)."""

    def run(env: Optional[dict] = None):
        app = launch(display, env=env)
        notice = display.wait_window("NoticeWindow")
        main = display.agree(notice)
        web.wait_for_report(lambda r: r.href == SITE1 and (r.width, r.height) == BOX_SIZE)
        return app, main

    return run


def half_way(display, web, start, label: str = "下载报告", size: int = 2 << 20):
    """The program on a page whose one link (`label`, see link_page) gives a HeldDownload of
    `size` bytes, the link clicked and the first half of the file sent: (app, main, held)."""
    held = HeldDownload(os.urandom(size))
    web.answer("/files/report", held.reply)
    web.serve("/site1/", link_page(("/files/report", label)))
    app, main = start()
    click_link(display, main, 0)
    assert held.half_sent.wait(DOWNLOAD_TIMEOUT)
    return app, main, held


def assert_window_keeps_clear_of_the_page(display, main: int, keyboard: bool = True,
                                          main_rect: Optional[Rect] = MAIN_OUTER) -> None:
    """The downloads window is the main window's, beside it on the screen, and (unless the user
    clicked in it, `keyboard` False) left the keyboard to the page; the main window stands at
    `main_rect` (None: wherever its manager put it)."""
    shown = display.windows(DOWNLOADS)
    assert len(shown) == 1
    wid = shown[0]
    rect, page = display.outer_rect(wid), display.outer_rect(main)
    assert (rect.x >= page.x + page.width or page.x >= rect.x + rect.width
            or rect.y >= page.y + page.height or page.y >= rect.y + rect.height), \
        f"the downloads window {rect} covers the main window {page}"
    assert display.x11("xprop", "-id", str(wid), "WM_TRANSIENT_FOR").split()[-1] == hex(main)
    screen = Rect(0, 0, *display.size)
    assert (rect.x >= screen.x and rect.y >= screen.y and rect.x + rect.width <= screen.width
            and rect.y + rect.height <= screen.height), f"{rect} runs off the screen"
    if keyboard:
        assert display.focused_window() == main
    if main_rect is not None:
        assert page == main_rect


# --------------------------------------------------------------------------------------------
# Every file kept


@pytest.mark.parametrize("delivery", ["attachment", "unshowable type"])
def test_downloads_of_one_name_keep_every_file(display, web, start, tmp_path, delivery):
    folder = home_of(tmp_path) / "下载"
    folder.mkdir(parents=True)
    users_own = "用户自己的文件，不能丢。\n".encode()
    (folder / NAME).write_bytes(users_own)
    bodies = [bytes(range(256)) * 40 + f"第{n}次\n".encode() for n in (1, 2, 3)]
    asked = []

    def reply(request) -> Reply:
        asked.append(request)
        body = bodies[len(asked) - 1]
        if delivery == "attachment":
            return attachment(body)
        return Reply(200, body, "application/x-xingmu-unknown")

    path = "/files/report" if delivery == "attachment" else f"/files/{NAME_QUOTED}"
    web.answer(path, reply)
    web.serve("/site1/", link_page((path, "下载报告")))
    app, main = start()
    since = time.monotonic()

    for n in (1, 2, 3):
        click_link(display, main, 0)
        rows = wait_listed(display, lambda rows: len(rows) == n and rows[0][1].startswith("已完成"))

    assert folder_files(folder) == {NAME: users_own, "报告(1).txt": bodies[0],
                                    "报告(2).txt": bodies[1], "报告(3).txt": bodies[2]}
    assert [row[0] for row in rows] == ["报告(3).txt", "报告(2).txt", "报告(1).txt"]
    size = f"{len(bodies[0]) * 10 // 1024 / 10:.1f} KB"
    assert rows[0][1] == f"已完成\u3000{size}\u3000保存在 {folder}"
    display.screenshot(f"downloads-kept-{delivery}")
    assert_window_keeps_clear_of_the_page(display, main)
    sizes = {(r.width, r.height) for r in web.reports() if r.href == SITE1 and r.time > since}
    assert sizes <= {BOX_SIZE}, f"the page was resized: {sizes}"



@pytest.mark.parametrize("there, user_dirs, used", [
    ([], None, "下载"),
    (["Downloads"], None, "Downloads"),
    (["下载"], 'XDG_DOWNLOAD_DIR="$HOME/我的 文件/下载的"\n', "我的 文件/下载的"),
], ids=["made", "existing-Downloads", "user-dirs"])
def test_download_goes_to_the_users_download_folder(display, web, start, tmp_path, there,
                                                    user_dirs, used):
    home = home_of(tmp_path)
    for name in there:
        (home / name).mkdir(parents=True)
    if user_dirs is not None:
        config = tmp_path / "app0" / "config"
        config.mkdir(parents=True)
        (config / "user-dirs.dirs").write_text(user_dirs)
    web.answer("/files/report", lambda _request: attachment(b"abc"))
    web.serve("/site1/", link_page(("/files/report", "下载报告")))
    app, main = start()

    click_link(display, main, 0)

    rows = wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))
    folder = home / used
    assert rows == [[NAME, f"已完成\u3000{3} 字节\u3000保存在 {folder}"]]
    assert folder_files(folder) == {NAME: b"abc"}
    assert sorted(p.name for p in home.iterdir()) == sorted({*there, used.split("/")[0]})


# --------------------------------------------------------------------------------------------
# Nothing left of a download that does not complete


def small_disk(folder: Path, request) -> None:
    """Puts a 1 MiB file system at `folder` for the test (tests/support/isolated gives the run a
    mount namespace of its own)."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(folder)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a small file system here: {done.stderr.strip()}")
    request.addfinalizer(lambda: subprocess.run(["umount", "-l", str(folder)]))


HALF_WAY = "正在下载\u30001.0 MB / 2.0 MB（50%）"


@pytest.mark.parametrize("ending, status", [
    ("connection closed", "失败：连接中断，文件没有下载完整"),
    ("cancelled", "已取消"),
    ("server error", "失败：服务器没有给出文件（错误 404）"),
    ("disk full", "失败：无法写入下载文件夹（没有权限或磁盘已满）"),
], ids=["connection-closed", "cancelled", "server-error", "disk-full"])
def test_unfinished_download_leaves_nothing(display, web, start, tmp_path, request, ending,
                                           status):
    folder = home_of(tmp_path) / "下载"
    folder.mkdir(parents=True)
    if ending == "disk full":
        small_disk(folder, request)
    users_own = b"the user's own file\n"
    (folder / NAME).write_bytes(users_own)
    held = HeldDownload(os.urandom(2 << 20))
    if ending == "server error":
        web.answer("/files/report", lambda _request: Reply(404, b"no such file", "text/html", {
            "Content-Disposition": f"attachment; filename*=UTF-8''{NAME_QUOTED}"}))
    else:
        web.answer("/files/report", held.reply)
    web.serve("/site1/", link_page(("/files/report", "下载报告")))
    app, main = start()

    click_link(display, main, 0)

    if ending == "disk full":
        held.release(finish=True)
    elif ending != "server error":
        assert held.half_sent.wait(DOWNLOAD_TIMEOUT)
        wait_listed(display, lambda rows: rows == [[NAME, HALF_WAY]])
        # Written under a hidden name until it is complete.
        assert {name for name in folder_files(folder) if not name.startswith(".")} == {NAME}
        display.screenshot(f"download-half-way-{ending}")
        if ending == "cancelled":
            click_newest_button(display)
            wait_listed(display, lambda rows: rows == [[NAME, status]])
        held.release(finish=False)

    wait_listed(display, lambda rows: rows == [[NAME, status]])
    time.sleep(1)  # whatever the engine still does with its files
    assert folder_files(folder) == {NAME: users_own}
    display.screenshot(f"download-{ending}")
    assert_window_keeps_clear_of_the_page(display, main, keyboard=ending != "cancelled")


def test_download_running_when_the_program_ends_leaves_nothing(display, web, start, tmp_path):
    app, main, held = half_way(display, web, start)
    wait_listed(display, lambda rows: rows == [[NAME, HALF_WAY]])

    display.close(main)

    assert app.wait_exit() == 0
    held.release(finish=True)
    time.sleep(1)
    assert folder_files(home_of(tmp_path) / "下载") == {}


def test_the_next_start_clears_what_a_killed_run_left(display, web, start, tmp_path):
    folder = home_of(tmp_path) / "下载"
    app, main, held = half_way(display, web, start)
    wait_listed(display, lambda rows: rows == [[NAME, HALF_WAY]])

    # The program and its web engine, killed at once (a crash, the power gone): all stopped
    # first, so that none of them sees another go and cleans up after it.
    pids = [app.pid, *descendants(app.pid)]
    kill_all(pids, signal.SIGSTOP)
    kill_all(pids)
    app.proc.wait(EVENT_TIMEOUT)
    held.release(finish=False)
    left = set(folder_files(folder))
    assert left and all(name.startswith(".xingmu-huibo-") for name in left), left
    assert any(name.endswith(".part.wkdownload") for name in left), left
    # What is not the killed run's stays: the user's own file of a like name, and the file of a
    # download that a running copy (here: this test's process) is writing.
    others = {".xingmu-huibo-notes.part": b"mine\n",
              f".xingmu-huibo-{os.getpid()}-0.part": b"running\n"}
    for name, data in others.items():
        (folder / name).write_bytes(data)

    web.answer("/files/other", lambda _request: attachment(b"abc", "另一个.txt"))
    web.serve("/site1/", link_page(("/files/other", "下载另一个")))
    app, main = start({"HOME": str(home_of(tmp_path))})
    # Cleared at the start, before any download.
    assert poll(lambda: folder_files(folder) == others, EVENT_TIMEOUT), set(folder_files(folder))
    click_link(display, main, 0)
    wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))
    assert folder_files(folder) == {"另一个.txt": b"abc", **others}


# --------------------------------------------------------------------------------------------
# The saved file's folder


@pytest.fixture
def session_bus(tmp_path):
    """A private D-Bus session bus: its address."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            f"--address=unix:path={tmp_path}/bus"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    yield address
    bus.terminate()
    bus.wait(10)


def start_file_manager(address: str) -> subprocess.Popen:
    assert FAKE_FILE_MANAGER.is_file(), f"{FAKE_FILE_MANAGER} is missing: build fake_file_manager"
    manager = subprocess.Popen([str(FAKE_FILE_MANAGER)], stdout=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL,
                               env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address})
    assert manager.stdout.readline().strip() == "ready"
    return manager


def install_folder_opener(tmp_path: Path) -> Path:
    """Makes a program the folders' default application for run 0; returns the file it writes
    the address it was given to."""
    record = tmp_path / "opened.txt"
    script = tmp_path / "open-folder"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}'\n")
    script.chmod(0o755)
    applications = tmp_path / "app0" / "data" / "applications"
    applications.mkdir(parents=True)
    (applications / "xingmu-test-folders.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Folders\n"
        f"Exec={script} %u\nMimeType=inode/directory;\n")
    config = tmp_path / "app0" / "config"
    config.mkdir(parents=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\ninode/directory=xingmu-test-folders.desktop\n")
    return record


def machine_data_without_applications(tmp_path: Path) -> str:
    """A data folder with what the machine's has but its applications: a desktop where nothing
    opens folders unless the test says so."""
    share = tmp_path / "share"
    share.mkdir()
    for entry in Path("/usr/share").iterdir():
        if entry.name != "applications":
            (share / entry.name).symlink_to(entry)
    return str(share)


@pytest.mark.parametrize("desktop", ["file manager", "folder application", "nothing"])
def test_open_folder_shows_the_saved_file(display, web, start, tmp_path, request, desktop):
    env = {"XDG_DATA_DIRS": machine_data_without_applications(tmp_path)}
    manager = None
    if desktop == "file manager":
        env["DBUS_SESSION_BUS_ADDRESS"] = request.getfixturevalue("session_bus")
        manager = start_file_manager(env["DBUS_SESSION_BUS_ADDRESS"])
    record = install_folder_opener(tmp_path) if desktop == "folder application" else None
    web.answer("/files/report", lambda _request: attachment(b"abc"))
    web.serve("/site1/", link_page(("/files/report", "下载报告")))
    app, main = start(env)
    folder = home_of(tmp_path) / "下载"
    click_link(display, main, 0)
    wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))

    click_newest_button(display)

    try:
        if desktop == "file manager":
            line = poll(manager.stdout.readline, EVENT_TIMEOUT)
            assert line.split() == ["ShowItems", (folder / NAME).as_uri()]
        elif desktop == "folder application":
            assert poll(record.exists, EVENT_TIMEOUT), "the folder's application was not started"
            opened = record.read_text().strip()
            if opened.startswith("file:"):
                opened = urllib.parse.unquote(urllib.parse.urlparse(opened).path)
            assert Path(opened) == folder
        else:
            rows = wait_listed(display, lambda rows: len(rows[0]) == 3)
            assert rows[0][2] == "无法打开所在文件夹：这台电脑上没有找到文件管理器"
            display.screenshot("open-folder-without-file-manager")
    finally:
        if manager is not None:
            manager.kill()
            manager.wait()


# --------------------------------------------------------------------------------------------
# Downloads from a page's own window


def test_download_from_a_pop_up_is_kept_and_its_blank_window_closes(display, web, start,
                                                                      tmp_path):
    app, main, held = half_way(display, web, start, label="open:弹出窗口下载")

    # The window opened for the download alone goes, as in a browser; the download goes on.
    display.wait_no_window("EngineWindow")
    held.release(finish=True)
    rows = wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))
    assert [row[0] for row in rows] == [NAME]
    assert folder_files(home_of(tmp_path) / "下载") == {NAME: held.body}
    display.screenshot("download-from-pop-up")
    assert_window_keeps_clear_of_the_page(display, main)


def test_downloads_window_moves_aside_and_hides_with_the_page(display, web, start):
    web.answer("/files/report", lambda _request: attachment(b"abc"))
    web.serve("/site1/", link_page(("/files/report", "下载报告"), ("#", "fullscreen:全屏")))
    app, main = start()
    click_link(display, main, 0)
    wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))

    # Not over a video that has the whole screen.
    click_link(display, main, 1)
    display.wait_no_window(DOWNLOADS)
    display.key(main, "Escape")
    display.wait_window(DOWNLOADS)
    assert display.wait_outer_rect(main, MAIN_OUTER) == MAIN_OUTER
    assert_window_keeps_clear_of_the_page(display, main)

    # The user drags the main window down over it.
    display.x11("xdotool", "windowmove", str(main), str(MAIN_OUTER.x), "200")
    moved = display.wait_settled(main)
    assert moved.y != MAIN_OUTER.y
    display.wait_settled(display.windows(DOWNLOADS)[0])
    assert_window_keeps_clear_of_the_page(display, main, main_rect=moved)

    display.x11("xdotool", "windowminimize", str(main))
    display.wait_no_window(DOWNLOADS)
    display.x11("xdotool", "windowactivate", str(main))
    display.wait_window(DOWNLOADS)
    assert_window_keeps_clear_of_the_page(display, main, main_rect=moved)


# --------------------------------------------------------------------------------------------
# The window beside the page under the other desktops' managers


@pytest.mark.parametrize("wm, scale", [("openbox", 1), ("xfwm4", 1), ("mutter", 1), ("kwin", 1),
                                       ("openbox", 2)],
                         ids=["openbox", "xfwm4", "mutter", "kwin", "openbox-scale2"])
def test_downloads_window_keeps_clear_of_the_page_under_each_manager(request, tmp_path, e2e_bin,
                                                                    web, wm, scale):
    display = Display.start(tmp_path / "screen", wm=wm, size=(1366 * scale, 768 * scale),
                            scale=scale)
    app = App(e2e_bin, tmp_path / "app0", display)
    try:
        web.answer("/files/report", lambda _request: attachment(b"abc"))
        web.serve("/site1/", link_page(("/files/report", "下载报告")))
        notice = display.wait_window("NoticeWindow")
        display.click(notice, *(v * scale for v in AGREE_BOX_POINT))
        main = display.wait_window("MainWindow", EVENT_TIMEOUT)
        web.wait_for_report(lambda r: r.href == SITE1 and (r.width, r.height) == BOX_SIZE)

        display.click(main, 300 * scale, (4 + LINK_HEIGHT // 2) * scale)

        wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))
        display.wait_settled(display.windows(DOWNLOADS)[0])
        display.screenshot(f"downloads-window-{wm}-scale{scale}")
        assert_window_keeps_clear_of_the_page(display, main, main_rect=None)
    finally:
        if getattr(request.node, "xm_failed", False):
            display.screenshot(f"FAILED-{request.node.name}")
            print(f"--- program stderr:\n{app.stderr()[-4000:]}")
        app.stop()
        display.stop()


# --------------------------------------------------------------------------------------------
# Downloads a page starts by itself around the agreement

def script_downloads_page(*paths: str, gap_ms: int = 700, post_first: bool = False) -> bytes:
    """A page that, once it is on the screen, sends itself to each of `paths` in turn, `gap_ms`
    apart, as pages that hand out files by script do; the first by a form's POST if
    `post_first`."""
    def go(n: int, path: str) -> str:
        if n == 0 and post_first:
            return (f"var f = document.createElement('form'); f.method = 'post'; f.action = '{path}'; "
                    "document.body.appendChild(f); f.submit();")
        return f"location.href = '{path}';"

    steps = "".join(f"setTimeout(function () {{ {go(n, path)} }}, {n * gap_ms});"
                    for n, path in enumerate(paths))
    script = ("<script>var started = false; function go() { if (started || document.hidden) "
              f"return; started = true; {steps} }} "
              "document.addEventListener('visibilitychange', go); "
              "document.addEventListener('DOMContentLoaded', go);</script>")
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>脚本下载</title>{script}"
            f"</head><body>脚本下载</body></html>").encode()


# The page moves on 0.7 s after asking for the first file. "busy": the program's UI thread is
# stopped while the first file's answer comes and the page moves on, as when the main window is
# slow to come up on a loaded machine; the engine then drops the first file unless the program
# asks for it again. A POST cannot be asked again: it is listed with why.
@pytest.mark.parametrize("ui, first_by, first_row", [
    ("as it comes", "GET", "已完成"),
    ("busy", "GET", "已完成"),
    ("busy", "POST", "失败：网页在文件开始下载前转到了别处"),
])
def test_two_script_downloads_right_after_the_agreement_are_both_kept(display, web, launch,
                                                                     tmp_path, ui, first_by,
                                                                     first_row):
    bodies = {"一.txt": b"first file\n" * 1000, "二.txt": b"second file\n" * 1000}
    app: list[App] = []
    stalled = threading.Event()

    def first(_request) -> Reply:
        if ui == "busy" and not stalled.is_set():
            stalled.set()
            os.kill(app[0].pid, signal.SIGSTOP)
            threading.Timer(scaled(2.5), os.kill, (app[0].pid, signal.SIGCONT)).start()
        return attachment(bodies["一.txt"], "一.txt")

    web.answer("/files/0", first)
    web.answer("/files/1", lambda _request: attachment(bodies["二.txt"], "二.txt"))
    web.serve("/site1/", script_downloads_page("/files/0", "/files/1",
                                               post_first=first_by == "POST"))
    app.append(launch(display))
    notice = display.wait_window("NoticeWindow")
    web.wait_for_request(lambda r: r.path == "/site1/")
    display.agree(notice)

    rows = wait_listed(display, lambda rows: len(rows) == 2 and
                       all(not row[1].startswith("正在下载") for row in rows))
    display.screenshot(f"two-script-downloads-{ui.replace(' ', '-')}-{first_by}")
    status = dict(rows)
    assert status["一.txt"].startswith(first_row) and status["二.txt"].startswith("已完成"), rows
    saved = bodies if first_row == "已完成" else {"二.txt": bodies["二.txt"]}
    assert folder_files(home_of(tmp_path) / "下载") == saved


@pytest.mark.parametrize("answer", ["agree", "close"])
def test_downloads_asked_before_the_agreement_wait_for_it(display, web, launch, tmp_path,
                                                         answer):
    body = os.urandom(64 << 10)
    asked = threading.Event()

    def reply(_request) -> Reply:
        asked.set()
        return attachment(body)

    web.answer("/files/report", reply)
    # The page hands the file out at once, while only the notice is on the screen.
    web.serve("/site1/", b"<!DOCTYPE html><script>location.href = '/files/report';</script>")
    folder = home_of(tmp_path) / "下载"
    folder.mkdir(parents=True)
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    assert asked.wait(DOWNLOAD_TIMEOUT)
    # However long the user reads, nothing comes into the folder and nothing is listed.
    time.sleep(2)
    assert folder_files(folder) == {}
    assert display.windows(DOWNLOADS) == []

    if answer == "agree":
        display.agree(notice)
        rows = wait_listed(display, lambda rows: rows and rows[0][1].startswith("已完成"))
        assert [row[0] for row in rows] == [NAME]
        assert folder_files(folder) == {NAME: body}
    else:
        display.close(notice)
        assert app.wait_exit() == 0
        time.sleep(1)  # whatever the engine would still write
        assert folder_files(folder) == {}
