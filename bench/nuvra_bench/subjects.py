"""The two programs the benchmark compares: Nuvra OS Tasks and the naive engine floor.

Each can be started as a user starts it (for start-up and memory), and can measure its host call
round trip from inside its page, with the same measuring code (naive-floor/page/assets/round-trip.js).
Nuvra OS Tasks is measured in its automation build under WebKitWebDriver, since its shipped build
accepts no instructions; the floor's page reads its instructions from the URL fragment.
"""

import json
import time
from dataclasses import dataclass
from pathlib import Path

from harness.desktop import PrivateDesktop
from harness.dev_service import DevService
from harness.processes import ManagedProcess
from harness.program import AutomatedProgram, write_settings
from harness.webdriver import WebDriverService

from . import process_tree
from .floor_build import FLOOR_PAGE

TASKS_PATH = "/api/extension/tasks"
ROUND_TRIP_SOURCE = FLOOR_PAGE / "assets" / "round-trip.js"
PAGE_READY_TIMEOUT = 30
STOP_TIMEOUT = 10


@dataclass(frozen=True)
class RoundTripOptions:
    batches: int
    calls: int
    warm_up: int
    settle_seconds: float

    def timeout(self) -> float:
        """A generous bound: 20 ms a call is some 50 times slower than expected."""
        return 30 + (self.warm_up + self.batches * self.calls) * 0.02


@dataclass(frozen=True)
class RoundTrip:
    batch_means_ms: list[float]
    # From the process's start to the page's navigation start, and to its first contentful paint.
    navigation_ms: float | None
    first_paint_ms: float | None
    # The page's way from its navigation start to the first listing, in ms: the requests to the task
    # service (from the engine's resource timing) and the page's own marks, where the page has them.
    steps_ms: dict[str, float]


# The steps of the start-up, in the order they come: resource timing entries by the path they fetch,
# and the page's performance marks by name.
START_UP_STEPS = (
    ("first contentful paint", "paint", "first-contentful-paint"),
    ("settings read", "mark", "nuvra:settings-read"),
    ("token check sent", "fetch", "/api/extension/token"),
    ("token check answered", "answer", "/api/extension/token"),
    ("token check passed", "mark", "nuvra:token-checked"),
    ("listing sent", "fetch", "/api/extension/tasks"),
    ("listing answered", "answer", "/api/extension/tasks"),
)


def _round_trip_from(report: dict, pid_start: float) -> RoundTrip:
    if "error" in report:
        raise AssertionError(f"the round-trip measurement failed in the page: {report['error']}")
    navigation_ms = (report["timeOrigin"] / 1000 - pid_start) * 1000
    paint = next((entry["startTime"] for entry in report["paint"] if entry["name"] == "first-contentful-paint"), None)
    steps = {}
    for label, kind, name in START_UP_STEPS:
        if kind in ("fetch", "answer"):
            entry = next((entry for entry in report.get("resources", []) if name in entry["name"]), None)
            value = None if entry is None else entry["startTime" if kind == "fetch" else "responseEnd"]
        else:
            value = next((entry["startTime"] for entry in report.get(kind, []) if entry["name"] == name), None)
        if value is not None:
            steps[label] = value
    return RoundTrip(report["means"], navigation_ms, None if paint is None else navigation_ms + paint, steps)


def stop(desktop: PrivateDesktop, process: ManagedProcess) -> None:
    """Ends a started program and waits until its whole tree (web and network processes too) is gone."""
    members = process_tree.tree(process.pid) if process.running() else []
    desktop.forget(process)
    process_tree.wait_gone(members, STOP_TIMEOUT)


class NuvraTasks:
    label = "Nuvra OS Tasks"

    def __init__(self, desktop: PrivateDesktop, build_folder: Path, service: DevService):
        self._desktop = desktop
        self._shipped = build_folder / "nuvra-os-tasks"
        self._service = service
        self._driver: WebDriverService | None = None
        self._automated_runs = 0

    def settings(self) -> dict:
        """The settings of a user who has entered the development service's address and token."""
        return {"apiBaseUrl": self._service.url, "extensionToken": "dev-token"}

    def prepare(self) -> None:
        write_settings(self._desktop, self.settings())

    def spawn(self, run_name: str) -> ManagedProcess:
        return self._desktop.spawn(run_name, [str(self._shipped)])

    def driver(self) -> WebDriverService:
        """The WebDriver service that starts the automation build, started at the first need."""
        if self._driver is None:
            self._driver = WebDriverService(self._desktop.spawn)
        return self._driver

    def next_run_number(self) -> int:
        """A number for the next start of the automation build (each gets a folder of its own)."""
        self._automated_runs += 1
        return self._automated_runs

    def round_trips(self, options: RoundTripOptions) -> RoundTrip:
        driver = self.driver()
        run_number = self.next_run_number()
        self._service.clear_requests()
        program = AutomatedProgram(self._desktop, driver, run_number)
        pid = None
        try:
            pid = program.pid
            self._service.wait_for_requests(TASKS_PATH, timeout=PAGE_READY_TIMEOUT)
            time.sleep(options.settle_seconds)
            program.session.set_script_timeout(options.timeout())
            report = program.session.execute_async(
                self._round_trip_script(), options.batches, options.calls, options.warm_up, timeout=options.timeout()
            )
            return _round_trip_from(report, process_tree.start_time(pid))
        finally:
            members = process_tree.tree(pid) if pid is not None else []
            program.stop()
            process_tree.wait_gone(members, STOP_TIMEOUT)

    @staticmethod
    def _round_trip_script() -> str:
        # The floor's measuring module, as a plain function in the WebDriver script.
        measure = ROUND_TRIP_SOURCE.read_text(encoding="utf-8").replace("export async function", "async function", 1)
        return (
            measure
            + """
            const [batches, calls, warmUp, done] = arguments;
            measureRoundTrips(() => window.__NUVRA__.invoke('app', 'name'), { batches, calls, warmUp }).then(
              (means) => {
                const entries = (type) => performance.getEntriesByType(type).map((entry) => entry.toJSON());
                done({
                  means, paint: entries('paint'), mark: entries('mark'), resources: entries('resource'),
                  timeOrigin: performance.timeOrigin,
                });
              },
              (error) => done({ error: String(error) }));
            """
        )

    def close(self) -> None:
        if self._driver is not None:
            self._desktop.forget(self._driver.process)
            self._driver = None


class NaiveFloor:
    label = "naive floor"

    def __init__(self, desktop: PrivateDesktop, binary: Path, home: Path):
        self._desktop = desktop
        self._binary = binary
        self._round_trip_runs = 0
        # Its own profile folders, so that neither program warms the other's caches.
        self._env = dict(desktop.env)
        self._env.update(
            HOME=str(home),
            XDG_DATA_HOME=str(home / ".local" / "share"),
            XDG_CACHE_HOME=str(home / ".cache"),
            XDG_CONFIG_HOME=str(home / ".config"),
        )

    def prepare(self) -> None:
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            Path(self._env[name]).mkdir(parents=True, exist_ok=True, mode=0o700)

    def spawn(self, run_name: str, fragment: str | None = None) -> ManagedProcess:
        argv = [str(self._binary), str(FLOOR_PAGE)] + ([fragment] if fragment else [])
        return self._desktop.spawn(run_name, argv, env=self._env)

    def round_trips(self, options: RoundTripOptions) -> RoundTrip:
        fragment = (
            f"round-trip&batches={options.batches}&calls={options.calls}&warm-up={options.warm_up}"
            f"&settle={int(options.settle_seconds * 1000)}"
        )
        self._round_trip_runs += 1
        process = self.spawn(f"floor-round-trip-{self._round_trip_runs}", fragment)
        try:
            output = process.wait_for_output('"means"', PAGE_READY_TIMEOUT + options.settle_seconds + options.timeout())
            report = json.loads(next(line for line in output.splitlines() if '"means"' in line))
            return _round_trip_from(report, process_tree.start_time(process.pid))
        finally:
            stop(self._desktop, process)

    def close(self) -> None:
        pass
