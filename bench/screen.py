"""The private screen the runs take place on, and the X probe (bench/dock_probe.cpp) that stamps
the X events of the program's windows as they arrive and clicks, moves and drags on request."""

import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from bench import BenchError, log, ms
from support.processes import stop_tree
from support.waiting import Log
from support.xsession import SessionError, XSession

SCREEN_W, SCREEN_H = 1920, 1080
WINDOW_MANAGER = "openbox"


@dataclass
class Event:
    kind: str
    ns: int
    words: list

    @property
    def window(self) -> int:
        return int(self.words[0])

    @property
    def instance(self) -> str:
        return self.words[1]

    @property
    def rect(self) -> tuple:
        return tuple(int(w) for w in self.words[2:6])

    def cpu_ms(self, pid: int) -> Optional[float]:
        """For a viewable event: the CPU time the window's process had used by then."""
        if len(self.words) < 8 or int(self.words[6]) != pid or int(self.words[7]) < 0:
            return None
        return ms(int(self.words[7]))


class Screen:
    """The X session and the probe on it; `events` is the Log of what the probe saw and did."""

    def __init__(self, workdir: Path, probe_binary: Path):
        try:
            self.session = XSession(workdir / "xsession", wm=WINDOW_MANAGER,
                                    size=(SCREEN_W, SCREEN_H))
        except SessionError as error:
            raise BenchError(str(error)) from None
        self.events = Log()
        # The desktop's service manager that programs on this screen run beside, if any
        # (support.user_manager.UserManager).
        self.user_manager = None
        self.probe = subprocess.Popen([str(probe_binary)], env=self.session.tool_env(),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                      bufsize=1, start_new_session=True)
        threading.Thread(target=self._read_probe, daemon=True).start()
        if not self.events.wait(lambda e: e.kind == "ready", 0, 30):
            self.stop()
            raise BenchError("the X probe did not start")

    def _read_probe(self) -> None:
        try:
            for line in self.probe.stdout:
                words = line.split()
                if len(words) >= 2 and words[1].isdigit():
                    self.events.add(Event(words[0], int(words[1]), words[2:]))
                elif words:
                    log(f"probe: {line.strip()}")
        except (OSError, ValueError):
            pass  # closed at the end

    def send(self, command: str) -> None:
        self.probe.stdin.write(command + "\n")
        self.probe.stdin.flush()

    def stop(self) -> None:
        stop_tree(self.probe)
        for stream in (self.probe.stdin, self.probe.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self.session.stop()
