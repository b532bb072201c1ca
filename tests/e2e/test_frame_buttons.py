"""What each window lets the window manager offer on its frame, and the empty captions, under the
four managers.

Every window tells the manager what its description allows through the Motif hints: the main
window may be minimized but not maximized, the notice and the tool window neither. The manager
then says what it offers in _NET_WM_ALLOWED_ACTIONS, which is what its frame's buttons, its window
menu and a double click on the title bar go by. xfwm4 and mutter follow the hints. openbox ("don't
let mwm hints kill any buttons") and KWin (which calls them bogus) offer minimize to every normal
window and maximize to every sizable one, whatever it asks: test_maximize.py covers what the
program does about that.

The notice and the tool window have no caption: the frame must show none, no placeholder and no
number that a manager adds to tell windows of one name apart (KWin's "<2>").
"""

import subprocess
from pathlib import Path

import pytest

from harness import App, Display, Extents
from tool_helpers import accept_notice, open_tool_window

MANAGERS = ("openbox", "xfwm4", "mutter", "kwin")

# Motif hints as the program sets them: (functions, decorations).
MWM_FUNC_RESIZE, MWM_FUNC_MOVE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = (
    0x2, 0x4, 0x8, 0x10, 0x20)
MWM_DECOR_BORDER, MWM_DECOR_RESIZEH, MWM_DECOR_TITLE, MWM_DECOR_MENU = 0x2, 0x4, 0x8, 0x10
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40
FIXED_HINTS = (MWM_FUNC_MOVE | MWM_FUNC_CLOSE, MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU)
MOTIF_HINTS = {
    "MainWindow": (MWM_FUNC_RESIZE | MWM_FUNC_MOVE | MWM_FUNC_MINIMIZE | MWM_FUNC_CLOSE,
                   FIXED_HINTS[1] | MWM_DECOR_RESIZEH | MWM_DECOR_MINIMIZE),
    "NoticeWindow": FIXED_HINTS,
    "ToolMenuWindow": FIXED_HINTS,
}

# What the descriptions allow, of the actions that have a button or a title-bar double click.
ALLOWED = {
    "MainWindow": {"CLOSE", "MOVE", "RESIZE", "MINIMIZE"},
    "NoticeWindow": {"CLOSE", "MOVE"},
    "ToolMenuWindow": {"CLOSE", "MOVE"},
}
# What a manager offers besides, by its own rules.
OFFERED_ANYWAY = {
    "openbox": {"MainWindow": {"MAXIMIZE"}, "NoticeWindow": {"MINIMIZE"},
                "ToolMenuWindow": {"MINIMIZE"}},
    "kwin": {"MainWindow": {"MAXIMIZE"}, "NoticeWindow": {"MINIMIZE"},
             "ToolMenuWindow": {"MINIMIZE"}},
}

HANGUL_FILLER = "\u3164"


def motif_hints(display: Display, wid: int) -> tuple[int, int]:
    out = display.x11("xprop", "-id", str(wid), "_MOTIF_WM_HINTS")
    values = [int(v, 16) for v in out.partition("=")[2].split(",")]
    flags, functions, decorations = values[:3]
    assert flags & 0x3 == 0x3, out  # both functions and decorations are given
    return functions, decorations


def offered(display: Display, wid: int) -> set[str]:
    """The actions with a button or a double click that the manager offers for the window."""
    out = display.x11("xprop", "-id", str(wid), "_NET_WM_ALLOWED_ACTIONS")
    actions = {a.strip().removeprefix("_NET_WM_ACTION_") for a in out.partition("=")[2].split(",")}
    if actions & {"MAXIMIZE_HORZ", "MAXIMIZE_VERT"}:
        actions.add("MAXIMIZE")
    return actions & {"CLOSE", "MOVE", "RESIZE", "MINIMIZE", "MAXIMIZE"}


def caption_contrast(shot: Path, display: Display, wid: int) -> int:
    """How far apart the darkest and the lightest column of the title bar's middle are (0 to
    65535), the icon and the buttons left out: a caption drawn there makes its columns differ
    from the bar's plain colour, which changes from top to bottom only."""
    client = display.client_info(wid).rect
    ext: Extents = display.frame_extents(wid)
    top = client.y - ext.top
    band_top, band_height = top + ext.top // 4, max(ext.top // 2, 1)
    left, right = client.x + 48, client.x + client.width - 112
    out = subprocess.run(
        ["convert", str(shot), "-crop", f"{right - left}x{band_height}+{left}+{band_top}",
         "+repage", "-colorspace", "gray", "-scale", f"{right - left}x1!", "-depth", "16",
         "-format", "%[min] %[max]", "info:"],
        capture_output=True, text=True, check=True).stdout.split()
    return int(float(out[1])) - int(float(out[0]))


@pytest.mark.parametrize("wm", MANAGERS)
def test_frames_offer_what_each_window_allows_and_show_no_caption(tmp_path, e2e_bin, web, wm):
    display = Display.start(tmp_path, wm=wm)
    app = App(e2e_bin, tmp_path / "app", display)
    try:
        notice = display.wait_window("NoticeWindow")
        tool = open_tool_window(display, notice)
        display.wait_settled(tool)
        shot = display.screenshot(f"frame-buttons-{wm}-notice")
        windows = {"NoticeWindow": notice, "ToolMenuWindow": tool}

        # No caption: a name of invisible letters, one of its own per window, that the manager
        # shows as it is and draws as nothing.
        names = {display.title(w) for w in windows.values()}
        assert len(names) == 2 and all(set(n) == {HANGUL_FILLER} for n in names), names
        for name, wid in windows.items():
            visible = display.text_property(wid, "_NET_WM_VISIBLE_NAME")
            assert visible in (None, display.title(wid)), (name, visible)
            assert caption_contrast(shot, display, wid) < 1500, f"{name}: a caption is drawn"
        frames = {name: (motif_hints(display, wid), offered(display, wid))
                  for name, wid in windows.items()}

        main = accept_notice(display, notice)
        display.wait_settled(main)
        shot = display.screenshot(f"frame-buttons-{wm}-main")
        # The same measure sees a caption where there is one.
        assert caption_contrast(shot, display, main) > 10000
        frames["MainWindow"] = (motif_hints(display, main), offered(display, main))

        assert frames == {name: (MOTIF_HINTS[name],
                                 ALLOWED[name] | OFFERED_ANYWAY.get(wm, {}).get(name, set()))
                          for name in MOTIF_HINTS}
    finally:
        if app.running():
            print(f"--- program stderr:\n{app.stderr()[-4000:]}")
        app.stop()
        display.stop()
