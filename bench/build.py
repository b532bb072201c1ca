"""The binaries: the program built with its first site on the bench's loopback page, and the
reference and the X probe from bench/ (a CMake project of its own)."""

import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from bench import BenchError, log
from bench.site import SITE_URL

ROOT = Path(__file__).resolve().parents[1]


@dataclass
class Binaries:
    program: Path
    reference: Path
    probe: Path


def run_quiet(args: list, what: str) -> None:
    result = subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace")
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-6000:])
        raise BenchError(f"{what} failed (status {result.returncode})")


def build() -> Binaries:
    """Builds what XINGMU_BENCH_PROGRAM, _REFERENCE and _PROBE do not name, into build/bench (or
    XINGMU_BENCH_BUILD_DIR; the bench tools into its tools/)."""
    given = {name: os.environ.get(f"XINGMU_BENCH_{name.upper()}")
             for name in ("program", "reference", "probe")}
    build_dir = Path(os.environ.get("XINGMU_BENCH_BUILD_DIR") or ROOT / "build" / "bench")
    if not given["program"]:
        log(f"building the program into {build_dir}")
        run_quiet(["cmake", "-S", ROOT, "-B", build_dir, f"-DXINGMU_SITE1_URL={SITE_URL}",
                   "-DXINGMU_BUILD_TESTS=OFF"], "configuring build/bench")
        run_quiet(["cmake", "--build", build_dir, "--target", "xingmu-huibo", "-j2"],
                  "building the program")
    tools = {"reference": "bench_reference", "probe": "bench_dock_probe"}
    wanted = [target for name, target in tools.items() if not given[name]]
    tools_dir = build_dir / "tools"
    if wanted:
        log(f"building the bench tools into {tools_dir}")
        run_quiet(["cmake", "-S", ROOT / "bench", "-B", tools_dir], "configuring bench/")
        run_quiet(["cmake", "--build", tools_dir, "--target", *wanted, "-j2"],
                  "building the bench tools")
    binaries = Binaries(
        Path(given["program"] or build_dir / "xingmu-huibo"),
        Path(given["reference"] or tools_dir / "bench_reference"),
        Path(given["probe"] or tools_dir / "bench_dock_probe"))
    for path in (binaries.program, binaries.reference, binaries.probe):
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} is missing")
    return binaries
