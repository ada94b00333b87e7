"""The board with as many tasks as the answer cap admits (about 70,000 small ones in 5 MiB): only the cards
in and near the view are in the document, the memory of the process tree stays near that of a short list,
the window keeps answering, and the keyboard and the scroll bar still reach every card."""

import json
import sys
import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.paths import REPOSITORY

# The benchmark's reading of /proc, so that both count memory alike.
sys.path.insert(0, str(REPOSITORY / "bench"))
from nuvra_bench import process_tree  # noqa: E402

LARGEST = 70_000
# Far above the goal the benchmark checks (60 MB), far below what a list drawn whole takes (765 MB and rising).
MEMORY_BOUND_MIB = 200
CARDS_IN_DOCUMENT_BOUND = 100


def small_tasks(count: int) -> list[dict]:
    return [{"id": number, "title": f"Call back {number}", "status": "open"} for number in range(1, count + 1)]


def tree_pss_mib(pid: int) -> float:
    return sum(process.pss_kib for process in process_tree.sample(pid)) / 1024


# Presses a key on the focused element as a user would, through the WebDriver's own key actions.
def press(session, key: str) -> None:
    session.call("POST", "actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})


FOCUSED = """
const focused = document.activeElement;
const list = document.querySelector('.task-list').getBoundingClientRect();
const box = focused.getBoundingClientRect();
return { position: Number(focused.getAttribute('aria-posinset')), size: Number(focused.getAttribute('aria-setsize')),
         inView: box.top >= list.top - 1 && box.bottom <= list.bottom + 1,
         where: [box.top, box.bottom, list.top, list.bottom, document.querySelector('.task-list').scrollTop, document.querySelector('.task-list').scrollHeight] };
"""


class LargeListTest(DesktopTestCase):
    record_notifications = False

    def test_a_list_at_the_answer_cap_stays_small_and_answers(self):
        self.assertLess(len(json.dumps({"tasks": small_tasks(LARGEST)})), 5 * 1024 * 1024)
        self.service.set_tasks(small_tasks(50))
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        session.wait_for_text(ui.TASK_COUNT, "50 active tasks", timeout=20)
        small = tree_pss_mib(program.pid)

        self.service.set_tasks(small_tasks(LARGEST))
        ui.refresh(session, self.service)
        session.wait_for_text(ui.TASK_COUNT, f"{LARGEST} active tasks", timeout=30)
        cards = session.execute("return document.querySelectorAll('.task-card').length")
        self.assertLess(cards, CARDS_IN_DOCUMENT_BOUND)

        # The window answers: a host call and ↻ go through at once, not behind a list being drawn.
        self.assertIn("ok", program.invoke("app", "name", timeout=5))
        ui.refresh(session, self.service, timeout=5)

        # The keyboard reaches every card in order, the focused card in view; End and Home the true ends.
        session.find(ui.CARD).click()
        for key, expected in (("\ue015", 2), ("\ue015", 3), ("\ue010", LARGEST), ("\ue011", 1)):  # ↓ ↓ End Home
            press(session, key)
            focused = session.execute(FOCUSED)
            where = focused.pop("where")
            self.assertEqual(focused, {"position": expected, "size": LARGEST, "inView": True}, where)

        # The scroll bar tells the whole list: scrolled to its end, the last card shows.
        last = session.execute_async("""
            const done = arguments[0];
            const list = document.querySelector('.task-list');
            list.scrollTop = list.scrollHeight;
            requestAnimationFrame(() => requestAnimationFrame(() => {
              const cards = [...list.querySelectorAll('.task-card')];
              done(cards.at(-1).querySelector('.task-title').textContent);
            }));
        """)
        self.assertEqual(last, f"Call back {LARGEST}")

        large = tree_pss_mib(program.pid)
        self.assertLess(large - small, MEMORY_BOUND_MIB, f"{small:.0f} MiB at 50 tasks, {large:.0f} MiB at {LARGEST}")
        self.save_window(program, "board-70000-tasks-end")


if __name__ == "__main__":
    unittest.main()
