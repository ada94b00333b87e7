"""Drawing the board's cards: the script time of the render that first draws N cards and of the refresh
that follows with the same list, the style and layout time each leaves to the engine, and how many
changes each writes to the document. Measured in the program's automation build under WebKitWebDriver,
from the page's own performance marks around each drawing of the board.

One cycle: the service lists no task and the board empties; then it lists N tasks and the refresh
button is pressed. The board draws N cards (the first render); the change in the number of tasks makes
the poller refresh once more at once, and that refresh brings the same list (the unchanged refresh).
"""

import time
from dataclasses import dataclass
from datetime import datetime, timedelta

from harness.desktop import PrivateDesktop
from harness.dev_service import DevService
from harness.program import AutomatedProgram, write_settings
from harness.webdriver import WebDriverService

from . import process_tree
from .subjects import TASKS_PATH, STOP_TIMEOUT

PAGE_READY_TIMEOUT = 30
DRAW_TIMEOUT = 60
REFRESH_BUTTON = '[aria-label="Refresh tasks"]'
PRIORITIES = ("urgent", "high", "medium", "low")


@dataclass(frozen=True)
class Drawing:
    script_ms: float  # from the board's render mark to its drawn mark
    layout_ms: float  # style and layout forced at once after the drawing; 0 when it changed nothing
    changes: int  # mutation records the drawing caused in the task list


@dataclass(frozen=True)
class CardCycle:
    first: Drawing
    unchanged: Drawing


def sample_board(count: int) -> list[dict]:
    """`count` tasks of varied shape; none falls due within the hour, so no alert is raised."""
    start = datetime.now().replace(second=0, microsecond=0) + timedelta(days=2)
    tasks = []
    for number in range(1, count + 1):
        task = {
            "id": number,
            "title": f"Follow up on order {number} with the supplier",
            "status": ("open", "in_progress", "waiting")[number % 3],
            "priority": PRIORITIES[number % 4],
            "chat_title": f"Chat {number % 17}",
        }
        if number % 2:
            task["description"] = f"Ask whether delivery {number} can move to the next week, and confirm the price."
        if number % 3:
            task["due_date"] = (start + timedelta(hours=number % 400)).isoformat(timespec="seconds")
        else:
            task["suggested_eta"] = "Friday"
        tasks.append(task)
    return tasks


# Installed before the refresh: records the drawings of the board that follow, each with its script time
# from the page's marks and the layout that its changes leave, forced at once from a mutation observer
# (which runs right after the drawing, before the engine's own next frame).
_DRAW_SCRIPT = """
const [count, done] = arguments;
const list = document.querySelector('.task-list');
const drawings = [];
let changes = 0;
let layout = 0;
const observer = new MutationObserver((records) => {
  changes += records.length;
  const start = performance.now();
  void document.body.offsetHeight;
  layout += performance.now() - start;
});
observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
let lastDrawn = performance.getEntriesByName('nuvra:board-drawn')[0]?.startTime ?? -1;
function collect() {
  const drawn = performance.getEntriesByName('nuvra:board-drawn')[0];
  if (drawn && drawn.startTime !== lastDrawn) {
    lastDrawn = drawn.startTime;
    const render = performance.getEntriesByName('nuvra:board-render')[0];
    // Let the observer's microtask run first, so that this drawing's changes are counted.
    setTimeout(() => {
      drawings.push({ script: drawn.startTime - render.startTime, layout, changes });
      layout = 0;
      changes = 0;
      finish();
    }, 0);
    return;
  }
  setTimeout(collect, 5);
}
function finish() {
  const cards = list.querySelectorAll('.task-card').length;
  if (drawings.length === 1 && cards !== count) {
    drawings.length = 0;  // a drawing of the old list (loading flag, focus): not the one measured
  }
  if (drawings.length === 2) {
    observer.disconnect();
    done({ drawings, cards });
    return;
  }
  collect();
}
document.querySelector('%s').click();
collect();
""" % REFRESH_BUTTON


def _drawing(report: dict) -> Drawing:
    return Drawing(report["script"], report["layout"], report["changes"])


def measure_card_drawing(
    desktop: PrivateDesktop, driver: WebDriverService, service: DevService, settings: dict, count: int,
    cycles: int, run_number: int,
) -> list[CardCycle]:
    """One start of the automation build, `cycles` cycles of drawing `count` cards."""
    # A fresh settings file: no bookkeeping of an earlier list, so that no "New task" alert is raised.
    write_settings(desktop, settings)
    service.set_tasks([])
    service.clear_requests()
    program = AutomatedProgram(desktop, driver, run_number)
    pid = None
    try:
        pid = program.pid
        service.wait_for_requests(TASKS_PATH, timeout=PAGE_READY_TIMEOUT)
        session = program.session
        session.wait_for(REFRESH_BUTTON, timeout=PAGE_READY_TIMEOUT)
        results = []
        board = sample_board(count)
        for _ in range(cycles):
            service.set_tasks([])
            _empty_board(session, service)
            service.set_tasks(board)
            session.set_script_timeout(DRAW_TIMEOUT)
            report = session.execute_async(_DRAW_SCRIPT, count, timeout=DRAW_TIMEOUT + 5)
            if report["cards"] != count:
                raise AssertionError(f"the board drew {report['cards']} cards, not {count}")
            first, unchanged = report["drawings"]
            results.append(CardCycle(_drawing(first), _drawing(unchanged)))
        return results
    finally:
        members = process_tree.tree(pid) if pid is not None else []
        program.stop()
        process_tree.wait_gone(members, STOP_TIMEOUT)


def _empty_board(session, service: DevService) -> None:
    """Presses refresh until the board shows no card and no refresh is outstanding."""
    deadline = time.monotonic() + DRAW_TIMEOUT
    while time.monotonic() < deadline:
        session.find(REFRESH_BUTTON).click()
        time.sleep(0.5)
        if not session.find_all(".task-card"):
            time.sleep(0.5)  # the refresh that the change in the number of tasks starts
            return
    raise AssertionError("the board did not empty")
