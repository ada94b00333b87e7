"""Runs the development tools' tests and the end-to-end tests; the last line says "N passed, N failed".

Started by tests/e2e/run inside a private session bus. Options:
  -k PATTERN          only tests whose id contains PATTERN (may be repeated)
  --build-dir DIR     where the program's executables are (default: build/)
  --artifacts DIR     where logs and screenshots go (default: build/e2e/)
  --allow-missing-program
                      skip, instead of failing, the tests that need an executable that is not built
"""

import argparse
import atexit
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness.paths import REPOSITORY, Settings  # noqa: E402
from harness.processes import stop_all  # noqa: E402

SUITES = [
    REPOSITORY / "tools" / "dev-service" / "tests",
    REPOSITORY / "tools" / "fake-notifications" / "tests",
    HERE,
]


def _arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", dest="patterns", action="append", default=[], metavar="PATTERN")
    parser.add_argument("--build-dir", type=Path, default=Settings.build_dir)
    parser.add_argument("--artifacts", type=Path, default=Settings.artifacts_dir)
    parser.add_argument("--allow-missing-program", action="store_true")
    return parser.parse_args()


def _tests(patterns: list[str]) -> unittest.TestSuite:
    suite = unittest.TestSuite()
    for folder in SUITES:
        # One loader per folder: a loader remembers the top-level folder of its first discovery.
        loader = unittest.TestLoader()
        if patterns:
            loader.testNamePatterns = [f"*{pattern}*" for pattern in patterns]
        suite.addTests(loader.discover(str(folder), pattern="test_*.py", top_level_dir=str(folder)))
    return suite


def _end_on_signal(signal_number: int, _frame) -> None:
    # A test's own clean-up does not run when the run is cut short; its processes must not outlive it.
    stop_all()
    print(f"Interrupted by signal {signal_number}", flush=True)
    os._exit(128 + signal_number)


def main() -> int:
    for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signal_number, _end_on_signal)
    atexit.register(stop_all)
    arguments = _arguments()
    Settings.build_dir = arguments.build_dir.resolve()
    Settings.artifacts_dir = arguments.artifacts.resolve()
    Settings.allow_missing_program = arguments.allow_missing_program
    Settings.artifacts_dir.mkdir(parents=True, exist_ok=True)

    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(_tests(arguments.patterns))
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped) - len(result.expectedFailures)
    print(f"Logs and screenshots: {Settings.artifacts_dir} ({time.monotonic() - started:.0f} s)")
    if result.skipped:
        print(f"{len(result.skipped)} skipped")
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
