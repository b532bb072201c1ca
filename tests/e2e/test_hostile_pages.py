"""Pages that turn on the program or its user: one that hangs, one that eats memory, one that opens
windows without a click, and one that reaches for the program's own relay scheme. Each is served at
a site's home address, so the browser box shows it as it would show a video site.

The pages tell the test what they did by asking the loopback server for /probe?<what>.
"""

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

from harness import (EVENT_TIMEOUT, EXIT_TIMEOUT, MAIN_OUTER, SERVER_URL,
                     SITE_URLS, WindowWatch, poll, probed, script_page)
from support.user_manager import UserManager
from test_tool_window import docked_tool, move_beside_notice, notice_tool  # noqa: F401 (fixtures)
from tool_helpers import (ADD_POINT, REFRESH_POINT, SITE_POINTS, WIDTH_FILE, accept_notice,
                          open_tool_window, size_file_bytes, type_into_edit_box,
                          web_process_pids)

# The box's inner size in the main window as it opens: the page is "shown" once it reports this.
SHOWN = "innerWidth === 1012 && innerHeight === 506"
# The e2e build's memory limit of a web process (scripts/test: XINGMU_WEB_MEMORY_LIMIT_MIB).
WEB_MEMORY_LIMIT_MIB = 768
# The engine calls a web process unresponsive after 3 s without an answer; then some slack for a
# new web process on a busy machine.
HUNG_GIVES_WAY = 15.0
ERROR_PAGE_BACKGROUND = "#F3F3F3"


def requested(web, path: str) -> list:
    return [r for r in web.requests() if r.path == path]


def box_colours(display, main: int, x: int, y: int, width: int = 1, height: int = 1) -> list[str]:
    """The colours on the screen in a rectangle inside the browser box, as #RRGGBB."""
    client = display.client_info(main).rect
    out = display.x11("import", "-window", "root", "-crop",
                      f"{width}x{height}+{client.x + 5 + x}+{client.y + 4 + y}", "txt:-",
                      timeout=30)
    colours = ["#" + c.upper() for c in re.findall(r"#([0-9A-Fa-f]{6})", out)]
    assert len(colours) == width * height, out
    return colours


def box_pixel(display, main: int, x: int, y: int) -> str:
    """The colour on the screen at (x, y) inside the browser box, as #RRGGBB."""
    return box_colours(display, main, x, y)[0]


def says_stopped_for_memory(display, main: int) -> bool:
    """Whether our page's heading is the one for a page stopped for its memory: "网页占用的内存太多，
    已被停止" runs on into this strip, where "网页意外停止了" (any other end) has ended."""
    return any(int(c[1:3], 16) < 0x80 for c in box_colours(display, main, 252, 36, 45, 12))


@pytest.fixture
def first_page(web, request):
    """The page (the test's parameter) that the program shows first, at the first site's address;
    list it before the fixtures that start the program."""
    web.serve("/site1/", request.param)


# --------------------------------------------------------------------------------------------
# A page that hangs

# A while after it is shown at full size, the page says so and never returns to its event loop.
HANG_PAGE = script_page("Hangs", "#ffd0d0", f"""
function hangWhenShown() {{
  if (!({SHOWN})) return;
  setTimeout(function () {{
    probe('hanging');
    setTimeout(function () {{ for (;;) {{}} }}, 200);
  }}, 1500);
}}
addEventListener('load', hangWhenShown);
addEventListener('resize', hangWhenShown);
""")


@pytest.mark.parametrize("first_page", [HANG_PAGE], indirect=True, ids=["hangs"])
@pytest.mark.parametrize("button, path", [(SITE_POINTS[1], "/site2/"), (REFRESH_POINT, "/site1/")],
                         ids=["site-button", "refresh"])
def test_users_navigation_ends_a_hung_page(display, web, first_page, docked_tool, button, path):
    app, main, tool = docked_tool
    # On a busy machine the page may hang before the fixture has emptied the server's record.
    assert poll(lambda: any(r.path == "/probe" and r.query == "hanging"
                            for r in web.requests_since_reset()), EVENT_TIMEOUT), \
        "the page never said it hangs"
    time.sleep(0.5)
    web.clear()
    web.serve("/site1/", script_page("Calm", "#d0ffd0", ""))

    display.click(tool, *button)

    web.wait_for_report(lambda r: r.href == SERVER_URL + path and (r.width, r.height) == (1012, 506),
                        HUNG_GIVES_WAY)
    assert app.running(), f"the program ended with status {app.proc.returncode}"


@pytest.mark.parametrize("first_page", [HANG_PAGE], indirect=True, ids=["hangs"])
def test_esc_closes_the_main_window_over_a_hung_page(display, web, first_page, main_window):
    app, main = main_window
    probed(web, "hanging", 30)
    display.click(main, 500, 300)  # the page has the focus: Esc goes to it first

    display.key(main, "Escape")

    assert app.wait_exit(EXIT_TIMEOUT) == 0
    assert (app.state_dir / WIDTH_FILE).read_bytes() == size_file_bytes("宽度", MAIN_OUTER.width)


# --------------------------------------------------------------------------------------------
# A page that eats memory


def eat_page(block_mib: int, every_ms: int) -> bytes:
    """Once shown, the page takes `block_mib` MiB more every `every_ms` ms, touching every page of
    it, up to half as much again as the limit (so that the probe stays bounded where nothing stops
    it)."""
    return script_page("Eats", "#ff0000", f"""
var eaten = [];
function eat() {{
  var block = new Uint8Array({block_mib} << 20);
  for (var i = 0; i < block.length; i += 4096) block[i] = 1;
  eaten.push(block);
  if (eaten.length * {block_mib} < {WEB_MEMORY_LIMIT_MIB * 3 // 2}) setTimeout(eat, {every_ms});
}}
var started = false;
function eatWhenShown() {{
  if (started || !({SHOWN})) return;
  started = true;
  probe('eating');
  setTimeout(eat, 300);
}}
addEventListener('load', eatWhenShown);
addEventListener('resize', eatWhenShown);
""")


# 40 MiB/s, and as fast as the engine goes (here 1 to 2 GiB/s).
EAT_PAGES = [eat_page(2, 50), eat_page(64, 0)]


def private_mib(pid: int) -> float:
    """The memory a process holds for itself (not shared with others), in MiB; 0 once gone."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0.0
    kib = sum(int(m) for m in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+) kB", text, re.M))
    return kib / 1024


@pytest.mark.parametrize("first_page", EAT_PAGES, indirect=True, ids=["eats", "eats-fast"])
def test_memory_eating_page_is_stopped_and_our_page_offers_a_retry(display, web, first_page,
                                                                   main_window):
    app, main = main_window
    probed(web, "eating", 30)
    eaters = web_process_pids(app.proc.pid)
    assert eaters, "no web process"
    # Watch the web processes until the page's is gone; bounded, the test's own limit.
    peak: dict[int, float] = {}

    def gone() -> bool:
        for pid in eaters:
            peak[pid] = max(peak.get(pid, 0.0), private_mib(pid))
        return all(not Path(f"/proc/{pid}").exists() for pid in eaters)

    assert poll(gone, 45, interval=0.05), f"still running after 45 s; peak {peak} MiB"
    print(f"peak private memory of the web processes: {peak} MiB")
    assert 0 < max(peak.values()) < WEB_MEMORY_LIMIT_MIB, peak
    assert app.running(), f"the program ended with status {app.proc.returncode}"

    # Our page says what happened, in place of the last frame.
    assert poll(lambda: box_pixel(display, main, 1000, 490) == ERROR_PAGE_BACKGROUND, EVENT_TIMEOUT), \
        box_pixel(display, main, 1000, 490)
    display.screenshot("web-process-stopped-page")
    assert poll(lambda: says_stopped_for_memory(display, main), EVENT_TIMEOUT)

    # "重试" loads the page again in a new web process (a calm one by now).
    web.clear()
    web.serve("/site1/", script_page("Calm", "#d0ffd0", ""))
    display.click(main, 900, 480)  # the page gets the focus; its one control is the button
    display.key(main, "Tab")
    display.key(main, "Return")
    web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == (1012, 506))
    assert app.running(), f"the program ended with status {app.proc.returncode}"


@pytest.fixture(scope="module")
def user_manager(tmp_path_factory):
    """The desktop's service manager, which a web process is placed under: see UserManager."""
    try:
        manager = UserManager(tmp_path_factory.mktemp("user-manager"))
    except RuntimeError as error:
        pytest.skip(str(error))
    yield manager
    manager.stop()


def unified_group(pid: int) -> str:
    try:
        text = Path(f"/proc/{pid}/cgroup").read_text()
    except OSError:
        return ""
    return next((line[3:] for line in text.splitlines() if line.startswith("0::")), "")


def reads_of_proc(pid: int, seconds: float) -> list[str]:
    """The files under /proc that the process `pid` opened in the next `seconds`."""
    traced = subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-f", "-qq", "-p",
                             str(pid), "-e", "trace=openat", "-e", "signal=none"],
                            capture_output=True, text=True)
    return re.findall(r'"(/proc/[^"]*)"', traced.stderr)


def by_socket(manager) -> dict:
    """The program finds the manager's own socket in its runtime folder, and no session bus."""
    def prepare(dirs):
        (dirs["runtime"] / "systemd").mkdir()
        (dirs["runtime"] / "systemd" / "private").symlink_to(manager.socket)
    return {"prepare": prepare}


# How the program reaches the manager: on the session bus (a desktop whose bus is the user's,
# dbus-user-session), or on the manager's own socket alone (a session bus of dbus-launch's).
REACHES = {"bus": lambda manager: {"env": manager.env}, "socket": by_socket}


@pytest.mark.parametrize("reach", REACHES)
def test_a_scope_of_the_desktops_service_manager_keeps_the_memory_limit(display, web, launch,
                                                                          user_manager, reach):
    """Under a desktop's systemd, each web process goes into a scope of its own. Where the kernel
    keeps memory limits there, the scope has the limit and the program leaves the watching to the
    kernel (it reads nothing of the process while idle); elsewhere it reads as before. Either way,
    a page that eats memory is stopped below the limit and our page says so."""
    web.serve("/site1/", EAT_PAGES[0])
    app = launch(display, wrap=user_manager.wrap, **REACHES[reach](user_manager))
    main = display.agree(display.wait_window("NoticeWindow"))
    probed(web, "eating", 30)
    eaters = web_process_pids(app.proc.pid)
    assert len(eaters) == 1, eaters
    scope = f"/xingmu-huibo-web-{eaters[0]}.scope"
    assert poll(lambda: unified_group(eaters[0]).endswith(scope), EVENT_TIMEOUT), \
        (unified_group(eaters[0]), user_manager.output())
    folder = user_manager.group_folder(unified_group(eaters[0]))
    # On a kernel that is known to give the manager its memory controller (bench/debian_kernel.py).
    if os.environ.get("XINGMU_TEST_MEMORY_SCOPES") == "1":
        assert user_manager.keeps_memory_limits(), user_manager.output()
    if user_manager.keeps_memory_limits():
        assert (folder / "memory.max").read_text().strip() == str(WEB_MEMORY_LIMIT_MIB << 20)
        assert (folder / "memory.swap.max").read_text().strip() == "0"
        opened = reads_of_proc(app.proc.pid, 3)
        assert not [path for path in opened if path.startswith(f"/proc/{eaters[0]}/")], opened
    else:
        print("no memory controller for the user manager: the program reads the process")

    assert poll(lambda: not Path(f"/proc/{eaters[0]}").exists(), 45, interval=0.05)
    assert app.running(), f"the program ended with status {app.proc.returncode}"
    assert poll(lambda: box_pixel(display, main, 1000, 490) == ERROR_PAGE_BACKGROUND, EVENT_TIMEOUT)
    display.screenshot("web-process-stopped-in-scope")
    assert poll(lambda: says_stopped_for_memory(display, main), EVENT_TIMEOUT)


# --------------------------------------------------------------------------------------------
# Windows opened by a page

# Shown, the page tries 50 windows at once and a new tab; a click on it tries two more windows.
# Each window asks for a size: without one, its page would load in the box instead.
POPUP_PAGE = script_page("Pop-ups", "#d0d0ff", f"""
var tried = false;
function openWhenShown() {{
  if (tried || !({SHOWN})) return;
  tried = true;
  for (var i = 0; i < 50; i++) window.open('/site3/?auto=' + i, '_blank', 'width=400,height=300');
  // A new tab by a link of its own, clicked by the script: it would take the box's place.
  var link = document.createElement('a');
  link.href = '/site3/?auto=link';
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  probe('opened-by-script');
}}
addEventListener('load', openWhenShown);
addEventListener('resize', openWhenShown);
addEventListener('click', function () {{
  window.open('/site3/?click=1', '_blank', 'width=400,height=300');
  window.open('/site3/?click=2', '_blank', 'width=400,height=300');
  probe('clicked');
}});
""")


@pytest.mark.parametrize("first_page", [POPUP_PAGE], indirect=True, ids=["pop-ups"])
def test_page_opens_a_window_only_on_a_click_and_one_per_click(display, web, first_page,
                                                               main_window):
    app, main = main_window
    watch = WindowWatch(display, "EngineWindow")
    try:
        probed(web, "opened-by-script", 30)
        time.sleep(2)  # time for windows to appear, were any allowed
        assert not watch.seen and not requested(web, "/site3/")

        display.click(main, 500, 300)
        probed(web, "clicked")
        display.wait_window("EngineWindow")
        time.sleep(2)
        assert len(watch.stop()) == 1
        assert [r.query for r in requested(web, "/site3/")] == ["click=1"]
        assert app.running()
    finally:
        watch.stop()


# --------------------------------------------------------------------------------------------
# The relay scheme, out of the web's reach

RELAY = "xingmu://relay/ckplayer/play.html?"

# Every way a page could use the relay: a script, a frame, a frame that sends itself there, a
# fetch, a navigation by script, and a link the user clicks (it covers the page). Had any of them
# worked, the relay page would have gone on to the site address after "?".
RELAY_ATTACK_PAGE = script_page("Relay", "#fff0c0", f"""
var navigated = false;
function navigateWhenShown() {{
  if (navigated || !({SHOWN})) return;
  navigated = true;
  probe('navigating');
  location.href = '{RELAY}{SITE_URLS[1]}';
}}
addEventListener('load', navigateWhenShown);
addEventListener('resize', navigateWhenShown);
fetch('{RELAY}').then(function () {{ probe('fetch=loaded'); }}, function () {{ probe('fetch=refused'); }});
""", body=f"""
<script src="xingmu://relay/ckplayer/hls.light.min.js" onload="probe('script=loaded')"
        onerror="probe('script=refused')"></script>
<iframe src="{RELAY}{SITE_URLS[3]}"></iframe>
<iframe srcdoc="<meta http-equiv='refresh' content='0;url={RELAY}{SITE_URLS[4]}'>"></iframe>
<a href="{RELAY}{SITE_URLS[2]}" style="position:fixed;left:0;top:0;right:0;bottom:0;z-index:1">link</a>
""")


@pytest.mark.parametrize("first_page", [RELAY_ATTACK_PAGE], indirect=True, ids=["relay"])
def test_web_page_cannot_reach_the_relay_scheme(display, web, first_page, main_window):
    app, main = main_window
    probed(web, "script=refused", 30)
    probed(web, "fetch=refused")
    probed(web, "navigating")
    time.sleep(2)
    display.click(main, 500, 300)  # a user's click on the link
    time.sleep(3)

    reached = [r.path for r in web.requests() if r.path in ("/site2/", "/site3/", "/site4/",
                                                             "/site5/")]
    assert reached == []
    assert not requested(web, "/probe") or all("loaded" not in r.query
                                               for r in requested(web, "/probe"))
    assert app.running(), f"the program ended with status {app.proc.returncode}"


def test_program_itself_still_opens_the_relay(display, web, launch, default_bin):
    """The ordinary build's "添加" opens xingmu://relay from whatever page the box shows (here the
    first site's, which cannot load without a network), and the relay page goes on to the
    address."""
    app = launch(display, default_bin)
    notice = display.wait_window("NoticeWindow")
    tool = open_tool_window(display, notice)
    move_beside_notice(display, tool)
    accept_notice(display, notice)
    type_into_edit_box(display, tool, SITE_URLS[1])
    display.click(tool, *ADD_POINT)
    web.wait_for_report(lambda r: r.href == SITE_URLS[1])
    assert app.running(), f"the program ended with status {app.proc.returncode}"
