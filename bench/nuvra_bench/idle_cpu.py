"""What a program costs while it idles with its board (or page) showing: the CPU time of its whole process
tree over a stretch of minutes, and how often its threads woke (context switches per second)."""

import time
from dataclasses import dataclass
from typing import Callable

from harness.desktop import PrivateDesktop
from harness.dev_service import DevService
from harness.processes import ManagedProcess
from harness.waiting import wait_until

from . import process_tree
from .subjects import TASKS_PATH, stop

FIRST_REQUEST_TIMEOUT = 30
SETTLE_SECONDS = 30
BUSIEST_THREADS = 6


@dataclass(frozen=True)
class IdleCost:
    cpu_seconds: float
    wake_ups_per_second: float
    # The threads that woke most, as ("process: thread", wake-ups a second), most first.
    busiest_threads: list[tuple[str, float]]


def _cpu_and_switches(root: int) -> tuple[float, dict[tuple[int, int], int]]:
    samples = process_tree.sample(root)
    return sum(sample.cpu_seconds for sample in samples), process_tree.context_switches([s.pid for s in samples])


def measure_idle_cost(
    desktop: PrivateDesktop, service: DevService, spawn: Callable[[str], ManagedProcess], run_name: str,
    seconds: float,
) -> IdleCost:
    """Starts the program, lets it settle for SETTLE_SECONDS after its first task request, then measures."""
    service.clear_requests()
    process = spawn(run_name)
    try:
        wait_until(lambda: service.requests(TASKS_PATH, "GET"), FIRST_REQUEST_TIMEOUT, f"{run_name}'s first task request")
        time.sleep(SETTLE_SECONDS)
        cpu_before, switches_before = _cpu_and_switches(process.pid)
        started = time.monotonic()
        time.sleep(seconds)
        cpu_after, switches_after = _cpu_and_switches(process.pid)
        elapsed = time.monotonic() - started
        if not process.running():
            raise AssertionError(f"{run_name} ended while idling")
        by_thread = process_tree.switches_by_thread_name(switches_before, switches_after)
        busiest = sorted(by_thread.items(), key=lambda item: -item[1])[:BUSIEST_THREADS]
        return IdleCost(
            cpu_after - cpu_before,
            process_tree.switches_between(switches_before, switches_after) / elapsed,
            [(name, count / elapsed) for name, count in busiest if count > 0],
        )
    finally:
        stop(desktop, process)
