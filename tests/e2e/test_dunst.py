"""Task alerts as a notification server people use receives them: dunst, from Debian and with its
configuration, with the program's files installed. Each alert arrives under the program's name, with
its icon resolved from the installed icon theme, and with the exact texts: dunst reads bodies as
markup, so a title's "&" and "<" arrive escaped and show as the service sent them."""

import unittest
from datetime import datetime, timedelta, timezone
from pathlib import Path

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.dunst import DunstServer
from harness.fixture import DesktopTestCase


def iso_in(minutes: float) -> str:
    return (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


class DunstTest(DesktopTestCase):
    record_notifications = False  # dunst owns the notification service here

    def assert_received(self, record: dict, summary: str, body: str) -> None:
        """`body` as dunst received it, its markup form."""
        self.assertEqual(
            (record["DUNST_APP_NAME"], record["DUNST_SUMMARY"], record["DUNST_BODY"], record["DUNST_DESKTOP_ENTRY"]),
            ("Nuvra OS Tasks", summary, body, "com.nuvraos.tasks"),
        )
        icon = Path(record["DUNST_ICON_PATH"])
        self.assertEqual(icon.name, "com.nuvraos.tasks.png", f"icon resolved to {record['DUNST_ICON_PATH']!r}")
        self.assertTrue(icon.is_file(), f"{icon} does not exist")

    def test_alerts_arrive_with_the_program_name_its_icon_and_the_exact_texts(self):
        dunst = DunstServer(self.desktop)
        soon = {"id": "d1", "title": "Pick up the parcel & the keys <before 6>", "status": "not_started",
                "due_date": iso_in(20)}
        self.service.set_tasks([soon])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 1)

        self.assert_received(dunst.wait_for_count(1)[0], "Task due soon",
                             "Pick up the parcel &amp; the keys &lt;before 6&gt;")
        self.save_screen("dunst-due-soon")

        new = {"id": "d2", "title": "Reply to Ana about Sunday", "status": "not_started"}
        self.service.set_tasks([soon, new])
        ui.refresh(session, self.service)
        self.assert_received(dunst.wait_for_count(2)[1], "New task", new["title"])
        self.assertEqual(len(dunst.records()), 2, dunst.records())


if __name__ == "__main__":
    unittest.main()
