"""Measures Nuvra OS Tasks against the naive engine floor and prints the figures; it never judges a run
by time. Started by bench/run inside a private session bus.

Both programs run on one private desktop (its own X display, session bus, keyring and notification
server, and HOME/XDG folders of their own), against the development task service on port 3000.
Runs of the two alternate, so that other work on the machine weighs on both alike; one start of
each comes first and is not counted (it creates the web view's profile folders).

Options:
  --runs N            start-up runs of each program (default 7)
  --idle SECONDS      when memory is read, counted from the spawn (default 10)
  --round-trip-runs N runs of each program that measure the call round trip (default 3)
  --batches N         batches of calls in each round-trip run (default 5)
  --calls N           sequential calls in each batch (default 1000)
  --build-dir DIR     where the program's executables are (default: build/)
  --json FILE         also write every figure and sample to FILE
  --keep              keep the logs and folders of the run (they are kept anyway when something fails)
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
sys.path.insert(0, str(REPOSITORY / "tests" / "e2e"))
sys.path.insert(0, str(REPOSITORY / "tools" / "dev-service"))
sys.path.insert(0, str(HERE))

from harness.desktop import PrivateDesktop  # noqa: E402
from harness.dev_service import SERVICE_PORT, DevService  # noqa: E402
from harness.keyring import Keyring  # noqa: E402
from harness.notifications import NotificationRecorder  # noqa: E402
from harness.paths import Settings  # noqa: E402
from harness.program import read_settings  # noqa: E402
from nuvra_bench import process_tree, report  # noqa: E402
from nuvra_bench.floor_build import build_floor  # noqa: E402
from nuvra_bench.network import bring_up_loopback, wait_for_free_port  # noqa: E402
from nuvra_bench.page_size import brotli_sizes  # noqa: E402
from nuvra_bench.start_up import StartUp, measure_start_up  # noqa: E402
from nuvra_bench.subjects import NaiveFloor, NuvraTasks, RoundTrip, RoundTripOptions  # noqa: E402
from nuvra_dev_service.sample_tasks import sample_tasks  # noqa: E402

PAGE_LIMIT_KIB = 16
SETTLE_SECONDS = 2
WARM_UP_CALLS = 50
BINARY_WAIT_SECONDS = 300
PORT_WAIT_SECONDS = 600
PROGRAM_NAMES = ("nuvra-os-tasks", "nuvra-os-tasks-automation")
# What a measurement that could not be made raises: failed waits and checks, processes, files, pages.
MEASUREMENT_FAILURES = (AssertionError, OSError, ValueError, subprocess.SubprocessError)


def _arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--round-trip-runs", type=int, default=3)
    parser.add_argument("--batches", type=int, default=5)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--build-dir", type=Path, default=Settings.build_dir)
    parser.add_argument("--json", type=Path)
    parser.add_argument("--keep", action="store_true")
    return parser.parse_args()


def _say(text: str) -> None:
    print(text, flush=True)


def _wait_for_program(build_dir: Path) -> None:
    """Another build may be replacing the executables: wait a bounded time for both to be there."""
    deadline = time.monotonic() + BINARY_WAIT_SECONDS
    while not all(os.access(build_dir / name, os.X_OK) for name in PROGRAM_NAMES):
        if time.monotonic() > deadline:
            raise AssertionError(f"{build_dir} has no {' and '.join(PROGRAM_NAMES)} after {BINARY_WAIT_SECONDS} s")
        time.sleep(2)


def _program_versions(build_dir: Path) -> list[float | None]:
    """Modification times of the executables, to tell whether a build replaced them during the run."""
    return [(build_dir / name).stat().st_mtime if (build_dir / name).exists() else None for name in PROGRAM_NAMES]


class Bench:
    def __init__(self, arguments: argparse.Namespace, root: Path):
        self.arguments = arguments
        self.root = root
        self.desktop = PrivateDesktop(root / "desktop", root / "logs")
        self.start_ups: dict[str, list[StartUp]] = defaultdict(list)
        self.round_trips: dict[str, list[RoundTrip]] = defaultdict(list)
        self.failures: dict[str, str] = {}
        self.notes: list[str] = []

    # --- running ----------------------------------------------------------------------------------

    def run(self) -> None:
        build_dir = self.arguments.build_dir.resolve()
        Settings.build_dir = build_dir
        _say("Building the naive floor…")
        floor_binary = build_floor(self.root / "floor-build")
        _wait_for_program(build_dir)
        versions = _program_versions(build_dir)
        bring_up_loopback()
        wait_for_free_port(SERVICE_PORT, PORT_WAIT_SECONDS, _say)
        self.desktop.start()
        Keyring(self.desktop).start(unlocked=True)
        NotificationRecorder(self.desktop)
        service = DevService(self.desktop)
        service.set_tasks(sample_tasks())

        ours = NuvraTasks(self.desktop, build_dir, service)
        floor = NaiveFloor(self.desktop, floor_binary, self.root / "floor-home")
        subjects = [ours, floor]
        for subject in subjects:
            subject.prepare()
        try:
            self._start_ups(subjects, service, build_dir)
            self._note_token_form()
            self._round_trips(subjects, build_dir)
        finally:
            for subject in subjects:
                subject.close()
        if _program_versions(build_dir) != versions:
            self.notes.append("A build replaced the program's executables during the run: the runs may differ.")

    def _attempt(self, label: str, what: str, measure) -> object | None:
        """Runs one measurement; a failure is recorded and ends that program's part of this measure."""
        key = f"{what}: {label}"
        if key in self.failures:
            return None
        try:
            return measure()
        except MEASUREMENT_FAILURES as failure:
            self.failures[key] = str(failure)
            _say(f"  {key} failed: {str(failure).splitlines()[0] if str(failure) else type(failure).__name__}")
            return None

    def _start_ups(self, subjects, service: DevService, build_dir: Path) -> None:
        idle = self.arguments.idle

        def one(subject, run_name: str) -> StartUp | None:
            _wait_for_program(build_dir)
            return self._attempt(
                subject.label,
                "start-up",
                lambda: measure_start_up(self.desktop, service, subject.spawn, run_name, idle),
            )

        _say("Start-up: one uncounted start of each, then alternating runs")
        for subject in subjects:
            if (result := one(subject, f"{subject.label}-warm-up".replace(" ", "-"))) is not None:
                _say(f"  warm-up {subject.label}: first task request after {result.first_task_request_s:.3f} s")
        for number in range(1, self.arguments.runs + 1):
            order = subjects if number % 2 else subjects[::-1]
            for subject in order:
                result = one(subject, f"{subject.label}-{number}".replace(" ", "-"))
                if result is not None:
                    self.start_ups[subject.label].append(result)
                    pss = sum(process.pss_kib for process in result.idle) / 1024
                    _say(
                        f"  run {number} {subject.label}: first task request after {result.first_task_request_s:.3f} s,"
                        f" idle PSS {pss:.1f} MiB"
                    )

    def _note_token_form(self) -> None:
        stored = (read_settings(self.desktop) or {}).get("extensionToken", "")
        form = "protected" if stored.startswith("nuvra-protected:") else "plain" if stored else "absent"
        self.notes.append(f"The program's settings file holds the token in {form} form after the runs.")

    def _round_trips(self, subjects, build_dir: Path) -> None:
        options = RoundTripOptions(self.arguments.batches, self.arguments.calls, WARM_UP_CALLS, SETTLE_SECONDS)
        _say(f"Call round trip: {options.batches} batches of {options.calls} sequential calls per run")
        for number in range(1, self.arguments.round_trip_runs + 1):
            order = subjects if number % 2 else subjects[::-1]
            for subject in order:
                _wait_for_program(build_dir)
                result = self._attempt(subject.label, "round trip", lambda: subject.round_trips(options))
                if result is not None:
                    self.round_trips[subject.label].append(result)
                    means = ", ".join(f"{mean:.3f}" for mean in result.batch_means_ms)
                    _say(f"  run {number} {subject.label}: {means} ms")

    # --- figures ----------------------------------------------------------------------------------

    def rows(self, page_kib: float | None) -> list[report.Row]:
        ours, floor = NuvraTasks.label, NaiveFloor.label
        idle = f"{self.arguments.idle:g} s"

        def start_ups(label: str, value) -> list[float]:
            return [value(run) for run in self.start_ups[label]]

        def distinct_start_ups(label: str, value) -> list[float]:
            return [value(run) for run in self.start_ups[label] if run.idle_distinct_kib is not None]

        def round_trips(label: str, value) -> list[float]:
            return [item for run in self.round_trips[label] for item in value(run) if item is not None]

        def row(name, unit, value, source, **options) -> report.Row:
            return report.Row(name, unit, source(ours, value), source(floor, value), **options)

        return [
            row("Start-up to first task request", "s", lambda run: run.first_task_request_s, start_ups, goal_ratio=0.7),
            row("  to first request of any kind", "s", lambda run: run.first_request_s, start_ups),
            # The kernel gives a process's start to 10 ms.
            row("  process start to navigation start *", "ms", lambda run: [run.navigation_ms], round_trips, digits=0),
            row("  process start to first contentful paint *", "ms", lambda run: [run.first_paint_ms], round_trips,
                digits=0),
            row(f"Idle PSS after {idle}, all processes", "MiB",
                lambda run: sum(p.pss_kib for p in run.idle) / 1024, start_ups, goal_ratio=0.8),
            row(f"Idle RSS after {idle}, all processes", "MiB", lambda run: sum(p.rss_kib for p in run.idle) / 1024,
                start_ups),
            row("  resident pages counted once **", "MiB", lambda run: run.idle_distinct_kib / 1024,
                distinct_start_ups),
            row(f"CPU time in the first {idle}", "s", lambda run: sum(p.cpu_seconds for p in run.idle), start_ups),
            row(f"Call round trip (mean of {self.arguments.calls})", "ms", lambda run: run.batch_means_ms,
                round_trips, goal_ratio=1.2),
            report.Row("Page, Brotli -q 11, all files", "KiB", [] if page_kib is None else [page_kib],
                       goal_limit=PAGE_LIMIT_KIB),
        ]

    def by_process(self) -> str:
        """Median idle PSS, RSS and CPU time of each kind of process: where the memory and the time go."""
        lines = []
        for label, runs in self.start_ups.items():
            lines.append(f"  {label}:")
            by_name: dict[str, list[process_tree.ProcessSample]] = defaultdict(list)
            for run in runs:
                for process in run.idle:
                    by_name[process.name].append(process)
            for name, samples in sorted(by_name.items()):
                pss = statistics.median(sample.pss_kib for sample in samples) / 1024
                rss = statistics.median(sample.rss_kib for sample in samples) / 1024
                cpu = statistics.median(sample.cpu_seconds for sample in samples)
                seen = "" if len(samples) == len(runs) else f" ({len(samples)} in {len(runs)} runs)"
                lines.append(f"    {name}: PSS {pss:.1f} MiB, RSS {rss:.1f} MiB, CPU {cpu:.2f} s{seen}")
        return "\n".join(lines)


def _page_sizes() -> tuple[float | None, str]:
    try:
        sizes = brotli_sizes(REPOSITORY / "dist")
    except MEASUREMENT_FAILURES as failure:
        return None, f"  not measured: {failure}"
    lines = [f"  {name}: {size} bytes" for name, size in sizes.items()]
    lines.append(f"  total: {sum(sizes.values())} bytes (the goal: {PAGE_LIMIT_KIB * 1024} bytes)")
    return sum(sizes.values()) / 1024, "\n".join(lines)


def _engine_version() -> str:
    try:
        return subprocess.run(
            ["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True, timeout=10
        ).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def main() -> int:
    arguments = _arguments()
    # Ended from outside: still stop every process of the private desktop.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    root = Path(tempfile.mkdtemp(prefix="nuvra-bench-"))
    (root / "logs").mkdir()
    bench = Bench(arguments, root)
    load_before = os.getloadavg()
    completed = False
    try:
        bench.run()
        completed = True
    except MEASUREMENT_FAILURES as failure:
        bench.failures["setting up"] = str(failure)
    finally:
        bench.desktop.stop()

    page_kib, page_lines = _page_sizes()
    rows = bench.rows(page_kib)
    _say("")
    _say(
        f"Nuvra OS Tasks against the naive engine floor (WebKitGTK {_engine_version()}, {os.cpu_count()} CPUs,"
        f" load {load_before[0]:.2f} before and {os.getloadavg()[0]:.2f} after)"
    )
    _say(report.table(rows))
    _say("* from the round-trip runs: the program's automation build, driven by WebKitWebDriver")
    _say(
        "** PSS falls as other programs on the machine map the same libraries; this count of the processes'"
        " physical pages does not"
    )
    _say(f"\nBy process, {arguments.idle:g} s after the start (medians):")
    _say(bench.by_process())
    _say("\nPage files, Brotli -q 11:")
    _say(page_lines)
    _say("\nSamples:")
    _say(report.samples(rows))
    for note in bench.notes:
        _say(note)
    if bench.failures:
        _say("\nNot measured:")
        for what, failure in bench.failures.items():
            _say(f"  {what}: {failure}")

    if arguments.json:
        arguments.json.write_text(
            json.dumps(
                {
                    "rows": [
                        {"name": row.name.strip(), "unit": row.unit, "ours": row.ours, "floor": row.floor,
                         "ratio": row.ratio(), "goal": row.goal(), "verdict": row.verdict()}
                        for row in rows
                    ],
                    "failures": bench.failures,
                },
                indent=2,
            )
        )
    succeeded = completed and not bench.failures
    if succeeded and not arguments.keep:
        shutil.rmtree(root, ignore_errors=True)
    else:
        _say(f"\nLogs and folders of this run: {root}")
    return 0 if succeeded else 1


if __name__ == "__main__":
    sys.exit(main())
