"""The Windows page in Blink, the engine WebView2 runs: headless Chromium around the real core (see
harness/windows_page.py), at the origin http://nuvra.localhost, with the WebView2 transport."""

import json
import re
import tempfile
from pathlib import Path

from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.interface import (BOARD, CARD, PIN_BUTTON, REFRESH_BUTTON, SAVE_AND_CONNECT, SETTINGS_BUTTON,
                               SETTINGS_SCREEN, STATUS_BANNER, TASKS_PATH, TEST_BUTTON, TOKEN_FIELD, URL_FIELD)
from harness.waiting import stays_false, wait_until
from harness.windows_page import PAGE_ORIGIN, WindowsPage

TASKS = [
    {"id": "b1", "title": "Renew the domain", "priority": "urgent", "status": "in_progress"},
    {"id": "b2", "title": "Answer the landlord", "priority": "medium", "status": "not_started"},
    {"id": "b3", "title": "Order printer paper", "priority": "low", "status": "not_started"},
]
MIN_WIDTH, MIN_HEIGHT = 300, 400

# Whatever is wider than its box (a text cut short with an ellipsis is, by design), and a page wider or
# taller than the view where it should scroll inside.
OVERFLOW_SCRIPT = """
(() => {
  const wider = [...document.querySelectorAll('.app-shell, .app-shell *')]
    .filter((element) => element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0
                         && getComputedStyle(element).textOverflow !== 'ellipsis')
    .map((element) => `${element.tagName.toLowerCase()}.${element.className}: ${element.scrollWidth} > ${element.clientWidth}`);
  return { wider, pageWider: document.documentElement.scrollWidth > window.innerWidth,
           pageTaller: document.documentElement.scrollHeight > window.innerHeight };
})()
"""

# A fetch as the page makes one, answering its status or the failure's text.
FETCH = """
fetch(%s, { headers: %s }).then((answer) => ({ status: answer.status }), (error) => ({ failure: String(error) }))
"""


def type_into(page: WindowsPage, selector: str, text: str) -> None:
    """Sets a field's value as typing does, so the page's own input handler hears it."""
    page.evaluate(f"""(() => {{
      const field = document.querySelector({json.dumps(selector)});
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, {json.dumps(text)});
      field.dispatchEvent(new Event('input', {{ bubbles: true }}));
    }})()""")


def fill_settings(page: WindowsPage, url: str, token: str) -> None:
    """Types the URL and the token once the screen's own read of the settings has filled the fields (it
    replaces whatever they held): typed again until the values stay."""
    values = f"[{json.dumps(URL_FIELD)}, {json.dumps(TOKEN_FIELD)}].map((s) => document.querySelector(s).value)"

    def typed_and_kept() -> bool:
        type_into(page, URL_FIELD, url)
        type_into(page, TOKEN_FIELD, token)
        return stays_false(lambda: page.evaluate(values) != [url, token], 0.5)

    wait_until(typed_and_kept, 15, "the settings fields to keep what was typed")


def press(page: WindowsPage, selector: str) -> None:
    page.evaluate(f"document.querySelector({json.dumps(selector)}).click()")


def text_of(page: WindowsPage, selector: str) -> str:
    return page.evaluate(f"document.querySelector({json.dumps(selector)})?.textContent ?? ''")


class WindowsPageInBlinkTest(DesktopTestCase):
    def open_page(self, **options) -> WindowsPage:
        root = Path(tempfile.mkdtemp(prefix="nuvra-blink-"))
        page = WindowsPage(self.desktop, root, **options)
        self.addCleanup(page.stop)
        page.wait_for(SETTINGS_SCREEN + ", " + BOARD)
        return page

    def assert_no_overflow(self, page: WindowsPage, what: str) -> None:
        layout = page.evaluate(OVERFLOW_SCRIPT)
        self.assertEqual(layout["wider"], [], f"{what}: something is wider than its box")
        self.assertFalse(layout["pageWider"], f"{what}: the page is wider than the view")

    def test_a_full_run_reaches_the_board_through_the_preflight_with_no_policy_violation(self):
        self.service.set_tasks(TASKS)
        page = self.open_page()
        self.assertEqual(page.evaluate("[isSecureContext, location.origin]"), [True, PAGE_ORIGIN])

        # Settings, the connection test, then the save: the page's fetches pass Blink's CORS with the service.
        fill_settings(page, SERVICE_URL, DEV_TOKEN)
        press(page, TEST_BUTTON)
        page.wait_for(BOARD)
        # A test saves nothing: the settings screen reads back the default service, then the save.
        press(page, SETTINGS_BUTTON)
        page.wait_for(SETTINGS_SCREEN)
        fill_settings(page, SERVICE_URL, DEV_TOKEN)
        press(page, SAVE_AND_CONNECT)
        page.wait_for(BOARD)
        wait_until(lambda: page.evaluate(f"document.querySelectorAll({json.dumps(CARD)}).length") == len(TASKS), 20,
                   "the service's tasks as cards")
        titles = page.evaluate("[...document.querySelectorAll('.task-card .task-title')].map((t) => t.textContent)")
        self.assertCountEqual(titles, [task["title"] for task in TASKS])

        preflights = self.service.requests(TASKS_PATH, "OPTIONS")
        listings = self.service.requests(TASKS_PATH, "GET")
        self.assertTrue(preflights, "no preflight reached the service")
        self.assertEqual({entry["origin"] for entry in preflights + listings}, {PAGE_ORIGIN})
        self.assertEqual({entry["token"] for entry in listings}, {DEV_TOKEN})

        # Pin, through the call channel and back.
        press(page, PIN_BUTTON)
        wait_until(lambda: page.evaluate("window.__NUVRA__.invoke('window', 'is_always_on_top')") is True, 10,
                   "Pin to keep the window above others")

        # ↻ makes a new listing request (a press while a refresh is outstanding is dropped by design: pressed
        # again until one is made).
        seen = len(self.service.requests(TASKS_PATH, "GET"))

        def refreshed() -> bool:
            press(page, REFRESH_BUTTON)
            return not stays_false(lambda: len(self.service.requests(TASKS_PATH, "GET")) > seen, 1)

        wait_until(refreshed, 15, "a listing request after ↻")

        self.assertEqual(page.violations, [], "the page's own run broke its security policy")
        self.assertEqual(page.devtools.handler_errors, [])

    def test_the_settings_screen_and_the_board_at_the_minimum_size_show_no_overflow(self):
        self.service.set_tasks(TASKS)
        page = self.open_page(width=MIN_WIDTH, height=MIN_HEIGHT)
        page.wait_for(SETTINGS_SCREEN)
        fill_settings(page, SERVICE_URL, "not-the-token")
        press(page, TEST_BUTTON)
        wait_until(lambda: "Invalid extension token" in text_of(page, STATUS_BANNER), 20, "the connection test's refusal")
        self.assert_no_overflow(page, "settings screen")
        page.screenshot("blink-settings-screen")

        type_into(page, TOKEN_FIELD, DEV_TOKEN)
        press(page, SAVE_AND_CONNECT)
        page.wait_for(BOARD)
        wait_until(lambda: page.evaluate(f"document.querySelectorAll({json.dumps(CARD)}).length") == len(TASKS), 20,
                   "the service's tasks as cards")
        self.assert_no_overflow(page, "board")
        page.screenshot("blink-board")
        self.assertEqual(page.violations, [])

    def test_the_policy_refuses_inline_script_eval_and_other_hosts_and_admits_any_https_address(self):
        page = self.open_page()
        ran = page.evaluate("""new Promise((done) => {
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true;';
          document.head.append(script);
          // Later, from the page's own task: what the protocol evaluates directly is exempt from the policy.
          setTimeout(() => {
            let evalRan;
            try { evalRan = eval('true'); } catch { evalRan = false; }
            setTimeout(() => done({ inline: window.__inlineRan === true, evalRan }), 200);
          }, 0);
        })""")
        self.assertEqual(ran, {"inline": False, "evalRan": False})

        blocked = page.evaluate(FETCH % (json.dumps("http://localhost:8080/api/extension/tasks"), "{}"))
        self.assertIn("failure", blocked)
        wait_until(lambda: any(v["directive"] == "connect-src" and "8080" in v["blocked"] for v in page.violations),
                   5, "a connect-src violation for localhost:8080")
        self.assertTrue(any(v["directive"] == "script-src-elem" for v in page.violations), page.violations)
        self.assertTrue(any(v["directive"] == "script-src" and v["blocked"] == "eval" for v in page.violations),
                        page.violations)

        # A self-hosted service written as an address, or a name: nothing listens there, but the policy lets
        # the page try (it decides before any connection, so each try is cut short).
        refused_before = len(page.violations)
        page.evaluate("""Promise.all(['https://127.0.0.1:9/', 'https://[::1]:9/', 'https://192.168.1.10/',
                                      'https://tasks.example:8443/']
          .map((address) => fetch(address, { signal: AbortSignal.timeout(1000) }).catch(() => null)))""")
        self.assertTrue(stays_false(lambda: page.violations[refused_before:], 0.3), page.violations[refused_before:])

    def test_a_call_from_a_frame_of_another_origin_gets_nothing(self):
        page = self.open_page()
        key = re.search(r'"([0-9a-f]{32,})", \(receive\)', page.key_holder_scripts[0]).group(1)
        self.assertIs(page.evaluate("window.__NUVRA__.invoke('window', 'is_always_on_top')"), False)
        # A frame of an opaque origin (sandboxed, without allow-same-origin), given even the real key.
        page.evaluate("""new Promise((done) => {
          const frame = document.createElement('iframe');
          frame.sandbox = 'allow-scripts';
          frame.srcdoc = '<p>elsewhere</p>';
          frame.onload = () => done(true);
          document.body.append(frame);
        })""")
        tree = page.devtools.call("Page.getFrameTree")["frameTree"]
        child = tree["childFrames"][0]["frame"]["id"]
        context = wait_until(lambda: page.frame_contexts.get(child), 5, "the frame's script context")
        posts_before = page.posts_delivered
        heard = page.evaluate(f"""new Promise((done) => {{
          const heard = [];
          window.chrome.webview.addEventListener('message', (event) => heard.push(event.data));
          const call = {{ id: 1, key: {json.dumps(key)}, service: 'window', operation: 'set_always_on_top',
                          args: {{ alwaysOnTop: true }} }};
          window.chrome.webview.postMessage(JSON.stringify(call));
          setTimeout(() => done({{ heard, hasBridge: typeof window.__NUVRA__ }}), 500);
        }})""", context_id=context)
        self.assertEqual(heard, {"heard": [], "hasBridge": "undefined"})
        self.assertIs(page.evaluate("window.__NUVRA__.invoke('window', 'is_always_on_top')"), False)
        # The refusal went to the top document only, where the bridge knows no call with that id.
        self.assertGreaterEqual(page.posts_delivered, posts_before + 1)

    def test_without_loopback_access_the_development_service_is_out_of_reach(self):
        # What a Windows user of a service on their own machine meets when loopback access is refused.
        page = self.open_page(grant_loopback=False)
        answer = page.evaluate(FETCH % (json.dumps(f"{SERVICE_URL}/api/extension/token"),
                                        json.dumps({"x-nuvra-extension-token": DEV_TOKEN})))
        self.assertIn("failure", answer)
        self.assertTrue(stays_false(lambda: self.service.requests("/api/extension/token"), 0.5),
                        "a request reached the service")
        self.assertEqual(page.violations, [], "the policy, not loopback access, refused the request")
