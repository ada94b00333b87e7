"""Bounded waiting: every wait in the harness ends, with a message that says what did not happen."""

import time
from typing import Callable, TypeVar

T = TypeVar("T")


class WaitTimeout(AssertionError):
    """A condition did not come true in time. An assertion failure, so a test fails instead of erroring."""


def wait_until(condition: Callable[[], T], timeout: float, what: str, interval: float = 0.05) -> T:
    """Calls `condition` until it answers a true value, and answers that value.

    Raises WaitTimeout naming `what` after `timeout` seconds. An exception from `condition` ends the
    wait at once.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def stays_false(condition: Callable[[], object], duration: float, interval: float = 0.05) -> bool:
    """True when `condition` stays false for `duration` seconds: for checks that something does not happen."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if condition():
            return False
        time.sleep(interval)
    return not condition()
