"""The interface page as a user sees it: its screens, fields, buttons and cards, by their class names."""

from dataclasses import dataclass

from .dev_service import DevService
from .waiting import WaitTimeout, wait_until
from .webdriver import Session

SETTINGS_SCREEN = ".app-shell .settings"
BOARD = ".app-shell .sticky-tasks"
URL_FIELD = ".settings label.field input:not([type=password])"
TOKEN_FIELD = ".settings label.field input[type=password]"
SAVE_AND_CONNECT = ".settings .actions .btn.primary"
TEST_BUTTON = ".settings .actions .btn.secondary"
STATUS_BANNER = ".status-banner"
PIN_BUTTON = ".toolbar-actions .icon-btn:nth-child(1)"
REFRESH_BUTTON = ".toolbar-actions .icon-btn[title='Refresh tasks']"
SETTINGS_BUTTON = ".toolbar-actions .icon-btn[title='Settings']"
ERROR_BANNER = ".sticky-tasks .status-banner.error"
CHECK_SETTINGS = ".sticky-tasks .link-btn"
TASK_COUNT = ".task-count"
CARD = ".task-list article.task-card"


@dataclass
class Card:
    classes: list[str]
    title: str
    text: str


def fill(session: Session, css: str, text: str) -> None:
    field = session.wait_for(css)
    field.clear()
    if text:
        field.send_keys(text)


def connect(session: Session, url: str, token: str, timeout: float = 20) -> None:
    """On the settings screen: enters the URL and the token, presses "Save & Connect", waits for the board."""
    session.wait_for(SETTINGS_SCREEN)
    fill(session, URL_FIELD, url)
    fill(session, TOKEN_FIELD, token)
    session.find(SAVE_AND_CONNECT).click()
    session.wait_for(BOARD, timeout)


def cards(session: Session) -> list[Card]:
    """The board's cards, in order, read in one script call so the list is one consistent picture."""
    found = session.execute(
        """
        return [...document.querySelectorAll(arguments[0])].map((card) => ({
          classes: [...card.classList],
          title: card.querySelector('.task-title')?.textContent ?? '',
          text: card.innerText,
        }));
        """,
        CARD,
    )
    return [Card(**item) for item in found]


def wait_for_cards(session: Session, count: int, timeout: float = 20) -> list[Card]:
    """The cards, once the board shows exactly `count` of them."""
    wait_until(lambda: len(cards(session)) == count, timeout, f"{count} task card(s) on the board")
    return cards(session)


TASKS_PATH = "/api/extension/tasks"


def refresh(session: Session, service: DevService, timeout: float = 15) -> None:
    """Presses ↻ until the service receives a new listing request.

    A press while a refresh is outstanding is dropped by design (a failed refresh that empties the list
    starts one more at once), so one press does not always make a request.
    """
    seen = len(service.requests(TASKS_PATH, "GET"))
    for _ in range(int(timeout)):
        session.find(REFRESH_BUTTON).click()
        try:
            wait_until(lambda: len(service.requests(TASKS_PATH, "GET")) > seen, 1, "a listing request")
            return
        except WaitTimeout:
            continue
    raise WaitTimeout(f"↻ made no listing request within {timeout:g} s")
