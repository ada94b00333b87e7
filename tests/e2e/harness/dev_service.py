"""The development task service as a test drives it: started on a private desktop, scripted over its
control API, and asked which requests it received."""

import json
import socket
import urllib.request
from typing import Any

from .desktop import PrivateDesktop
from .paths import DEV_SERVICE, SYSTEM_PYTHON
from .waiting import wait_until

# The page's security policy admits plain HTTP only to this port, so the program's tests use it.
SERVICE_PORT = 3000
SERVICE_URL = f"http://localhost:{SERVICE_PORT}"
DEV_TOKEN = "dev-token"
CONTROL_TIMEOUT = 10


def _port_taken(port: int) -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class DevService:
    def __init__(self, desktop: PrivateDesktop, port: int = SERVICE_PORT, extra_origins: tuple[str, ...] = ()):
        """Starts the service with no tasks and the token "dev-token", admitting the program's page origin
        and `extra_origins`."""
        if port and _port_taken(port):
            raise AssertionError(
                f"port {port} is taken by another program; the end-to-end tests need it for the "
                "development task service (the page admits plain HTTP only to localhost:3000)"
            )
        argv = [SYSTEM_PYTHON, str(DEV_SERVICE), f"--port={port}", "--empty"]
        argv += [f"--allow-origin={origin}" for origin in extra_origins]
        self.process = desktop.spawn("dev-service", argv)
        line = self.process.wait_for_output("listening on http://localhost:", timeout=10)
        self.port = int(line.split("http://localhost:")[1].split()[0])
        self.url = f"http://localhost:{self.port}"
        self._control = f"http://127.0.0.1:{self.port}/__control/"

    # --- control ------------------------------------------------------------------------------------

    def _call(self, method: str, route: str, body: Any = None) -> Any:
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self._control + route, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=CONTROL_TIMEOUT) as response:
            text = response.read()
        return json.loads(text) if text else None

    def set_tasks(self, tasks: list) -> None:
        self._call("PUT", "tasks", tasks)

    def set_token(self, token: str) -> None:
        self._call("PUT", "token", {"token": token})

    def script(self, operation: str, **answer: Any) -> None:
        """Scripts the answer of "token" or "tasks": status, body or json, contentType, delay, hang, cors, times, every."""
        self._call("PUT", f"answers/{operation}", answer)

    def unscript(self, operation: str) -> None:
        self._call("DELETE", f"answers/{operation}")

    def reset(self) -> None:
        self._call("POST", "reset")

    def requests(self, path: str | None = None, method: str | None = None) -> list[dict]:
        """Requests received so far, oldest first, optionally only those for `path` or with `method`."""
        received = self._call("GET", "requests")["requests"]
        return [
            entry
            for entry in received
            if (path is None or entry["path"] == path) and (method is None or entry["method"] == method)
        ]

    def clear_requests(self) -> None:
        self._call("DELETE", "requests")

    def wait_for_requests(self, path: str, count: int = 1, method: str = "GET", timeout: float = 15) -> list[dict]:
        """Waits until `count` requests for `path` arrived; answers them."""
        return wait_until(
            lambda: (found := self.requests(path, method)) and len(found) >= count and found,
            timeout,
            f"{count} {method} request(s) for {path}",
        )
