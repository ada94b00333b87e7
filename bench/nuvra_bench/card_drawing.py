"""Drawing the board's cards: the script time of the render that first draws N cards (a long list is
drawn in steps: the first screenful with the board, the rest at the following turns of the event loop),
of the steps that follow until every card is in, and of a refresh that brings the same list; the style
and layout time each leaves to the engine, and how many changes each writes to the document. Measured in
the program's automation build under WebKitWebDriver, from the page's own performance marks around each
drawing of the board and of each later step.

One cycle: the service lists no task and the board empties; then it lists N tasks and the refresh
button is pressed. The board draws its first cards (the first render) and the rest in steps; once every
card is in and the page is quiet, refresh is pressed again and brings the same list (the unchanged
refresh).
"""

import time
from collections.abc import Iterator
from contextlib import contextmanager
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
    rest: Drawing  # the later steps added up
    steps: int
    longest_step_ms: float  # script time of the longest later step
    all_in_ms: float  # from the first render's start until the last step was drawn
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


# Installed before the refresh: records every mark of the page (a mark name keeps only its latest entry,
# so the marks are observed, not read back) and, from a mutation observer that runs right after each
# drawing, the changes written and the style and layout they leave, forced at once. Each batch of changes
# belongs to the drawing whose end mark came last before it.
_DRAW_SCRIPT = """
const [count, done] = arguments;
const list = document.querySelector('.task-list');
const marks = [];
const batches = [];
const marksSeen = new PerformanceObserver((entries) => {
  for (const entry of entries.getEntries()) marks.push({ name: entry.name, at: entry.startTime });
});
marksSeen.observe({ type: 'mark' });
const observer = new MutationObserver((records) => {
  const at = performance.now();
  void document.body.offsetHeight;
  const added = records.reduce((sum, record) => sum + [...record.addedNodes].filter((node) => node.classList?.contains('task-card')).length, 0);
  batches.push({ at, changes: records.length, layout: performance.now() - at, cards: added });
});
observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
// The board draws the cards in and near the view; each tells the list's length.
const cards = () => Number(list.querySelector('.task-card')?.getAttribute('aria-setsize') ?? 0);
let lastCount = -1;
let quietSince = performance.now();
function whenQuiet(then) {
  const seen = marks.length + batches.length;
  if (seen !== lastCount) {
    lastCount = seen;
    quietSince = performance.now();
  }
  if (cards() === count && performance.now() - quietSince > 1000) then();
  else setTimeout(() => whenQuiet(then), 20);
}
const clickRefresh = () => document.querySelector('%s').click();
clickRefresh();
whenQuiet(() => {
  const beforeSecond = marks.length;
  clickRefresh();
  const waitForSecond = () => {
    if (marks.slice(beforeSecond).some((mark) => mark.name === 'nuvra:board-drawn')) whenQuiet(finish);
    else setTimeout(waitForSecond, 20);
  };
  waitForSecond();
});
function finish() {
  marksSeen.disconnect();
  observer.disconnect();
  const drawings = [];
  const open = {};
  for (const mark of marks) {
    const [, what, end] = /^nuvra:(board|more-cards)-(render|drawn)$/.exec(mark.name) ?? [];
    if (!what) continue;
    if (end === 'render') open[what] = mark.at;
    else if (open[what] !== undefined) {
      drawings.push({ what, start: open[what], end: mark.at, script: mark.at - open[what], layout: 0, changes: 0, cards: 0 });
      delete open[what];
    }
  }
  for (const batch of batches) {
    const owner = drawings.filter((drawing) => drawing.end <= batch.at).pop();
    if (!owner) continue;
    owner.layout += batch.layout;
    owner.changes += batch.changes;
    owner.cards += batch.cards;
  }
  done({ drawings, cards: cards() });
}
""" % REFRESH_BUTTON


def _drawing(report: dict) -> Drawing:
    return Drawing(report["script"], report["layout"], report["changes"])


def _cycle(drawings: list[dict]) -> CardCycle:
    """The first board drawing that added cards, the steps after it, and the last board drawing."""
    boards = [drawing for drawing in drawings if drawing["what"] == "board"]
    first = next((drawing for drawing in boards if drawing["cards"] > 0), None)
    if first is None or len(boards) < 2 or boards[-1] is first:
        raise AssertionError(f"the drawings of a cycle are not as expected: {drawings}")
    steps = [drawing for drawing in drawings if drawing["what"] == "more-cards" and drawing["start"] > first["start"]]
    last_end = max([first["end"]] + [step["end"] for step in steps])
    return CardCycle(
        first=_drawing(first),
        rest=Drawing(sum(s["script"] for s in steps), sum(s["layout"] for s in steps), sum(s["changes"] for s in steps)),
        steps=len(steps),
        longest_step_ms=max([0.0] + [step["script"] for step in steps]),
        all_in_ms=last_end - first["start"],
        unchanged=_drawing(boards[-1]),
    )


@contextmanager
def program_on_empty_board(
    desktop: PrivateDesktop, driver: WebDriverService, service: DevService, settings: dict, run_number: int,
) -> Iterator[tuple[object, int]]:
    """Starts the automation build on a fresh settings file and an empty task list, and yields its
    WebDriver session and process id once the board shows; stops the whole process tree after."""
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
        yield session, pid
    finally:
        members = process_tree.tree(pid) if pid is not None else []
        program.stop()
        process_tree.wait_gone(members, STOP_TIMEOUT)


def measure_card_drawing(
    desktop: PrivateDesktop, driver: WebDriverService, service: DevService, settings: dict, count: int,
    cycles: int, run_number: int,
) -> list[CardCycle]:
    """One start of the automation build, `cycles` cycles of drawing `count` cards."""
    with program_on_empty_board(desktop, driver, service, settings, run_number) as (session, _):
        results = []
        board = sample_board(count)
        for _ in range(cycles):
            service.set_tasks([])
            empty_board(session, service)
            service.set_tasks(board)
            session.set_script_timeout(DRAW_TIMEOUT)
            report = session.execute_async(_DRAW_SCRIPT, count, timeout=DRAW_TIMEOUT + 5)
            if report["cards"] != count:
                raise AssertionError(f"the board shows {report['cards']} tasks, not {count}")
            results.append(_cycle(report["drawings"]))
        return results


def empty_board(session, service: DevService) -> None:
    """Presses refresh until the board shows no card and no refresh is outstanding."""
    deadline = time.monotonic() + DRAW_TIMEOUT
    while time.monotonic() < deadline:
        session.find(REFRESH_BUTTON).click()
        time.sleep(0.5)
        if not session.find_all(".task-card"):
            time.sleep(0.5)  # the refresh that the change in the number of tasks starts
            return
    raise AssertionError("the board did not empty")
