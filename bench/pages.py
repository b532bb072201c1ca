"""Where the runs keep their files: on a file system that caches them in 4 KiB pages.

A web process maps the compiled ad filter lists from the user's cache and reads here and there in
them; what it maps counts as its resident memory. On a fault the kernel maps the cached pages
around the one asked for: 64 KiB of 4 KiB pages on the kernels of the desktops the program is for
(Debian 12's 6.1, Debian 13's 6.12), where ext4, their default, caches a file in 4 KiB pages. From
Linux 6.16 on, ext4 caches files in folios of up to 2 MiB and a fault maps the whole folio: the
same look-ups leave four times as much of the lists resident (24 MiB against 5.5 MiB measured on
6.18). With --small-pages, so that the lists' share of the memory figures is what it is on the
users' kernels whatever kernel the bench machine runs, the runs' folders are on a tmpfs with huge
pages off, in a mount namespace of the bench's own (it needs root). The rest (libraries, fonts)
stays as the machine caches it, for both sides.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from contextlib import contextmanager
from typing import Iterator

from bench import BenchError

# Set in the bench's own mount namespace.
_IN_NAMESPACE = "XINGMU_BENCH_MOUNT_NAMESPACE"


def enter_namespace(argv: list, script: str) -> None:
    """Runs the bench again in a mount namespace of its own, where it may mount without leaving
    anything mounted behind it, when it can and should; returns otherwise."""
    if ("--small-pages" not in argv or os.environ.get(_IN_NAMESPACE) or os.geteuid() != 0
            or not shutil.which("unshare")):
        return
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if subprocess.run(namespace + ["true"], capture_output=True).returncode != 0:
        return
    os.environ[_IN_NAMESPACE] = "1"
    os.execvp("unshare", namespace + [sys.executable, script, *argv])


@contextmanager
def small_pages(wanted: bool) -> Iterator[str]:
    """Puts the temporary folders made meanwhile on a tmpfs in 4 KiB pages, when `wanted` and
    in the bench's mount namespace; yields where they are, for the figures."""
    if not wanted:
        yield "on the machine's own file system (TMPDIR)"
        return
    if not os.environ.get(_IN_NAMESPACE):
        raise BenchError("--small-pages needs root and unshare(1)")
    where = tempfile.mkdtemp(prefix="xingmu-bench-pages-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8g,mode=1777,huge=never",
                              "tmpfs", where], capture_output=True).returncode == 0
    if not mounted:
        os.rmdir(where)
        raise BenchError("--small-pages: a tmpfs could not be mounted")
    before = tempfile.tempdir
    tempfile.tempdir = where
    try:
        yield "on a tmpfs in 4 KiB pages (--small-pages)"
    finally:
        tempfile.tempdir = before
        subprocess.run(["umount", "-l", where], capture_output=True)
        os.rmdir(where)
