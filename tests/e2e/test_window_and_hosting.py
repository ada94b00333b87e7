"""The host on a real display: the window `main`, the page served from the program under its security
policy, the call channel's checks, window focus reaching the page, and the exit codes."""

import socket
import unittest

from harness.dev_service import DEV_TOKEN
from harness.fixture import DesktopTestCase
from harness.program import ENTRY_URL, SHIPPED, WINDOW_TITLE, executable, run_shipped
from harness.waiting import wait_until
from harness.webdriver import WebDriverError, WebDriverService
from harness.x11 import exact_title

FETCH_SCRIPT = """
const [url, headers, done] = arguments;
fetch(url, { headers })
  .then((response) => done({ status: response.status }))
  .catch((error) => done({ failure: String(error) }));
"""


def page_fetch(program, url: str, headers: dict | None = None) -> dict:
    """A fetch made by the page: {"status": N} or {"failure": text}."""
    program.session.set_script_timeout(15)
    return program.session.execute_async(FETCH_SCRIPT, url, headers or {}, timeout=15)


class WindowTest(DesktopTestCase):
    window_manager = True  # size bounds and keep-above need a window manager to act on them
    record_notifications = False

    def test_window_title_size_and_size_bounds(self):
        program = self.start_program()
        window = program.window()
        self.assertEqual(self.desktop.run_tool(["xdotool", "getwindowname", str(window)]).strip(), WINDOW_TITLE)
        self.assertEqual(self.windows.size(window), (360, 520))
        self.assertEqual(self.windows.minimum_size(window), (300, 400))

        self.windows.resize(window, 200, 200)
        wait_until(lambda: self.windows.size(window) == (300, 400), 10, "the window to stop at 300 by 400")
        self.windows.resize(window, 900, 700)
        wait_until(lambda: self.windows.size(window) == (900, 700), 10, "the window to grow to 900 by 700")

    def test_always_on_top_is_set_on_the_window_and_reported_back(self):
        program = self.start_program()
        window = program.window()
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.windows.net_wm_state(window))

        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": True}), {"ok": None})
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.windows.net_wm_state(window), 10, "_NET_WM_STATE_ABOVE")
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": True})

        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": False}), {"ok": None})
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in self.windows.net_wm_state(window), 10,
                   "_NET_WM_STATE_ABOVE to go")
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})

    def test_always_on_top_is_not_kept_across_starts(self):
        program = self.start_program()
        program.invoke("window", "set_always_on_top", {"value": True})
        self.assertEqual(program.close(), 0)
        program = self.start_program()
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.windows.net_wm_state(program.window()))


class WithoutWindowManagerTest(DesktopTestCase):
    record_notifications = False

    def test_always_on_top_is_refused_where_no_window_manager_would_carry_it_out(self):
        program = self.start_program()
        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": True}),
                         {"error": "Always on top is not available: the window manager does not keep windows "
                                   "above others."})
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.windows.net_wm_state(program.window()))


class PageHostingTest(DesktopTestCase):
    record_notifications = False

    def test_page_is_served_by_the_program_at_its_own_origin(self):
        program = self.start_program()
        self.assertEqual(program.session.url, ENTRY_URL)
        self.assertEqual(program.session.title, WINDOW_TITLE)
        document = program.session.execute(
            """
            return {
              lang: document.documentElement.lang,
              charset: document.characterSet,
              secure: window.isSecureContext,
              origin: window.location.origin,
              scripts: [...document.scripts].map((script) => script.type),
              rootCount: document.querySelectorAll('#root').length,
            };
            """
        )
        self.assertEqual(document["lang"], "en")
        self.assertEqual(document["charset"], "UTF-8")
        self.assertTrue(document["secure"])
        self.assertEqual(document["scripts"], ["module"])
        self.assertEqual(document["rootCount"], 1)

    def test_policy_blocks_inline_script_and_other_origins_and_admits_the_service(self):
        program = self.start_program()
        inline = program.session.execute_async(
            """
            const done = arguments[0];
            const violations = [];
            document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
            const script = document.createElement('script');
            script.textContent = 'window.__inlineScriptRan = true;';
            document.head.appendChild(script);
            setTimeout(() => done({ ran: window.__inlineScriptRan === true, violations }), 200);
            """
        )
        self.assertFalse(inline["ran"], "an inline script ran")
        self.assertTrue(any(directive.startswith("script-src") for directive in inline["violations"]), inline)

        with socket.socket() as other_origin:
            other_origin.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                other_origin.bind(("127.0.0.1", 8080))
                other_origin.listen()
                other_origin.settimeout(1)
                listening = True
            except OSError:
                listening = False  # Port taken: the page's failure alone must show the block.
            blocked = page_fetch(program, "http://localhost:8080/api/extension/tasks")
            self.assertIn("failure", blocked)
            if listening:
                with self.assertRaises(socket.timeout, msg="the blocked request reached port 8080"):
                    other_origin.accept()

        for origin in ("http://localhost:3000", "http://127.0.0.1:3000"):
            with self.subTest(origin=origin):
                answer = page_fetch(program, f"{origin}/api/extension/token", {"x-nuvra-extension-token": DEV_TOKEN})
                self.assertEqual(answer, {"status": 200})

        # An https service written as a name or as an address passes the policy (nothing listens there; the
        # policy decides before any connection, so each try is cut short).
        refused = program.session.execute_async(
            """
            const done = arguments[0];
            const refused = [];
            document.addEventListener('securitypolicyviolation', (event) => refused.push(event.blockedURI));
            const tries = ['https://127.0.0.1:9/', 'https://[::1]:9/', 'https://192.168.1.10/', 'https://tasks.example:8443/']
              .map((address) => fetch(address, { signal: AbortSignal.timeout(1000) }).catch(() => null));
            Promise.all(tries).then(() => setTimeout(() => done(refused), 100));
            """
        )
        self.assertEqual(refused, [])

    def test_calls_are_admitted_by_the_permission_list(self):
        program = self.start_program()
        cases = [
            ("app", "name", {}, {"ok": "Nuvra OS Tasks"}),
            ("app", "version", {}, {"ok": "0.1.0"}),
            ("app", "identifier", {}, {"ok": "com.nuvraos.tasks"}),
            ("window", "set_size", {"value": {"width": 800, "height": 600}},
             {"error": "Command set_size not allowed by ACL"}),
            ("window", "close", {}, {"error": "Command close not allowed by ACL"}),
            ("tray", "new", {}, {"error": "plugin tray not found"}),
            ("window", "fly_away", {}, {"error": "Command fly_away not found"}),
        ]
        for service, operation, args, expected in cases:
            with self.subTest(call=f"{service}.{operation}"):
                self.assertEqual(program.invoke(service, operation, args), expected)
        self.assertTrue(self.windows.find(exact_title(WINDOW_TITLE)), "a refused call changed the window")

    def test_calls_without_the_bridge_key_or_from_a_frame_are_refused(self):
        program = self.start_program()
        program.session.set_script_timeout(15)
        answers = program.session.execute_async(
            """
            const done = arguments[0];
            const call = (handlers, key) =>
              handlers.nuvra.postMessage(JSON.stringify({ key, service: 'app', operation: 'name', args: {} }))
                .then((text) => JSON.parse(text), (error) => ({ error: String(error) }));
            const frame = document.createElement('iframe');
            frame.src = 'nuvra://localhost/index.html';
            frame.onload = async () => {
              const inFrame = frame.contentWindow;
              done({
                wrongKey: await call(window.webkit.messageHandlers, 'not-the-key'),
                noKey: await call(window.webkit.messageHandlers, undefined),
                frameHasBridge: inFrame.__NUVRA__ !== undefined,
                fromFrame: await call(inFrame.webkit.messageHandlers, 'not-the-key'),
              });
            };
            document.body.appendChild(frame);
            """,
            timeout=15,
        )
        refused = {"error": "Command name not allowed by ACL"}
        self.assertEqual(answers["wrongKey"], refused)
        self.assertEqual(answers["noKey"], refused)
        self.assertEqual(answers["fromFrame"], refused)
        self.assertFalse(answers["frameHasBridge"], "the bridge was injected into a frame")
        # The bridge itself still works.
        self.assertEqual(program.invoke("app", "name"), {"ok": "Nuvra OS Tasks"})

    def test_window_focus_and_blur_reach_page_listeners(self):
        program = self.start_program()
        window = program.window()
        program.session.set_script_timeout(15)
        program.session.execute_async(
            """
            const done = arguments[0];
            window.__hostEvents = [];
            Promise.all(['focus', 'blur'].map((name) =>
              window.__NUVRA__.listen(name, () => window.__hostEvents.push(name)))).then(() => done(true));
            """
        )
        events = lambda: program.session.execute("return window.__hostEvents")  # noqa: E731
        self.windows.focus(window)
        self.windows.focus_nothing()
        wait_until(lambda: "blur" in events(), 10, "a blur event in the page")
        self.windows.focus(window)
        wait_until(lambda: events()[-1:] == ["focus"], 10, "a focus event in the page after the blur")

    def test_closing_the_window_ends_the_program_with_exit_code_0(self):
        program = self.start_program()
        self.assertEqual(program.close(), 0)


class ShippedProgramTest(DesktopTestCase):
    record_notifications = False

    def test_closing_the_window_ends_the_program_with_exit_code_0(self):
        program = run_shipped(self.desktop)
        window = self.windows.wait_for(exact_title(WINDOW_TITLE))
        self.windows.request_close(window)
        self.assertEqual(program.wait(20), 0)

    def test_the_window_carries_the_identifier_and_every_icon_size(self):
        run_shipped(self.desktop)
        window = self.windows.wait_for(exact_title(WINDOW_TITLE))
        # Docks match both names to the desktop file's StartupWMClass.
        self.assertEqual(self.windows.wm_class(window), ("com.nuvraos.tasks", "com.nuvraos.tasks"))
        # GTK leaves out of _NET_WM_ICON what exceeds one X request: the 256-pixel drawing there.
        self.assertEqual(sorted(self.windows.icon_sizes(window))[:2], [(32, 32), (128, 128)])

    def test_without_a_display_it_ends_with_exit_code_101_and_a_message(self):
        env = {name: value for name, value in self.desktop.env.items() if name != "DISPLAY"}
        program = run_shipped(self.desktop, env=env)
        self.assertEqual(program.wait(30), 101)
        self.assertTrue(program.errors().strip(), "no message on standard error")

    def test_the_shipped_program_refuses_automation(self):
        driver = WebDriverService(self.desktop.spawn)
        # The automation build answers within a second or two; the shipped one never does.
        with self.assertRaises(WebDriverError):
            driver.new_session(str(executable(SHIPPED)), timeout=15)


if __name__ == "__main__":
    unittest.main()
