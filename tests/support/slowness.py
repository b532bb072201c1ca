"""How much slower than a quiet machine this one runs right now: the factor every wait's limit
is multiplied by.

Tests wait for readiness, never for a fixed time, but every wait needs a limit, and a limit that a
quiet 2-core machine meets with room to spare runs out when other work takes the cores. The factor
comes from a short calibration: a fixed piece of interpreter work, run a few times. Its wall time
set against the CPU time it got tells how much of a core a process gets (beside a 2-core load,
about a half); its CPU time set against that of a quiet reference machine (2 cores of 2020)
tells how fast the cores are. The factor is never below 1 and at most MAX_FACTOR.

XINGMU_SLOWNESS in the environment, when set, is used as it is: scripts/test measures once at its
start and hands the figure to every stage and every test worker, so that they agree.

Run as `python3 -m support.slowness` (tests/ on the module path), it prints the factor.
"""

import os
import time

MAX_FACTOR = 12.0
# CPU seconds of one round of _work() on the reference machine.
_REFERENCE_ROUND = 0.017
_ROUNDS = 12


def _work() -> int:
    total = 0
    for i in range(300_000):
        total += i * i % 7
    return total


def measure() -> float:
    """The factor, measured now (about a quarter of a second on a quiet machine)."""
    wall = cpu = 0.0
    for _ in range(_ROUNDS):
        w0, c0 = time.monotonic(), time.process_time()
        _work()
        wall += time.monotonic() - w0
        cpu += time.process_time() - c0
        time.sleep(0.005)  # lets the scheduler show what other work there is
    cpu = max(cpu, 1e-6)
    share = wall / cpu  # 1 when the process has a core to itself
    speed = max(1.0, cpu / _ROUNDS / _REFERENCE_ROUND)
    return min(MAX_FACTOR, max(1.0, share * speed))


def _from_environment() -> float:
    text = os.environ.get("XINGMU_SLOWNESS", "")
    try:
        value = float(text)
    except ValueError:
        return 0.0
    return min(MAX_FACTOR, max(1.0, value)) if value > 0 else 0.0


FACTOR = _from_environment() or measure()


def scaled(seconds: float) -> float:
    """A limit of `seconds` on a quiet machine, for this one."""
    return seconds * FACTOR


if __name__ == "__main__":
    print(f"{measure():.2f}")
