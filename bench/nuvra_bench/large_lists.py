"""The board with lists up to the answer cap (about 70,000 small tasks in 5 MiB): how soon the first cards
are painted after the answer, the longest gap between frames while the list is scrolled from top to bottom,
how soon ↻ sends its request and a host call is answered with the list showing, and the process tree's
memory. Measured in the program's automation build under WebKitWebDriver.

One start per size: the board empties, then the service lists N tasks and ↻ is pressed. The answer's end
comes from the page's resource timing; the first paint is the first frame after the first card is in the
document, seen by the page's own observer. The page's timeline marks tell where the time between them goes.
"""

import json
import time
from dataclasses import dataclass

from harness.desktop import PrivateDesktop
from harness.dev_service import DevService
from harness.webdriver import WebDriverService

from . import process_tree
from .card_drawing import REFRESH_BUTTON, empty_board, program_on_empty_board
from .subjects import TASKS_PATH

ANSWER_LIMIT_BYTES = 5 * 1024 * 1024
SCRIPT_TIMEOUT = 120
SETTLE_SECONDS = 5
SCROLL_JUMPS = 300
HOST_CALLS = 20


@dataclass(frozen=True)
class LargeList:
    count: int
    first_cards_ms: float  # from the answer's end to the first frame with cards
    steps_ms: dict[str, float]  # from the answer's end to each of PAGE_STEPS the page marked
    cards_in_document: int  # after settling
    longest_frame_gap_ms: float  # while scrolling from top to bottom
    refresh_request_ms: float  # from the press of ↻ to the request leaving
    host_call_max_ms: float
    host_call_mean_ms: float
    pss_mib: float


def small_tasks(count: int) -> list[dict]:
    """`count` small tasks, as many as the answer cap admits at the largest size."""
    tasks = [{"id": number, "title": f"Call back {number}", "status": "open"} for number in range(1, count + 1)]
    size = len(json.dumps({"tasks": tasks}, separators=(",", ":")))
    if size > ANSWER_LIMIT_BYTES:
        raise AssertionError(f"{count} tasks make {size} bytes, more than the answer cap")
    return tasks


# The page's own steps between the answer and the first cards, in the order they come.
PAGE_STEPS = {
    "nuvra:answer-read": "answer read",
    "nuvra:answer-parsed": "answer parsed",
    "nuvra:list-checked": "list checked",
    "nuvra:board-drawn": "cards in the document",
}

_FIRST_CARDS_SCRIPT = """
const [steps, done] = arguments;
performance.clearResourceTimings();
const observer = new MutationObserver(() => {
  if (!document.querySelector('.task-list .task-card')) return;
  observer.disconnect();
  const added = performance.now();
  requestAnimationFrame(() => setTimeout(() => {
    const painted = performance.now();
    // The change in the number of tasks sends the next listing at once; the cards come from the last answer
    // that ended before they were in the document.
    const answers = performance.getEntriesByType('resource')
      .filter((entry) => entry.name.includes('%s') && entry.responseEnd <= added);
    const answer = answers.at(-1);
    const marks = {};
    for (const name of steps) {
      const mark = performance.getEntriesByName(name, 'mark').at(-1);
      if (answer && mark && mark.startTime >= answer.responseEnd && mark.startTime <= added) {
        marks[name] = mark.startTime - answer.responseEnd;
      }
    }
    done({ added, painted, marks, answerEnd: answer ? answer.responseEnd : null });
  }, 0));
});
observer.observe(document.querySelector('.sticky-tasks'), { subtree: true, childList: true });
document.querySelector('%s').click();
""" % (TASKS_PATH, REFRESH_BUTTON)

# Jumps through the list from top to bottom, one jump a frame, and records the frames' times.
_SCROLL_SCRIPT = """
const [jumps, done] = arguments;
const list = document.querySelector('.task-list');
const frames = [];
let jump = 0;
function step(at) {
  frames.push(at);
  if (jump > jumps) {
    let longest = 0;
    for (let i = 1; i < frames.length; i++) longest = Math.max(longest, frames[i] - frames[i - 1]);
    done({ longest, frames: frames.length, bottom: list.scrollTop + list.clientHeight >= list.scrollHeight - 2 });
    return;
  }
  list.scrollTop = (list.scrollHeight - list.clientHeight) * (jump / jumps);
  jump += 1;
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
"""

_HOST_CALLS_SCRIPT = """
const [calls, done] = arguments;
const times = [];
(async () => {
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await window.__NUVRA__.invoke('app', 'name');
    times.push(performance.now() - start);
  }
  done(times);
})();
"""

_REFRESH_SCRIPT = """
const done = arguments[arguments.length - 1];
performance.clearResourceTimings();
const pressed = performance.now();
document.querySelector('%s').click();
const waitForRequest = () => {
  const sent = performance.getEntriesByType('resource').filter((entry) => entry.name.includes('%s'));
  if (sent.length > 0) done(sent[0].startTime - pressed);
  else setTimeout(waitForRequest, 5);
};
waitForRequest();
""" % (REFRESH_BUTTON, TASKS_PATH)


def measure_large_list(
    desktop: PrivateDesktop, driver: WebDriverService, service: DevService, settings: dict, count: int,
    run_number: int,
) -> LargeList:
    with program_on_empty_board(desktop, driver, service, settings, run_number) as (session, pid):
        empty_board(session, service)
        service.set_tasks(small_tasks(count))
        session.set_script_timeout(SCRIPT_TIMEOUT)
        first = session.execute_async(_FIRST_CARDS_SCRIPT, list(PAGE_STEPS), timeout=SCRIPT_TIMEOUT + 5)
        if first["answerEnd"] is None:
            raise AssertionError("the page's resource timing holds no listing")
        time.sleep(SETTLE_SECONDS)
        cards = len(session.find_all(".task-card"))
        calls = session.execute_async(_HOST_CALLS_SCRIPT, HOST_CALLS, timeout=SCRIPT_TIMEOUT + 5)
        scroll = session.execute_async(_SCROLL_SCRIPT, SCROLL_JUMPS, timeout=SCRIPT_TIMEOUT + 5)
        refresh_ms = session.execute_async(_REFRESH_SCRIPT, timeout=SCRIPT_TIMEOUT + 5)
        time.sleep(SETTLE_SECONDS)
        pss_kib = sum(process.pss_kib for process in process_tree.sample(pid))
        return LargeList(
            count=count,
            first_cards_ms=first["painted"] - first["answerEnd"],
            steps_ms=first["marks"],
            cards_in_document=cards,
            longest_frame_gap_ms=scroll["longest"],
            refresh_request_ms=refresh_ms,
            host_call_max_ms=max(calls),
            host_call_mean_ms=sum(calls) / len(calls),
            pss_mib=pss_kib / 1024,
        )
