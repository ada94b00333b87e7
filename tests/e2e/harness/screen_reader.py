"""Orca, Debian's screen reader, listening to the program on a private desktop: what a blind user hears.

The accessibility bus is started on the desktop's own session bus (at-spi-bus-launcher) and switched
on as Orca itself does (org.a11y.Status IsEnabled and ScreenReaderEnabled). Orca runs with a settings
folder of its own and writes every utterance to its debug file as a `SPEECH OUTPUT: '…'` line, also
without a speech server; those lines are what the tests read. Keys go to the focused window through
the X server (xdotool), as from a keyboard, so Orca sees them as it sees a user's.
"""

import os
import random
import re
import signal
import threading
import time
import tty
from pathlib import Path

from .desktop import PrivateDesktop
from .processes import ManagedProcess
from .waiting import wait_until

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# Orca writes the words unquoted inside quotes, followed by the voice it used.
_SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?(?:\{.*\})?$")
# Orca's greeting, said once its listeners are in place.
READY = "Screen reader on."
# How long a test waits while another run's Orca is on the machine.
ORCA_TURN_TIMEOUT = 600


def _utterance(line: str) -> str | None:
    found = _SPOKEN.search(line)
    return found.group(1) if found else None


class _DebugTerminal:
    """A terminal for Orca's debug file, copied line by line into `copy`.

    Orca writes its debug file through Python's buffered file, which reaches a plain file only in blocks
    of several kilobytes; to a terminal it writes each line as it is made, so the words are there to read
    as soon as Orca says them.
    """

    def __init__(self, copy: Path):
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)  # no line-end translation
        self.path = os.ttyname(self._slave)
        self._copy = open(copy, "wb", buffering=0)
        self._reader = threading.Thread(target=self._drain, name="orca-debug", daemon=True)
        self._reader.start()

    def _drain(self) -> None:
        # Read without pause: Orca stops when the terminal's small buffer is full.
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # every writer is gone
                break
            if not chunk:
                break
            self._copy.write(chunk)

    def close(self) -> None:
        os.close(self._slave)
        self._reader.join(10)
        os.close(self._master)
        self._copy.close()


class ScreenReader:
    """The accessibility bus and Orca on `desktop`; everything spoken is read from Orca's debug file."""

    def __init__(self, desktop: PrivateDesktop, folder: Path):
        self._desktop = desktop
        self._read_from = 0
        self._version: int | None = None
        # Every program started on the desktop from now on is heard: the toolkit's accessibility bridge,
        # which the other tests keep off, is let on.
        desktop.env.pop("NO_AT_BRIDGE", None)
        desktop.spawn("at-spi-bus-launcher", [BUS_LAUNCHER, "--launch-immediately"])
        wait_until(self._bus_answers, 15, "the accessibility bus launcher to own org.a11y.Bus")
        for flag in ("IsEnabled", "ScreenReaderEnabled"):
            desktop.run_tool(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                              "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", flag, "<true>"])
        # A settings folder of its own, empty: Orca starts as it does for a new user.
        settings = folder / "orca"
        self.debug_file = folder / "orca-debug.out"
        self._terminal = _DebugTerminal(self.debug_file)
        self._orca: ManagedProcess = self._start_orca(settings)

    def _start_orca(self, settings: Path) -> ManagedProcess:
        """Orca runs once per user on the whole machine: it looks for other Orcas by name, so it meets
        those of a test run in another namespace or a chroot too. A second one refuses to start, and
        `--replace` would kill the other run's in the middle of its test, which then hears nothing more;
        so each waits for its turn."""
        deadline = time.monotonic() + ORCA_TURN_TIMEOUT
        while True:
            orca = self._desktop.spawn("orca", ["orca", "-u", str(settings), f"--debug-file={self._terminal.path}"])
            wait_until(lambda: READY in self.spoken() or not orca.running(), 60, "Orca to be ready", interval=0.2)
            if orca.running():
                return orca
            if time.monotonic() >= deadline:
                raise AssertionError(f"Orca did not start for {ORCA_TURN_TIMEOUT} s (another one running on this "
                                     f"machine as this user?): {orca.output().strip()}")
            self._desktop.forget(orca)
            time.sleep(random.uniform(1, 3))

    @property
    def version(self) -> int:
        """Orca's major version (43 on Debian 12, 48 on Debian 13)."""
        if self._version is None:
            found = re.search(r"(\d+)\.", self._desktop.run_tool(["orca", "--version"]))
            assert found, "orca --version names no version"
            self._version = int(found.group(1))
        return self._version

    def wording(self, wordings: dict[int, str]) -> str:
        """The words this Orca says, from a table of the same words as each Orca version says them, keyed by
        the first version that says them so: Orca words roles differently from one version to another."""
        known = [version for version in wordings if version <= self.version]
        assert known, f"no wording for Orca {self.version} among {wordings!r}"
        return wordings[max(known)]

    def _bus_answers(self) -> bool:
        answer = self._desktop.run_tool(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.a11y.Bus"], check=False)
        return "true" in answer

    def _log(self) -> str:
        try:
            return self.debug_file.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self) -> None:
        # Orca ignores SIGTERM.
        self._orca.send_signal(signal.SIGKILL)
        self._orca.wait(10)
        self._terminal.close()

    # --- what was said ------------------------------------------------------------------------------

    def spoken(self) -> list[str]:
        """Every utterance since the last mark (see `mark`), oldest first."""
        lines = self._log().splitlines()[self._read_from:]
        return [said for said in map(_utterance, lines) if said is not None]

    def mark(self) -> None:
        """Forgets what was said so far: `spoken` and `wait_for` look only at what comes after."""
        self._read_from = len(self._log().splitlines())

    def wait_for(self, *phrases: str, timeout: float = 20) -> list[str]:
        """Waits until the utterances since the mark hold every phrase (each within one utterance, in any
        order); answers them. Orca's speech lags the keys, so the tests wait on the words."""

        def heard() -> list[str] | None:
            said = self.spoken()
            return said if all(any(phrase in utterance for utterance in said) for phrase in phrases) else None

        try:
            return wait_until(heard, timeout, f"Orca to say {phrases!r}", interval=0.1)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; Orca said: {self.spoken()!r}") from None

    def settle(self) -> None:
        """Waits until Orca has taken a key pressed now (shift, which changes nothing), then forgets what was
        said: the keys of a test then start from a window whose opening Orca has dealt with."""
        start = len(self._log())
        self.press("shift")
        wait_until(lambda: "KEY_RELEASED_EVENT: 'Shift_L'" in self._log()[start:], 20, "Orca to take a key")
        self.mark()

    def caught_up(self, quiet: float = 0.5, timeout: float = 30) -> None:
        """Waits until Orca has dealt with everything it has heard of so far, as a user waits for it to finish: its
        debug output, which it writes all the while it handles events, has stayed still for `quiet` seconds.
        Orca handles a focus before the text events queued ahead of it, so text typed by the test (at once, not
        at a user's pace) may otherwise still be waiting when its screen has gone."""
        last = (-1, time.monotonic())

        def still() -> bool:
            nonlocal last
            size = self.debug_file.stat().st_size
            if size != last[0]:
                last = (size, time.monotonic())
            return time.monotonic() - last[1] >= quiet

        wait_until(still, timeout, "Orca to finish with what it heard", interval=0.1)

    # --- the keyboard -------------------------------------------------------------------------------

    def keep_focus_mode(self) -> None:
        """Hands the arrow keys to the page where the focus is not on a form control, as a user does.

        Orca 48 reads such a place (a card: an article of the document) in browse mode and keeps the arrow
        keys for its own reading there; Orca+A pressed twice keeps focus mode, in which they reach the page.
        Orca 43 passes them on by itself."""
        if self.version < 48:
            return
        self.mark()
        # Both presses in one go: Orca counts them as one double press only when they come quickly.
        self._desktop.run_tool(["xdotool", "key", "--clearmodifiers", "Insert+a", "Insert+a"])
        self.wait_for("Focus mode is sticky.")

    def press(self, *keys: str) -> None:
        """Presses each key (xdotool names: Tab, shift+Tab, Down, End, Home, Return) in the focused window."""
        for key in keys:
            self._desktop.run_tool(["xdotool", "key", "--clearmodifiers", key])
