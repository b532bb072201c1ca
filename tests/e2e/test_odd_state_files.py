"""Size files that anyone on the machine may have written: sizes no window can have, links planted
at the files' names, and the leftovers of saves that were killed."""

import os
import signal
import subprocess

import pytest

from harness import EVENT_TIMEOUT, MAIN_OUTER, SCREEN_HEIGHT, SCREEN_WIDTH
from tool_helpers import (HEIGHT_FILE, WIDTH_FILE, accept_notice, close_saving,
                          size_file_bytes)

# The smallest client area the program gives a sizable window.
MIN_CLIENT = (160, 100)


def stored(key: str, text: str) -> bytes:
    return f"[配置]\r\n{key}={text}\r\n".encode("gb18030")


@pytest.mark.parametrize("text", ["99999999999", "0", "-5"])
def test_stored_size_gives_a_window_that_fits_the_screen_and_can_be_used(display, web, launch,
                                                                       text):
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    (app.state_dir / WIDTH_FILE).write_bytes(stored("宽度", text))
    (app.state_dir / HEIGHT_FILE).write_bytes(stored("高度", text))

    main = accept_notice(display, notice)
    outer = display.wait_settled(main, quiet=1.0)
    ext = display.frame_extents(main)
    frame = (ext.left + ext.right, ext.top + ext.bottom)
    assert MIN_CLIENT[0] + frame[0] <= outer.width, outer
    assert MIN_CLIENT[1] + frame[1] <= outer.height, outer
    # Whole on the screen: where it opened if it fits there, else moved (and made smaller).
    assert 0 <= outer.x and outer.x + outer.width <= SCREEN_WIDTH, outer
    assert 0 <= outer.y and outer.y + outer.height <= SCREEN_HEIGHT, outer
    if outer.width < SCREEN_WIDTH - MAIN_OUTER.x:
        assert (outer.x, outer.y) == (MAIN_OUTER.x, MAIN_OUTER.y)
    # The page lives and shows at the box's size (the window less its margins).
    web.wait_for_report(lambda r: (r.width, r.height) == (outer.width - 10, outer.height - 40),
                        EVENT_TIMEOUT)
    display.screenshot(f"stored-size-{text}")

    close_saving(display, app, main, outer.width, outer.height)


def test_links_at_the_file_names_are_neither_read_nor_written_through(display, web, launch,
                                                                      tmp_path):
    secret = "秘密=只有主人能看".encode("gb18030")
    private = tmp_path / "private.ini"
    private.write_bytes(stored("宽度", "777") + stored("高度", "333") + secret + b"\r\n")
    private.chmod(0o600)
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    for name in (WIDTH_FILE, HEIGHT_FILE):
        (app.state_dir / name).symlink_to(private)

    main = accept_notice(display, notice)
    # Not read: the window keeps its own size.
    assert display.wait_outer_rect(main, MAIN_OUTER) == MAIN_OUTER
    web.wait_for_report(lambda r: (r.width, r.height) == (1012, 506))
    display.close(main)
    assert app.wait_exit() == 0

    # Not written: the links are still links, and the private text is nowhere in the directory.
    for name in (WIDTH_FILE, HEIGHT_FILE):
        assert os.readlink(app.state_dir / name) == str(private)
    for path in app.state_dir.iterdir():
        assert path.is_symlink() or secret not in path.read_bytes(), path
    assert private.read_bytes().endswith(secret + b"\r\n")


def test_files_an_editor_saved_with_a_byte_order_mark_are_read_and_kept_so(display, web, launch):
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    edited = {
        WIDTH_FILE: b"\xef\xbb\xbf" + "[配置]\r\n宽度=800\r\n".encode("utf-8"),
        HEIGHT_FILE: b"\xff\xfe" + "[配置]\r\n高度=500\r\n".encode("utf-16-le"),
    }
    for name, data in edited.items():
        (app.state_dir / name).write_bytes(data)

    main = accept_notice(display, notice)
    expected = MAIN_OUTER._replace(width=800, height=500)
    assert display.wait_outer_rect(main, expected) == expected
    web.wait_for_report(lambda r: (r.width, r.height) == (790, 460))
    display.close(main)
    assert app.wait_exit() == 0
    # Saved in their own encodings, marks and all: no second section in code page 936.
    assert {p.name: p.read_bytes() for p in app.state_dir.iterdir()} == edited


def dead_pid() -> int:
    """The id of a process that was killed with SIGKILL and is gone."""
    proc = subprocess.Popen(["sleep", "60"])
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    return proc.pid


def test_next_save_clears_what_killed_saves_left(display, web, launch):
    app = launch(display)
    notice = display.wait_window("NoticeWindow")
    # What saves killed half-way leave: a whole temporary file and a half-written one, each from
    # a program that was killed.
    first, second = dead_pid(), dead_pid()
    (app.state_dir / f"{WIDTH_FILE}.{first}.0.tmp").write_bytes(size_file_bytes("宽度", 900))
    (app.state_dir / f"{HEIGHT_FILE}.{second}.0.tmp").write_bytes(b"[\xc5\xe4")
    other = app.state_dir / "notes.0.0.tmp"  # not ours: stays
    other.write_bytes(b"kept")

    main = accept_notice(display, notice)
    web.wait_for_report(lambda r: (r.width, r.height) == (1012, 506))
    display.close(main)
    assert app.wait_exit() == 0

    assert {p.name: p.read_bytes() for p in app.state_dir.iterdir()} == {
        WIDTH_FILE: size_file_bytes("宽度", MAIN_OUTER.width),
        HEIGHT_FILE: size_file_bytes("高度", MAIN_OUTER.height),
        other.name: b"kept",
    }
