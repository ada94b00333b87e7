"""The recording notification server on a private session bus, called as a desktop client calls it."""

import json
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import dbus

DAEMON = Path(__file__).resolve().parents[1] / "fake-notification-daemon"
BUS_CONFIG = Path(__file__).resolve().parents[3] / "tests" / "private-session" / "session-bus.conf"
BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
TIMEOUT = 10


class RecordingServerTest(unittest.TestCase):
    def setUp(self):
        folder = Path(tempfile.mkdtemp(prefix="fake-notifications-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(folder)], check=False))
        self.log = folder / "notifications.jsonl"

        self.bus_daemon = subprocess.Popen(
            ["dbus-daemon", f"--config-file={BUS_CONFIG}", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        self.addCleanup(self.bus_daemon.stdout.close)
        self.addCleanup(self.end, self.bus_daemon)
        self.address = self.bus_daemon.stdout.readline().strip()

        self.server = self.start_server()
        self.wait_ready(self.server)
        self.bus = dbus.bus.BusConnection(self.address)
        self.addCleanup(self.bus.close)
        self.notifications = self.connect()

    def start_server(self, *arguments):
        process = subprocess.Popen(
            ["/usr/bin/python3", str(DAEMON), str(self.log), *arguments],
            env={"DBUS_SESSION_BUS_ADDRESS": self.address, "PATH": "/usr/bin:/bin"},
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        process.kill()
        process.wait(TIMEOUT)

    def connect(self):
        """The server's interface, bound to whichever server owns the name now."""
        return dbus.Interface(self.bus.get_object(BUS_NAME, OBJECT_PATH), BUS_NAME)

    def wait_ready(self, process):
        self.assertEqual(process.stdout.readline().strip(), "ready")

    def records(self, method="Notify"):
        calls = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines()]
        return [call for call in calls if call["method"] == method]

    def test_records_each_notify_call_with_hints_and_answers_increasing_ids(self):
        hints = {"desktop-entry": dbus.String("com.nuvraos.tasks"), "suppress-sound": dbus.Boolean(True),
                 "urgency": dbus.Byte(1)}
        first = self.notifications.Notify("Nuvra OS Tasks", 0, "", "Task due soon", "Pay &amp; file <b>", [], hints,
                                          5000)
        second = self.notifications.Notify("Nuvra OS Tasks", 0, "", "New task", "Ünïcode ✓", [], {}, -1)
        self.assertEqual((int(first), int(second)), (1, 2))
        records = self.records()
        self.assertEqual(len(records), 2)
        self.assertEqual(records[0]["app_name"], "Nuvra OS Tasks")
        self.assertEqual((records[0]["summary"], records[0]["body"]), ("Task due soon", "Pay &amp; file <b>"))
        self.assertEqual(records[0]["hints"], {"desktop-entry": "com.nuvraos.tasks", "suppress-sound": True,
                                               "urgency": 1})
        self.assertEqual(records[0]["expire_timeout"], 5000)
        self.assertEqual((records[1]["body"], records[1]["expire_timeout"]), ("Ünïcode ✓", -1))

    def test_announces_body_markup_by_default_and_serves_the_other_methods(self):
        self.assertEqual(list(self.notifications.GetCapabilities()), ["body", "body-markup"])
        self.assertEqual(len(self.notifications.GetServerInformation()), 4)
        self.notifications.CloseNotification(1)

    def test_capabilities_can_be_chosen(self):
        self.server.kill()
        self.server.wait(TIMEOUT)
        plain = self.start_server("--capabilities=body")
        self.wait_ready(plain)
        self.assertEqual(list(self.connect().GetCapabilities()), ["body"])

    def test_a_second_server_refuses_to_start(self):
        second = self.start_server()
        self.assertEqual(second.wait(TIMEOUT), 1)
        self.assertIn("owned by another server", second.stderr.read())

    def test_stops_on_sigterm(self):
        self.server.terminate()
        self.assertEqual(self.server.wait(TIMEOUT), 0)
        deadline = time.monotonic() + TIMEOUT
        while self.bus.name_has_owner(BUS_NAME) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(self.bus.name_has_owner(BUS_NAME))



    def test_dies_on_notify_after_recording_it_without_answering(self):
        self.server.kill()
        self.server.wait(TIMEOUT)
        dying = self.start_server("--die-on-notify")
        self.wait_ready(dying)
        with self.assertRaises(dbus.exceptions.DBusException):
            self.connect().Notify("Nuvra OS Tasks", 0, "", "New task", "Call the plumber", [], {}, 5000)
        self.assertEqual(dying.wait(TIMEOUT), 0)
        self.assertEqual([record["summary"] for record in self.records()], ["New task"])


if __name__ == "__main__":
    unittest.main()
