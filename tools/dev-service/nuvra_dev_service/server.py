"""Listening sockets of the development task service: loopback only, IPv4 and, where present, IPv6.

The page asks for http://localhost:3000, and the engine may try ::1 before 127.0.0.1, so the service
listens on both loopback addresses with the same port. Each request runs on its own thread: a request
held open by a script never blocks the others.
"""

import socket
import threading
from http.server import ThreadingHTTPServer

from .handler import TaskServiceHandler
from .state import ServiceState

# The program's page origins: on Linux (a custom scheme) and on Windows (WebView2's request interception).
PAGE_ORIGINS = ("nuvra://localhost", "http://nuvra.localhost")


class _LoopbackServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False


class _LoopbackServerV6(_LoopbackServer):
    address_family = socket.AF_INET6


class DevTaskService:
    """The running service: its state, its port and the threads that serve it."""

    def __init__(self, state: ServiceState, port: int, extra_origins: list[str], quiet: bool = False):
        self.state = state
        handler = type(
            "ConfiguredHandler",
            (TaskServiceHandler,),
            {"state": state, "admitted_origins": frozenset([*PAGE_ORIGINS, *extra_origins]), "quiet": quiet},
        )
        self._servers = [_LoopbackServer(("127.0.0.1", port), handler)]
        self.port = self._servers[0].server_address[1]
        try:
            self._servers.append(_LoopbackServerV6(("::1", self.port), handler))
        except OSError:
            pass  # No IPv6 loopback on this machine: 127.0.0.1 alone serves "localhost".
        self._threads = [
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
            for server in self._servers
        ]

    def start(self) -> None:
        for thread in self._threads:
            thread.start()

    def stop(self) -> None:
        self.state.stop()
        for server in self._servers:
            server.shutdown()
            server.server_close()
