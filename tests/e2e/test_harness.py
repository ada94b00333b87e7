"""The harness itself, without the program: private desktop, keyring, notification server, and the
development service's cross-origin answers as a real WebKit engine (MiniBrowser) judges them.

When an end-to-end test of the program fails, these tell whether the harness or the service is to
blame."""

import http.server
import threading

import dbus

from harness.dev_service import DEV_TOKEN, DevService
from harness.fixture import DesktopTestCase
from harness.waiting import wait_until
from harness.webdriver import WebDriverError, WebDriverService
from harness.x11 import exact_title

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PAGE_TITLE = "Harness page"


class _PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"<!doctype html><title>{PAGE_TITLE}</title><p>page</p>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


class PrivateDesktopTest(DesktopTestCase):
    def bus(self):
        connection = dbus.bus.BusConnection(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(connection.close)
        return connection

    def test_folders_are_private_and_the_session_has_its_services(self):
        for folder in (self.desktop.home, self.desktop.data_home, self.desktop.cache_home, self.desktop.config_home,
                       self.desktop.runtime_dir):
            with self.subTest(folder=folder):
                self.assertEqual(folder.stat().st_mode & 0o777, 0o700)
        env = self.desktop.env
        self.assertEqual(env["HOME"], str(self.desktop.home))
        self.assertEqual(env["XDG_DATA_HOME"], str(self.desktop.data_home))
        self.assertTrue(env["DISPLAY"].startswith(":"))
        bus = self.bus()
        self.assertTrue(bus.name_has_owner("org.freedesktop.secrets"))
        self.assertTrue(bus.name_has_owner("org.freedesktop.Notifications"))

    def test_nothing_is_started_on_demand(self):
        bus = self.bus()
        with self.assertRaises(dbus.exceptions.DBusException) as refused:
            bus.activate_name_owner("org.a11y.Bus")
        self.assertIn("ServiceUnknown", refused.exception.get_dbus_name())

    def test_the_keyring_can_be_replaced_by_an_empty_one(self):
        self.keyring.stop()
        self.assertFalse(self.bus().name_has_owner("org.freedesktop.secrets"))
        self.keyring.forget_all_secrets()
        self.keyring.start(unlocked=True)
        self.assertTrue(self.bus().name_has_owner("org.freedesktop.secrets"))

    def test_notifications_are_recorded(self):
        proxy = self.bus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        dbus.Interface(proxy, "org.freedesktop.Notifications").Notify(
            "Nuvra OS Tasks", 0, "", "New task", "Call back", [], {}, 5000
        )
        self.assertEqual(self.notifications.summaries(), [("New task", "Call back")])


class EngineAgainstServiceTest(DesktopTestCase):
    """A page on another origin fetches from the service with the token header, in MiniBrowser."""

    record_notifications = False

    def setUp(self):
        super().setUp()
        page_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _PageHandler)
        threading.Thread(target=page_server.serve_forever, daemon=True).start()
        self.addCleanup(page_server.server_close)
        self.addCleanup(page_server.shutdown)
        self.page_origin = f"http://127.0.0.1:{page_server.server_address[1]}"
        driver = WebDriverService(self.desktop.spawn)
        self.session = driver.new_session(MINIBROWSER, ["--automation"])
        self.addCleanup(self.end_session)
        self.session.navigate(self.page_origin + "/")

    def end_session(self):
        try:
            self.session.delete()
        except WebDriverError:
            pass  # The browser has gone already.

    def fetch(self, url):
        self.session.set_script_timeout(15)
        return self.session.execute_async(
            """
            const [url, token, done] = arguments;
            fetch(url, { headers: { 'x-nuvra-extension-token': token } })
              .then(async (response) => done({ status: response.status, body: await response.text() }))
              .catch((error) => done({ failure: String(error) }));
            """,
            url,
            DEV_TOKEN,
            timeout=15,
        )

    def test_an_admitted_origin_passes_the_preflight_and_reads_the_answer(self):
        service = DevService(self.desktop, port=0, extra_origins=(self.page_origin,))
        service.set_tasks([{"id": 1, "title": "Across origins", "status": "not_started"}])
        answer = self.fetch(f"{service.url}/api/extension/tasks?filter=active")
        self.assertEqual(answer.get("status"), 200, answer)
        self.assertIn("Across origins", answer["body"])
        preflight, listing = service.requests()
        self.assertEqual((preflight["method"], preflight["origin"]), ("OPTIONS", self.page_origin))
        self.assertIn("x-nuvra-extension-token", preflight["headers"]["access-control-request-headers"])
        self.assertEqual((listing["method"], listing["token"]), ("GET", DEV_TOKEN))

    def test_an_origin_that_is_not_admitted_is_refused_by_the_engine(self):
        answer = self.fetch(f"{self.service.url}/api/extension/token")
        self.assertIn("failure", answer)
        self.assertEqual([entry["method"] for entry in self.service.requests()], ["OPTIONS"])

    def test_windows_are_found_by_title_and_close_on_request(self):
        # MiniBrowser marks a window under automation in its title.
        title = exact_title(f"[Automation] {PAGE_TITLE}")
        window = self.windows.wait_for(title)
        self.windows.request_close(window)
        wait_until(lambda: not self.windows.find(title), 10, "the window to close")
