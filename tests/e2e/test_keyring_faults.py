"""A keyring that is missing, locked with its prompt left unanswered, or stopped dead: the settings of an
older file (its token in plain text) keep being written, nothing waits behind the keyring, closing is
prompt, and the user's keyring daemon survives the program."""

import os
import signal
import time
import unittest
from datetime import datetime, timedelta, timezone

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.keyring import PROMPTER_SERVICES
from harness.program import read_settings, settings_path, write_settings
from harness.waiting import stays_false, wait_until

# Far below the keyring's own 30 s wait, so a store that waits behind the keyring fails these bounds;
# the figures themselves are printed.
ANSWER_BOUND_SECONDS = 10
CLOSE_BOUND_SECONDS = 10
# Long enough for an alert that was going to be shown to show itself.
QUIET_SECONDS = 3


def due_in(minutes: float) -> str:
    return (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


def settings_text(desktop) -> str:
    return settings_path(desktop).read_text()


class KeyringFaultMixin:
    """The same run against each kind of unusable keyring."""

    def make_keyring_unusable(self) -> None:
        """For a keyring that is there but must stop answering."""

    def keyring_daemon_is_alive(self) -> bool:
        return self.keyring_mode is None or self.keyring._process.running()

    def test_bookkeeping_of_an_older_file_is_kept_and_nothing_waits_for_the_keyring(self):
        soon = {"id": "t-soon", "title": "Pick up the parcel", "status": "not_started", "due_date": due_in(20)}
        self.service.set_tasks([soon])
        write_settings(self.desktop, {"apiBaseUrl": SERVICE_URL, "extensionToken": DEV_TOKEN})
        self.make_keyring_unusable()

        program = self.start_program()
        ui.wait_for_cards(program.session, 1)
        self.assertEqual(self.notifications.wait_for_count(1)[0]["summary"], "Task due soon")

        def bookkeeping_written() -> bool:
            settings = read_settings(self.desktop) or {}
            return settings.get("knownTaskIds") == ["t-soon"] and settings.get("notifiedTaskIds") == ["t-soon:due"]

        wait_until(bookkeeping_written, 20, "the alert bookkeeping in the settings file")
        self.assertEqual(read_settings(self.desktop)["extensionToken"], DEV_TOKEN,
                         "the token member is kept as it stood on disk")

        rid = program.invoke("store", "load", {"path": "settings.json"})["ok"]
        started = time.monotonic()
        answer = program.invoke("store", "get", {"rid": rid, "key": "knownTaskIds"}, timeout=ANSWER_BOUND_SECONDS)
        print(f"\n[{type(self).__name__}] get during the keyring fault: {time.monotonic() - started:.3f} s")
        self.assertEqual(answer, {"ok": [["t-soon"], True]})

        started = time.monotonic()
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        print(f"[{type(self).__name__}] close: {time.monotonic() - started:.3f} s")
        self.assertTrue(self.keyring_daemon_is_alive(), "the keyring daemon ended")

        # The next start raises no alert again.
        program = self.start_program()
        ui.wait_for_cards(program.session, 1)
        self.assertTrue(stays_false(lambda: len(self.notifications.records()) > 1, QUIET_SECONDS),
                        f"an alert was repeated: {self.notifications.summaries()}")
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.assertTrue(self.keyring_daemon_is_alive(), "the keyring daemon ended")


class NoKeyringFaultTest(KeyringFaultMixin, DesktopTestCase):
    keyring_mode = None


class LockedKeyringFaultTest(KeyringFaultMixin, DesktopTestCase):
    # Protecting the token asks to unlock the keyring; the prompt shows and nobody answers it.
    keyring_mode = "locked"
    activatable_services = PROMPTER_SERVICES

    def test_a_new_token_waiting_at_the_prompt_fails_with_its_text_and_the_daemon_lives_on(self):
        program = self.start_program()
        rid = program.invoke("store", "load", {"path": "settings.json"})["ok"]
        program.invoke("store", "set", {"rid": rid, "key": "knownTaskIds", "value": [7]})
        program.invoke("store", "set", {"rid": rid, "key": "extensionToken", "value": "e2e-typed-token"})
        started = time.monotonic()
        # The save waits 30 s for the prompt to be answered, then stops waiting without withdrawing it.
        answer = program.invoke("store", "save", {"rid": rid}, timeout=60)
        print(f"\n[{type(self).__name__}] save of a new token at the prompt: {time.monotonic() - started:.1f} s")
        self.assertTrue(answer.get("error", "").startswith(
            "Could not protect the extension token: the keyring did not answer\n"), answer)
        self.assertEqual(read_settings(self.desktop), {"knownTaskIds": [7]})
        self.assertTrue(self.keyring_daemon_is_alive(), "the keyring daemon ended")
        started = time.monotonic()
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        print(f"[{type(self).__name__}] close: {time.monotonic() - started:.3f} s")
        self.assertTrue(stays_false(lambda: not self.keyring_daemon_is_alive(), 2), "the keyring daemon ended")
        self.assertNotIn("e2e-typed-token", settings_text(self.desktop))


class StoppedKeyringFaultTest(KeyringFaultMixin, DesktopTestCase):
    # The daemon owns its bus name but takes no call: as a hung keyring does.
    keyring_mode = "unlocked"

    def make_keyring_unusable(self) -> None:
        os.kill(self.keyring._process.pid, signal.SIGSTOP)
        self.addCleanup(self._resume_keyring)

    def _resume_keyring(self) -> None:
        if self.keyring._process.running():
            os.kill(self.keyring._process.pid, signal.SIGCONT)

    def keyring_daemon_is_alive(self) -> bool:
        return self.keyring._process.running()


if __name__ == "__main__":
    unittest.main()
