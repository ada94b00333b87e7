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
from harness.keyring import PASSWORD, PROMPTER_SERVICES
from harness.program import read_settings, settings_path, write_settings
from harness.waiting import stays_false, wait_until
from harness.webdriver import WebDriverError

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


    def test_two_presses_while_the_prompt_waits_each_get_their_true_answer(self):
        """"Save & Connect" pressed twice while the unlock prompt waits: neither press is answered as saved, so
        neither goes on to test the connection or to the board, and the next start finds nothing of the token."""
        write_settings(self.desktop, {"apiBaseUrl": SERVICE_URL})
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN, 20)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        # A token the service takes: a press answered as saved would end on the board.
        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        self.service.clear_requests()
        started = time.monotonic()
        session.find(ui.SAVE_AND_CONNECT).click()
        self.windows.wait_for(UNLOCK_PROMPT_TITLE, 20)
        session.find(ui.SAVE_AND_CONNECT).click()
        second_press = time.monotonic()

        def banner_texts() -> list[str]:
            try:
                return [banner.text for banner in session.find_all(ui.STATUS_BANNER)]
            except WebDriverError:  # redrawn between finding it and reading it
                return []

        def failure_shown() -> bool:
            texts = banner_texts()
            return bool(texts) and texts[0].startswith("Could not protect the extension token")

        wait_until(failure_shown, 45, "the first press's failure on the settings screen")
        print(f"\n[{type(self).__name__}] first failure after {time.monotonic() - started:.1f} s")
        # The second press waits its own 30 s; it must not end on the board.
        self.assertTrue(stays_false(lambda: bool(session.find_all(ui.BOARD)),
                                    max(0.0, second_press + 35 - time.monotonic())),
                        "the board showed: a press was answered as saved")
        self.assertEqual(self.service.requests("/api/extension/token"), [],
                         "a press answered as saved went on to test the connection")
        self.assertTrue(failure_shown(), f"the second press's failure is on the settings screen: {banner_texts()}")
        self.assertNotIn("extensionToken", read_settings(self.desktop))
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.assertTrue(self.keyring_daemon_is_alive(), "the keyring daemon ended")
        self.assertNotIn(DEV_TOKEN, settings_text(self.desktop))
        self.assertNotIn("extensionToken", read_settings(self.desktop))

        # The next start has no token to read, and opens on the settings screen.
        program = self.start_program()
        program.session.wait_for(ui.SETTINGS_SCREEN, 20)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)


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


# The settings screen's own text for a stored token the keyring cannot give for now.
TOKEN_UNAVAILABLE_TEXT = ("The saved token is in your keyring, which is locked or not answering. "
                          "Unlock it and press Test.")
UNLOCK_PROMPT_TITLE = "Unlock Login Keyring"
# A hung keyring is given up on within 5 s at start-up; the bound leaves room for the page's own start.
HUNG_START_BOUND_SECONDS = 12


class KeyringAtStartTest(DesktopTestCase):
    """A token saved earlier, then a start with the keyring locked, its prompt answered or dismissed, hung or
    absent: each ends on the board, or on the settings screen with our text, and the stored token is intact."""

    activatable_services = PROMPTER_SERVICES

    def setUp(self) -> None:
        super().setUp()
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.saved = settings_text(self.desktop)
        self.assertIn('"extensionToken": "nuvra-protected:', self.saved)

    def restart_keyring(self, unlocked: bool) -> None:
        self.keyring.stop()
        self.keyring.start(unlocked=unlocked)

    def prompt(self) -> int:
        return self.windows.wait_for(UNLOCK_PROMPT_TITLE, 20)

    def assert_settings_screen_says_the_token_is_unavailable(self, program) -> None:
        banner = program.session.wait_for(ui.STATUS_BANNER, 20)
        wait_until(lambda: banner.text == TOKEN_UNAVAILABLE_TEXT, 10, "the keyring text on the settings screen")
        self.assertEqual(program.session.find(ui.TOKEN_FIELD).property("value"), "")

    def assert_token_intact(self) -> None:
        """The file's token member as it was; an unlocked keyring then gives the token, and the board shows."""
        self.assertEqual(settings_text(self.desktop), self.saved)
        self.restart_keyring(unlocked=True)
        program = self.start_program()
        program.session.wait_for(ui.BOARD, 20)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)

    def test_locked_keyring_asks_to_unlock_and_reads_the_token(self):
        self.restart_keyring(unlocked=False)
        program = self.start_program()
        prompt = self.prompt()
        self.save_screen("keyring-unlock-prompt-at-start")
        self.windows.focus(prompt)
        self.desktop.run_tool(["xdotool", "type", "--delay", "20", PASSWORD])
        self.desktop.run_tool(["xdotool", "key", "Return"])
        # Answered within the start's wait the board follows; answered later, "Test" reads the token.
        try:
            program.session.wait_for(ui.BOARD, 8)
        except AssertionError:
            program.session.wait_for(ui.SETTINGS_SCREEN)
            program.session.find(ui.TEST_BUTTON).click()
            program.session.wait_for(ui.BOARD, 20)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.assertEqual(settings_text(self.desktop), self.saved)

    def test_dismissed_unlock_prompt_says_so_and_keeps_the_token(self):
        self.restart_keyring(unlocked=False)
        program = self.start_program()
        prompt = self.prompt()
        self.windows.focus(prompt)
        self.desktop.run_tool(["xdotool", "key", "Escape"])
        self.assert_settings_screen_says_the_token_is_unavailable(program)
        self.save_window(program, "keyring-prompt-dismissed-at-start")
        # A save with the token field empty, then the close: neither erases the stored token.
        program.session.find(ui.SAVE_AND_CONNECT).click()
        wait_until(lambda: program.session.find(ui.SAVE_AND_CONNECT).text == "Saved!", 10, "the save")
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.assertTrue(self.keyring._process.running(), "the keyring daemon ended")
        self.assert_token_intact()

    def test_hung_keyring_is_given_up_on_within_seconds(self):
        os.kill(self.keyring._process.pid, signal.SIGSTOP)
        self.addCleanup(lambda: self.keyring._process.running() and os.kill(self.keyring._process.pid, signal.SIGCONT))
        started = time.monotonic()
        program = self.start_program()
        self.assert_settings_screen_says_the_token_is_unavailable(program)
        elapsed = time.monotonic() - started
        print(f"\n[{type(self).__name__}] start-up to the settings screen with a hung keyring: {elapsed:.2f} s")
        self.assertLess(elapsed, HUNG_START_BOUND_SECONDS)
        self.save_window(program, "keyring-hung-at-start")
        started = time.monotonic()
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        print(f"[{type(self).__name__}] close: {time.monotonic() - started:.3f} s")
        os.kill(self.keyring._process.pid, signal.SIGCONT)
        self.assert_token_intact()

    def test_absent_keyring_says_so_and_keeps_the_token(self):
        self.keyring.stop()
        program = self.start_program()
        self.assert_settings_screen_says_the_token_is_unavailable(program)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)
        self.assertEqual(settings_text(self.desktop), self.saved)
        self.keyring.start(unlocked=True)
        program = self.start_program()
        program.session.wait_for(ui.BOARD, 20)
        self.assertEqual(program.close(timeout=CLOSE_BOUND_SECONDS), 0)


if __name__ == "__main__":
    unittest.main()
