"""A small client of Chromium's DevTools protocol over its WebSocket (python3-websocket).

Commands wait for their own reply; events go to the handlers registered for them, on the reader thread,
in the order Chromium sent them. A handler must not wait for a command's reply; it may send one.
"""

import itertools
import json
import threading
from collections.abc import Callable
from typing import Any

import websocket

REPLY_TIMEOUT = 30


class DevToolsError(AssertionError):
    pass


class DevToolsConnection:
    def __init__(self, url: str):
        self._socket = websocket.create_connection(url, timeout=REPLY_TIMEOUT, suppress_origin=True)
        self._ids = itertools.count(1)
        self._send_lock = threading.Lock()
        self._replies: dict[int, dict] = {}
        self._replied = threading.Condition()
        self._handlers: dict[str, list[Callable[[dict], None]]] = {}
        self.handler_errors: list[str] = []
        self._closed = False
        self._reader = threading.Thread(target=self._read, name="devtools-reader", daemon=True)
        self._reader.start()

    def on(self, event: str, handler: Callable[[dict], None]) -> None:
        """Calls `handler` with the parameters of every `event` from now on."""
        self._handlers.setdefault(event, []).append(handler)

    def send(self, method: str, params: dict | None = None) -> int:
        """Sends a command without waiting; answers its id."""
        command_id = next(self._ids)
        text = json.dumps({"id": command_id, "method": method, "params": params or {}})
        with self._send_lock:
            self._socket.send(text)
        return command_id

    def call(self, method: str, params: dict | None = None, timeout: float = REPLY_TIMEOUT) -> Any:
        """Sends a command and answers its result; a protocol error raises DevToolsError."""
        command_id = self.send(method, params)
        with self._replied:
            if not self._replied.wait_for(lambda: command_id in self._replies or self._closed, timeout):
                raise DevToolsError(f"{method}: no reply within {timeout:g} s")
            reply = self._replies.pop(command_id, None)
        if reply is None:
            raise DevToolsError(f"{method}: the connection closed before the reply")
        if "error" in reply:
            raise DevToolsError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def close(self) -> None:
        self._closed = True
        try:
            self._socket.close()
        except OSError:
            pass

    def _read(self) -> None:
        while not self._closed:
            try:
                text = self._socket.recv()
            except (websocket.WebSocketException, OSError):
                break
            if not text:
                continue
            message = json.loads(text)
            if "id" in message:
                with self._replied:
                    self._replies[message["id"]] = message
                    self._replied.notify_all()
                continue
            for handler in self._handlers.get(message.get("method", ""), []):
                try:
                    handler(message.get("params", {}))
                except Exception as error:  # noqa: BLE001 - kept for the test to report, never lost
                    self.handler_errors.append(f"{message['method']}: {error!r}")
        with self._replied:
            self._closed = True
            self._replied.notify_all()
