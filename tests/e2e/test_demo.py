"""The development demo that scripts/run starts: on the user's own display it keeps to a session bus,
keyring and data folder of its own, and it says plainly when port 3000 is taken."""

import unittest

from harness.fixture import DesktopTestCase
from harness.paths import REPOSITORY, SYSTEM_PYTHON
from harness.program import SHIPPED, WINDOW_TITLE, executable
from harness.x11 import exact_title

RUN_DEMO = REPOSITORY / "tools" / "dev-service" / "run-demo"


class DemoTest(DesktopTestCase):
    record_notifications = False

    def start_demo(self):
        # This test's desktop stands for the user's session: its display, bus, keyring and folders.
        return self.desktop.spawn("run-demo", [SYSTEM_PYTHON, str(RUN_DEMO), str(executable(SHIPPED))])

    def test_the_demo_on_the_users_display_leaves_the_users_keyring_and_settings_alone(self):
        self.desktop.forget(self.service.process)  # the demo brings its own service on port 3000
        demo = self.start_demo()
        window = self.windows.wait_for(exact_title(WINDOW_TITLE), timeout=60)
        demo.wait_for_output("Close the window", timeout=30)
        self.windows.request_close(window)
        self.assertEqual(demo.wait(60), 0, demo.errors())

        self.assertEqual(self.keyring.item_labels(), [])
        self.assertFalse((self.desktop.data_home / "com.nuvraos.tasks").exists(), "the demo wrote the user's settings")

    def test_a_taken_port_3000_is_named_as_the_reason(self):
        demo = self.start_demo()  # the fixture's own service holds port 3000
        self.assertEqual(demo.wait(30), 1)
        self.assertIn("port 3000 is taken", demo.errors())
        self.assertEqual(self.windows.find(exact_title(WINDOW_TITLE)), [])


if __name__ == "__main__":
    unittest.main()
