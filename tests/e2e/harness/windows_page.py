"""The Windows page in Blink: headless Chromium playing the part of WebView2 around the real core.

The host is `nuvra-blink-host` (tests/blink-host): the core with the Linux platform parts, serving the page
at http://nuvra.localhost with the WebView2 transport, speaking JSON lines. This module is the engine's
side of WebView2 for it:
- every request to http://nuvra.localhost/* is paused (Fetch.enable) and answered with what the host's
  page server gives (Fetch.fulfillRequest), as WebResourceRequested is; other requests go to the network;
- `window.chrome.webview` is a stand-in added before anything else (Page.addScriptToEvaluateOnNewDocument):
  `postMessage` reaches the host through a binding with the address of the posting frame, as
  WebMessageReceived reports its Source, and the host's answers arrive as `message` events whose `data` is
  the string; then the host's own start-up scripts, in its order, wrapped as WebView2 registers them;
- a new top document is reported to the host as ContentLoading is;
- the host's decision on loopback access for its own origin (PermissionRequested in WebView2) is played by
  granting Chromium's `loopbackNetwork` permission to the page origin.
Every `securitypolicyviolation` event, in any frame, is recorded.
"""

import base64
import json
import os
import secrets
import shutil
import subprocess
import threading
import urllib.request
from pathlib import Path
from typing import Any

from .desktop import PrivateDesktop
from .devtools import DevToolsConnection
from .paths import Settings
from .waiting import wait_until

PAGE_ORIGIN = "http://nuvra.localhost"
CHROMIUM = "chromium"


def user_namespaces_allowed() -> bool:
    """Whether this process may make a user namespace, which Chromium's own sandbox needs."""
    return subprocess.run(["unshare", "--user", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


START_TIMEOUT = 30

# WebView2's chrome.webview as the page sees it, over two bindings: one for posted messages, one for
# policy violations. `__DELIVER__` becomes a name known only to the harness, under which the host's
# answers are dispatched.
SHIM = """
(() => {
  const post = globalThis.__nuvraPost;
  const report = globalThis.__nuvraViolation;
  delete globalThis.__nuvraPost;
  delete globalThis.__nuvraViolation;
  document.addEventListener('securitypolicyviolation', (event) => {
    report(JSON.stringify({ directive: event.effectiveDirective, blocked: event.blockedURI,
                            source: event.sourceFile, frame: location.href }));
  });
  const channel = new EventTarget();
  const webview = {
    postMessage(message) {
      post(JSON.stringify({ message, source: location.href }));
    },
    addEventListener: channel.addEventListener.bind(channel),
    removeEventListener: channel.removeEventListener.bind(channel),
  };
  Object.defineProperty(globalThis, '__DELIVER__', {
    value: (data) => channel.dispatchEvent(new MessageEvent('message', { data })),
  });
  globalThis.chrome = globalThis.chrome || {};
  globalThis.chrome.webview = webview;
})();
"""


class WindowsPage:
    """The host and Chromium, wired as WebView2 wires them; ends both on `stop`."""

    def __init__(self, desktop: PrivateDesktop, root: Path, width: int = 360, height: int = 520,
                 grant_loopback: bool = True):
        self.violations: list[dict] = []
        self.posts_delivered = 0
        self.network_requests: list[str] = []
        self._deliver = "__nuvraDeliver" + secrets.token_hex(8)
        self._lines: list[dict] = []
        self._lines_seen = threading.Condition()
        self._write_lock = threading.Lock()
        self._top_url = ""
        self._pending_fetch: dict[str, str] = {}
        # The main-world script context of each frame, by frame id.
        self.frame_contexts: dict[str, int] = {}

        host = Settings.build_dir / "nuvra-blink-host"
        if not host.exists():
            raise AssertionError(f"{host} is not built")
        self._host_errors = open(desktop.log_dir / "blink-host.err", "wb")
        self.host = subprocess.Popen([str(host)], env=desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._host_errors, start_new_session=True)
        threading.Thread(target=self._read_host, name="blink-host-reader", daemon=True).start()
        opened = self._wait_line("open")["open"]
        self.key_holder_scripts: list[str] = opened["scripts"]
        entry = self._wait_line("load")["load"]

        self._profile = root / "chromium-profile"
        self._profile.mkdir()
        argv = [CHROMIUM, "--headless=new", "--remote-debugging-port=0", f"--user-data-dir={self._profile}",
                f"--window-size={width},{height}", "--no-first-run", "--no-default-browser-check",
                # A sandboxed frame stays in the page's process, where this connection sees it; the host's
                # caller check does not depend on where a frame runs.
                "--disable-features=IsolateSandboxedIframes", "about:blank"]
        if os.geteuid() == 0 or not user_namespaces_allowed():
            # Chromium refuses to run as root with its sandbox, and has none without user namespaces (a
            # chroot, such as the fresh Debian check's, forbids them); the sandbox is not what is tested here.
            argv.insert(1, "--no-sandbox")
        self._browser_log = open(desktop.log_dir / "chromium.err", "wb")
        self.browser = subprocess.Popen(argv, env=desktop.env, stdout=subprocess.DEVNULL, stderr=self._browser_log,
                                        start_new_session=True)
        port_file = self._profile / "DevToolsActivePort"
        wait_until(lambda: port_file.exists() and len(port_file.read_text().split()) >= 2, START_TIMEOUT,
                   "Chromium's DevTools port")
        port = port_file.read_text().split()[0]
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as answer:
            targets = json.loads(answer.read())
        page = next(target for target in targets if target["type"] == "page")
        self.devtools = DevToolsConnection(page["webSocketDebuggerUrl"])
        self._wire(width, height, grant_loopback)
        self.devtools.call("Page.navigate", {"url": entry})

    # --- wiring ---------------------------------------------------------------------------------------

    def _wire(self, width: int, height: int, grant_loopback: bool) -> None:
        tools = self.devtools
        tools.on("Fetch.requestPaused", self._request_paused)
        tools.on("Runtime.bindingCalled", self._binding_called)
        tools.on("Page.frameNavigated", self._frame_navigated)
        tools.on("Runtime.executionContextCreated", self._context_created)
        for domain in ("Page", "Runtime"):
            tools.call(f"{domain}.enable")
        tools.call("Fetch.enable", {"patterns": [{"urlPattern": f"{PAGE_ORIGIN}/*", "requestStage": "Request"}]})
        tools.call("Runtime.addBinding", {"name": "__nuvraPost"})
        tools.call("Runtime.addBinding", {"name": "__nuvraViolation"})
        tools.call("Emulation.setDeviceMetricsOverride",
                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        if grant_loopback:
            tools.call("Browser.grantPermissions", {"origin": PAGE_ORIGIN, "permissions": ["loopbackNetwork"]})
        tools.call("Page.addScriptToEvaluateOnNewDocument", {"source": SHIM.replace("__DELIVER__", self._deliver)})
        for script in self.key_holder_scripts:
            tools.call("Page.addScriptToEvaluateOnNewDocument", {"source": script})

    def _request_paused(self, event: dict) -> None:
        self._pending_fetch[event["requestId"]] = event["request"]["url"]
        self._tell_host({"request": event["requestId"], "url": event["request"]["url"]})

    def _binding_called(self, event: dict) -> None:
        if event["name"] == "__nuvraViolation":
            self.violations.append(json.loads(event["payload"]))
        elif event["name"] == "__nuvraPost":
            posted = json.loads(event["payload"])
            self._tell_host({"message": posted["message"], "source": posted["source"]})

    def _frame_navigated(self, event: dict) -> None:
        frame = event["frame"]
        if "parentId" not in frame:
            self._top_url = frame["url"]
            self._tell_host({"content_loading": frame["url"]})

    def _context_created(self, event: dict) -> None:
        details = event["context"].get("auxData", {})
        if details.get("isDefault"):
            self.frame_contexts[details["frameId"]] = event["context"]["id"]

    def _read_host(self) -> None:
        for raw in self.host.stdout:
            line = json.loads(raw)
            if "respond" in line:
                self._fulfil(line)
            elif "post" in line:
                self.posts_delivered += 1
                self.devtools.send("Runtime.evaluate",
                                   {"expression": f"globalThis.{self._deliver}({json.dumps(line['post'])})"})
            elif "run_script" in line:
                self.devtools.send("Runtime.evaluate", {"expression": line["run_script"]})
            with self._lines_seen:
                self._lines.append(line)
                self._lines_seen.notify_all()

    def _fulfil(self, line: dict) -> None:
        request_id = line["respond"]
        url = self._pending_fetch.pop(request_id, "")
        if line.get("network"):
            self.network_requests.append(url)
            self.devtools.send("Fetch.continueRequest", {"requestId": request_id})
            return
        self.devtools.send("Fetch.fulfillRequest", {
            "requestId": request_id, "responseCode": line["status"], "responsePhrase": line["reason"],
            "responseHeaders": line["headers"], "body": line["body"]})

    def _tell_host(self, message: dict) -> None:
        with self._write_lock:
            self.host.stdin.write((json.dumps(message) + "\n").encode("utf-8"))
            self.host.stdin.flush()

    def _wait_line(self, kind: str) -> dict:
        with self._lines_seen:
            found = self._lines_seen.wait_for(
                lambda: next((line for line in self._lines if kind in line), None) or self.host.poll() is not None,
                START_TIMEOUT)
            line = next((line for line in self._lines if kind in line), None)
        if not found or line is None:
            raise AssertionError(f"the host gave no {kind!r} line (exit code {self.host.poll()})")
        return line

    # --- the page -------------------------------------------------------------------------------------

    @property
    def top_url(self) -> str:
        return self._top_url

    def evaluate(self, expression: str, context_id: int | None = None) -> Any:
        """The value of `expression` in the top frame (or in `context_id`), promises awaited."""
        params: dict[str, Any] = {"expression": expression, "awaitPromise": True, "returnByValue": True}
        if context_id is not None:
            params["contextId"] = context_id
        result = self.devtools.call("Runtime.evaluate", params)
        if "exceptionDetails" in result:
            raise AssertionError(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, selector: str, timeout: float = 20) -> None:
        wait_until(lambda: self.evaluate(f"!!document.querySelector({json.dumps(selector)})"), timeout,
                   f"{selector} in the page")

    def resize(self, width: int, height: int) -> None:
        self.devtools.call("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def screenshot(self, name: str) -> Path:
        path = Settings.artifacts_dir / "screenshots" / f"{name}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        shot = self.devtools.call("Page.captureScreenshot", {"format": "png"})
        path.write_bytes(base64.b64decode(shot["data"]))
        return path

    def stop(self) -> None:
        if hasattr(self, "devtools"):
            self.devtools.close()
        for process in (getattr(self, "browser", None), self.host):
            if process is None or process.poll() is not None:
                continue
            if process is self.host:
                process.stdin.close()  # The host ends when its input does.
            else:
                process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait(5)
        shutil.rmtree(getattr(self, "_profile", Path("/nonexistent")), ignore_errors=True)
        self._host_errors.close()
        if hasattr(self, "_browser_log"):
            self._browser_log.close()
