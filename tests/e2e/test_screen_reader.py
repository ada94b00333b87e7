"""What a blind user hears: the real program read by Orca, Debian's screen reader, on the accessibility bus,
driven from the keyboard. Each test checks the words Orca speaks (see harness/screen_reader.py), not the
page's tree: Orca reads a WebKitGTK page by its own rules, which skip much of what the tree holds."""

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.screen_reader import ScreenReader
from harness.waiting import wait_until

TASK_COUNT = 30
# The same words as each Orca says them, by the first version that says them so (ScreenReader.wording).
# Orca 43 (Debian 12) names a role before the name and calls a button a push button; Orca 48 (Debian 13)
# names it after, calls the settings screen's landmark a form, and leaves a card's role unsaid.
BOARD = {43: "landmark Nuvra OS, 30 active tasks.", 48: "Nuvra OS, 30 active tasks landmark."}
LIST = {43: "landmark Active tasks, 30.", 48: "Active tasks, 30 landmark"}
SETTINGS_SCREEN = {43: "landmark Settings.", 48: "form Settings."}
REFRESH_BUTTON = {43: "Refresh tasks push button", 48: "Refresh tasks button."}
SETTINGS_BUTTON = {43: "Settings push button", 48: "Settings button."}
TEST_BUTTON = {43: "Test push button", 48: "Test button."}


def card_title(number: int) -> dict[int, str]:
    return {43: f"Task {number:02} article.", 48: f"Task {number:02}."}
# From the board's landmark, which has the focus when the board opens: Pin, ↻, ⚙, the list, the first card.
TABS_TO_REFRESH = 2
TABS_TO_SETTINGS = 3
TABS_TO_LIST = 4


def numbered_tasks(count: int) -> list[dict]:
    return [
        {"id": f"t{n}", "title": f"Task {n:02}", "description": f"Details of task {n:02}", "priority": "high",
         "status": "in_progress", "chat_title": f"Chat {n:02}", "due_date": None}
        for n in range(1, count + 1)
    ]


class ScreenReaderTest(DesktopTestCase):
    window_manager = True  # the window is activated and focused as on a desktop, which Orca follows

    def setUp(self) -> None:
        super().setUp()
        self.reader = ScreenReader(self.desktop, self.artifacts)
        self.addCleanup(lambda: self.reader.stop())

    def open_board(self, tasks: list[dict]):
        """Starts the program with nothing stored, connects it, and waits until Orca has caught up with it."""
        self.service.set_tasks(tasks)
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        # As a user, who hears the typing echoed before pressing the button.
        self.reader.caught_up()
        session.find(ui.SAVE_AND_CONNECT).click()
        wait_until(lambda: ui.cards(session), 20, "the board's cards")
        self.reader.settle()
        return program

    def test_a_card_that_gets_the_focus_is_told_by_title_then_its_texts_and_its_place_in_the_whole_list(self):
        self.open_board(numbered_tasks(TASK_COUNT))
        self.reader.press(*["Tab"] * (TABS_TO_LIST + 1))
        said = self.reader.wait_for("1 of 30")
        self.assertIn(self.reader.wording(card_title(1)), said)
        # The card's other texts come as separate words, not run together, and after the title.
        self.assertIn("Details of task 01 Chat 01 in progress High priority 1 of 30.", said)
        self.reader.keep_focus_mode()
        for key, place in (("Down", 2), ("End", 30), ("Home", 1)):
            self.reader.mark()
            self.reader.press(key)
            said = self.reader.wait_for(f"{place} of 30")
            self.assertIn(self.reader.wording(card_title(place)), said, key)

    def test_the_list_is_told_with_the_number_of_tasks_it_holds_not_the_cards_drawn(self):
        self.open_board(numbered_tasks(TASK_COUNT))
        self.reader.press(*["Tab"] * TABS_TO_LIST)
        said = self.reader.wait_for(self.reader.wording(LIST))
        self.assertFalse([utterance for utterance in said if "List with" in utterance], said)

    def test_a_screen_switch_says_where_the_user_now_is(self):
        self.open_board(numbered_tasks(TASK_COUNT))
        self.reader.press(*["Tab"] * TABS_TO_SETTINGS)
        self.reader.wait_for(self.reader.wording(SETTINGS_BUTTON))
        self.reader.mark()
        self.reader.press("Return")
        settings_screen = self.reader.wording(SETTINGS_SCREEN)
        self.assertIn(settings_screen, self.reader.wait_for(settings_screen))

        # "Test" with the stored settings connects, and the board that follows says what it holds.
        self.reader.mark()
        self.reader.press("Tab", "Tab", "Tab", "Tab")
        self.reader.wait_for(self.reader.wording(TEST_BUTTON))
        self.reader.mark()
        self.reader.press("Return")
        self.reader.wait_for(self.reader.wording(BOARD))

    def test_the_board_error_is_told_with_the_emptied_list(self):
        self.open_board(numbered_tasks(TASK_COUNT))
        self.service.script("tasks", status=500, json={})
        self.reader.press(*["Tab"] * TABS_TO_REFRESH)
        self.reader.wait_for(self.reader.wording(REFRESH_BUTTON))
        self.reader.mark()
        self.reader.press("Return")
        self.assertIn("notification Request failed (500)", self.reader.wait_for("Request failed (500)"))
        # The alert is described by the board's count: "0 active tasks", or "Loading…" while the refresh that
        # the emptied list starts at once is still out (the board's own count then); never nothing.
        counts = ("0 active tasks", "Loading…")
        wait_until(lambda: any(count in said for said in self.reader.spoken() for count in counts), 20,
                   "Orca to tell the count with the alert")

    def test_the_settings_screen_tells_each_banner_as_it_appears(self):
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        ui.fill(session, ui.TOKEN_FIELD, "not-the-token")
        # A slow answer, so the banner that waits for it is on screen for a while.
        self.service.script("token", delay=3)
        self.reader.mark()
        self.reader.press("Tab", "Tab")  # from the token field to "Save & Connect", then "Test"
        self.reader.wait_for(self.reader.wording(TEST_BUTTON))
        self.reader.mark()
        self.reader.press("Return")
        said = self.reader.wait_for("Checking connection…", "Invalid extension token")
        checking = next(index for index, utterance in enumerate(said) if "Checking connection…" in utterance)
        failed = next(index for index, utterance in enumerate(said) if "Invalid extension token" in utterance)
        self.assertLess(checking, failed, said)

    def test_the_fields_are_named_by_their_labels_and_the_help_text_describes_the_token_field(self):
        # The first start opens the settings screen; Tab leads into the URL field.
        self.start_program().session.wait_for(ui.SETTINGS_SCREEN)
        self.reader.settle()
        self.reader.press("Tab")
        said = self.reader.wait_for("API Base URL")
        url_field = next(utterance for utterance in said if "API Base URL" in utterance)
        self.assertTrue(url_field.startswith("API Base URL entry"), url_field)
        self.assertEqual(url_field.count("https://app.nuvraos.com"), 1, url_field)  # the value, not a name as well

        self.reader.mark()
        self.reader.press("Tab")
        said = self.reader.wait_for("Extension Token", "Generate Token")
        token_field = next(utterance for utterance in said if "Extension Token" in utterance)
        self.assertTrue(token_field.startswith("Extension Token password text"), token_field)
        self.assertNotIn("Dashboard", token_field)
        self.assertNotIn("Paste token", token_field)

    def test_at_start_up_the_user_hears_which_screen_shows(self):
        program = self.start_program()
        self.reader.wait_for(self.reader.wording(SETTINGS_SCREEN))
        self.service.set_tasks(numbered_tasks(TASK_COUNT))
        ui.connect(program.session, SERVICE_URL, DEV_TOKEN)
        self.assertEqual(program.close(), 0)
        # The board at start-up, as a user hears it who starts the program once in a session: Orca 48 keeps the
        # closed window's program as dead, and then names nothing in the window of the same program started
        # again (it says only "Nuvra OS Tasks frame").
        self.reader.stop()
        (self.artifacts / "after-restart").mkdir()
        self.reader = ScreenReader(self.desktop, self.artifacts / "after-restart")

        self.start_program()
        self.reader.wait_for(self.reader.wording(BOARD))
