"""Task alerts on the real program: desktop notifications through the recording notification server,
and the bookkeeping in the settings file, across refreshes and restarts."""

import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree
from datetime import datetime, timedelta, timezone

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.notifications import NotificationRecorder
from harness.program import read_settings, settings_path
from harness.waiting import stays_false, wait_until

# Long enough for an alert pass that was going to happen to show itself.
QUIET_SECONDS = 3


def iso_in(minutes: float) -> str:
    return (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


class AlertTestCase(DesktopTestCase):
    def assert_no_more_notifications(self, count: int) -> None:
        self.assertTrue(
            stays_false(lambda: len(self.notifications.records()) > count, QUIET_SECONDS),
            f"more notifications than {count}: {self.notifications.summaries()}",
        )

    def wait_for_bookkeeping(self, known: list, notified: list) -> dict:
        def written() -> bool:
            settings = read_settings(self.desktop) or {}
            return settings.get("knownTaskIds") == known and settings.get("notifiedTaskIds") == notified

        try:
            wait_until(written, 10, "the alert bookkeeping in the settings file")
        except AssertionError:
            raise AssertionError(f"settings file holds {read_settings(self.desktop)}; expected knownTaskIds "
                                 f"{known} and notifiedTaskIds {notified}") from None
        return read_settings(self.desktop)

    def connect_with(self, tasks: list):
        self.service.set_tasks(tasks)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(program.session, len(tasks))
        return program


class AlertsAcrossRefreshesAndRestartsTest(AlertTestCase):
    def test_each_alert_is_shown_once_per_task_and_kind(self):
        later = {"id": 17, "title": "Plan the team offsite", "status": "in_progress", "due_date": iso_in(300)}
        soon = {"id": "t-soon", "title": "Pick up the parcel", "status": "not_started", "due_date": iso_in(20)}
        program = self.connect_with([later, soon])

        # First start: only the due-soon alert; nothing is new on the first pass ever.
        first = self.notifications.wait_for_count(1)[0]
        self.assert_no_more_notifications(1)
        self.assertEqual((first["summary"], first["body"]), ("Task due soon", "Pick up the parcel"))
        self.assertEqual(first["app_name"], "Nuvra OS Tasks")
        self.assertEqual(first["hints"].get("desktop-entry"), "com.nuvraos.tasks")
        self.assertEqual(first["app_icon"], "com.nuvraos.tasks")
        self.assertIs(first["hints"].get("suppress-sound"), True)
        self.assertGreater(first["expire_timeout"], 0, "a notification should be short, not resident")
        self.wait_for_bookkeeping([17, "t-soon"], ["t-soon:due"])

        # A refresh that adds a task: one "New task".
        added = {"id": "t-new", "title": "Answer Anna about Saturday", "status": "not_started"}
        self.service.set_tasks([later, soon, added])
        ui.refresh(program.session, self.service)
        second = self.notifications.wait_for_count(2)[1]
        self.assert_no_more_notifications(2)
        self.assertEqual((second["summary"], second["body"]), ("New task", "Answer Anna about Saturday"))
        self.wait_for_bookkeeping([17, "t-soon", "t-new"], ["t-soon:due", "t-new:new"])
        ui.wait_for_cards(program.session, 3)

        # The same list again: nothing shown, nothing written.
        written = settings_path(self.desktop).stat().st_mtime_ns
        ui.refresh(program.session, self.service)
        self.assert_no_more_notifications(2)
        self.assertEqual(settings_path(self.desktop).stat().st_mtime_ns, written,
                         "an unchanged list wrote the settings file")

        # A restart: the first pass of the new page finds nothing new and nothing unshown.
        self.assertEqual(program.close(), 0)
        listings = len(self.service.requests(ui.TASKS_PATH, "GET"))
        program = self.start_program()
        program.session.wait_for(ui.BOARD, timeout=20)
        ui.wait_for_cards(program.session, 3)
        self.assertGreater(len(self.service.requests(ui.TASKS_PATH, "GET")), listings)
        self.assert_no_more_notifications(2)
        self.wait_for_bookkeeping([17, "t-soon", "t-new"], ["t-soon:due", "t-new:new"])

    def test_a_task_that_is_new_and_due_soon_gives_both_alerts_in_order(self):
        first = {"id": "a", "title": "Existing task", "status": "not_started"}
        program = self.connect_with([first])
        self.wait_for_bookkeeping(["a"], None)
        self.assertEqual(self.notifications.records(), [])

        urgent = {"id": "b", "title": "Move the car before 5", "status": "not_started", "due_date": iso_in(15)}
        self.service.set_tasks([first, urgent])
        ui.refresh(program.session, self.service)
        self.notifications.wait_for_count(2)
        self.assert_no_more_notifications(2)
        self.assertEqual(self.notifications.summaries(),
                         [("New task", "Move the car before 5"), ("Task due soon", "Move the car before 5")])
        self.wait_for_bookkeeping(["a", "b"], ["b:new", "b:due"])


class AlertsOwedUntilTheDesktopTakesThemTest(AlertTestCase):
    """A notification server that takes a notification and then never answers, or is killed before it
    answers: the alert is not recorded as shown, its task does not become known, and the next refresh,
    on the same list, shows it once a server answers."""

    def check_owed_through(self, fault: str) -> None:
        first = {"id": 1, "title": "Pay the rent", "status": "not_started"}
        program = self.connect_with([first])
        self.wait_for_bookkeeping([1], None)

        self.notifications.stop()
        self.notifications = NotificationRecorder(self.desktop, faults=(fault,), name=f"notifications{fault}")
        added = {"id": 2, "title": "Call the plumber", "status": "not_started"}
        self.service.set_tasks([first, added])
        ui.refresh(program.session, self.service)
        handed = time.monotonic()
        self.notifications.wait_for_count(1)
        # The host waits a few seconds for an answer; the pass then ends without recording anything.
        self.assertTrue(
            stays_false(lambda: (read_settings(self.desktop) or {}).get("notifiedTaskIds"), 6),
            f"recorded as shown: {read_settings(self.desktop)}",
        )
        self.assertEqual(read_settings(self.desktop)["knownTaskIds"], [1])
        ui.wait_for_cards(program.session, 2)

        self.notifications.stop()
        self.notifications = NotificationRecorder(self.desktop, name="notifications-answering")
        # The same list: the owed alert comes at the next refresh.
        ui.refresh(program.session, self.service)
        again = self.notifications.wait_for_count(2)[1]
        self.assertEqual((again["summary"], again["body"]), ("New task", "Call the plumber"))
        self.wait_for_bookkeeping([1, 2], ["2:new"])
        self.assert_no_more_notifications(2)
        print(f"\n  {fault}: owed alert shown {time.monotonic() - handed:.1f} s after its first hand-over",
              file=sys.stderr)

    def test_a_server_that_never_answers(self):
        self.check_owed_through("--hang-notify")

    def test_a_server_killed_before_it_answers(self):
        self.check_owed_through("--die-on-notify")


class DueSoonOnAnUnchangedListTest(AlertTestCase):
    # How long after the first pass the task comes within the hour: room for the program to start and connect.
    ENTERS_THE_HOUR_IN = timedelta(seconds=25)

    def test_a_task_that_comes_within_the_hour_is_announced_while_the_list_stays_the_same(self):
        due = (datetime.now(timezone.utc) + timedelta(hours=1) + self.ENTERS_THE_HOUR_IN).replace(microsecond=0)
        meeting = {"id": 15, "title": "Team meeting at three", "status": "not_started",
                   "due_date": due.strftime("%Y-%m-%dT%H:%M:%SZ")}
        other = {"id": 16, "title": "Water the plants", "status": "not_started"}
        program = self.connect_with([meeting, other])
        self.wait_for_bookkeeping([15, 16], None)
        self.assertLess(datetime.now(timezone.utc), due - timedelta(hours=1),
                        "the first pass ended after the task came within the hour: nothing left to show")
        self.assert_no_more_notifications(0)

        # The same list, refreshed once the task is within the hour, raises its alert, and only once.
        time.sleep(max(0.0, (due - timedelta(hours=1) - datetime.now(timezone.utc)).total_seconds()) + 1)
        ui.refresh(program.session, self.service)
        self.assertEqual(self.notifications.wait_for_count(1)[0]["summary"], "Task due soon")
        self.assertEqual(self.notifications.summaries(), [("Task due soon", "Team meeting at three")])
        self.wait_for_bookkeeping([15, 16], ["15:due"])
        ui.refresh(program.session, self.service)
        self.assert_no_more_notifications(1)


class MoreTasksThanTheBookkeepingBoundTest(AlertTestCase):
    def test_six_hundred_tasks_and_one_more_at_a_time_give_one_new_task_alert_each(self):
        tasks = [{"id": number, "title": f"Old task {number}", "status": "open"} for number in range(600)]
        self.service.set_tasks(tasks)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        program.session.wait_for_text(ui.TASK_COUNT, "600 active tasks", timeout=20)
        wait_until(lambda: "knownTaskIds" in (read_settings(self.desktop) or {}), 10, "the first alert pass")

        def add_a_task() -> None:
            number = len(tasks)
            tasks.append({"id": number, "title": f"New task {number}", "status": "open"})
            self.service.set_tasks(tasks)

        def expect_one_alert_more() -> None:
            program.session.wait_for_text(ui.TASK_COUNT, f"{len(tasks)} active tasks", timeout=20)
            added = range(600, len(tasks))
            self.notifications.wait_for_count(len(added))
            self.assert_no_more_notifications(len(added))
            self.assertEqual(self.notifications.summaries(), [("New task", f"New task {number}") for number in added])
            self.wait_for_bookkeeping([task["id"] for task in tasks], [f"{number}:new" for number in added])

        for _ in range(2):
            add_a_task()
            ui.refresh(program.session, self.service)
            expect_one_alert_more()

        # A task added while the program is not running is new at the first pass after the start, and alone:
        # the file alone tells which tasks were there.
        self.assertEqual(program.close(), 0)
        add_a_task()
        program = self.start_program()
        program.session.wait_for(ui.BOARD, timeout=20)
        expect_one_alert_more()
        add_a_task()
        ui.refresh(program.session, self.service)
        expect_one_alert_more()


class AlertFloodTest(AlertTestCase):
    def test_past_the_limit_one_summary_tells_the_rest_and_nothing_comes_back(self):
        first = {"id": "a", "title": "Existing task", "status": "not_started"}
        program = self.connect_with([first])
        self.wait_for_bookkeeping(["a"], None)

        flood = [{"id": f"n{number}", "title": f"Flooded task {number}", "status": "open"} for number in range(500)]
        self.service.set_tasks(flood)
        ui.refresh(program.session, self.service)
        shown = self.notifications.wait_for_count(21, timeout=20)
        self.assert_no_more_notifications(21)
        self.assertEqual(
            [(record["summary"], record["body"]) for record in shown],
            [("New task", f"Flooded task {number}") for number in range(20)]
            + [("New tasks", "480 more new tasks in Nuvra OS Tasks")],
        )
        ids = [task["id"] for task in flood]
        # The task that left the list stays known after the listed ones, so it is not new if it comes back.
        self.wait_for_bookkeeping(ids + ["a"], [f"{task_id}:new" for task_id in ids])

        # The same tasks in another order: a pass runs, and nothing shows again.
        self.service.set_tasks(flood[::-1])
        ui.refresh(program.session, self.service)
        self.wait_for_bookkeeping(ids[::-1] + ["a"], [f"{task_id}:new" for task_id in ids])
        self.assert_no_more_notifications(21)


class MarkupServerTest(AlertTestCase):
    """A server that reads bodies as markup shows every title exactly as the service sent it."""

    def test_titles_are_escaped_for_a_markup_server(self):
        title = "<b>Tom & Jerry</b> say \"hi\" & 'bye' <i>"
        self.connect_with([{"id": 1, "title": title, "status": "not_started", "due_date": iso_in(10)}])
        body = self.notifications.wait_for_count(1)[0]["body"]
        shown = ElementTree.fromstring(f"<body>{body}</body>")
        self.assertEqual((shown.text, list(shown)), (title, []), f"the server would show {body!r} differently")


class PlainServerTest(AlertTestCase):
    """A server without body markup shows the body as it is, so it gets the title unescaped."""

    notification_capabilities = "body"

    def test_titles_are_sent_as_they_are_to_a_plain_server(self):
        title = "<b>Tom & Jerry</b>"
        self.connect_with([{"id": 1, "title": title, "status": "not_started", "due_date": iso_in(10)}])
        self.assertEqual(self.notifications.wait_for_count(1)[0]["body"], title)


if __name__ == "__main__":
    unittest.main()
