"""The interface on the real program, driven as a user drives it: first start, connecting, the board
with its cards, a failing service, Pin and window focus. Saves screenshots of the three main states."""

import unittest
from datetime import datetime, timedelta, timezone

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.program import read_settings
from harness.waiting import stays_false, wait_until


def iso_in(minutes: float) -> str:
    return (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


def board_tasks() -> list[dict]:
    """One task of every priority and one without, with each kind of timing line."""
    return [
        {"id": "u1", "title": "Renew the domain before it lapses", "priority": "urgent", "status": "in_progress",
         "due_date": iso_in(-90), "chat_title": "Ops", "description": "The registrar sends no more reminders."},
        {"id": "h2", "title": "Call the bank about the card", "priority": "high", "status": "not_started",
         "due_date": iso_in(30), "chat_title": "Family"},
        {"id": 3, "title": "Review the onboarding copy", "priority": "medium", "status": "waiting_on_reply",
         "due_date": iso_in(24 * 60 + 120), "chat_title": "Design Team"},
        {"id": "l4", "title": "Book the dentist", "priority": "low", "status": "not_started",
         "suggested_eta": "Next week"},
        {"id": "n5", "title": "Choose the next book", "status": "in_progress", "chat_title": "Book Club"},
    ]


class BoardTest(DesktopTestCase):
    record_notifications = False

    def test_first_start_shows_the_settings_screen_and_makes_no_request(self):
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        url_field = session.wait_for(ui.URL_FIELD)
        wait_until(lambda: url_field.property("value"), 10, "the URL field to be filled")
        self.assertEqual(url_field.property("value"), url_field.attribute("placeholder"))
        self.assertTrue(url_field.property("value").startswith("https://"))
        self.assertEqual(session.find(ui.TOKEN_FIELD).property("value"), "")
        self.assertEqual(session.find(ui.SAVE_AND_CONNECT).text, "Save & Connect")
        self.assertTrue(stays_false(self.service.requests, 2), f"requests at first start: {self.service.requests()}")
        self.save_window(program, "settings-screen")

    def test_save_and_connect_leads_to_the_board_with_the_service_cards(self):
        tasks = board_tasks()
        self.service.set_tasks(tasks)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        cards = ui.wait_for_cards(session, len(tasks))

        self.assertEqual([card.title for card in cards], [task["title"] for task in tasks])
        self.assertEqual(
            [card.classes for card in cards],
            [["task-card", "priority-urgent"], ["task-card", "priority-high"], ["task-card", "priority-medium"],
             ["task-card", "priority-low"], ["task-card", "priority-medium"]],
        )
        timing = session.execute(
            """
            return [...document.querySelectorAll(arguments[0])].map((card) => {
              const line = card.querySelector('.task-timing > *');
              return line ? [line.className, line.textContent] : null;
            });
            """,
            ui.CARD,
        )
        self.assertEqual(timing[0][0], "due overdue")
        self.assertTrue(timing[0][1].startswith("Overdue: "), timing[0])
        self.assertEqual(timing[1][0], "due soon")
        # Due in 30 minutes: today, unless that crosses midnight.
        now = datetime.now().astimezone()
        due_today = (now + timedelta(minutes=30)).date() == now.date()
        self.assertEqual(timing[1][1].startswith("Due soon: Today "), due_today, timing[1])
        self.assertTrue(timing[1][1].startswith("Due soon: "), timing[1])
        self.assertEqual(timing[2][0], "due")
        self.assertNotIn("Today", timing[2][1])
        self.assertEqual(timing[3], ["eta", "ETA: Next week"])
        self.assertIsNone(timing[4])
        self.assertIn("in progress", cards[0].text)
        self.assertIn("waiting on reply", cards[2].text)
        self.assertEqual(session.find(ui.TASK_COUNT).text, "5 active tasks")
        self.assertTrue(session.wait_for(".footer").text.startswith("Updated "))
        self.assertEqual(read_settings(self.desktop)["apiBaseUrl"], SERVICE_URL)
        self.save_window(program, "board")

    def test_a_failing_service_shows_the_banner_and_check_settings_leads_back(self):
        self.service.set_tasks(board_tasks()[:2])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 2)
        updated = session.find(".footer").text

        self.service.script("tasks", status=503, json={"error": "Nuvra OS is down for maintenance"})
        ui.refresh(session, self.service)
        banner = session.wait_for_text(ui.ERROR_BANNER, "Nuvra OS is down for maintenance")
        self.assertEqual(session.find(ui.CHECK_SETTINGS).text, "Check settings")
        self.assertEqual(ui.cards(session), [])
        # The emptied list starts one more refresh at once ("Loading…" while it runs); it fails the same way.
        session.wait_for_text(ui.TASK_COUNT, "0 active tasks")
        self.assertEqual(session.find(ui.ERROR_BANNER).text, banner.text)
        self.assertFalse(session.find_all(".empty-state"), "the empty state shows beside the error")
        self.assertEqual(session.find(".footer").text, updated, "a failure changed the time of the last update")
        self.save_window(program, "board-error")

        session.find(ui.CHECK_SETTINGS).click()
        session.wait_for(ui.SETTINGS_SCREEN)
        wait_until(lambda: session.find(ui.URL_FIELD).property("value") == SERVICE_URL, 10,
                   "the URL field to be refilled from the settings file")

    def test_an_empty_list_shows_the_empty_state(self):
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        empty = session.wait_for(".task-list .empty-state")
        self.assertIn("No active tasks", empty.text)
        self.assertEqual(session.find(ui.TASK_COUNT).text, "0 active tasks")


class PinTest(DesktopTestCase):
    window_manager = True  # keep-above needs a window manager to act on it
    record_notifications = False

    def test_pin_toggles_active_and_the_window_stacking(self):
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        window = program.window()
        pin = session.wait_for(ui.PIN_BUTTON)
        self.assertEqual(pin.text, "Pin")
        self.assertEqual(pin.attribute("title"), "Always on top")
        self.assertNotIn("active", pin.classes())

        pin.click()
        wait_until(lambda: "active" in session.find(ui.PIN_BUTTON).classes(), 10, "Pin to become active")
        self.assertEqual(session.find(ui.PIN_BUTTON).attribute("title"), "Disable always on top")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.windows.net_wm_state(window), 10, "_NET_WM_STATE_ABOVE")

        session.find(ui.SETTINGS_BUTTON).click()
        session.wait_for(ui.SETTINGS_SCREEN)
        session.find(ui.TEST_BUTTON).click()
        session.wait_for(ui.BOARD)
        wait_until(lambda: "active" in session.find(ui.PIN_BUTTON).classes(), 10,
                   "Pin to show the pinned window again after returning to the board")

        session.find(ui.PIN_BUTTON).click()
        wait_until(lambda: "active" not in session.find(ui.PIN_BUTTON).classes(), 10, "Pin to turn off")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in self.windows.net_wm_state(window), 10,
                   "_NET_WM_STATE_ABOVE to go")


class FocusRefreshTest(DesktopTestCase):
    record_notifications = False

    def test_focusing_the_window_refreshes_the_board_but_not_the_settings_screen(self):
        self.service.set_tasks(board_tasks()[:1])
        program = self.start_program()
        session = program.session
        window = program.window()
        self.windows.focus(window)
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 1)
        # A change in the number of tasks starts one more refresh, and a focus during it is dropped.
        before = self.settled_listings()
        self.windows.focus_nothing()
        self.windows.focus(window)
        wait_until(lambda: self.listings() > before, 10, "a listing request after the window gained focus")

        self.service.set_tasks(board_tasks()[:2])
        self.settled_listings()
        self.windows.focus_nothing()
        self.windows.focus(window)
        ui.wait_for_cards(session, 2)

        session.find(ui.SETTINGS_BUTTON).click()
        session.wait_for(ui.SETTINGS_SCREEN)
        before = self.settled_listings()
        self.windows.focus_nothing()
        self.windows.focus(window)
        self.assertTrue(stays_false(lambda: self.listings() > before, 2), "focus refreshed while the settings showed")

    def test_a_service_whose_answers_alternate_is_not_asked_back_to_back(self):
        self.service.set_tasks(board_tasks()[:2])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 2)
        before = self.settled_listings()

        # Two servers behind a balancer, one failing: the count goes 2, 0, 2, 0, … with every answer.
        self.service.script("tasks", status=503, json={"error": "Service unavailable"}, every=2)
        ui.refresh(session, self.service)
        # ↻ and the one refresh that its change of count starts; the timer could add two more meanwhile.
        after = self.settled_listings()
        self.assertLessEqual(after - before, 4, f"{after - before} listing requests after one press of ↻")
        self.assertIn("ok", program.invoke("app", "name", timeout=5))
        self.assertTrue(stays_false(lambda: self.listings() > after, 3), "the listings went on without a trigger")

    def listings(self) -> int:
        return len(self.service.requests(ui.TASKS_PATH, "GET"))

    def settled_listings(self) -> int:
        """The number of listing requests once none has come for a second."""
        counts = []

        def unchanged_for_a_second() -> bool:
            counts.append(self.listings())
            return stays_false(lambda: self.listings() != counts[-1], 1)

        wait_until(unchanged_for_a_second, 15, "listing requests to stop coming")
        return counts[-1]


if __name__ == "__main__":
    unittest.main()
