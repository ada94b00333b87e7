"""Ending the program while the desktop misbehaves: a stopped notification server with notifications
queued, a task service that never answers, and the X server going away. Closing stays prompt and the
settings store still makes its exit write."""

import os
import signal
import sys
import time
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.keyring import PROMPTER_SERVICES
from harness.program import WINDOW_TITLE, settings_path
from harness.waiting import wait_until
from harness.x11 import exact_title

# Closing is meant to take well under 2 s; the bound leaves room for a busy shared machine and for the
# close request and the exit's discovery, while a hung peer held the program for 20 s and more.
CLOSE_BOUND_SECONDS = 6
# The host answers a notification the desktop has not taken within 3 s as not shown; room for a busy machine.
SHOW_BOUND_SECONDS = 6


class ClosingUnderFaultsTest(DesktopTestCase):
    def timed_close(self, program, what: str) -> float:
        started = time.monotonic()
        code = program.close(timeout=60)
        seconds = time.monotonic() - started
        print(f"\n  closing with {what}: {seconds:.2f} s", file=sys.stderr)
        self.assertEqual(code, 0)
        return seconds

    def test_a_stopped_notification_server_with_notifications_queued_does_not_delay_closing(self):
        program = self.start_program()
        self.notifications.process.send_signal(signal.SIGSTOP)
        self.addCleanup(self.notifications.process.send_signal, signal.SIGCONT)
        # Six at once, as an alert pass hands them over: each is answered "not shown" within the host's
        # bound, all together rather than one after the other.
        started = time.monotonic()
        answers = self.show_many(program, 6, wait=True)
        waited = time.monotonic() - started
        print(f"\n  six notifications to a stopped server answered in {waited:.2f} s", file=sys.stderr)
        self.assertEqual(answers, [{"error": "the desktop did not take the notification in time"}] * 6)
        self.assertLess(waited, SHOW_BOUND_SECONDS)
        # More handed over, unanswered, while the window closes.
        self.show_many(program, 6, wait=False)
        self.assertLess(self.timed_close(program, "a stopped notification server"), CLOSE_BOUND_SECONDS)

    @staticmethod
    def show_many(program, count: int, wait: bool) -> list | None:
        program.session.set_script_timeout(30)
        return program.session.execute_async(
            """
            const [count, wait, done] = arguments;
            const shows = Array.from({ length: count }, (_, number) =>
              window.__NUVRA__.invoke("notification", "show", { options: { title: `New task ${number}` } }).then(
                (value) => ({ ok: value === undefined ? null : value }),
                (error) => ({ error: String(error) })));
            if (wait) Promise.all(shows).then(done);
            else done(null);
            """,
            count,
            wait,
            timeout=30,
        )

    def test_a_task_service_that_never_answers_does_not_delay_closing(self):
        self.service.script("tasks", hang=True)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        self.service.wait_for_requests(ui.TASKS_PATH)
        self.assertLess(self.timed_close(program, "a task service that never answers"), CLOSE_BOUND_SECONDS)


class SignalWhileEndingTest(DesktopTestCase):
    # Protecting a token waits at the locked keyring's unlock prompt, which nobody answers.
    keyring_mode = "locked"
    activatable_services = PROMPTER_SERVICES
    record_notifications = False

    def test_a_signal_during_a_stalled_shut_down_ends_the_program(self):
        program = self.start_program()
        pid = program.pid
        rid = program.invoke("store", "load", {"path": "settings.json", "options": {"autoSave": False}})["ok"]
        # Not waited for: the call waits at the keyring as long as the keyring lets it.
        program.session.execute(
            "window.__NUVRA__.invoke('store', 'set', { rid: arguments[0], key: 'extensionToken', value: 'x' })"
            ".catch(() => {});", rid)
        self.windows.request_close(program.window())
        wait_until(lambda: not self.windows.find(exact_title(WINDOW_TITLE)), 20, "the window to close")

        started = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        code = program.wait_for_exit(timeout=60)
        seconds = time.monotonic() - started
        print(f"\n  ending after SIGTERM during the shut-down: {seconds:.2f} s", file=sys.stderr)
        self.assertEqual(code, 0)
        self.assertLess(seconds, CLOSE_BOUND_SECONDS)


class DisplayLossTest(DesktopTestCase):
    record_notifications = False

    def test_the_exit_write_is_made_when_the_x_server_goes_away(self):
        program = self.start_program()
        rid = program.invoke("store", "load", {"path": "kept.json", "options": {"autoSave": False}})["ok"]
        self.assertEqual(program.invoke("store", "set", {"rid": rid, "key": "kept", "value": "at the end"}),
                         {"ok": None})
        kept = settings_path(self.desktop).with_name("kept.json")
        self.assertFalse(kept.exists(), "written before the end: the test shows nothing")

        self.desktop.display_server.send_signal(signal.SIGKILL)
        self.assertEqual(program.wait_for_exit(timeout=30), 0)
        self.assertTrue(kept.exists(), "no exit write after the display went away")
        self.assertIn('"kept": "at the end"', kept.read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main()
