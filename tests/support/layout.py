"""The windows' stored layouts, as src/windows/*.cpp keep them, and the points to click.

WINDOWS mirrors the windows' unit tables (units named as there): each window's size and title, and
the boxes (left, top, width, height, in client coordinates) of the controls that the tests and the
benchmark use. Every click point comes from one rule, `Box.point`, so that a moved control needs one
edit here and nothing else.
"""

from dataclasses import dataclass, field
from typing import NamedTuple


class Rect(NamedTuple):
    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class Box:
    left: int
    top: int
    width: int
    height: int

    def point(self, scale: int = 1) -> tuple[int, int]:
        """The point to click: 8 pixels in from the left edge (on a check box, its tick box; on a
        wide control, a point that stays on the screen when the window stands far to the right),
        halfway down; in device pixels at GDK scale `scale`."""
        return ((self.left + min(8, self.width // 2)) * scale,
                (self.top + self.height // 2) * scale)


@dataclass(frozen=True)
class Window:
    width: int  # the outer size: the frame the window manager draws is inside it
    height: int
    title: str = ""
    controls: dict = field(default_factory=dict)


WINDOWS = {
    "NoticeWindow": Window(380, 237, controls={
        "选择框1": Box(195, 176, 120, 24),  # 开启工具菜单窗口: opens the tool window
        "选择框_同意": Box(16, 176, 176, 24),  # 我已经接受上边的注意事项。
        "透明标签_注意事项": Box(88, 8, 200, 40),  # the heading 注意事项, in red
    }),
    "MainWindow": Window(1022, 546, title="星幕汇播V1.65 ", controls={
        "超文本浏览框_视频": Box(5, 4, 1003, 503),
    }),
    "ToolMenuWindow": Window(344, 242, controls={
        "按钮_刷新": Box(0, 2, 72, 24),
        "按钮_院线一": Box(0, 32, 72, 24),
        "按钮_院线二": Box(0, 62, 72, 24),
        "按钮_广告院线": Box(0, 92, 72, 24),
        "按钮_R6院线": Box(0, 122, 72, 24),
        "按钮_m3院线": Box(0, 152, 72, 24),
        "按钮_提示": Box(0, 183, 72, 24),
        "编辑框_爱奇艺播放": Box(79, 43, 248, 24),
        "按钮_爱奇艺优酷添加": Box(80, 72, 248, 24),  # 添加
        "按钮_爱奇艺优酷添加1": Box(84, 159, 248, 49),  # 清空连接内容
    }),
}

# The tool window's five site buttons, first site first.
SITE_BUTTONS = ("按钮_院线一", "按钮_院线二", "按钮_广告院线", "按钮_R6院线", "按钮_m3院线")


def point(window: str, control: str, scale: int = 1) -> tuple[int, int]:
    """Where to click `control` of `window`, in the window's client coordinates."""
    return WINDOWS[window].controls[control].point(scale)


def size(window: str, scale: int = 1) -> tuple[int, int]:
    w = WINDOWS[window]
    return w.width * scale, w.height * scale


def centred(window: str, screen: tuple[int, int], scale: int = 1) -> Rect:
    """The outer rectangle of `window` when it opens centred on a screen of that size."""
    width, height = size(window, scale)
    return Rect((screen[0] - width) // 2, (screen[1] - height) // 2, width, height)
