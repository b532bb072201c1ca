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
    """Builds what XINGMU_BENCH_PROGRAM, _REFERENCE and _PROBE do not name, in the program's
    build tree build/ (or XINGMU_BENCH_BUILD_DIR): the benchmark's program and tools are targets
    of that tree, which share its objects, and land in its bench/."""
    given = {name: os.environ.get(f"XINGMU_BENCH_{name.upper()}")
             for name in ("program", "reference", "probe")}
    build_dir = Path(os.environ.get("XINGMU_BENCH_BUILD_DIR") or ROOT / "build")
    targets = {"program": "xingmu-huibo-bench", "reference": "bench_reference",
               "probe": "bench_dock_probe"}
    wanted = [target for name, target in targets.items() if not given[name]]
    if wanted:
        log(f"building {', '.join(wanted)} in {build_dir}")
        # Keeps the tree's other settings where it has been configured already.
        run_quiet(["cmake", "-S", ROOT, "-B", build_dir, f"-DXINGMU_BENCH_SITE1_URL={SITE_URL}"],
                  f"configuring {build_dir}")
        run_quiet(["cmake", "--build", build_dir, "--target", *wanted, "-j2"],
                  "building the benchmark's program and tools")
    out = build_dir / "bench"
    binaries = Binaries(
        Path(given["program"] or out / "xingmu-huibo"),
        Path(given["reference"] or out / "bench_reference"),
        Path(given["probe"] or out / "bench_dock_probe"))
    for path in (binaries.program, binaries.reference, binaries.probe):
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} is missing")
    return binaries
