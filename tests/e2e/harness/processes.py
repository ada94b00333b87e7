"""Child processes of a test: started in their own process group, logged to files, always stopped.

Each process writes its standard output and error to NAME.out and NAME.err in the test's log folder,
so a failing test leaves behind what every process said. Stopping sends SIGTERM to the process group,
waits a bounded time, then sends SIGKILL.
"""

import os
import signal
import subprocess
from pathlib import Path
from typing import Sequence

from .waiting import wait_until

# Every process started and not yet stopped, so an interrupted run can end them all.
_running: set["ManagedProcess"] = set()


def stop_all() -> None:
    """Ends every process the harness started that is still running."""
    for process in list(_running):
        process.stop(timeout=2)


class ManagedProcess:
    def __init__(
        self,
        name: str,
        argv: Sequence[str],
        env: dict[str, str],
        log_dir: Path,
        stdin_text: str | None = None,
        pass_fds: Sequence[int] = (),
    ):
        self.name = name
        self.argv = list(argv)
        self.stdout_path = log_dir / f"{name}.out"
        self.stderr_path = log_dir / f"{name}.err"
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self._process = subprocess.Popen(
                self.argv,
                env=env,
                stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
                pass_fds=tuple(pass_fds),
                start_new_session=True,
            )
        _running.add(self)
        if stdin_text is not None:
            self._process.stdin.write(stdin_text.encode("utf-8"))
            self._process.stdin.close()

    @property
    def pid(self) -> int:
        return self._process.pid

    def output(self) -> str:
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def errors(self) -> str:
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def running(self) -> bool:
        return self._process.poll() is None

    def exit_code(self) -> int | None:
        return self._process.poll()

    def wait_for_output(self, text: str, timeout: float, in_errors: bool = False) -> str:
        """Waits until standard output (or, with in_errors, standard error) holds `text`; answers all of
        that stream. Fails early when the process has ended."""
        stream = self.errors if in_errors else self.output

        def seen() -> bool:
            if text in stream():
                return True
            if not self.running():
                raise AssertionError(
                    f"{self.name} ended with code {self.exit_code()} before printing {text!r}:\n{self.errors()}"
                )
            return False

        wait_until(seen, timeout, f"{self.name} to print {text!r}")
        return stream()

    def wait(self, timeout: float) -> int:
        """Waits for the process to end by itself; answers its exit code."""
        try:
            return self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not end within {timeout:g} s") from None

    def send_signal(self, signal_number: int) -> None:
        """Sends `signal_number` to the process itself (SIGSTOP to freeze it, SIGKILL to take it away)."""
        if self.running():
            self._process.send_signal(signal_number)

    def stop(self, timeout: float = 5.0) -> int:
        """Ends the process and everything in its process group; answers the exit code."""
        if self.running():
            self._signal_group(signal.SIGTERM)
            try:
                self._process.wait(timeout)
            except subprocess.TimeoutExpired:
                self._signal_group(signal.SIGKILL)
                self._process.wait(timeout)
        # Children that outlived their leader stay in the group; they end with it.
        self._signal_group(signal.SIGKILL)
        _running.discard(self)
        return self._process.returncode

    def _signal_group(self, signal_number: int) -> None:
        try:
            os.killpg(self._process.pid, signal_number)
        except (ProcessLookupError, PermissionError):
            pass
