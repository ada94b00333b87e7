"""Task alerts when the program is killed at the moment it replaces settings.json: every alert owed is
shown in the end (none lost), and the ones shown twice are counted. The program records an alert only
once the notification server has answered for it, so a kill can at worst repeat an alert, never lose it."""

import os
import signal
import sys
import threading
import time
import unittest
from datetime import datetime, timedelta, timezone

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.program import read_settings, settings_path
from harness.waiting import stays_false, wait_until

ROUNDS = 20
# Long enough for the passes of a start to end and write.
QUIET_SECONDS = 5


def iso_in(minutes: float) -> str:
    return (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


class KillAtReplace:
    """Kills `pid` as soon as the file at `path` is replaced (its inode changes); `killed` tells whether it did."""

    def __init__(self, path, pid_of):
        self._path = path
        self._pid_of = pid_of
        self._before = self._inode()
        self.killed = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _inode(self):
        try:
            return os.stat(self._path).st_ino
        except FileNotFoundError:
            return None

    def _watch(self) -> None:
        while not self._stop.is_set():
            if self._inode() != self._before:
                os.kill(self._pid_of(), signal.SIGKILL)
                self.killed.set()
                return
            time.sleep(0.0005)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()


class AlertsThroughKillsTest(DesktopTestCase):
    def test_no_alert_is_lost_when_the_program_is_killed_as_it_replaces_the_settings_file(self):
        tasks = [{"id": "base", "title": "Base task", "status": "not_started"}]
        self.service.set_tasks(tasks)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(program.session, 1)
        wait_until(lambda: (read_settings(self.desktop) or {}).get("knownTaskIds") == ["base"], 10, "the known ids")
        self.assertEqual(program.close(), 0)

        expected = []
        kills = 0
        # Notifications shown by a start before it was killed: the kill then came at the pass's own write.
        shown_before_kills = 0
        for round_number in range(1, ROUNDS + 1):
            added = [
                {"id": f"r{round_number}-{n}", "title": f"Round {round_number} task {n}", "status": "not_started"}
                for n in range(3)
            ]
            added[0]["due_date"] = iso_in(20)
            expected += [("New task", task["title"]) for task in added] + [("Task due soon", added[0]["title"])]
            # The oldest task of the list leaves, so each list is new.
            tasks = tasks[-6:] + added
            self.service.set_tasks(tasks)
            recorded = len(self.notifications.records())
            pid = {}
            killer = KillAtReplace(settings_path(self.desktop), lambda: pid["value"])
            try:
                program = self.start_program()
                pid["value"] = program.pid
            except Exception:
                killer.stop()
                raise
            if killer.killed.wait(20):
                kills += 1
                shown_before_kills += len(self.notifications.records()) - recorded
                wait_until(lambda: not os.path.exists(f"/proc/{pid['value']}"), 10, "the killed program to go")
                program.stop()
            else:
                killer.stop()
                self.assertEqual(program.close(), 0)

        # One last start, left to finish its passes: what the kills left owed comes now.
        program = self.start_program()
        program.session.wait_for(ui.BOARD, timeout=20)
        stays_false(lambda: False, QUIET_SECONDS)
        self.assertEqual(program.close(), 0)

        shown = self.notifications.summaries()
        lost = [alert for alert in expected if alert not in shown]
        twice = sorted({alert for alert in expected if shown.count(alert) > 1})
        print(f"\n  {kills} kills at the replace of settings.json: {len(expected)} alerts owed, {len(lost)} lost, "
              f"{len(twice)} shown twice {twice}; {shown_before_kills} shown by starts before their kill",
              file=sys.stderr)
        self.assertEqual(lost, [])
        self.assertGreaterEqual(kills, ROUNDS // 2, "too few kills for the measure to mean anything")


if __name__ == "__main__":
    unittest.main()
