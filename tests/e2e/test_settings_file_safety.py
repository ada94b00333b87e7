"""The settings file against hostile or broken input on the real program: an unreadable file is kept
aside, a value too deep for the file is refused, and a link in the data folder leads no store out of it."""

import json
import os
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.program import read_settings, settings_path, write_settings
from harness.waiting import stays_false, wait_until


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


class SettingsFileChangedByTheUserTest(DesktopTestCase):
    """What users do to their settings file: link it into a dotfiles folder, make it read-only, or delete it
    while the program runs."""

    def test_a_link_into_a_dotfiles_folder_is_followed_and_stays_a_link(self):
        path = settings_path(self.desktop)
        path.parent.mkdir(parents=True, exist_ok=True)
        dotfiles = self.desktop.home / "dotfiles"
        dotfiles.mkdir()
        target = dotfiles / "nuvra-settings.json"
        target.write_text(json.dumps({"apiBaseUrl": SERVICE_URL}))
        os.symlink(target, path)

        program = self.start_program()
        # Not the endless "Starting Nuvra OS Tasks…": the settings screen, then the board.
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        self.assertEqual(program.close(), 0)
        self.assertTrue(path.is_symlink(), "the link was replaced by a plain file")
        saved = json.loads(target.read_text())
        self.assertTrue(saved["extensionToken"].startswith("nuvra-protected:"), saved)
        self.assertNotIn(DEV_TOKEN, target.read_text())

        program = self.start_program()
        program.session.wait_for(ui.BOARD, 20)
        self.assertEqual(program.close(), 0)

    def test_a_read_only_file_stays_read_only_and_the_save_says_why(self):
        write_settings(self.desktop, {"apiBaseUrl": SERVICE_URL})
        path = settings_path(self.desktop)
        original = path.read_text()
        path.chmod(0o444)

        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN, 20)
        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        session.find(ui.SAVE_AND_CONNECT).click()
        expected = f"Could not write {path}: Permission denied"
        wait_until(lambda: [banner.text for banner in session.find_all(ui.STATUS_BANNER)] == [expected], 20,
                   "the failed save's words on the settings screen")
        self.assertFalse(session.find_all(ui.BOARD))
        self.assertEqual(program.close(), 0)
        self.assertEqual(path.read_text(), original)
        self.assertEqual(path.stat().st_mode & 0o777, 0o444)

    def test_a_file_that_went_while_running_is_written_anew_with_the_settings(self):
        """Deleted, or a folder in its place for a while: the next bookkeeping write puts the URL and the token
        back, and the next start opens on the board."""
        tasks = [{"id": "t-1", "title": "Call the bank", "status": "not_started"}]
        self.service.set_tasks(tasks)
        program = self.start_program()
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(program.session, 1)
        wait_until(lambda: (read_settings(self.desktop) or {}).get("knownTaskIds") == ["t-1"], 20,
                   "the first alert pass's bookkeeping")
        path = settings_path(self.desktop)

        def new_task_turns_up() -> None:
            tasks.append({"id": f"t-{len(tasks) + 1}", "title": f"Task {len(tasks) + 1}", "status": "not_started"})
            self.service.set_tasks(tasks)
            ui.refresh(program.session, self.service)
            ui.wait_for_cards(program.session, len(tasks))

        def bookkeeping_written_with_the_settings(how: str) -> None:
            ids = [task["id"] for task in tasks]
            wait_until(lambda: path.is_file() and (read_settings(self.desktop) or {}).get("knownTaskIds") == ids,
                       20, f"the next bookkeeping write, the file {how}")
            settings = read_settings(self.desktop)
            self.assertEqual(settings.get("apiBaseUrl"), SERVICE_URL, how)
            self.assertTrue(settings.get("extensionToken", "").startswith("nuvra-protected:"), f"{how}: {settings}")

        path.unlink()
        new_task_turns_up()
        bookkeeping_written_with_the_settings("deleted")

        # A folder in its place while a new task's bookkeeping write meets it (given 2 s to); the next write
        # finds no file.
        path.unlink()
        path.mkdir()
        new_task_turns_up()
        self.assertTrue(stays_false(path.is_file, 2), "a file was made where the folder is")
        path.rmdir()
        new_task_turns_up()
        bookkeeping_written_with_the_settings("a folder for a while")
        self.assertEqual(program.close(), 0)

        program = self.start_program()
        program.session.wait_for(ui.BOARD, 20)
        self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    unittest.main()
