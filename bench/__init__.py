"""Benchmarks xingmu-huibo against a bare web view (bench/reference.cpp).

Builds the program with its first site on a loopback server (build/bench/xingmu-huibo, from the
objects of the program's build tree build/), the reference and the X probe
(bench/dock_probe.cpp), starts a private Xvfb screen with openbox and a web server that hands out
one static page, then runs the program and the reference alternately: a warm-up, then
several rounds. The page reports to the server when it has loaded and when it has painted
(requestAnimationFrame after load, then a task: the frame has been produced). Every moment comes
from CLOCK_MONOTONIC: the probe stamps X events as they arrive, the server stamps reports as they
arrive, and the script stamps the start of each process just before it is spawned.

Measured, as medians over the rounds, with the ratio ours / reference:
  1. start to first window mapped (ours: the notice; the reference: its window);
  2. peak resident memory (VmHWM) of the UI process, and summed over it and every process below
     it (WebKit's web and network processes and their sandbox), read just before the end;
  3. ours: agreement click to MainWindow mapped and to the first site painted (the page loaded
     behind the notice), set against the reference's start to painted;
  4. CPU time over an idle stretch on the static page (utime + stime, UI process and all
     processes), and the UI process's voluntary context switches (its wake-ups);
  5. docking: from a move of MainWindow to the tool window standing at its new place, for moves
     requested with XMoveWindow and for a title-bar drag through the window manager (openbox
     tells a client where a dragged window went only once the button is up);
  6. an ad-heavy page (bench/ads.py: scripts, images, frames and a pre-roll video that the filter
     lists block, ad servers that answer slowly) loaded first, ours filtered, the reference bare:
     the page's own time from its navigation to its load event, the requests it made and the
     bytes it was given;
  7. the first start, before all of that: from its first page loaded to the ad filter lists
     compiled, the peak memory of the UI process and of the process that compiles them, and the
     compiled lists' size.
Each run starts with a fresh HOME and XDG directories (cold web cache and profile for both); every
run of ours after the first start is given the lists that start compiled, as a user's later
starts find them. With --small-pages (root), those folders are on a tmpfs in 4 KiB pages, as the
users' kernels cache files (bench/pages.py tells why). With --user-manager (root), both run
beside a systemd user manager of the bench's own, as on a desktop, which keeps the web processes'
memory limits where the kernel lets it (tests/support/user_manager.py).

Usage: bench/run [--quick] [--rounds N] [--idle SECONDS] [--lasting-data] [--small-pages]
                 [--user-manager]
Prebuilt binaries can be given with XINGMU_BENCH_PROGRAM, XINGMU_BENCH_REFERENCE and
XINGMU_BENCH_PROBE (the program must load http://127.84.73.3:38473/site1/ first), another build
tree than build/ with XINGMU_BENCH_BUILD_DIR. XINGMU_BENCH_DEBUG=1 prints the last X
events seen when the benchmark fails; XINGMU_BENCH_MAPPINGS=1 logs, with each memory reading,
each process's largest mappings (what its resident memory is made of).
Exits 0 unless something crashed or a window or the page never appeared; timings never fail it.

Modules: build (the binaries), site (the loopback page), screen (the X session and the probe),
stage (the work directory, site and screen, set up and torn down together),
measure (CPU and memory from /proc), runs (one run of ours or the reference, and the docking run),
figures (medians, ratios and the table), main (the rounds), ads (the ad-heavy page). The X session, the clean environment,
the process handling, the loopback server and the windows' layout come from tests/support.
"""

import sys


class BenchError(Exception):
    """Something crashed, or a window or the page never appeared: the benchmark fails."""


def log(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def ms(ns: float) -> float:
    return ns / 1e6
