"""HTTP handling: the task service protocol with its cross-origin rules, and the control API for tests.

Protocol paths answer the page: GET /api/extension/token and GET /api/extension/tasks?filter=active,
authenticated by the `x-nuvra-extension-token` header, and OPTIONS preflights for both. An answer
carries Access-Control-Allow-Origin only for an admitted page origin, echoing it.

Control paths, under /__control/, are for tests and are never logged:
  GET    /__control/requests           the requests received, oldest first
  DELETE /__control/requests           forget them
  GET    /__control/tasks              the task list served now
  PUT    /__control/tasks              serve this list (a JSON array, or {"tasks": [...]})
  PUT    /__control/token              accept this token ({"token": "..."})
  PUT    /__control/answers/token      script the token check (see ScriptedAnswer)
  PUT    /__control/answers/tasks      script the listing
  DELETE /__control/answers/OPERATION  back to the normal answer
  POST   /__control/reset              initial tasks and token, no scripts, empty log, held requests let go
Control requests with a body must declare Content-Type application/json: a page in a browser cannot
send that across origins without a preflight, which control paths never admit.
"""

import hmac
import json
import select
import socket
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, urlsplit

from .state import OPERATIONS, ScriptError, ScriptedAnswer, ServiceState, parse_task_list

TOKEN_HEADER = "x-nuvra-extension-token"
CONTROL_PREFIX = "/__control/"
OPERATION_PATHS = {
    "/api/extension/token": "token",
    "/api/extension/tasks": "tasks",
}
JSON_TYPE = "application/json"
HOLD_POLL_SECONDS = 0.2


def _json_bytes(value: object) -> bytes:
    return json.dumps(value, ensure_ascii=False).encode("utf-8")


class TaskServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NuvraDevTaskService/0.1"

    # Set by the server that creates the handler class.
    state: ServiceState
    admitted_origins: frozenset[str]
    quiet: bool = False

    # --- request entry points -------------------------------------------------------------------

    def do_GET(self) -> None:
        self._dispatch()

    def do_OPTIONS(self) -> None:
        self._dispatch()

    def do_POST(self) -> None:
        self._dispatch()

    def do_PUT(self) -> None:
        self._dispatch()

    def do_DELETE(self) -> None:
        self._dispatch()

    def _dispatch(self) -> None:
        url = urlsplit(self.path)
        if url.path.startswith(CONTROL_PREFIX):
            self._control(url.path[len(CONTROL_PREFIX):])
            return
        self._entry = self._log_received(url.path, url.query)
        operation = OPERATION_PATHS.get(url.path)
        if self.command == "OPTIONS":
            self._preflight(operation)
        elif operation is None:
            self._reply(404, {"error": "Not found"})
        elif self.command != "GET":
            self._reply(405, {"error": "Method not allowed"}, headers={"Allow": "GET, OPTIONS"})
        else:
            self._operation(operation, parse_qs(url.query, keep_blank_values=True))

    # --- protocol ---------------------------------------------------------------------------------

    def _admitted_origin(self) -> str | None:
        origin = self.headers.get("Origin")
        return origin if origin in self.admitted_origins else None

    def _cors_headers(self) -> dict[str, str]:
        origin = self._admitted_origin()
        if origin is None:
            return {}
        return {
            "Access-Control-Allow-Origin": origin,
            "Access-Control-Allow-Headers": TOKEN_HEADER,
            "Access-Control-Allow-Methods": "GET",
        }

    def _preflight(self, operation: str | None) -> None:
        if operation is None:
            self._reply(404, {"error": "Not found"})
        elif self._admitted_origin() is None:
            self._reply(403, {"error": "Origin not allowed"})
        else:
            self._reply(204, None)

    def _operation(self, operation: str, query: dict[str, list[str]]) -> None:
        script = self.state.take_script(operation)
        if script is not None:
            self._scripted(operation, query, script)
        else:
            self._reply(*self._normal_answer(operation, query))

    def _normal_answer(self, operation: str, query: dict[str, list[str]]) -> tuple[int, object]:
        sent = self.headers.get(TOKEN_HEADER)
        if sent is None:
            return 401, {"error": "Missing extension token"}
        if not hmac.compare_digest(sent.encode("utf-8"), self.state.token.encode("utf-8")):
            return 401, {"error": "Invalid extension token"}
        if operation == "token":
            return 200, {"valid": True}
        task_filter = query.get("filter", ["active"])[-1]
        if task_filter != "active":
            return 400, {"error": f"Unsupported filter: {task_filter}"}
        return 200, {"tasks": self.state.tasks()}

    def _scripted(self, operation: str, query: dict[str, list[str]], script: ScriptedAnswer) -> None:
        if script.hang:
            self.state.mark_held(self._entry)
            self._hold(None)
            self.close_connection = True
            return
        if script.delay and not self._hold(script.delay):
            self.close_connection = True
            return
        cors = self._cors_headers() if script.cors else {}
        if script.status is None:
            status, body = self._normal_answer(operation, query)
            self._send(status, _json_bytes(body), JSON_TYPE, cors)
        else:
            self._send(script.status, script.body, script.content_type, cors)

    def _hold(self, seconds: float | None) -> bool:
        """Waits `seconds` (None: without end) without answering.

        Answers False when the wait was cut short: by a reset or the service stopping, or because the
        client closed the connection, so that a held request never outlives the program that sent it.
        """
        release = self.state.release_event()
        deadline = None if seconds is None else time.monotonic() + seconds
        while True:
            remaining = HOLD_POLL_SECONDS if deadline is None else deadline - time.monotonic()
            if remaining <= 0:
                return True
            if release.wait(min(remaining, HOLD_POLL_SECONDS)) or self._client_gone():
                return False

    def _client_gone(self) -> bool:
        readable, _, _ = select.select([self.connection], [], [], 0)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    # --- control API ------------------------------------------------------------------------------

    def _control(self, route: str) -> None:
        try:
            self._control_route(route)
        except ScriptError as problem:
            self._reply(400, {"error": str(problem)}, cors=False)

    def _control_route(self, route: str) -> None:
        method = self.command
        if route == "requests" and method == "GET":
            self._reply(200, {"requests": self.state.requests()}, cors=False)
        elif route == "requests" and method == "DELETE":
            self.state.clear_requests()
            self._reply(204, None, cors=False)
        elif route == "tasks" and method == "GET":
            self._reply(200, {"tasks": self.state.tasks()}, cors=False)
        elif route == "tasks" and method == "PUT":
            self.state.set_tasks(parse_task_list(self._control_body()))
            self._reply(204, None, cors=False)
        elif route == "token" and method == "PUT":
            body = self._control_body()
            if not isinstance(body, dict) or not isinstance(body.get("token"), str):
                raise ScriptError('give the token as {"token": "..."}')
            self.state.set_token(body["token"])
            self._reply(204, None, cors=False)
        elif route.startswith("answers/") and route[len("answers/"):] in OPERATIONS and method in ("PUT", "DELETE"):
            operation = route[len("answers/"):]
            answer = ScriptedAnswer.from_json(self._control_body()) if method == "PUT" else None
            self.state.set_script(operation, answer)
            self._reply(204, None, cors=False)
        elif route == "reset" and method == "POST":
            self.state.reset()
            self._reply(204, None, cors=False)
        else:
            self._reply(404, {"error": f"No control operation {method} {CONTROL_PREFIX}{route}"}, cors=False)

    def _control_body(self) -> object:
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != JSON_TYPE:
            raise ScriptError("control requests send Content-Type application/json")
        length = int(self.headers.get("Content-Length") or 0)
        try:
            return json.loads(self.rfile.read(length).decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as problem:
            raise ScriptError(f"the body is not JSON: {problem}") from None

    # --- answering ----------------------------------------------------------------------------------

    def _log_received(self, path: str, query: str) -> dict:
        return self.state.log_request(
            {
                "time": time.time(),
                "method": self.command,
                "path": path,
                "query": query,
                "origin": self.headers.get("Origin"),
                "token": self.headers.get(TOKEN_HEADER),
                "headers": {name.lower(): value for name, value in self.headers.items()},
            }
        )

    def _reply(self, status: int, body: object, headers: dict[str, str] | None = None, cors: bool = True) -> None:
        all_headers = {**(self._cors_headers() if cors else {}), **(headers or {})}
        if body is None:
            self._send(status, b"", None, all_headers)
        else:
            self._send(status, _json_bytes(body), JSON_TYPE, all_headers)

    def _send(self, status: int, body: bytes, content_type: str | None, headers: dict[str, str]) -> None:
        self.send_response(status)
        self.send_header("Vary", "Origin")
        self.send_header("Cache-Control", "no-store")
        for name, value in headers.items():
            self.send_header(name, value)
        if content_type:
            self.send_header("Content-Type", content_type)
        # A 204 or 304 answer has no body and must not announce one.
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def log_message(self, format: str, *args: object) -> None:
        if not self.quiet:
            super().log_message(format, *args)
