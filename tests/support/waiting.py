"""Waiting for something that happens in another process or thread. Every limit given here is
what a quiet machine needs; it is stretched by the machine's measured slowness (support.slowness).
"""

import threading
import time
from typing import Callable

from support.slowness import scaled


def poll(check: Callable[[], object], timeout: float, interval: float = 0.1):
    """Calls check until it returns something true, and returns that; None after timeout (scaled
    by the machine's slowness)."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class Log:
    """A list that other threads append to, and that a reader can wait on."""

    def __init__(self):
        self._items: list = []
        self._cond = threading.Condition()

    def add(self, item) -> None:
        with self._cond:
            self._items.append(item)
            self._cond.notify_all()

    def mark(self) -> int:
        """Where the log ends now: items(mark) and wait(..., mark) see only what comes after."""
        with self._cond:
            return len(self._items)

    def items(self, since: int = 0) -> list:
        with self._cond:
            return self._items[since:]

    def wait(self, predicate: Callable, since: int, timeout: float,
             alive: Callable[[], bool] = lambda: True):
        """The first item from `since` on that matches; None after timeout (scaled) or once not
        alive."""
        deadline = time.monotonic() + scaled(timeout)
        with self._cond:
            while True:
                for item in self._items[since:]:
                    if predicate(item):
                        return item
                since = len(self._items)
                left = deadline - time.monotonic()
                if left <= 0 or not alive():
                    return None
                self._cond.wait(min(left, 0.2))

