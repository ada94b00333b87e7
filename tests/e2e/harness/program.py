"""The program under test: its executables, its settings file, and running it on a private desktop.

Two executables come from the build: `nuvra-os-tasks`, the shipped program, which never allows
automation, and `nuvra-os-tasks-automation`, the same code built to let WebKitWebDriver drive it.
The automated one is started by WebKitWebDriver, not by the harness, so it is started through a small
wrapper that records its exit code and process id in files the harness reads.
"""

import json
import os
import shlex
import signal
import unittest
from pathlib import Path

from .desktop import PrivateDesktop
from .paths import Settings
from .processes import ManagedProcess
from .waiting import WaitTimeout, wait_until
from .webdriver import Session, WebDriverError, WebDriverService
from .x11 import Windows, exact_title

SHIPPED = "nuvra-os-tasks"
AUTOMATION = "nuvra-os-tasks-automation"
PAGE_ORIGIN = "nuvra://localhost"
ENTRY_URL = f"{PAGE_ORIGIN}/index.html"
WINDOW_TITLE = "Nuvra OS Tasks"
APP_IDENTIFIER = "com.nuvraos.tasks"
# How long a program told to end (SIGTERM) may take before the driver's end kills it.
STOP_TIMEOUT = 10

WRAPPER = """#!/bin/bash
# Runs the program, passing on termination, and leaves its process id and exit code behind.
{program} "$@" &
child=$!
printf %s "$child" > {pid_file}
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"; code=$?
  kill -0 "$child" 2>/dev/null || break
done
printf %s "$code" > {exit_file}.partial && mv {exit_file}.partial {exit_file}
exit "$code"
"""


def executable(name: str) -> Path:
    """The built executable `name`; fails (or skips, when the runner allows it) if it is not built."""
    path = Settings.build_dir / name
    if not os.access(path, os.X_OK):
        message = f"{path} is not built"
        if Settings.allow_missing_program:
            raise unittest.SkipTest(message)
        raise AssertionError(message)
    return path


def settings_path(desktop: PrivateDesktop) -> Path:
    return desktop.data_home / APP_IDENTIFIER / "settings.json"


def read_settings(desktop: PrivateDesktop) -> dict | None:
    """The settings file as JSON, or None when it does not exist."""
    path = settings_path(desktop)
    return json.loads(path.read_text(encoding="utf-8")) if path.exists() else None


def write_settings(desktop: PrivateDesktop, values: dict) -> None:
    """Writes a settings file before the program starts, as an earlier run or version left it."""
    path = settings_path(desktop)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(values, indent=2), encoding="utf-8")


def run_shipped(desktop: PrivateDesktop, env: dict[str, str] | None = None) -> ManagedProcess:
    """Starts the shipped executable directly, as a user does."""
    return desktop.spawn("program", [str(executable(SHIPPED))], env=env)


class AutomatedProgram:
    """The automation build, started and driven by WebKitWebDriver."""

    def __init__(self, desktop: PrivateDesktop, driver: WebDriverService, run_number: int):
        self._desktop = desktop
        self.windows = Windows(desktop)
        run_dir = desktop.root / f"run-{run_number}"
        run_dir.mkdir()
        self._pid_file = run_dir / "pid"
        self._exit_file = run_dir / "exit-code"
        wrapper = run_dir / "launch"
        wrapper.write_text(
            WRAPPER.format(
                program=shlex.quote(str(executable(AUTOMATION))),
                pid_file=shlex.quote(str(self._pid_file)),
                exit_file=shlex.quote(str(self._exit_file)),
            )
        )
        wrapper.chmod(0o755)
        self.session: Session = driver.new_session(str(wrapper))
        self._session_open = True

    @property
    def pid(self) -> int:
        """The program's process id (for measurements of its process tree)."""
        return int(wait_until(lambda: self._pid_file.exists() and self._pid_file.read_text(), 10, "the program's pid"))

    def window(self, timeout: float = 30) -> int:
        return self.windows.wait_for(exact_title(WINDOW_TITLE), timeout, wm_class=APP_IDENTIFIER)

    def invoke(self, service: str, operation: str, args: dict | None = None, timeout: float = 15) -> dict:
        """Calls a host operation through the page's bridge.

        Answers {"ok": value} or {"error": text}; the wait is bounded by `timeout`.
        """
        self.session.set_script_timeout(timeout)
        return self.session.execute_async(
            """
            const [service, operation, args, done] = arguments;
            window.__NUVRA__.invoke(service, operation, args).then(
              (value) => done({ ok: value === undefined ? null : value }),
              (error) => done({ error: String(error) }));
            """,
            service,
            operation,
            args or {},
            timeout=timeout,
        )

    def close(self, timeout: float = 20) -> int:
        """Closes the window as a user does and answers the program's exit code."""
        self.windows.request_close(self.window())
        return self.wait_for_exit(timeout)

    def wait_for_exit(self, timeout: float = 20) -> int:
        code = wait_until(
            lambda: self._exit_file.exists() and self._exit_file.read_text(), timeout, "the program to exit"
        )
        self._end_session()
        return int(code)

    def _end_session(self) -> None:
        if self._session_open:
            self._session_open = False
            try:
                self.session.delete()
            except WebDriverError:
                pass  # The program is gone, and the session with it.

    def stop(self) -> None:
        """Ends the program if it still runs, as the end of a desktop session does (SIGTERM), then its session.
        The driver of WebKitGTK 2.52 (Debian 13) leaves the end of a session unanswered while the program's
        window stays open."""
        if self._session_open and not self._exit_file.exists() and self._pid_file.exists():
            try:
                os.kill(int(self._pid_file.read_text()), signal.SIGTERM)
            except (ProcessLookupError, ValueError):
                pass
            try:
                wait_until(self._exit_file.exists, STOP_TIMEOUT, "the program to end")
            except WaitTimeout:
                pass  # The driver's end kills it.
        self._end_session()
