"""The command: build, then a warm-up and the rounds on one screen, then the figures."""

import argparse
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import bench
from bench import BenchError, log, ms
from bench.build import build
from bench.docking import run_docking
from bench.figures import load_average, machine_lines, report, rows
from bench import ads
from bench.pages import small_pages
from bench.runs import Context, compile_filters, run_ads, run_ours, run_reference
from bench.stage import stage
from support.program import seed_filter_store
from support.user_manager import UserManager


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(prog="bench/run", description=bench.__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="one round and a short idle stretch: proves the bench works")
    parser.add_argument("--rounds", type=int, help="measured rounds (default 5; 1 with --quick)")
    parser.add_argument("--idle", type=float, help="idle stretch in seconds (default 10; 2 quick)")
    parser.add_argument("--lasting-data", action="store_true",
                        help="each side keeps its website data from run to run, as a user's does")
    parser.add_argument("--small-pages", action="store_true",
                        help="keep the runs' folders on a tmpfs in 4 KiB pages, as the kernels "
                             "of Debian 12 and 13 cache files (root; see bench/pages.py)")
    parser.add_argument("--user-manager", action="store_true",
                        help="run both beside a systemd user manager of the bench's own, as on a "
                             "desktop (root; tests/support/user_manager.py)")
    args = parser.parse_args(argv)
    with small_pages(args.small_pages) as where:
        return run(args, where)


def run(args, profiles: str) -> int:
    if args.rounds is None:
        args.rounds = 1 if args.quick else 5
    if args.idle is None:
        args.idle = 2.0 if args.quick else 10.0
    settle = 0.5 if args.quick else 1.0
    moves = 4 if args.quick else 10

    for tool in ("Xvfb", "openbox", "xprop", "cmake"):
        if shutil.which(tool) is None:
            raise BenchError(f"{tool} is missing (scripts/deps.sh lists the packages)")
    binaries = build()
    use_perf = (shutil.which("perf") is not None and subprocess.run(
        ["perf", "stat", "-e", "task-clock", "true"], capture_output=True).returncode == 0)

    load_before = load_average()
    ours, reference, docking = [], [], []
    compiled: dict = {}
    with stage("xingmu-bench-", binaries.probe) as (workdir, server, screen):
        if args.user_manager:
            try:
                screen.user_manager = UserManager(workdir / "user-manager")
            except RuntimeError as error:
                raise BenchError(str(error)) from None
            log("beside a user manager; it keeps memory limits: "
                + ("yes" if screen.user_manager.keeps_memory_limits() else "no"))
        ctx = Context(binaries, screen, server, workdir, settle, args.idle, moves, use_perf,
                      lasting=args.lasting_data)
        try:
            log("the first start: compiling the ad filter lists")
            compiled = compile_filters(ctx)
            log("warm-up")
            warm = Context(binaries, screen, server, workdir, 0.2, 0, 2, False,
                           filter_store=ctx.filter_store, lasting=args.lasting_data)
            run_ours(warm)
            run_reference(warm)
            ctx.runs = warm.runs
            for round_number in range(1, args.rounds + 1):
                log(f"round {round_number} of {args.rounds}")
                # Alternate who goes first, so that drift over time favours neither side.
                if round_number % 2:
                    ours.append(run_ours(ctx))
                    reference.append(run_reference(ctx))
                else:
                    reference.append(run_reference(ctx))
                    ours.append(run_ours(ctx))
                docking.append(run_docking(ctx))
            # The compiled lists outlive this stage: the ad page's rounds use them too.
            store = seed_filter_store(Path(tempfile.mkdtemp(prefix="xingmu-bench-filters-")),
                                      ctx.filter_store)
        except BenchError:
            if os.environ.get("XINGMU_BENCH_DEBUG"):
                happened = screen.events.items()[-80:]
                for e in happened:
                    log(f"  {ms(e.ns - happened[0].ns):9.2f} {e.kind} {' '.join(e.words)}")
            raise
        finally:
            if screen.user_manager is not None:
                screen.user_manager.stop()

    # The ad-heavy page, on a stage of its own: ours filtered, the reference bare.
    try:
        with stage("xingmu-bench-ads-", binaries.probe, pages=ads.answer) as (
                workdir, server, screen):
            ctx = Context(binaries, screen, server, workdir, settle, 0, 0, False,
                          filter_store=store)
            for round_number in range(1, args.rounds + 1):
                log(f"ad-heavy page, round {round_number} of {args.rounds}")
                for side in ((True, False) if round_number % 2 else (False, True)):
                    (ours if side else reference).append(run_ads(ctx, side))
    finally:
        shutil.rmtree(store.parent.parent, ignore_errors=True)

    report(rows(ours, reference, docking, args.idle, use_perf, compiled),
           machine_lines(args, settle, load_before, profiles))
    if not args.quick and ours:
        # The last runs on the static page (the ad-heavy page's runs come after them).
        last_ours = [r for r in ours if "processes" in r][-1:]
        last_reference = [r for r in reference if "processes" in r][-1:]
        print()
        print("processes of the last run of ours at the end (VmHWM MiB): " + ", ".join(
            f"{name} {size:.0f}" for r in last_ours for name, size in r["processes"]))
        print("processes of the last run of the reference (VmHWM MiB): " + ", ".join(
            f"{name} {size:.0f}" for r in last_reference for name, size in r["processes"]))
    return 0
