"""The page as users meet it on the real program: long texts that fit the window, error texts a user can
act on, a service that never answers, and what a screen reader and the keyboard find (axe-core, run in the
page as the WebDriver script itself, since the page's policy forbids eval). Saves screenshots of the
long-text and error cases."""

import json
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.paths import REPOSITORY
from harness.waiting import wait_until

AXE_SOURCE = REPOSITORY / "interface" / "node_modules" / "axe-core" / "axe.min.js"
TIMED_OUT = "Nuvra OS did not answer within 30 seconds"
CANNOT_REACH = "Cannot reach Nuvra OS \u2014 check your API URL and connection"

LONG_WORD = "Renew" + "x" * 195
LONG_TASKS = [
    {"id": "w1", "title": LONG_WORD, "priority": "urgent", "status": "in_progress_" + "y" * 80,
     "chat_title": "Chat" + "z" * 120, "description": "See https://example.com/" + "p" * 300},
    {"id": "w2", "title": "A task with ordinary words that wrap over more than one line of the card",
     "priority": "low", "status": "not_started", "suggested_eta": "Soon" + "e" * 150},
]
LONG_ERROR = "\n".join(f"Line {n}: the gateway refused the request " + "q" * 60 for n in range(1, 31))

# Measures, in one script call, whether anything is wider than its box and where the board's parts sit.
LAYOUT_SCRIPT = """
const list = document.querySelector('.task-list');
// A text cut short with an ellipsis is wider than its box by design.
const wider = [...document.querySelectorAll('.task-card, .task-card *, .status-banner, .task-list')]
  .filter((element) => element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).textOverflow !== 'ellipsis')
  .map((element) => `${element.className}: ${element.scrollWidth} > ${element.clientWidth}`);
const footer = document.querySelector('.footer');
const toolbar = document.querySelector('.toolbar');
return {
  wider,
  pageWider: document.documentElement.scrollWidth > window.innerWidth,
  listHeight: list ? list.getBoundingClientRect().height : null,
  footerBottom: footer ? footer.getBoundingClientRect().bottom : null,
  toolbarTop: toolbar ? toolbar.getBoundingClientRect().top : null,
  windowHeight: window.innerHeight,
};
"""


def run_axe(session) -> list[dict]:
    """axe-core's violations for the whole document, each as {id, impact, nodes: [{target, summary}]}."""
    script = AXE_SOURCE.read_text(encoding="utf-8") + """
    const done = arguments[arguments.length - 1];
    axe.run(document, { resultTypes: ['violations'] }).then(
      (result) => done(JSON.stringify(result.violations.map((v) => ({
        id: v.id, impact: v.impact,
        nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
      })))),
      (error) => done(JSON.stringify({ error: String(error) })),
    );
    """
    answer = json.loads(session.execute_async(script, timeout=60))
    if isinstance(answer, dict):
        raise AssertionError(f"axe-core failed: {answer['error']}")
    return answer


def serious_findings(violations: list[dict]) -> list[dict]:
    """Serious and critical findings, leaving out the colour contrast that the theme's fixed colours give."""
    return [v for v in violations if v["impact"] in ("serious", "critical") and v["id"] != "color-contrast"]


def contrast_findings(violations: list[dict]) -> list[str]:
    return [f"{node['target']}: {node['summary']}" for v in violations if v["id"] == "color-contrast"
            for node in v["nodes"]]


def tab_stops(session, count: int) -> list[dict]:
    """Presses Tab `count` times from the document's start and describes each element that takes the focus."""
    session.execute("document.activeElement && document.activeElement.blur();")
    stops = []
    for _ in range(count):
        session.call("POST", "actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue004"}, {"type": "keyUp", "value": "\ue004"}]}]})
        stops.append(session.execute("""
            const element = document.activeElement;
            const box = element.getBoundingClientRect();
            return { tag: element.tagName, className: String(element.className),
                     text: (element.textContent || element.getAttribute('aria-label') || '').slice(0, 30),
                     visible: box.width > 0 && box.height > 0 };
        """))
    return stops


class LongTextTest(DesktopTestCase):
    record_notifications = False

    def test_long_titles_and_a_long_banner_stay_inside_the_window(self):
        self.service.set_tasks(LONG_TASKS)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 2)
        layout = session.execute(LAYOUT_SCRIPT)
        self.assertEqual(layout["wider"], [])
        self.assertFalse(layout["pageWider"])
        # A chat name of any length keeps its badge to one line, with the whole name as its title.
        badge = session.execute("""
            const badge = document.querySelector('.chat-badge');
            return { title: badge.title, oneLine: badge.getBoundingClientRect().height < 24 };
        """)
        self.assertEqual(badge, {"title": LONG_TASKS[0]["chat_title"], "oneLine": True})
        self.save_window(program, "board-long-text")

        self.service.script("tasks", status=502, json={"error": LONG_ERROR})
        ui.refresh(session, self.service)
        session.wait_for_text(ui.ERROR_BANNER, "Line 1:")
        layout = session.execute(LAYOUT_SCRIPT)
        self.assertEqual(layout["wider"], [])
        # The message is cut to a few lines: the list keeps room, the toolbar, footer and the way to the
        # settings stay in the window, and the whole text is the message's title.
        self.assertGreater(layout["listHeight"], 100, layout)
        self.assertGreaterEqual(layout["toolbarTop"], 0, layout)
        self.assertLessEqual(layout["footerBottom"], layout["windowHeight"], layout)
        banner = session.execute("""
            const message = document.querySelector(arguments[0] + ' .banner-message');
            const link = document.querySelector(arguments[1]).getBoundingClientRect();
            return { title: message.title, firstLine: message.innerText.split('\\n')[0],
                     linkInWindow: link.top >= 0 && link.bottom <= window.innerHeight && link.height > 0 };
        """, ui.ERROR_BANNER, ui.CHECK_SETTINGS)
        self.assertEqual(banner["title"], LONG_ERROR)
        self.assertIn("Line 1:", banner["firstLine"], "the banner's line breaks are not shown")
        self.assertTrue(banner["linkInWindow"], "\"Check settings\" is out of view")
        self.save_window(program, "board-long-error")

    def test_the_settings_screen_scrolls_to_a_long_error(self):
        self.service.script("token", status=401, json={"error": LONG_ERROR})
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        session.find(ui.TEST_BUTTON).click()
        session.wait_for_text(ui.STATUS_BANNER, "Line 30")
        # The banner is brought into view as it opens, at the window's smallest.
        banner_top = session.execute(
            "return document.querySelector(arguments[0]).getBoundingClientRect().top", ui.STATUS_BANNER)
        self.assertLess(banner_top, session.execute("return window.innerHeight") - 20)
        self.assertGreaterEqual(banner_top, 0)
        scrolled = session.execute("""
            const screen = document.querySelector('.settings');
            const overflows = screen.scrollHeight > screen.clientHeight;
            screen.scrollTop = screen.scrollHeight;
            const footnote = document.querySelector('.footnote').getBoundingClientRect();
            return { overflows, footnoteVisible: footnote.bottom <= window.innerHeight && footnote.top >= 0,
                     pageWider: document.documentElement.scrollWidth > window.innerWidth };
        """)
        self.assertEqual(scrolled, {"overflows": True, "footnoteVisible": True, "pageWider": False})
        self.save_window(program, "settings-long-error")


RIGHT_TO_LEFT_TASKS = [
    {"id": "he", "title": "להתקשר לדנה בעניין החוזה", "status": "open", "chat_title": "משפחה",
     "description": "לבדוק את הסעיף השלישי לפני יום חמישי"},
    {"id": "ar", "title": "مراجعة العقد مع أحمد", "status": "open", "description": "قبل اجتماع الخميس"},
    {"id": "en", "title": "Call Dana about the contract", "status": "open", "chat_title": "Family"},
]

# For each text of the service on the cards: its laid-out direction, and on which side of its box its first
# line sits (a badge is as wide as its text, so only its direction tells).
DIRECTION_SCRIPT = """
return [...document.querySelectorAll('.task-title, .task-description, .chat-badge')].map((element) => {
  const range = document.createRange();
  range.selectNodeContents(element);
  const line = range.getClientRects()[0];
  const box = element.getBoundingClientRect();
  const side = element.classList.contains('chat-badge') ? null
    : Math.abs(box.right - line.right) < Math.abs(line.left - box.left) ? 'right' : 'left';
  return { text: element.textContent, direction: getComputedStyle(element).direction, side };
});
"""

FOCUSED_LANDMARK_SCRIPT = (
    "const e = document.activeElement; return e ? e.getAttribute('role') + ':' + e.getAttribute('aria-label') : null;"
)


class DirectionAndFocusTest(DesktopTestCase):
    record_notifications = False

    def test_hebrew_and_arabic_texts_are_laid_out_right_to_left(self):
        self.service.set_tasks(RIGHT_TO_LEFT_TASKS)
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 3)
        texts = {entry["text"]: (entry["direction"], entry["side"]) for entry in session.execute(DIRECTION_SCRIPT)}
        rtl, ltr = ("rtl", "right"), ("ltr", "left")
        expected = {
            "להתקשר לדנה בעניין החוזה": rtl, "משפחה": ("rtl", None), "לבדוק את הסעיף השלישי לפני יום חמישי": rtl,
            "مراجعة العقد مع أحمد": rtl, "قبل اجتماع الخميس": rtl,
            "Call Dana about the contract": ltr, "Family": ("ltr", None),
        }
        self.assertEqual(texts, expected)
        self.save_window(program, "board-right-to-left")

    def test_a_new_screen_takes_the_focus_on_its_landmark(self):
        self.service.set_tasks(RIGHT_TO_LEFT_TASKS[2:])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 1)
        wait_until(lambda: session.execute(FOCUSED_LANDMARK_SCRIPT) == "region:Nuvra OS, 1 active task", 10,
                   "the board's landmark has the focus")
        session.find(ui.SETTINGS_BUTTON).click()
        session.wait_for(ui.SETTINGS_SCREEN)
        self.assertEqual(session.execute(FOCUSED_LANDMARK_SCRIPT), "form:Settings")


class ErrorTextTest(DesktopTestCase):
    record_notifications = False

    def test_failures_read_as_texts_a_user_can_act_on(self):
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        cases = [
            ("", "Enter the API base URL"),
            # Nothing listens there, and the page's policy refuses the port: the engine says only "Load failed".
            ("http://localhost:3999", CANNOT_REACH),
        ]
        for url, expected in cases:
            field = session.find(ui.URL_FIELD)
            # Deleted key by key: clearing the field alone sends the page no input event.
            field.send_keys("\ue003" * len(field.property("value")) + url)
            session.find(ui.TEST_BUTTON).click()
            wait_until(lambda: session.find(ui.STATUS_BANNER).text == expected, 15,
                       f"the banner to read {expected!r} for {url!r}")
        self.save_window(program, "settings-unreachable")

        # An HTML page where JSON belongs: the JSON reader's own message, not a pattern mismatch.
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        session.find(ui.SAVE_AND_CONNECT).click()
        session.wait_for(ui.BOARD, 20)
        self.service.script("tasks", status=502, body="<html><body>Bad Gateway</body></html>", contentType="text/html")
        ui.refresh(session, self.service)
        banner = wait_until(lambda: session.find(ui.ERROR_BANNER).text if session.find_all(ui.ERROR_BANNER) else None,
                            15, "the error banner")
        self.assertNotIn("did not match the expected pattern", banner)
        self.assertRegex(banner, r"JSON|Unexpected|Unrecognized")
        self.save_window(program, "board-html-answer")


class HungServiceTest(DesktopTestCase):
    record_notifications = False

    def test_a_listing_that_never_answers_ends_with_the_time_out_and_the_board_refreshes_again(self):
        self.service.set_tasks(LONG_TASKS[1:])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        ui.wait_for_cards(session, 1)

        self.service.script("tasks", hang=True)

        def held() -> int:
            return sum(1 for entry in self.service.requests(ui.TASKS_PATH, "GET") if entry.get("held"))

        # ↻ until a listing is held: a press while a refresh is out is dropped, and the refresh out when the
        # script took effect (the focus refresh, under load) may be the one held already.
        def listing_held() -> bool:
            if held():
                return True
            session.find(ui.REFRESH_BUTTON).click()
            return False

        wait_until(listing_held, 20, "a listing request held by the service", interval=1)
        session.wait_for_text(ui.ERROR_BANNER, TIMED_OUT, timeout=50)
        self.save_window(program, "board-timed-out")
        # The emptied list starts the next refresh by itself: the poller is not stuck on the first request.
        # Only one refresh is out at a time, so a second held listing was sent after the first ended.
        wait_until(lambda: held() >= 2, 10, "the next listing request after the time-out")

        # Once the service answers again (after the held request's own time-out), ↻ brings the cards back.
        self.service.unscript("tasks")

        def cards_after_refresh() -> bool:
            if ui.cards(session):
                return True
            session.find(ui.REFRESH_BUTTON).click()
            return False

        wait_until(cards_after_refresh, 60, "the cards after the service answers again", interval=1)
        self.assertFalse(session.find_all(ui.ERROR_BANNER))


# What the board offers while it waits for a list: where its hidden sample card is, and what shows at the
# middle of the list's area.
WAITING_BOARD_SCRIPT = """
const list = document.querySelector('.task-list').getBoundingClientRect();
const sample = document.querySelector('.card-warm-up');
const box = sample ? sample.getBoundingClientRect() : null;
const atMiddle = document.elementFromPoint(list.left + list.width / 2, list.top + list.height / 2);
return {
  sampleHeight: box ? box.height : null,
  sampleShown: sample ? getComputedStyle(sample.querySelector('.task-card')).visibility : null,
  pageScrolls: document.documentElement.scrollHeight > window.innerHeight,
  atMiddle: atMiddle ? atMiddle.className : null,
};
"""


class WaitingBoardTest(DesktopTestCase):
    record_notifications = False

    def test_a_board_waiting_for_its_list_shows_and_offers_only_its_toolbar(self):
        self.service.set_tasks([])
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        session.wait_for_text(ui.TASK_COUNT, "0 active tasks")
        self.service.set_tasks(LONG_TASKS)
        self.service.script("tasks", delay=8)
        session.find(ui.REFRESH_BUTTON).click()
        session.wait_for_text(ui.TASK_COUNT, "Loading\u2026")

        seen = session.execute(WAITING_BOARD_SCRIPT)
        self.assertEqual(seen, {"sampleHeight": 0, "sampleShown": "hidden", "pageScrolls": False,
                                "atMiddle": "task-list"})
        self.save_window(program, "board-waiting")
        # Tab goes round the toolbar's buttons only.
        stops = tab_stops(session, 4)
        self.assertEqual([stop["text"] for stop in stops], ["Pin", "\u21bb", "\u2699", "Pin"])
        self.assertEqual(serious_findings(run_axe(session)), [])

        ui.wait_for_cards(session, 2, timeout=30)
        self.assertFalse(session.find_all(".card-warm-up"))


class AccessibilityTest(DesktopTestCase):
    record_notifications = False

    def test_axe_finds_nothing_serious_on_either_screen_and_every_tab_stop_is_visible(self):
        self.service.set_tasks(LONG_TASKS)
        program = self.start_program()
        session = program.session
        session.wait_for(ui.SETTINGS_SCREEN)
        # The screen's landmark has the focus, so a screen reader says which screen shows.
        wait_until(lambda: session.execute(FOCUSED_LANDMARK_SCRIPT) == "form:Settings", 10,
                   "the settings landmark to have the focus")
        ui.fill(session, ui.URL_FIELD, SERVICE_URL)
        session.find(ui.TEST_BUTTON).click()  # no token: an error banner
        session.wait_for(".status-region[role=alert] .status-banner.error")
        stops = tab_stops(session, 6)
        self.assertEqual([s for s in stops if not s["visible"] or s["tag"] == "BODY"], [], stops)
        settings_violations = run_axe(session)

        ui.fill(session, ui.TOKEN_FIELD, DEV_TOKEN)
        session.find(ui.TOKEN_FIELD).send_keys("\ue007")  # Enter: Save & Connect
        session.wait_for(ui.BOARD, 20)
        ui.wait_for_cards(session, 2)
        self.service.script("tasks", status=503, json={"error": "Nuvra OS is down for maintenance"})
        ui.refresh(session, self.service)
        session.wait_for(".sticky-tasks .status-region[role=alert] .status-banner.error")
        self.service.unscript("tasks")
        ui.refresh(session, self.service)
        ui.wait_for_cards(session, 2)
        board_violations = run_axe(session)

        report = {"settings": settings_violations, "board": board_violations}
        (self.artifacts / "axe.json").write_text(json.dumps(report, indent=1), encoding="utf-8")
        for screen, violations in report.items():
            with self.subTest(screen=screen):
                self.assertEqual(serious_findings(violations), [])
                for line in contrast_findings(violations):
                    print(f"[{screen}] colour contrast: {line}")


if __name__ == "__main__":
    unittest.main()
