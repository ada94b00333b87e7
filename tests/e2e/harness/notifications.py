"""The recording notification server on a private desktop, and what it recorded."""

import json
from pathlib import Path

from .desktop import PrivateDesktop
from .paths import FAKE_NOTIFICATION_DAEMON, SYSTEM_PYTHON
from .waiting import WaitTimeout, wait_until


class NotificationRecorder:
    """`faults` are the server's fault options ("--hang-notify", "--die-on-notify"). Servers started one
    after the other in a desktop share one log, so `records` holds what each of them took."""

    def __init__(self, desktop: PrivateDesktop, capabilities: str = "body,body-markup", faults: tuple[str, ...] = (),
                 name: str = "notifications"):
        self._desktop = desktop
        self.log_path: Path = desktop.root / "notifications.jsonl"
        self.log_path.touch()
        self.process = desktop.spawn(
            name,
            [SYSTEM_PYTHON, str(FAKE_NOTIFICATION_DAEMON), str(self.log_path), f"--capabilities={capabilities}",
             *faults],
        )
        self.process.wait_for_output("ready", timeout=15)

    def stop(self) -> None:
        """Ends the server now, releasing its bus name for another."""
        self._desktop.forget(self.process)

    def records(self) -> list[dict]:
        """Every Notify call so far, oldest first."""
        lines = self.log_path.read_text(encoding="utf-8").splitlines()
        calls = [json.loads(line) for line in lines if line.strip()]
        return [call for call in calls if call["method"] == "Notify"]

    def summaries(self) -> list[tuple[str, str]]:
        """(summary, body) of every notification so far."""
        return [(record["summary"], record["body"]) for record in self.records()]

    def wait_for_count(self, count: int, timeout: float = 15) -> list[dict]:
        """Waits until at least `count` notifications were recorded; answers all of them."""
        try:
            wait_until(lambda: len(self.records()) >= count, timeout, f"{count} notification(s)")
        except WaitTimeout as failure:
            raise WaitTimeout(f"{failure}; recorded: {self.summaries()}") from None
        return self.records()
