"""Measures Nuvra OS Tasks against the naive engine floor and Chromium in --app mode, and prints the
figures; it never judges a run by time. Started by bench/run inside a private session bus.

The programs run on one private desktop (its own X display, session bus, keyring and notification
server, and HOME/XDG folders of their own), against the development task service on port 3000.
Runs of the programs alternate, so that other work on the machine weighs on all alike; one start of
each comes first and is not counted (it creates the web view's profile folders). Chromium is measured
when it is installed (bench/setup installs it).

Options:
  --runs N            start-up runs of each program (default 15)
  --idle SECONDS      when memory is read, counted from the spawn (default 30)
  --round-trip-runs N runs of each program that measure the call round trip (default 3)
  --batches N         batches of calls in each round-trip run (default 5)
  --calls N           sequential calls in each batch (default 1000)
  --cards N,N         numbers of cards drawn (default 500,5000; "" skips)
  --card-runs N       starts of the automation build for each number of cards (default 3)
  --card-cycles N     drawings of the cards in each start (default 5)
  --large-lists N,N   numbers of tasks for the board at size (default 50,500,5000,70000; "" skips)
  --idle-cpu SECONDS  how long the CPU time of an idle program is counted (default 300; 0 skips)
  --idle-cpu-runs N   idle runs of the program and of the floor (default 1)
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
from nuvra_bench import chromium, process_tree, report  # noqa: E402
from nuvra_bench.card_drawing import CardCycle, measure_card_drawing  # noqa: E402
from nuvra_bench.floor_build import build_floor  # noqa: E402
from nuvra_bench.large_lists import PAGE_STEPS, LargeList, measure_large_list  # noqa: E402
from nuvra_bench.idle_cpu import IdleCost, measure_idle_cost  # noqa: E402
from nuvra_bench.network import bring_up_loopback, wait_for_free_port  # noqa: E402
from nuvra_bench.page_size import page_sizes, stripped_size  # noqa: E402
from nuvra_bench.start_up import StartUp, measure_start_up  # noqa: E402
from nuvra_bench.subjects import START_UP_STEPS, NaiveFloor, NuvraTasks, RoundTrip, RoundTripOptions  # noqa: E402
from nuvra_dev_service.sample_tasks import sample_tasks  # noqa: E402

PAGE_LIMIT_KIB = 16
# Goals for drawing 500 cards; 5,000 cards should take ten times as long, no more.
CARD_GOALS_MS = {500: (16.0, 2.0)}
# The board at size: first cards painted after the answer, by number of tasks; the other goals hold at any size.
FIRST_CARDS_GOALS_MS = {500: 50.0, 5000: 50.0, 70000: 100.0}
LONGEST_TASK_GOAL_MS = 50.0
RESPONSE_GOAL_MS = 100.0
LARGE_LIST_MEMORY_GOAL_MIB = 60.0
IDLE_CPU_GOAL_SECONDS_PER_5_MINUTES = 0.2
SETTLE_SECONDS = 2
WARM_UP_CALLS = 50
BINARY_WAIT_SECONDS = 300
PORT_WAIT_SECONDS = 600
PROGRAM_NAMES = ("nuvra-os-tasks", "nuvra-os-tasks-automation")
# What a measurement that could not be made raises: failed waits and checks, processes, files, pages.
MEASUREMENT_FAILURES = (AssertionError, OSError, ValueError, subprocess.SubprocessError)


def _arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--round-trip-runs", type=int, default=3)
    parser.add_argument("--batches", type=int, default=5)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--cards", type=lambda text: [int(n) for n in text.split(",") if n], default=[500, 5000])
    parser.add_argument("--card-runs", type=int, default=3)
    parser.add_argument("--card-cycles", type=int, default=5)
    parser.add_argument("--large-lists", type=lambda text: [int(n) for n in text.split(",") if n],
                        default=[50, 500, 5000, 70000])
    parser.add_argument("--idle-cpu", type=float, default=300.0)
    parser.add_argument("--idle-cpu-runs", type=int, default=1)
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
        self.card_cycles: dict[int, list[CardCycle]] = defaultdict(list)
        self.large_lists: dict[int, list[LargeList]] = defaultdict(list)
        self.idle_costs: dict[str, list[IdleCost]] = defaultdict(list)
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
        page_server = chromium.PageServer() if chromium.available() else None
        if page_server is None:
            self.notes.append("Chromium is not installed (bench/setup installs it): it was not measured.")
        service = DevService(self.desktop, extra_origins=(page_server.origin,) if page_server else ())
        service.set_tasks(sample_tasks())

        ours = NuvraTasks(self.desktop, build_dir, service)
        floor = NaiveFloor(self.desktop, floor_binary, self.root / "floor-home")
        subjects = [ours, floor]
        if page_server is not None:
            subjects.append(chromium.ChromiumApp(self.desktop, page_server.origin, self.root / "chromium-profile"))
        for subject in subjects:
            subject.prepare()
        try:
            self._start_ups(subjects, service, build_dir)
            self._note_token_form()
            self._round_trips([ours, floor], build_dir)
            self._card_drawing(ours, service, build_dir)
            self._large_lists(ours, service, build_dir)
            ours.prepare()
            service.set_tasks(sample_tasks())
            self._idle_costs([ours, floor], service, build_dir)
        finally:
            for subject in subjects:
                subject.close()
            if page_server is not None:
                page_server.stop()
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
            # Each program in turn comes first, in the middle and last.
            order = subjects[number % len(subjects) :] + subjects[: number % len(subjects)]
            for subject in order:
                result = one(subject, f"{subject.label}-{number}".replace(" ", "-").replace("--", "-"))
                if result is not None:
                    self.start_ups[subject.label].append(result)
                    pss = sum(process.pss_kib for process in result.idle) / 1024
                    _say(
                        f"  run {number} {subject.label}: first task request after {result.first_task_request_s:.3f} s,"
                        f" idle PSS {pss:.1f} MiB"
                    )

    def _card_drawing(self, ours: NuvraTasks, service: DevService, build_dir: Path) -> None:
        if not self.arguments.cards:
            return
        _say(f"Card drawing: {self.arguments.card_cycles} cycles in each start of the automation build")
        for number in range(1, self.arguments.card_runs + 1):
            for count in self.arguments.cards:
                _wait_for_program(build_dir)
                result = self._attempt(
                    f"{count} cards",
                    "card drawing",
                    lambda: measure_card_drawing(
                        self.desktop, ours.driver(), service, ours.settings(), count, self.arguments.card_cycles,
                        ours.next_run_number(),
                    ),
                )
                if result is not None:
                    self.card_cycles[count].extend(result)
                    firsts = ", ".join(f"{cycle.first.script_ms:.1f}" for cycle in result)
                    rests = ", ".join(f"{cycle.rest.script_ms:.1f}/{cycle.steps}" for cycle in result)
                    unchanged = ", ".join(f"{cycle.unchanged.script_ms:.2f}" for cycle in result)
                    _say(f"  run {number}, {count} cards: first render {firsts} ms; later steps {rests} ms/steps;"
                         f" unchanged refresh {unchanged} ms")

    def _large_lists(self, ours: NuvraTasks, service: DevService, build_dir: Path) -> None:
        if not self.arguments.large_lists:
            return
        _say("The board at size: one start of the automation build for each number of tasks")
        for count in self.arguments.large_lists:
            _wait_for_program(build_dir)
            result = self._attempt(
                f"{count} tasks", "board at size",
                lambda: measure_large_list(self.desktop, ours.driver(), service, ours.settings(), count,
                                           ours.next_run_number()),
            )
            if result is not None:
                self.large_lists[count].append(result)
                _say(f"  {count} tasks: first cards {result.first_cards_ms:.1f} ms after the answer,"
                     f" {result.cards_in_document} cards in the document, longest frame gap while scrolling"
                     f" {result.longest_frame_gap_ms:.1f} ms, ↻ to request {result.refresh_request_ms:.1f} ms,"
                     f" host call {result.host_call_mean_ms:.2f} ms mean / {result.host_call_max_ms:.1f} ms longest,"
                     f" PSS {result.pss_mib:.1f} MiB")

    def _idle_costs(self, subjects, service: DevService, build_dir: Path) -> None:
        seconds = self.arguments.idle_cpu
        if seconds <= 0:
            return
        _say(f"Idle: CPU time and wake-ups over {seconds:g} s with the tasks showing")
        for number in range(1, self.arguments.idle_cpu_runs + 1):
            order = subjects if number % 2 else subjects[::-1]
            for subject in order:
                _wait_for_program(build_dir)
                run_name = f"{subject.label}-idle-{number}".replace(" ", "-")
                result = self._attempt(
                    subject.label, "idle cost", lambda: measure_idle_cost(self.desktop, service, subject.spawn,
                                                                          run_name, seconds)
                )
                if result is not None:
                    self.idle_costs[subject.label].append(result)
                    _say(f"  run {number} {subject.label}: {result.cpu_seconds:.2f} s CPU,"
                         f" {result.wake_ups_per_second:.1f} wake-ups/s")
                    for name, per_second in result.busiest_threads:
                        _say(f"    {per_second:5.2f}/s  {name}")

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

    def rows(self, sizes: dict[str, float]) -> list[report.Row]:
        ours, floor, chromium_label = NuvraTasks.label, NaiveFloor.label, chromium.ChromiumApp.label
        idle = f"{self.arguments.idle:g} s"

        def start_ups(label: str, value) -> list[float]:
            return [value(run) for run in self.start_ups[label]]

        def distinct_start_ups(label: str, value) -> list[float]:
            return [value(run) for run in self.start_ups[label] if run.idle_distinct_kib is not None]

        def round_trips(label: str, value) -> list[float]:
            return [item for run in self.round_trips[label] for item in value(run) if item is not None]

        def idle_costs(label: str, value) -> list[float]:
            return [value(run) for run in self.idle_costs[label]]

        def row(name, unit, value, source, with_chromium=False, **options) -> report.Row:
            return report.Row(name, unit, source(ours, value), source(floor, value),
                              source(chromium_label, value) if with_chromium else [], **options)

        idle_cpu = self.arguments.idle_cpu
        rows = [
            row("Start-up to first task request", "s", lambda run: run.first_task_request_s, start_ups, True,
                goal_ratio=0.9),
            row("  to first request of any kind", "s", lambda run: run.first_request_s, start_ups, True),
            # The kernel gives a process's start to 10 ms.
            row("  process start to navigation start *", "ms", lambda run: [run.navigation_ms], round_trips, digits=0),
            row("  process start to first contentful paint *", "ms", lambda run: [run.first_paint_ms], round_trips,
                digits=0, goal_ratio=0.9),
            *[
                row(f"  navigation start to {label} *", "ms",
                    lambda run, label=label: [run.steps_ms.get(label)], round_trips, digits=0)
                for label, _, _ in START_UP_STEPS
            ],
            row(f"Idle PSS after {idle}, all processes", "MiB",
                lambda run: sum(p.pss_kib for p in run.idle) / 1024, start_ups, True, goal_ratio=0.8,
                goal_chromium_ratio=0.5),
            row(f"  USS after {idle}", "MiB", lambda run: sum(p.uss_kib for p in run.idle) / 1024, start_ups, True),
            row("  resident pages counted once **", "MiB", lambda run: run.idle_distinct_kib / 1024,
                distinct_start_ups, True),
            row(f"  RSS after {idle}", "MiB", lambda run: sum(p.rss_kib for p in run.idle) / 1024, start_ups, True),
            row(f"CPU time in the first {idle}", "s", lambda run: sum(p.cpu_seconds for p in run.idle), start_ups, True),
            row(f"Call round trip (mean of {self.arguments.calls})", "ms", lambda run: run.batch_means_ms,
                round_trips, goal_ratio=1.1),
        ]
        if self.idle_costs:
            rows += [
                row(f"Idle CPU over {idle_cpu:g} s, board showing", "s", lambda run: run.cpu_seconds, idle_costs,
                    goal_limit=IDLE_CPU_GOAL_SECONDS_PER_5_MINUTES * idle_cpu / 300, digits=2),
                row("  wake-ups (context switches)", "/s", lambda run: run.wake_ups_per_second, idle_costs,
                    goal_ratio=1.0),
            ]
        for count, cycles in sorted(self.card_cycles.items()):
            first_goal, unchanged_goal = CARD_GOALS_MS.get(count, (None, None))
            rows += [
                report.Row(f"{count} cards: first render, script", "ms", [c.first.script_ms for c in cycles],
                           goal_limit=first_goal, digits=1),
                report.Row("  style and layout", "ms", [c.first.layout_ms for c in cycles], digits=1),
                report.Row("  later steps, script added up", "ms", [c.rest.script_ms for c in cycles], digits=1),
                report.Row("  later steps, style and layout added up", "ms", [c.rest.layout_ms for c in cycles],
                           digits=1),
                report.Row("  later steps, number", "", [c.steps for c in cycles]),
                report.Row("  longest later step, script", "ms", [c.longest_step_ms for c in cycles],
                           goal_limit=first_goal, digits=1),
                report.Row("  every card in, from the first render", "ms", [c.all_in_ms for c in cycles], digits=1),
                report.Row("  unchanged refresh, script", "ms", [c.unchanged.script_ms for c in cycles],
                           goal_limit=unchanged_goal, digits=2),
                report.Row("  unchanged refresh, style and layout", "ms", [c.unchanged.layout_ms for c in cycles],
                           digits=2),
                report.Row("  unchanged refresh, changes written", "", [c.unchanged.changes for c in cycles],
                           goal_limit=0),
            ]
        smallest = self.large_lists.get(min(self.large_lists), []) if self.large_lists else []
        for count, runs in sorted(self.large_lists.items()):
            rows.append(report.Row(f"{count} tasks: first cards painted after the answer", "ms",
                                   [r.first_cards_ms for r in runs], goal_limit=FIRST_CARDS_GOALS_MS.get(count),
                                   digits=1))
            # Where that time goes: each of the page's steps, counted from the answer's end.
            rows += [
                report.Row(f"  {label}", "ms", [r.steps_ms[name] for r in runs if name in r.steps_ms], digits=1)
                for name, label in PAGE_STEPS.items()
            ]
            rows += [
                report.Row("  cards in the document after settling", "", [r.cards_in_document for r in runs]),
                report.Row("  longest frame gap, scrolling top to bottom", "ms", [r.longest_frame_gap_ms for r in runs],
                           goal_limit=LONGEST_TASK_GOAL_MS, digits=1),
                report.Row("  ↻ to its request", "ms", [r.refresh_request_ms for r in runs],
                           goal_limit=RESPONSE_GOAL_MS, digits=1),
                report.Row("  host call, longest of 20", "ms", [r.host_call_max_ms for r in runs],
                           goal_limit=RESPONSE_GOAL_MS, digits=1),
                report.Row("  PSS, all processes", "MiB", [r.pss_mib for r in runs], digits=1),
            ]
            if smallest and runs is not smallest:
                base = min(r.pss_mib for r in smallest)
                rows.append(report.Row(f"  PSS above the {min(self.large_lists)}-task board", "MiB",
                                       [r.pss_mib - base for r in runs], goal_limit=LARGE_LIST_MEMORY_GOAL_MIB,
                                       digits=1))
        rows += [
            report.Row(f"Page, {name}, all files", "KiB", [size], goal_limit=PAGE_LIMIT_KIB if name == "Brotli -q 11" else None)
            for name, size in sizes.items()
            if name in PAGE_SIZE_NAMES
        ]
        if "executable" in sizes:
            rows.append(report.Row("Executable, stripped", "KiB", [sizes["executable"]]))
        rows += [report.Row(name, "KiB", [sizes[name]]) for name in WINDOWS_FILES if name in sizes]
        if all(name in sizes for name in WINDOWS_PROGRAM):
            rows.append(report.Row(" + ".join(WINDOWS_PROGRAM), "KiB", [sum(sizes[name] for name in WINDOWS_PROGRAM)],
                                   goal_limit=WINDOWS_PROGRAM_LIMIT_KIB))
        return rows

    def card_linearity(self) -> str:
        """Script time per card at each number of cards: equal figures mean drawing grows linearly."""
        lines = []
        for count, cycles in sorted(self.card_cycles.items()):
            drawing = statistics.median(c.first.script_ms + c.rest.script_ms for c in cycles) / count * 1000
            unchanged = statistics.median(c.unchanged.script_ms for c in cycles) / count * 1000
            lines.append(f"  {count} cards: every card drawn {drawing:.1f} us a card (first render and later steps),"
                         f" unchanged refresh {unchanged:.2f} us a card")
        return "\n".join(lines)

    def by_process(self) -> str:
        """Median idle PSS, USS, RSS and CPU time of each kind of process: where the memory and the time go."""
        lines = []
        for label, runs in self.start_ups.items():
            lines.append(f"  {label}:")
            by_name: dict[str, list[process_tree.ProcessSample]] = defaultdict(list)
            for run in runs:
                for process in run.idle:
                    by_name[process.name].append(process)
            for name, samples in sorted(by_name.items()):
                pss = statistics.median(sample.pss_kib for sample in samples) / 1024
                uss = statistics.median(sample.uss_kib for sample in samples) / 1024
                rss = statistics.median(sample.rss_kib for sample in samples) / 1024
                cpu = statistics.median(sample.cpu_seconds for sample in samples)
                seen = "" if len(samples) == len(runs) else f" ({len(samples)} in {len(runs)} runs)"
                lines.append(f"    {name}: PSS {pss:.1f} MiB, USS {uss:.1f} MiB, RSS {rss:.1f} MiB, CPU {cpu:.2f} s{seen}")
        return "\n".join(lines)


# The page's sizes, in the order page_sizes gives them.
PAGE_SIZE_NAMES = ("raw", "gzip -9", "Brotli -q 11")
# The Windows build's shipped files, by what the report calls them.
WINDOWS_FILES = {"Windows executable": "nuvra-os-tasks.exe", "WebView2 loader": "WebView2Loader.dll",
                 "Windows installer": "Nuvra OS Tasks Setup *.exe"}
# What the Windows program is made of once installed, and the most it may weigh.
WINDOWS_PROGRAM = ("Windows executable", "WebView2 loader")
WINDOWS_PROGRAM_LIMIT_KIB = 2048


def _sizes(build_dir: Path) -> tuple[dict[str, float], str]:
    """The page's total raw, gzip and Brotli sizes, the stripped executable's and the shipped Windows files', in KiB."""
    totals: dict[str, float] = {}
    lines = []
    try:
        # The page built with the executables, in their build folder.
        files = page_sizes(build_dir / "page")
        for index, name in enumerate(PAGE_SIZE_NAMES):
            totals[name] = sum(sizes[index] for sizes in files.values()) / 1024
        lines += [f"  {name}: {raw} raw, {zipped} gzip, {brotli} Brotli (bytes)" for name, (raw, zipped, brotli) in
                  files.items()]
        lines.append(f"  Brotli total: {sum(sizes[2] for sizes in files.values())} bytes"
                     f" (the goal: {PAGE_LIMIT_KIB * 1024} bytes)")
    except MEASUREMENT_FAILURES as failure:
        lines.append(f"  page not measured: {failure}")
    try:
        totals["executable"] = stripped_size(build_dir / PROGRAM_NAMES[0]) / 1024
    except MEASUREMENT_FAILURES as failure:
        lines.append(f"  executable not measured: {failure}")
    # What scripts/build-windows ships, when it has been run beside this build.
    windows_dist = build_dir.parent / "build-windows" / "dist"
    for name, pattern in WINDOWS_FILES.items():
        found = sorted(windows_dist.glob(pattern))
        if found:
            totals[name] = found[0].stat().st_size / 1024
        else:
            lines.append(f"  {name} not measured: no {pattern} in {windows_dist} (scripts/build-windows)")
    return totals, "\n".join(lines)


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

    sizes, size_lines = _sizes(arguments.build_dir.resolve())
    rows = bench.rows(sizes)
    _say("")
    _say(
        f"Nuvra OS Tasks against the naive engine floor and Chromium --app (WebKitGTK {_engine_version()}, {os.cpu_count()} CPUs,"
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
    if bench.card_cycles:
        _say("\nCards, script time a card (medians):")
        _say(bench.card_linearity())
    _say("\nPage files:")
    _say(size_lines)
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
                         "chromium": row.chromium, "ratio": row.ratio(), "chromium_ratio": row.ratio(row.chromium),
                         "goal": row.goal(), "verdict": row.verdict()}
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
