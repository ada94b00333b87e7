"""The settings file against hostile or broken input on the real program: an unreadable file is kept
aside, a value too deep for the file is refused, and a link in the data folder leads no store out of it."""

import os
import unittest

from harness.fixture import DesktopTestCase
from harness.program import read_settings, settings_path


def nested(depth: int) -> object:
    value: object = 1
    for _ in range(depth):
        value = [value]
    return value


class SettingsFileSafetyTest(DesktopTestCase):
    record_notifications = False

    def test_unreadable_file_deep_values_and_links(self):
        broken = '{"apiBaseUrl": "http://localhost:3000", "note": "a hand edit gone wrong",'
        path = settings_path(self.desktop)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(broken)
        outside = self.desktop.home / "outside"
        outside.mkdir()
        os.symlink(outside, path.parent / "link")

        program = self.start_program()
        rid = program.invoke("store", "load", {"path": "settings.json"})["ok"]

        # Around the nesting limit: each value is refused, or stored in a file that reads back.
        accepted = []
        for depth in range(120, 131):
            answer = program.invoke("store", "set", {"rid": rid, "key": f"deep{depth}", "value": nested(depth)})
            self.assertIn("nested too deeply", answer.get("error", "nested too deeply"), answer)
            if "ok" in answer:
                accepted.append(depth)
        self.assertTrue(accepted and accepted[-1] < 130, accepted)
        self.assertEqual(program.invoke("store", "save", {"rid": rid}), {"ok": None})
        written = read_settings(self.desktop)
        self.assertIsNotNone(written, "the settings file does not read back")
        self.assertEqual({key: value for key, value in written.items() if key.startswith("deep")},
                         {f"deep{depth}": nested(depth) for depth in accepted})
        kept = list(path.parent.glob("settings.json.unreadable-*"))
        self.assertEqual([copy.read_text() for copy in kept], [broken])

        escaped = program.invoke("store", "load", {"path": "link/x.json"})
        self.assertIn("must stay inside the application data folder", escaped.get("error", ""), escaped)
        self.assertEqual(list(outside.iterdir()), [], "a file was created outside the data folder")
        self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    unittest.main()
