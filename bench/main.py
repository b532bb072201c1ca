"""The command: build, then a warm-up and the rounds on one screen, then the figures."""

import argparse
import os
import shutil
import subprocess

import bench
from bench import BenchError, log, ms
from bench.build import build
from bench.docking import run_docking
from bench.figures import load_average, machine_lines, report, rows
from bench.runs import Context, run_ours, run_reference
from bench.stage import stage


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(prog="bench/run", description=bench.__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="one round and a short idle stretch: proves the bench works")
    parser.add_argument("--rounds", type=int, help="measured rounds (default 5; 1 with --quick)")
    parser.add_argument("--idle", type=float, help="idle stretch in seconds (default 10; 2 quick)")
    parser.add_argument("--lasting-data", action="store_true",
                        help="each side keeps its website data from run to run, as a user's does")
    args = parser.parse_args(argv)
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
    with stage("xingmu-bench-", binaries.probe) as (workdir, server, screen):
        ctx = Context(binaries, screen, server, workdir, settle, args.idle, moves, use_perf,
                      lasting=args.lasting_data)
        try:
            log("warm-up")
            warm = Context(binaries, screen, server, workdir, 0.2, 0, 2, False,
                           lasting=args.lasting_data)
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
        except BenchError:
            if os.environ.get("XINGMU_BENCH_DEBUG"):
                happened = screen.events.items()[-80:]
                for e in happened:
                    log(f"  {ms(e.ns - happened[0].ns):9.2f} {e.kind} {' '.join(e.words)}")
            raise

    report(rows(ours, reference, docking, args.idle, use_perf),
           machine_lines(args, settle, load_before))
    if not args.quick and ours:
        print()
        print("processes of the last run of ours at the end (VmHWM MiB): " + ", ".join(
            f"{name} {size:.0f}" for name, size in ours[-1].get("processes", [])))
        print("processes of the last run of the reference (VmHWM MiB): " + ", ".join(
            f"{name} {size:.0f}" for name, size in reference[-1].get("processes", [])))
    return 0
