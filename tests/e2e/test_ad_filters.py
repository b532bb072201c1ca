"""Ad filtering by the filter lists the program ships and by the user's own rules: requests the
lists block never reach the loopback server, the rest do; the first start compiles the lists in
the background, later starts filter the first page; the per-site switch; the user's rules file;
and the failures that must never cost the user their pages.

Every run but the first start and the user's-rules test starts with the lists compiled once for
the whole test run (conftest.first_start).
"""

import os
import re
import subprocess
import time

import pytest

from ad_pages import (ALLOWED, BLOCKED, PLAIN_HOST, POPUP_BUTTON_POINT, POPUP_PATH, TRACKERS,
                      ad_page, allowed_that_did_not_come, asked, blocked_that_came)
from conftest import COMPILE_TIMEOUT
from harness import (_REPORT_SCRIPT, EVENT_TIMEOUT, FIRST_PAGE_TIMEOUT,
                     SERVER_HOST, SERVER_URL, SITE_URLS, poll)
from support.loopback import Reply
from support.program import FILTER_STORE, compiled_filters, filter_compilers, filters_compiled
from support.slowness import scaled

# Once every allowed request has come, a blocked one would have come too within this.
STRAGGLERS = 1.5
SITES_FILE = "xingmu-huibo/unfiltered-sites.txt"
RULES_FILE = "xingmu-huibo/filters.txt"


def page_done(web, since: float = 0.0):
    """Waits until the ad page has asked for everything the lists allow (after `since`), and a
    little longer; returns the requests since then."""
    def fresh():
        return [r for r in web.requests() if r.time >= since]

    if not poll(lambda: not allowed_that_did_not_come(fresh()), FIRST_PAGE_TIMEOUT):
        raise AssertionError(f"never asked for: {allowed_that_did_not_come(fresh())}; asked for: "
                             f"{sorted({r.path for r in fresh()})}")
    time.sleep(STRAGGLERS)
    return fresh()


def filter_messages(app) -> list[str]:
    return [line for line in app.stderr().splitlines() if "广告过滤" in line]


@pytest.fixture
def ad_site(web):
    """The ad page at the first site's address, and another at the address its button opens in a
    window; list it before the fixtures that start the program."""
    web.serve("/site1/", ad_page())
    web.serve(POPUP_PATH, ad_page("弹出的广告窗口"))


# A point in the page away from its button: a click there gives the page the keyboard.
PAGE_POINT = (700, 400)


def switch_site(display, main: int) -> None:
    """Chooses the page menu's last item, "在本站停用广告过滤" or "在本站启用广告过滤"."""
    display.choose(main, PAGE_POINT, "Up")


def test_first_start_compiles_in_the_background_and_the_next_start_filters_the_first_page(
        first_start, display, web, ad_site, launch):
    # A start killed while it compiled took its compiling process along, and left nothing that a
    # later start would take for a list.
    assert not first_start.compiler_outlived_program
    assert first_start.killed_store == []
    # A compiling process that dies costs only that run's filtering: the program goes on and
    # says so once.
    assert first_start.alive_after_compiler_killed
    said = [line for line in first_start.compiler_killed.splitlines() if "广告过滤" in line]
    assert len(said) == 1 and "编译过滤列表的进程意外结束" in said[0], said
    # The lists were compiled by a process of their own: the program's own process never took
    # the compile's few hundred MiB (nor its pauses).
    assert first_start.compiler_seen
    assert first_start.ui_peak_mib < 250, first_start.ui_peak_mib
    # The first start: its first page came unfiltered, the notice and the main window as quickly
    # as ever while the lists were being compiled, and nothing was said.
    assert not allowed_that_did_not_come(first_start.first_page_requests)
    assert blocked_that_came(first_start.first_page_requests) == list(BLOCKED)
    # Limits for a quiet machine, stretched by the measured slowness of this one.
    assert first_start.notice_after < scaled(15), first_start.notice_after
    assert first_start.compiling_when_main_window
    assert first_start.main_window_after_click < scaled(3), first_start.main_window_after_click
    assert not [line for line in first_start.stderr.splitlines() if "xingmu-huibo" in line]
    print(f"first start: UI process peak {first_start.ui_peak_mib:.0f} MiB; "
          f"lists compiled {first_start.compiled_after_page:.1f} s after the first "
          f"page loaded; {sum(p.stat().st_size for p in compiled_filters(first_start.store)) / 2**20:.1f} MiB")

    # The next start filters its first page, behind the notice.
    app = launch(display)
    display.wait_window("NoticeWindow")
    requests = page_done(web)
    assert blocked_that_came(requests) == []
    display.screenshot("ad-page-filtered-behind-the-notice")
    assert filter_messages(app) == []
    assert sorted(p.name for p in compiled_filters(app.filter_store)) == \
        sorted(p.name for p in compiled_filters(first_start.store))


def test_lists_keep_ads_out_of_the_box_and_of_the_windows_pages_open(display, web, ad_site,
                                                                     main_window):
    app, main = main_window
    requests = page_done(web)
    assert blocked_that_came(requests) == []
    web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == (1012, 506))
    display.screenshot("ad-page-filtered-in-the-main-window")

    # A window the page opens on a click is filtered too.
    since = time.monotonic()
    display.click(main, *POPUP_BUTTON_POINT)
    web.wait_for_request(lambda r: r.path == POPUP_PATH and r.time >= since)
    assert blocked_that_came(page_done(web, since)) == []
    assert display.wait_window("EngineWindow")
    display.screenshot("ad-page-filtered-in-its-own-window")
    assert app.running()


@pytest.fixture
def page_at_an_ad_address(web):
    """A first site that goes on to a page at an address the lists block in a frame; that page
    holds itself in a frame."""
    path = BLOCKED["frame"][0]
    web.serve("/site1/", f"<script>location.replace('{path}');</script>".encode())
    web.serve(path, (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>广告地址上的网页"
                     f"</title>{_REPORT_SCRIPT}</head><body style='background:#d8f5d0'>"
                     f"<h1>广告地址上的网页</h1><iframe src='{path}?in-a-frame'></iframe>"
                     f"</body></html>").encode())
    return path


def test_a_page_at_an_address_blocked_in_frames_opens_as_the_page_itself(
        display, web, page_at_an_ad_address, main_window):
    # The lists block pages in frames but not the page the user opens: a link to an ad
    # address that the user follows still leads there.
    app, main = main_window
    web.wait_for_report(lambda r: r.href == SERVER_URL + page_at_an_ad_address)
    time.sleep(STRAGGLERS)
    assert asked(web.requests(), page_at_an_ad_address)
    assert not asked(web.requests(), page_at_an_ad_address + "?in-a-frame")
    display.screenshot("page-at-an-ad-address")
    assert filter_messages(app) == []


def test_the_site_switch_unfilters_a_site_at_once_and_is_remembered(display, web, ad_site,
                                                                   main_window, launch):
    app, main = main_window
    page_done(web)
    sites = app.config_dir / SITES_FILE
    display.click(main, *PAGE_POINT)

    since = time.monotonic()
    switch_site(display, main)  # off
    requests = page_done(web, since)
    assert blocked_that_came(requests) == list(BLOCKED)
    assert SERVER_HOST in sites.read_text().split()
    display.open_menu(main, PAGE_POINT)  # now offering to filter the site again
    display.screenshot("page-menu-site-unfiltered")
    display.x11("xdotool", "key", "Escape")
    display.wait_no_window("xingmu-huibo")

    since = time.monotonic()
    switch_site(display, main)  # on
    assert blocked_that_came(page_done(web, since)) == []
    assert SERVER_HOST not in sites.read_text().split()

    # Off again, then a new start of the same user's program: still off for this site.
    since = time.monotonic()
    switch_site(display, main)
    page_done(web, since)
    app.stop()
    since = time.monotonic()
    again = launch(display, workdir=app.workdir)
    display.wait_window("NoticeWindow")
    assert blocked_that_came(page_done(web, since)) == list(BLOCKED)
    assert filter_messages(again) == []


@pytest.fixture
def tracker_site(web):
    """A first site whose page loads its own content and the trackers of TRACKERS; list it before
    the fixtures that start the program."""
    web.serve("/site1/", ad_page("统计代码很多的视频站", (TRACKERS, ALLOWED)))


def test_trackers_stay_out_with_the_ads_and_the_site_switch_lets_them_through(
        display, web, tracker_site, main_window):
    # The tracker list is a second list beside the ads': the page's own content all comes, its
    # trackers never do.
    app, main = main_window
    assert blocked_that_came(page_done(web), TRACKERS) == []
    display.click(main, *PAGE_POINT)

    # The site's switch takes it out of both lists, and puts it back in both.
    since = time.monotonic()
    switch_site(display, main)  # off
    assert blocked_that_came(page_done(web, since), TRACKERS) == list(TRACKERS)
    since = time.monotonic()
    switch_site(display, main)  # on
    assert blocked_that_came(page_done(web, since), TRACKERS) == []
    assert filter_messages(app) == []


USER_RULES = f"""! 我自己的规则
||{PLAIN_HOST}^
/js/player.js
@@/content-ads.js

##.banner
||img.example^$popunder
/ad[0-9]+\\b/
"""


# A rule the user adds while the program starts: the lists are compiled with it all the same.
LATE_RULE = ALLOWED["request"][0].partition("?")[0]


def test_the_users_rules_apply_once_compiled_and_bad_lines_are_named(display, web, ad_site,
                                                                    launch):
    def write_rules(dirs):
        path = dirs["config"] / RULES_FILE
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(USER_RULES)

    # The first page's load, after which the lists are compiled, waits for a slow script of its
    # own: time for the user to edit the rules once the program has read them.
    slow = {"seconds": 4.0}

    def slow_script(_request):
        time.sleep(slow["seconds"])
        return Reply(200, b"", "text/javascript")

    web.answer(ALLOWED["script"][0], slow_script)
    since = time.monotonic()
    app = launch(display, prepare=write_rules)
    notice = display.wait_window("NoticeWindow")
    web.wait_for_request(lambda r: r.path == "/site1/" and r.time >= since)
    with open(app.config_dir / RULES_FILE, "a", encoding="utf-8") as rules:
        rules.write(LATE_RULE + "\n")
    slow["seconds"] = 0
    # The lists compiled without these rules no longer count: this start compiles them anew.
    seeded = {p.name for p in compiled_filters(app.filter_store)}
    assert poll(lambda: filters_compiled(app.filter_store) and
                not seeded & {p.name for p in compiled_filters(app.filter_store)},
                COMPILE_TIMEOUT), app.stderr()[-3000:]
    unusable = [line for line in app.stderr().splitlines() if "不能用" in line]
    assert [line.rpartition("：")[2] for line in unusable] == \
        ["##.banner", "||img.example^$popunder", "/ad[0-9]+\\b/"]
    assert all(f"第 {n} 行" in line for n, line in zip((6, 7, 8), unusable))

    def filtered_by_the_users_rules(requests):
        assert not asked(requests, *ALLOWED["script of another host"])
        assert not asked(requests, *ALLOWED["script"])
        assert not asked(requests, LATE_RULE)
        assert asked(requests, *BLOCKED["script"])  # allowed again by the user
        assert [kind for kind in blocked_that_came(requests) if kind != "script"] == []

    # Once compiled, the lists filter the rest of this run, with the rule added late.
    main = display.agree(notice)
    display.click(main, *PAGE_POINT)
    since = time.monotonic()
    display.key(main, "F5")
    poll(lambda: asked([r for r in web.requests() if r.time >= since], *ALLOWED["image"]),
         FIRST_PAGE_TIMEOUT)
    time.sleep(STRAGGLERS)
    filtered_by_the_users_rules([r for r in web.requests() if r.time >= since])
    assert filter_messages(app) == []
    app.stop()

    # And every later start.
    since = time.monotonic()
    again = launch(display, workdir=app.workdir)
    display.wait_window("NoticeWindow")
    poll(lambda: asked([r for r in web.requests() if r.time >= since], *ALLOWED["image"]),
         FIRST_PAGE_TIMEOUT)
    time.sleep(STRAGGLERS)
    filtered_by_the_users_rules([r for r in web.requests() if r.time >= since])
    assert filter_messages(again) == []


def garbage_in_the_middle(store):
    for path in compiled_filters(store):
        data = bytearray(path.read_bytes())
        for offset in range(len(data) // 10, len(data) * 9 // 10, 8192):
            data[offset:offset + 4096] = os.urandom(4096)
        path.unlink()  # a link to the run's shared lists: write a file of its own
        path.write_bytes(bytes(data))


def cut_short(store):
    for path in compiled_filters(store):
        data = path.read_bytes()[:100000]
        path.unlink()
        path.write_bytes(data)


def read_only_cache(dirs):
    subprocess.run(["mount", "--bind", "-o", "ro", str(dirs["cache"]), str(dirs["cache"])],
                   check=True)


FAILURES = {
    "corrupt": lambda dirs: garbage_in_the_middle(dirs["cache"] / FILTER_STORE),
    "cut short": lambda dirs: cut_short(dirs["cache"] / FILTER_STORE),
    "read-only cache": read_only_cache,
}


@pytest.mark.parametrize("failure", FAILURES)
def test_a_broken_store_costs_the_filtering_never_the_pages(display, web, ad_site, launch,
                                                          failure):
    def prepare(dirs):
        FAILURES[failure](dirs)

    app = launch(display, compiled=failure != "read-only cache", prepare=prepare)
    try:
        notice = display.wait_window("NoticeWindow")
        requests = page_done(web)  # unfiltered, then
        assert blocked_that_came(requests) == list(BLOCKED)
        main = display.agree(notice)
        web.wait_for_report(lambda r: r.href == SITE_URLS[0] and (r.width, r.height) == (1012, 506))
        if failure != "cut short":
            # Filtering that is off for the run is said in the box, not only on stderr.
            assert poll(lambda: box_note(display, main).startswith("广告过滤已关闭"),
                        EVENT_TIMEOUT), box_note(display, main)
        if failure == "read-only cache":
            # Said once the lists would be compiled, after the first page.
            assert poll(lambda: filter_messages(app), EVENT_TIMEOUT)
        elif failure == "corrupt":
            assert poll(lambda: compiled_filters(app.filter_store) == [], EVENT_TIMEOUT), \
                "the corrupt lists were kept"
        display.screenshot(f"ad-filters-{failure}")
        assert app.running()
        assert len(filter_messages(app)) <= 1, filter_messages(app)
        if failure != "cut short":
            assert len(filter_messages(app)) == 1, app.stderr()[-2000:]
    finally:
        if failure == "read-only cache":
            subprocess.run(["umount", str(app.workdir / "cache")], check=False)


def test_the_relay_page_plays_what_the_user_pasted_where_the_lists_would_block_it(
        display, web, launch, default_bin):
    # The program with its own relay page (xingmu://relay): a pasted address is what the user
    # asked for, even at a path the lists block in every other page (the pre-roll's).
    from test_video_viewer import open_address, start_viewer

    path, _ = BLOCKED["pre-roll video"]
    web.serve(path, b"\x00" * 4096, "video/mp4")
    app = launch(display, default_bin)
    main, tool = start_viewer(display, app)
    since = time.monotonic()
    open_address(display, tool, SERVER_URL + path)
    # The video's own request, not the relay page's look at the file's first bytes (which the
    # program makes itself, outside the engine): that one asks for a closed range.
    web.wait_for_request(lambda r: r.path == path and r.time >= since and
                         (r.headers.get("Range") or "bytes=0-").endswith("-"), EVENT_TIMEOUT)
    display.screenshot("relay-page-plays-a-blocked-path")
    assert filter_messages(app) == []
    assert app.running()


def kill_web_processes(app) -> None:
    from support.processes import descendants_named, kill_all
    pids = descendants_named(app.pid, "WebKitWebProcess")
    assert pids, "no web process found under the program"
    kill_all(pids)


def test_a_killed_web_process_keeps_the_lists_and_the_page_filtered(display, web, ad_site,
                                                                  main_window):
    app, main = main_window
    page_done(web)
    lists = [p.name for p in compiled_filters(app.filter_store)]

    since = time.monotonic()
    kill_web_processes(app)

    # The page comes back by itself, filtered, and the lists stay: one crash is no proof of
    # corrupt lists.
    assert blocked_that_came(page_done(web, since)) == []
    assert [p.name for p in compiled_filters(app.filter_store)] == lists
    assert filter_messages(app) == []
    assert app.running()


def box_note(display, main: int) -> str:
    """What the bar at the top of the browser box says ("" when it says nothing)."""
    out = display.x11("xprop", "-id", str(main), "-f", "_XINGMU_BOX_NOTE", "8x",
                      "_XINGMU_BOX_NOTE", check=False)
    numbers = re.findall(r"0x([0-9a-fA-F]+)", out.partition("=")[2])
    return bytes(int(n, 16) for n in numbers).decode()


def test_the_site_switch_changes_only_its_own_line_of_the_users_linked_file(
        display, web, ad_site, launch):
    # The user's own list, kept with their dotfiles and linked into place.
    users_text = "# 我的注释：这些网站不过滤\nExample.ORG\n\n  Video.Example.com\n"
    dotfiles = {}

    def link_users_list(dirs):
        target = dirs["home"] / "dotfiles" / "unfiltered-sites.txt"
        target.parent.mkdir(parents=True)
        target.write_text(users_text)
        link = dirs["config"] / SITES_FILE
        link.parent.mkdir(parents=True, exist_ok=True)
        link.symlink_to(target)
        dotfiles.update(target=target, link=link)

    app = launch(display, prepare=link_users_list)
    notice = display.wait_window("NoticeWindow")
    main = display.agree(notice)
    page_done(web)
    display.click(main, *PAGE_POINT)

    since = time.monotonic()
    switch_site(display, main)  # off
    assert blocked_that_came(page_done(web, since)) == list(BLOCKED)
    assert dotfiles["link"].is_symlink()
    assert dotfiles["target"].read_text() == users_text + SERVER_HOST + "\n"

    # Back on: the file is the user's again, to the byte.
    since = time.monotonic()
    switch_site(display, main)  # on
    assert blocked_that_came(page_done(web, since)) == []
    assert dotfiles["link"].is_symlink()
    assert dotfiles["target"].read_text() == users_text
    assert not list(dotfiles["target"].parent.glob(".*")), "a temporary file was left beside it"


# Far more rules than are ever used: a million lines, 24 MB.
HUGE_RULES_LINES = 1_200_000
# An unusable line that would clear the user's terminal and retitle it, were it echoed raw.
HOSTILE_LINE = "||a.example^$bogus\x1b[2J\x1b]0;owned\x07\x9b31m"


def test_a_huge_rules_file_never_holds_the_windows_up_and_reaches_the_terminal_escaped(
        display, web, ad_site, launch):
    def huge_rules(dirs):
        path = dirs["config"] / RULES_FILE
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as rules:
            rules.write(HOSTILE_LINE + "\n")
            rules.write("".join(f"||ad{n}.example.com^\n" for n in range(HUGE_RULES_LINES)))

    def notice_after(app) -> float:
        display.wait_window("NoticeWindow")
        return time.monotonic() - app.t0 / 1e9

    plain = launch(display)
    plain_after = notice_after(plain)
    plain.stop()

    app = launch(display, prepare=huge_rules)
    assert (app.config_dir / RULES_FILE).stat().st_size > 24_000_000
    after = notice_after(app)
    from support.processes import kib, status_fields
    peak_mib = kib(status_fields(app.pid), "VmHWM") / 1024
    print(f"notice after {after:.2f} s with the huge rules file, {plain_after:.2f} s without; "
          f"UI peak {peak_mib:.0f} MiB")
    assert after < plain_after * 2 + 1.0
    assert peak_mib < 250

    # The compiling process reads what it may use of the file and says what it skipped, with
    # the file's control characters escaped.
    assert poll(lambda: "已跳过" in app.stderr() and "超过" in app.stderr(), COMPILE_TIMEOUT)
    raw = app.stderr_path.read_bytes()
    assert b"\x1b" not in raw and b"\x07" not in raw and b"\xc2\x9b" not in raw
    unusable = [line for line in app.stderr().splitlines() if "不能用" in line]
    assert len(unusable) == 1 and "第 1 行" in unusable[0], unusable
    assert unusable[0].endswith("||a.example^$bogus\\x1B[2J\\x1B]0;owned\\x07\\u009B31m")
    assert len([line for line in app.stderr().splitlines() if "超过" in line]) == 1


def test_two_copies_of_one_user_compile_the_lists_once(display, web, ad_site, launch):
    first = launch(display, compiled=False)
    display.wait_window("NoticeWindow")
    # The same user: the same home and folders, its output apart.
    second = launch(display, compiled=False, env={
        "HOME": str(first.home), **{f"XDG_{name.upper()}_HOME": str(first.dirs[name])
                                    for name in ("cache", "config", "data")}})
    # Both want the lists; one compiles, the other waits for it and then finds them there.
    assert poll(lambda: "正在编译过滤列表，等它编译完" in first.stderr() + second.stderr(),
                COMPILE_TIMEOUT), first.stderr()[-2000:] + second.stderr()[-2000:]
    waiting = first if "等它编译完" in first.stderr() else second
    assert poll(lambda: filters_compiled(first.filter_store), COMPILE_TIMEOUT)
    # Once the lists are there, the waiting compile ends within moments, having compiled nothing.
    assert poll(lambda: not filter_compilers(waiting.pid), EVENT_TIMEOUT)
    assert first.running() and second.running()
