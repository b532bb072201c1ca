"""The docking run: the tool window opened from the notice, then MainWindow moved about by
XMoveWindow and dragged by its title bar, timing how soon the tool window stands beside it."""

import time

from bench import BenchError, log, ms
from bench.figures import fmt, median
from bench.runs import AGREE_POINT, TOOL_POINT, WINDOW_TIMEOUT, App, Context, click, wait_report, \
    wait_viewable

DOCK_TIMEOUT = 5.0


def tool_at(main_rect: tuple, main_pos: tuple) -> tuple:
    return (main_pos[0] + main_rect[2], main_pos[1])


def run_docking(ctx: Context) -> dict:
    """Start, open the tool window from the notice, agree, then move MainWindow about."""
    events = ctx.screen.events
    events_since, reports_since = events.mark(), ctx.server.reports.mark()
    app = App([ctx.binaries.program], ctx.screen, ctx.new_dir("docking"), "xingmu-huibo")
    result: dict = {"move_total": [], "move_lag": [], "move_app": [], "drag_lag": [],
                    "drag_final": [], "dock_misses": 0}
    try:
        notice = wait_viewable(ctx, app, "NoticeWindow", events_since)
        wait_report(ctx, app, "load", reports_since)
        time.sleep(min(ctx.settle, 0.5))
        since = events.mark()
        click(ctx, app, notice.window, TOOL_POINT)
        tool = wait_viewable(ctx, app, "ToolMenuWindow", since)
        time.sleep(max(ctx.settle, 0.8))  # past the program's own settling of the new window
        placed = [e.rect for e in events.items(since) if e.instance == "ToolMenuWindow"
                  and e.kind in ("frame", "viewable")]
        beside = (notice.rect[0] + notice.rect[2], notice.rect[1])
        result["tool_misplaced"] = 0
        if placed and placed[-1][:2] != beside:
            # It stands elsewhere, perhaps over the notice's check box: put it where it belongs.
            result["tool_misplaced"] = 1
            log(f"note: the tool window opened at {placed[-1][:2]}, not beside the notice "
                f"at {beside}; moving it there")
            mark = events.mark()
            ctx.screen.send(f"move {tool.window} {beside[0]} {beside[1]}")
            events.wait(lambda e: e.kind == "frame" and e.instance == "ToolMenuWindow"
                        and e.rect[:2] == beside, mark, DOCK_TIMEOUT, app.alive)
            time.sleep(max(ctx.settle, 0.8))
        since = events.mark()
        sent = click(ctx, app, notice.window, AGREE_POINT)
        main = events.wait(lambda e: e.kind == "viewable"
                           and e.instance in ("MainWindow", "MessageBox"), since,
                           WINDOW_TIMEOUT, app.alive)
        if main is not None and main.instance == "MessageBox":
            raise BenchError("the agree click opened the tips box: the tool window stood over "
                             "the notice's check box")
        if main is None:
            main = wait_viewable(ctx, app, "MainWindow", since)  # reports why
        width = main.rect[2]
        docked = events.wait(
            lambda e: e.kind in ("frame", "viewable") and e.instance == "ToolMenuWindow"
            and e.rect[:2] == tool_at(main.rect, main.rect[:2]), since, DOCK_TIMEOUT, app.alive)
        if docked is None:
            app.check_alive("while docking")
            log("warning: the tool window did not dock after the agreement")
            result["dock_misses"] += 1
        else:
            result["click_to_docked"] = ms(docked.ns - sent.ns)
        time.sleep(ctx.settle)  # let every answer of the window manager come in

        # Moves requested of the window manager, as a script or a window tool would.
        positions = [(300 + (i * 67) % 240, 150 + (i * 89) % 260) for i in range(ctx.moves)]
        position = main.rect[:2]
        for target in positions:
            if target == position:
                continue
            since = events.mark()
            ctx.screen.send(f"move {main.window} {target[0]} {target[1]}")
            moved = events.wait(lambda e: e.kind == "sent" and e.words[0] == "move", since, 10)
            frame = events.wait(lambda e: e.kind == "frame" and e.instance == "MainWindow"
                                and e.rect[:2] == target, since, DOCK_TIMEOUT, app.alive)
            heard = events.wait(lambda e: e.kind == "client" and e.instance == "MainWindow"
                                and e.words[-1] == "1", since, DOCK_TIMEOUT, app.alive)
            tool = events.wait(lambda e: e.kind == "frame" and e.instance == "ToolMenuWindow"
                               and e.rect[:2] == (target[0] + width, target[1]), since,
                               DOCK_TIMEOUT, app.alive)
            app.check_alive("while MainWindow moved")
            if moved is None or frame is None or tool is None:
                result["dock_misses"] += 1
                log(f"warning: after a move to {target} the tool window did not follow")
            else:
                result["move_total"].append(ms(tool.ns - moved.ns))
                result["move_lag"].append(ms(tool.ns - frame.ns))
                if heard is not None:
                    result["move_app"].append(ms(tool.ns - heard.ns))
            position = target
            time.sleep(0.15)

        # A drag of the title bar: the window manager moves the frame on every motion.
        time.sleep(0.3)
        since = events.mark()
        steps, step_ms = 30, 10
        ctx.screen.send(f"drag {main.window} 120 60 {steps} {step_ms}")
        released = events.wait(lambda e: e.kind == "sent" and e.words[0] == "release", since,
                               10 + steps * step_ms / 1000)
        if released is None:
            raise BenchError("the probe did not finish the drag")
        # The manager says where the window ended once the button is up; the tool follows.
        told = events.wait(lambda e: e.kind == "client" and e.instance == "MainWindow"
                           and e.words[-1] == "1" and e.ns >= released.ns, since, DOCK_TIMEOUT,
                           app.alive)
        main_moves = [e for e in events.items(since)
                      if e.kind == "frame" and e.instance == "MainWindow"]
        if main_moves:
            end = tool_at(main.rect, main_moves[-1].rect[:2])
            events.wait(lambda e: e.kind == "frame" and e.instance == "ToolMenuWindow"
                        and e.rect[:2] == end, since, DOCK_TIMEOUT, app.alive)
        app.check_alive("while MainWindow was dragged")
        happened = events.items(since)
        mains = [e for e in happened if e.kind == "frame" and e.instance == "MainWindow"]
        tools = [e for e in happened if e.kind == "frame" and e.instance == "ToolMenuWindow"]
        for i, m in enumerate(mains):
            # The tool window has caught up once it stands beside this place or a later one.
            later = {tool_at(main.rect, x.rect[:2]) for x in mains[i:]}
            caught = next((t for t in tools if t.ns >= m.ns and t.rect[:2] in later), None)
            if caught is not None:
                result["drag_lag"].append(ms(caught.ns - m.ns))
        if mains:
            last = mains[-1]
            caught = next((t for t in tools if t.ns >= last.ns
                           and t.rect[:2] == tool_at(main.rect, last.rect[:2])), None)
            if caught is None:
                result["dock_misses"] += 1
                log("warning: the tool window did not follow the end of the drag")
            else:
                result["drag_final"].append(ms(caught.ns - last.ns))
                if told is not None:
                    result["drag_release_to_told"] = ms(told.ns - released.ns)
                    result["drag_told_to_tool"] = ms(caught.ns - told.ns)
        result["drag_main_moves"] = len(mains)
        result["drag_tool_moves"] = len([t for t in tools if t.ns < released.ns])
    finally:
        app.stop()
    log(f"  docking: moves {fmt(median(result['move_total']))} ms (median), drag lag "
        f"{fmt(median(result['drag_lag']))} ms, tool moves during the drag "
        f"{result.get('drag_tool_moves', 'n/a')}")
    return result
