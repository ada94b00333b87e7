"""What the development task service answers, shared by all request threads under one lock.

The state holds the task list, the accepted token, the scripted answers of the two operations and the
log of the requests received. `reset` puts everything back as the service started and lets go of
every request that a scripted answer holds open.
"""

import copy
import json
import threading
from dataclasses import dataclass
from typing import Callable

OPERATIONS = ("token", "tasks")


class ScriptError(ValueError):
    """A control request whose JSON does not describe a valid scripted answer or task list."""


@dataclass(frozen=True)
class ScriptedAnswer:
    """An answer that replaces the normal one for an operation, or delays or withholds it.

    status None keeps the normal answer (useful with only a delay). hang holds the connection open
    without answering until the state is reset or the service stops. cors False leaves out the
    cross-origin headers, so the page's engine refuses the answer. times None keeps the script until
    it is cleared; a number uses it for that many requests. every N gives it to the first request and
    then to every Nth one, the others getting the normal answer, so that a service can alternate (two
    servers, one failing).
    """

    status: int | None = None
    body: bytes = b""
    content_type: str | None = None
    delay: float = 0.0
    hang: bool = False
    cors: bool = True
    times: int | None = None
    every: int = 1

    @staticmethod
    def from_json(value: object) -> "ScriptedAnswer":
        if not isinstance(value, dict):
            raise ScriptError("a scripted answer is a JSON object")
        known = {"status", "body", "json", "contentType", "delay", "hang", "cors", "times", "every"}
        unknown = sorted(set(value) - known)
        if unknown:
            raise ScriptError(f"unknown members: {', '.join(unknown)}")
        if "body" in value and "json" in value:
            raise ScriptError("give either body or json, not both")

        status = value.get("status")
        if status is not None and (isinstance(status, bool) or not isinstance(status, int) or not 200 <= status <= 599):
            raise ScriptError("status must be a whole number from 200 to 599")
        body_text = value.get("body", "")
        if not isinstance(body_text, str):
            raise ScriptError("body must be a text")
        content_type = value.get("contentType")
        if content_type is not None and not isinstance(content_type, str):
            raise ScriptError("contentType must be a text")
        if "json" in value:
            body_text = json.dumps(value["json"])
            content_type = content_type or "application/json"
        delay = value.get("delay", 0)
        if not isinstance(delay, (int, float)) or isinstance(delay, bool) or delay < 0:
            raise ScriptError("delay must be a number of seconds, 0 or more")
        times = value.get("times")
        if times is not None and (isinstance(times, bool) or not isinstance(times, int) or times < 1):
            raise ScriptError("times must be a whole number above 0")
        every = value.get("every", 1)
        if isinstance(every, bool) or not isinstance(every, int) or every < 1:
            raise ScriptError("every must be a whole number above 0")
        for flag in ("hang", "cors"):
            if flag in value and not isinstance(value[flag], bool):
                raise ScriptError(f"{flag} must be true or false")
        if status is None and (body_text or content_type):
            raise ScriptError("a body needs a status")

        return ScriptedAnswer(
            status=status,
            body=body_text.encode("utf-8"),
            content_type=content_type,
            delay=float(delay),
            hang=value.get("hang", False),
            cors=value.get("cors", True),
            times=times,
            every=every,
        )


def parse_task_list(value: object) -> list:
    """A task list as the control API takes it: a JSON array, or an object with a `tasks` array.

    Elements are kept exactly as given, also those that a real service would never send, so that tests
    can show how the page treats answers of unexpected types.
    """
    if isinstance(value, dict) and "tasks" in value:
        value = value["tasks"]
    if not isinstance(value, list):
        raise ScriptError("a task list is a JSON array or an object with a tasks array")
    return value


class ServiceState:
    def __init__(self, token: str, make_tasks: Callable[[], list]):
        self._initial_token = token
        self._make_tasks = make_tasks
        self._lock = threading.Lock()
        self._token = token
        self._tasks = make_tasks()
        self._scripts: dict[str, ScriptedAnswer] = {}
        # Requests of each operation answered normally since its script last served, for `every`; none
        # before the script first serves.
        self._passed: dict[str, int] = {}
        self._requests: list[dict] = []
        self._release = threading.Event()
        self._stopped = False

    @property
    def token(self) -> str:
        with self._lock:
            return self._token

    def set_token(self, token: str) -> None:
        with self._lock:
            self._token = token

    def tasks(self) -> list:
        with self._lock:
            return copy.deepcopy(self._tasks)

    def set_tasks(self, tasks: list) -> None:
        with self._lock:
            self._tasks = copy.deepcopy(tasks)

    def set_script(self, operation: str, answer: ScriptedAnswer | None) -> None:
        with self._lock:
            self._passed.pop(operation, None)
            if answer is None:
                self._scripts.pop(operation, None)
            else:
                self._scripts[operation] = answer

    def take_script(self, operation: str) -> ScriptedAnswer | None:
        """The scripted answer for one request of `operation`, counting down its uses."""
        with self._lock:
            answer = self._scripts.get(operation)
            if answer is None:
                return None
            passed = self._passed.get(operation)
            if passed is not None and passed + 1 < answer.every:
                self._passed[operation] = passed + 1
                return None
            self._passed[operation] = 0
            if answer.times is not None:
                if answer.times <= 1:
                    del self._scripts[operation]
                else:
                    self._scripts[operation] = ScriptedAnswer(**{**answer.__dict__, "times": answer.times - 1})
            return answer

    def log_request(self, entry: dict) -> dict:
        with self._lock:
            self._requests.append(entry)
        return entry

    def mark_held(self, entry: dict) -> None:
        """Marks a logged request as one that a `hang` script holds, so a test can tell it from one answered."""
        with self._lock:
            entry["held"] = True

    def requests(self) -> list[dict]:
        with self._lock:
            return copy.deepcopy(self._requests)

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    def release_event(self) -> threading.Event:
        """The event that lets go of requests held open now; set by the next reset or by stop."""
        with self._lock:
            return self._release

    def reset(self) -> None:
        with self._lock:
            self._token = self._initial_token
            self._tasks = self._make_tasks()
            self._scripts.clear()
            self._passed.clear()
            self._requests.clear()
            held, self._release = self._release, threading.Event()
            if self._stopped:
                self._release.set()
        held.set()

    def stop(self) -> None:
        with self._lock:
            self._stopped = True
            self._release.set()
