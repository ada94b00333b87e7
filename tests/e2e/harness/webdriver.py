"""A small W3C WebDriver client over urllib, for WebKitWebDriver driving a WebKitGTK program.

WebKitWebDriver starts the program named in the capability "webkitgtk:browserOptions" with the given
arguments and with WEBKIT_INSPECTOR_SERVER in its environment; the engine inside the program then
accepts the driver's connection if the program allowed automation on its web context. The program
must answer the automation session's request for a web view with one that is controlled by
automation.
"""

import base64
import json
import socket
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Callable

from .processes import ManagedProcess
from .waiting import WaitTimeout, wait_until

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DRIVER_BINARY = "/usr/bin/WebKitWebDriver"
REQUEST_TIMEOUT = 30.0
SESSION_TIMEOUT = 60.0


STALE_ELEMENT = "stale element reference"


class WebDriverError(AssertionError):
    """The driver answered with a WebDriver error (or not at all)."""

    def __init__(self, error: str, message: str):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _request(method: str, url: str, body: object = None, timeout: float = REQUEST_TIMEOUT) -> Any:
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            answer = json.loads(response.read() or b"null")
    except urllib.error.HTTPError as failure:
        try:
            value = json.loads(failure.read()).get("value", {})
        except (ValueError, AttributeError):
            value = {}
        raise WebDriverError(value.get("error", f"HTTP {failure.code}"), value.get("message", "")) from None
    except (urllib.error.URLError, TimeoutError, ConnectionError) as failure:
        raise WebDriverError("no answer", f"{method} {url}: {failure}") from None
    return answer.get("value") if isinstance(answer, dict) else answer


class Element:
    def __init__(self, session: "Session", element_id: str):
        self._session = session
        self.id = element_id

    def _call(self, method: str, command: str, body: object = None) -> Any:
        return self._session.call(method, f"element/{self.id}/{command}", body)

    def click(self) -> None:
        self._call("POST", "click", {})

    def clear(self) -> None:
        self._call("POST", "clear", {})

    def send_keys(self, text: str) -> None:
        self._call("POST", "value", {"text": text})

    @property
    def text(self) -> str:
        return self._call("GET", "text")

    def attribute(self, name: str) -> str | None:
        return self._call("GET", f"attribute/{name}")

    def property(self, name: str) -> Any:
        return self._call("GET", f"property/{name}")

    def classes(self) -> list[str]:
        return (self.attribute("class") or "").split()

    def find(self, css: str) -> "Element":
        return self._session.element_from(self._call("POST", "element", {"using": "css selector", "value": css}))

    def find_all(self, css: str) -> list["Element"]:
        answer = self._call("POST", "elements", {"using": "css selector", "value": css})
        return [self._session.element_from(item) for item in answer]


class Session:
    def __init__(self, base_url: str, session_id: str, capabilities: dict):
        self._base = f"{base_url}/session/{session_id}"
        self.id = session_id
        self.capabilities = capabilities

    def call(self, method: str, command: str, body: object = None, timeout: float = REQUEST_TIMEOUT) -> Any:
        return _request(method, f"{self._base}/{command}", body, timeout)

    def element_from(self, value: dict) -> Element:
        return Element(self, value[ELEMENT_KEY])

    # --- page -------------------------------------------------------------------------------------

    @property
    def url(self) -> str:
        return self.call("GET", "url")

    @property
    def title(self) -> str:
        return self.call("GET", "title")

    def navigate(self, url: str) -> None:
        self.call("POST", "url", {"url": url})

    def set_script_timeout(self, seconds: float) -> None:
        self.call("POST", "timeouts", {"script": int(seconds * 1000)})

    def execute(self, script: str, *args: Any) -> Any:
        """Runs `script` as a function body with `arguments`; answers its return value."""
        return self.call("POST", "execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: Any, timeout: float = REQUEST_TIMEOUT) -> Any:
        """Runs `script` with `arguments`; the last argument is the callback that delivers the answer."""
        return self.call("POST", "execute/async", {"script": script, "args": list(args)}, timeout=timeout + 5)

    def screenshot(self, path: Path) -> Path:
        """The page as a PNG file.

        WebKitGTK answers this only for a view that draws in compositing mode; the program draws without
        it, so its tests capture the window through X instead (PrivateDesktop.screenshot).
        """
        path.write_bytes(base64.b64decode(self.call("GET", "screenshot")))
        return path

    # --- elements ---------------------------------------------------------------------------------

    def find(self, css: str) -> Element:
        return self.element_from(self.call("POST", "element", {"using": "css selector", "value": css}))

    def find_all(self, css: str) -> list[Element]:
        answer = self.call("POST", "elements", {"using": "css selector", "value": css})
        return [self.element_from(item) for item in answer]

    def wait_for(self, css: str, timeout: float = 10.0) -> Element:
        """The first element matching `css`, once there is one."""
        found = wait_until(lambda: self.find_all(css), timeout, f"an element matching {css!r}")
        return found[0]

    def wait_for_text(self, css: str, text: str, timeout: float = 10.0) -> Element:
        """The first element matching `css` whose text holds `text`."""

        def matching() -> Element | None:
            try:
                return next((element for element in self.find_all(css) if text in element.text), None)
            except WebDriverError as failure:
                # The page drew the element anew between finding it and reading it: look again.
                if failure.error == STALE_ELEMENT:
                    return None
                raise

        try:
            return wait_until(matching, timeout, f"{css!r} to show {text!r}")
        except WaitTimeout as timeout_failure:
            shown = [element.text for element in self.find_all(css)]
            raise WaitTimeout(f"{timeout_failure}; it shows {shown!r}") from None

    def wait_gone(self, css: str, timeout: float = 10.0) -> None:
        wait_until(lambda: not self.find_all(css), timeout, f"no element to match {css!r}")

    def delete(self) -> None:
        _request("DELETE", self._base, timeout=REQUEST_TIMEOUT)


class WebDriverService:
    """A running WebKitWebDriver on a free loopback port.

    `spawn` starts a named process and owns it (PrivateDesktop.spawn), so the driver, and the programs
    it started in its process group, end with the desktop.
    """

    def __init__(self, spawn: Callable[[str, list[str]], ManagedProcess]):
        self.port = free_port()
        self.base_url = f"http://127.0.0.1:{self.port}"
        self.process = spawn("webkitwebdriver", [DRIVER_BINARY, f"--port={self.port}"])
        wait_until(self._ready, 10, "WebKitWebDriver to answer /status")

    def _ready(self) -> bool:
        if not self.process.running():
            raise AssertionError(f"WebKitWebDriver ended: {self.process.errors()}")
        try:
            return bool(_request("GET", f"{self.base_url}/status", timeout=1).get("ready"))
        except WebDriverError:
            return False

    def new_session(
        self, binary: str, args: list[str] | None = None, browser_name: str | None = None,
        timeout: float = SESSION_TIMEOUT,
    ) -> Session:
        """Starts `binary` under automation and answers the session that drives it."""
        always_match: dict[str, Any] = {"webkitgtk:browserOptions": {"binary": binary, "args": args or []}}
        if browser_name:
            always_match["browserName"] = browser_name
        answer = _request(
            "POST", f"{self.base_url}/session", {"capabilities": {"alwaysMatch": always_match}}, timeout
        )
        return Session(self.base_url, answer["sessionId"], answer.get("capabilities", {}))
