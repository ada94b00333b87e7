"""One start-up run: from spawning a program to its first task request reaching the development task
service (whose request log carries the arrival times), then the program's memory once it has idled."""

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
LOG_POLL_SECONDS = 0.2


@dataclass(frozen=True)
class StartUp:
    first_request_s: float  # the first request of any kind: for the program, the token check's preflight
    first_task_request_s: float  # the first GET of the active tasks
    idle: list[process_tree.ProcessSample]
    idle_distinct_kib: int | None  # the same processes' resident pages, each counted once


def measure_start_up(
    desktop: PrivateDesktop,
    service: DevService,
    spawn: Callable[[str], ManagedProcess],
    run_name: str,
    idle_seconds: float,
) -> StartUp:
    service.clear_requests()
    spawned = time.time()
    process = spawn(run_name)
    try:

        def task_request() -> dict | None:
            if not process.running():
                raise AssertionError(f"{run_name} ended with code {process.exit_code()}: {process.errors()[-2000:]}")
            return next((entry for entry in service.requests(TASKS_PATH, "GET")), None)

        task = wait_until(
            task_request, FIRST_REQUEST_TIMEOUT, f"{run_name}'s first task request", interval=LOG_POLL_SECONDS
        )
        first = service.requests()[0]
        time.sleep(max(0.0, spawned + idle_seconds - time.time()))
        idle = process_tree.sample(process.pid)
        distinct = process_tree.distinct_resident_kib([sample.pid for sample in idle])
        return StartUp(first["time"] - spawned, task["time"] - spawned, idle, distinct)
    finally:
        stop(desktop, process)
