"""Chromium in --app mode (Debian's `chromium`, installed by bench/setup) on the floor's page, served
over plain HTTP from loopback: a second point of comparison for start-up and idle memory."""

import functools
import os
import shutil
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness.desktop import PrivateDesktop
from harness.processes import ManagedProcess

from .floor_build import FLOOR_PAGE

EXECUTABLE = "chromium"


class _QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass


class PageServer:
    """Serves the floor's page folder on a free loopback port until stopped."""

    def __init__(self):
        handler = functools.partial(_QuietHandler, directory=str(FLOOR_PAGE))
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()


def available() -> bool:
    return shutil.which(EXECUTABLE) is not None


class ChromiumApp:
    label = "Chromium --app"

    def __init__(self, desktop: PrivateDesktop, page_origin: str, profile: Path):
        self._desktop = desktop
        self._url = f"{page_origin}/index.html"
        self._profile = profile

    def prepare(self) -> None:
        self._profile.mkdir(parents=True, exist_ok=True, mode=0o700)

    def spawn(self, run_name: str) -> ManagedProcess:
        argv = [EXECUTABLE, f"--app={self._url}", f"--user-data-dir={self._profile}", "--no-first-run",
                "--no-default-browser-check"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        return self._desktop.spawn(run_name, argv)

    def close(self) -> None:
        pass
