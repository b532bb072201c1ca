"""The stage a benchmark runs on: a work directory, the loopback site and the X screen, set up
together and all gone again afterwards, whether the benchmark ended well or not."""

import shutil
import tempfile
from contextlib import contextmanager
from pathlib import Path
from typing import Callable, Iterator, NamedTuple, Optional

from bench.screen import Screen
from bench.site import Site


class Stage(NamedTuple):
    workdir: Path
    server: Site
    screen: Screen


@contextmanager
def stage(prefix: str, probe: Path, files: Optional[Callable[[Path], dict]] = None,
          pages: Optional[Callable] = None) -> Iterator[Stage]:
    """`files(workdir)` gives what the site hands out besides its page, `pages` what it hands
    out instead (see Site)."""
    workdir = Path(tempfile.mkdtemp(prefix=prefix))
    screen = server = None
    try:
        server = Site(files(workdir) if files is not None else None, pages)
        screen = Screen(workdir, probe)
        yield Stage(workdir, server, screen)
    finally:
        if screen is not None:
            screen.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)
