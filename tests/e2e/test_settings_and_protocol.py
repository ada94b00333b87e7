"""The settings file with its protected token, and the task service protocol across origins, on the
real program with gnome-keyring, without a keyring, and with a locked one."""

import base64
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.keyring import PROMPTER_SERVICES
from harness.program import PAGE_ORIGIN, read_settings, settings_path, write_settings
from harness.waiting import stays_false, wait_until

TOKEN_HEADER = "x-nuvra-extension-token"
SECRET = "e2e-Secret-Token-4711"
TASKS = [
    {"id": "a1", "title": "Water the plants", "priority": "low", "status": "not_started"},
    {"id": 2, "title": "Send the quarterly report", "priority": "urgent", "status": "in_progress"},
]


def assert_token_absent(test: unittest.TestCase, desktop, token: str) -> None:
    """The settings file, if there is one, holds the token neither as it is nor merely encoded."""
    path = settings_path(desktop)
    if not path.exists():
        return
    text = path.read_text(encoding="utf-8")
    for form in (token, base64.b64encode(token.encode()).decode().rstrip("="), token.encode().hex()):
        test.assertNotIn(form, text, f"the settings file holds the token ({form!r}):\n{text}")


class ProtocolAcrossOriginsTest(DesktopTestCase):
    record_notifications = False

    def test_token_check_and_listing_cross_origins_with_a_preflight(self):
        self.service.set_tasks(TASKS)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, f"  {DEV_TOKEN}  ")
        self.assertEqual([card.title for card in ui.wait_for_cards(session, 2)], [task["title"] for task in TASKS])

        for path, query in (("/api/extension/token", ""), ("/api/extension/tasks", "filter=active")):
            with self.subTest(path=path):
                preflights = self.service.requests(path, "OPTIONS")
                self.assertTrue(preflights, f"no preflight for {path}")
                self.assertEqual(preflights[0]["origin"], PAGE_ORIGIN)
                self.assertIn(TOKEN_HEADER, preflights[0]["headers"].get("access-control-request-headers", ""))
                request = self.service.requests(path, "GET")[0]
                self.assertEqual((request["origin"], request["query"]), (PAGE_ORIGIN, query))
                self.assertEqual(request["token"], DEV_TOKEN, "the token was not sent trimmed")

    def test_token_check_answers_reach_the_settings_screen(self):
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        cases = [
            ("a wrong token", "wrong-token", None, "Invalid extension token"),
            ("an error member", DEV_TOKEN, {"status": 401, "json": {"error": "Token revoked"}}, "Token revoked"),
            ("an HTML page", DEV_TOKEN, {"status": 401, "body": "<html>Denied</html>", "contentType": "text/html"},
             "Invalid token"),
            ("JSON null", DEV_TOKEN, {"status": 401, "json": None}, "Invalid token"),
            ("a blank token", "   ", None, "No token configured"),
        ]
        for name, token, script, banner in cases:
            with self.subTest(name):
                if script:
                    self.service.script("token", **script)
                ui.fill(session, ui.TOKEN_FIELD, token)
                session.find(ui.TEST_BUTTON).click()
                session.wait_for_text(".settings .status-banner.error", banner)
                self.service.unscript("token")

        requests_before = len(self.service.requests("/api/extension/token", "GET"))
        ui.fill(session, ui.TOKEN_FIELD, "   ")
        session.find(ui.TEST_BUTTON).click()
        session.wait_for_text(".settings .status-banner.error", "No token configured")
        self.assertEqual(len(self.service.requests("/api/extension/token", "GET")), requests_before,
                         "a blank token made a request")

        self.service.script("token", status=204)
        ui.fill(session, ui.TOKEN_FIELD, "any-token")
        session.find(ui.TEST_BUTTON).click()
        session.wait_for(ui.BOARD)

    def test_listing_failures_reach_the_board_banner(self):
        self.service.set_tasks(TASKS)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        cases = [
            ("an error member", {"status": 403, "json": {"error": "Account suspended"}}, "Account suspended"),
            ("an empty object", {"status": 500, "json": {}}, "Request failed (500)"),
        ]
        for name, script, banner in cases:
            with self.subTest(name):
                self.service.script("tasks", **script)
                ui.refresh(session, self.service)
                session.wait_for_text(ui.ERROR_BANNER, banner)
                self.assertEqual(ui.cards(session), [])

        self.service.script("tasks", status=502, body="<html><body>Bad gateway</body></html>", contentType="text/html")
        ui.refresh(session, self.service)
        wait_until(lambda: session.find_all(ui.ERROR_BANNER) and "(500)" not in session.find(ui.ERROR_BANNER).text,
                   15, "the banner to change for the HTML answer")
        message = session.find(ui.ERROR_BANNER).text
        self.assertNotIn("Request failed (502)", message, "an unreadable body must give the JSON reader's message")
        self.assertTrue(message.strip())

        self.service.unscript("tasks")
        ui.refresh(session, self.service)
        ui.wait_for_cards(session, 2)
        session.wait_gone(ui.ERROR_BANNER)


class ProtectedTokenTest(DesktopTestCase):
    record_notifications = False

    def save_secret_token(self):
        self.service.set_token(SECRET)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, SECRET)
        return program

    def test_the_token_is_kept_in_the_keyring_and_read_back_after_a_restart(self):
        program = self.save_secret_token()
        settings = read_settings(self.desktop)
        self.assertEqual(settings["apiBaseUrl"], SERVICE_URL)
        self.assertIsInstance(settings["extensionToken"], str)
        self.assertTrue(settings["extensionToken"], "the protected token is empty")
        assert_token_absent(self, self.desktop, SECRET)
        self.assertEqual(program.close(), 0)
        assert_token_absent(self, self.desktop, SECRET)

        self.service.clear_requests()
        program = self.start_program()
        program.session.wait_for(ui.BOARD, timeout=20)
        checks = self.service.wait_for_requests("/api/extension/token")
        self.assertEqual(checks[0]["token"], SECRET)

    def test_a_file_under_another_keyring_reads_as_no_token(self):
        self.assertEqual(self.save_secret_token().close(), 0)
        self.keyring.stop()
        self.keyring.forget_all_secrets()
        self.keyring.start(unlocked=True)
        self.service.clear_requests()

        program = self.start_program()
        program.session.wait_for(ui.SETTINGS_SCREEN, timeout=20)
        self.assertEqual(program.session.wait_for(ui.TOKEN_FIELD).property("value"), "")
        self.assertTrue(stays_false(lambda: self.service.requests(), 2), "a request was made without a token")

    def test_a_plain_token_of_an_older_file_is_used_and_then_protected(self):
        write_settings(self.desktop, {"apiBaseUrl": SERVICE_URL, "extensionToken": DEV_TOKEN,
                                      "windowNote": {"kept": [1, "two"]}})
        program = self.start_program()
        session = program.session
        session.wait_for(ui.BOARD, timeout=20)
        session.find(ui.SETTINGS_BUTTON).click()
        wait_until(lambda: session.wait_for(ui.TOKEN_FIELD).property("value") == DEV_TOKEN, 10,
                   "the token field to show the stored token")
        session.find(ui.SAVE_AND_CONNECT).click()
        session.wait_for(ui.BOARD, timeout=20)
        # Protected in the background, so the save never waits for the keyring, and written right after.
        wait_until(lambda: read_settings(self.desktop)["extensionToken"] != DEV_TOKEN, 10,
                   "the protected form of the token in the settings file")
        settings = read_settings(self.desktop)
        assert_token_absent(self, self.desktop, DEV_TOKEN)
        self.assertEqual(settings["windowNote"], {"kept": [1, "two"]})


class KeyringUnavailableMixin:
    """Storing a token fails with a clear text, bounded in time, and nothing reaches the file in plain text."""

    record_notifications = False
    # The host's own keyring time-out plus room for the save.
    save_timeout = 60

    def test_storing_a_token_fails_clearly_without_plain_text_or_hang(self):
        program = self.start_program()
        program.session.wait_for(ui.SETTINGS_SCREEN)
        rid = program.invoke("store", "load", {"path": "settings.json", "options": {"defaults": {}, "autoSave": True}})
        self.assertIn("ok", rid, rid)
        answers = [
            program.invoke("store", "set", {"rid": rid["ok"], "key": "extensionToken", "value": SECRET},
                           timeout=self.save_timeout),
            program.invoke("store", "save", {"rid": rid["ok"]}, timeout=self.save_timeout),
        ]
        errors = [answer["error"] for answer in answers if "error" in answer]
        self.assertTrue(errors, f"storing the token succeeded without a usable keyring: {answers}")
        self.assertTrue(all(error.strip() for error in errors), f"an empty error text: {answers}")
        assert_token_absent(self, self.desktop, SECRET)

        self.assertEqual(program.invoke("app", "name"), {"ok": "Nuvra OS Tasks"}, "the program stopped answering")
        # The exit write tries the keyring once more.
        self.assertEqual(program.close(timeout=self.save_timeout), 0)
        assert_token_absent(self, self.desktop, SECRET)


class NoKeyringTest(KeyringUnavailableMixin, DesktopTestCase):
    keyring_mode = None

    def test_save_and_connect_stays_on_the_settings_screen(self):
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        ui.fill(session, ui.TOKEN_FIELD, SECRET)
        session.find(ui.SAVE_AND_CONNECT).click()

        def led_on():
            return session.find_all(ui.BOARD) or session.find(ui.SAVE_AND_CONNECT).text != "Save & Connect"

        self.assertTrue(stays_false(led_on, 3), 'a failed save led on ("Saved!" or the board)')
        # The save's own text shows in the error banner, and no test ran after it.
        banner = session.find(ui.STATUS_BANNER)
        self.assertEqual(banner.classes(), ["status-banner", "error"])
        self.assertIn("keyring", banner.text.lower())
        self.assertEqual(self.service.requests("/api/extension/token"), [])
        assert_token_absent(self, self.desktop, SECRET)
        self.save_window(program, "settings-save-failed")


class LockedKeyringTest(KeyringUnavailableMixin, DesktopTestCase):
    # A locked keyring asks to be unlocked; the prompt shows on the display and nobody answers it.
    keyring_mode = "locked"
    activatable_services = PROMPTER_SERVICES


if __name__ == "__main__":
    unittest.main()
