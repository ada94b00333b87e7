"""The program on a HiDPI screen (GDK_SCALE=2) in a GNOME session with XWayland: the window opens at
twice its logical size in device pixels, its size bounds double, and the page is drawn at scale 2."""

import subprocess
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.waiting import wait_until

TASKS = [
    {"id": "s1", "title": "Send the signed lease back to the agency", "priority": "high", "status": "in_progress",
     "chat_title": "Flat hunt", "description": "Both copies, with the inventory list attached."},
    {"id": "s2", "title": "Pick up the parcel", "priority": "low", "status": "not_started",
     "suggested_eta": "Saturday morning"},
]

PAGE_GEOMETRY = """
const inside = [...document.querySelectorAll('.toolbar-actions .icon-btn, .task-card, .footer')]
  .every((element) => element.getBoundingClientRect().right <= document.documentElement.clientWidth);
return { ratio: window.devicePixelRatio, width: window.innerWidth, height: window.innerHeight, inside };
"""


class ScaleTwoTest(DesktopTestCase):
    session = "gnome"
    screen = "2560x1600"  # room for a window of 720 by 1040 device pixels
    record_notifications = False

    def test_window_size_bounds_and_page_are_doubled(self):
        self.desktop.env["GDK_SCALE"] = "2"
        self.service.set_tasks(TASKS)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, len(TASKS))
        window = program.window()

        self.assertEqual(self.windows.size(window), (720, 1040))
        self.assertEqual(self.windows.minimum_size(window), (600, 800))
        self.assertEqual(program.invoke("window", "scale_factor"), {"ok": 2})
        self.assertEqual(program.invoke("window", "inner_size"), {"ok": {"width": 720, "height": 1040}})
        self.assertEqual(session.execute(PAGE_GEOMETRY), {"ratio": 2, "width": 360, "height": 520, "inside": True})

        picture = self.save_window(program, "scale-2-board")
        size = subprocess.run(["identify", "-format", "%wx%h", str(picture)], capture_output=True, text=True,
                              check=True).stdout
        self.assertEqual(size, "720x1040")

        self.windows.resize(window, 200, 200)
        wait_until(lambda: self.windows.size(window) == (600, 800), 10, "the window to stop at 600 by 800")
        self.assertEqual(session.execute(PAGE_GEOMETRY), {"ratio": 2, "width": 300, "height": 400, "inside": True})


if __name__ == "__main__":
    unittest.main()
