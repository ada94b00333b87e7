"""The development task service over real HTTP: protocol, cross-origin answers, scripts, control API."""

import http.client
import json
import subprocess
import sys
import threading
import time
import unittest
from datetime import datetime, timedelta, timezone
from pathlib import Path

TOOL = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOOL))

from nuvra_dev_service.sample_tasks import sample_tasks  # noqa: E402
from nuvra_dev_service.server import PAGE_ORIGINS, DevTaskService  # noqa: E402
from nuvra_dev_service.state import ServiceState  # noqa: E402

TOKEN = "t0k3n"
TOKEN_HEADER = "x-nuvra-extension-token"
PAGE_ORIGIN, WINDOWS_PAGE_ORIGIN = PAGE_ORIGINS
OTHER_ORIGIN = "http://127.0.0.1:5173"
TASKS = [{"id": 1, "title": "One", "status": "not_started"}, {"id": "b", "title": "Two", "status": "in_progress"}]


class ServiceTestCase(unittest.TestCase):
    def setUp(self):
        self.state = ServiceState(TOKEN, lambda: list(TASKS))
        self.service = DevTaskService(self.state, 0, [OTHER_ORIGIN], quiet=True)
        self.service.start()
        self.addCleanup(self.service.stop)

    def request(self, method, path, headers=None, body=None, host="127.0.0.1", timeout=5):
        connection = http.client.HTTPConnection(host, self.service.port, timeout=timeout)
        self.addCleanup(connection.close)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response, response.read()

    def get(self, operation, token=TOKEN, origin=PAGE_ORIGIN, **options):
        path = "/api/extension/token" if operation == "token" else "/api/extension/tasks?filter=active"
        headers = {}
        if token is not None:
            headers[TOKEN_HEADER] = token
        if origin is not None:
            headers["Origin"] = origin
        return self.request("GET", path, headers, **options)

    def control(self, method, route, value=None):
        body = None if value is None else json.dumps(value)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        response, data = self.request(method, f"/__control/{route}", headers, body)
        return response, (json.loads(data) if data else None)


class ProtocolTest(ServiceTestCase):
    def test_token_check_and_listing_with_the_right_token(self):
        response, _ = self.get("token")
        self.assertEqual(response.status, 200)
        response, body = self.get("tasks")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/json")
        self.assertEqual(json.loads(body), {"tasks": TASKS})

    def test_wrong_or_missing_token_is_refused_with_an_error_member(self):
        for operation in ("token", "tasks"):
            for token, error in ((TOKEN + "x", "Invalid extension token"), ("", "Invalid extension token"),
                                 (None, "Missing extension token")):
                with self.subTest(operation=operation, token=token):
                    response, body = self.get(operation, token=token)
                    self.assertEqual(response.status, 401)
                    self.assertEqual(json.loads(body), {"error": error})

    def test_listing_refuses_other_filters_and_unknown_paths_answer_404(self):
        response, body = self.request("GET", "/api/extension/tasks?filter=done", {TOKEN_HEADER: TOKEN})
        self.assertEqual((response.status, json.loads(body)), (400, {"error": "Unsupported filter: done"}))
        response, _ = self.request("GET", "/api/extension/nothing", {TOKEN_HEADER: TOKEN})
        self.assertEqual(response.status, 404)
        response, _ = self.request("POST", "/api/extension/tasks", {TOKEN_HEADER: TOKEN})
        self.assertEqual(response.status, 405)

    def test_answers_on_both_loopback_addresses(self):
        for host in ("127.0.0.1", "::1", "localhost"):
            with self.subTest(host=host):
                try:
                    response, _ = self.get("token", host=host)
                except OSError as problem:
                    self.skipTest(f"no {host} here: {problem}")
                self.assertEqual(response.status, 200)


class CrossOriginTest(ServiceTestCase):
    def preflight(self, origin, path="/api/extension/tasks?filter=active"):
        return self.request(
            "OPTIONS",
            path,
            {"Origin": origin, "Access-Control-Request-Method": "GET",
             "Access-Control-Request-Headers": TOKEN_HEADER},
        )

    def test_preflight_admits_both_page_origins_and_extra_origins_with_the_token_header(self):
        for origin in (PAGE_ORIGIN, WINDOWS_PAGE_ORIGIN, OTHER_ORIGIN):
            with self.subTest(origin=origin):
                response, body = self.preflight(origin)
                self.assertEqual(response.status, 204)
                self.assertEqual(body, b"")
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), origin)
                self.assertIn(TOKEN_HEADER, response.getheader("Access-Control-Allow-Headers"))
                self.assertEqual(response.getheader("Access-Control-Allow-Methods"), "GET")
                self.assertEqual(response.getheader("Vary"), "Origin")

    def test_other_origins_get_no_consent(self):
        response, _ = self.preflight("http://evil.example")
        self.assertEqual(response.status, 403)
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))
        response, _ = self.get("tasks", origin="http://evil.example")
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))
        self.assertEqual(response.getheader("Vary"), "Origin")

    def test_every_answer_to_an_admitted_origin_carries_the_consent(self):
        self.control("PUT", "answers/tasks", {"status": 502, "body": "<html>Bad gateway</html>",
                                              "contentType": "text/html"})
        for operation, token in (("token", "wrong"), ("tasks", TOKEN)):
            with self.subTest(operation=operation):
                response, _ = self.get(operation, token=token)
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), PAGE_ORIGIN)


class ScriptedAnswerTest(ServiceTestCase):
    def test_scripted_status_body_and_content_type_replace_the_answer(self):
        cases = [
            ("tasks", {"status": 403, "json": {"error": "Account suspended"}}, 403, b'{"error": "Account suspended"}',
             "application/json"),
            ("tasks", {"status": 500, "json": {}}, 500, b"{}", "application/json"),
            ("tasks", {"status": 502, "body": "<html><body>Bad gateway</body></html>", "contentType": "text/html"},
             502, b"<html><body>Bad gateway</body></html>", "text/html"),
            ("tasks", {"status": 200, "body": ""}, 200, b"", None),
            ("token", {"status": 204}, 204, b"", None),
            ("token", {"status": 401, "json": None}, 401, b"null", "application/json"),
        ]
        for operation, script, status, body, content_type in cases:
            with self.subTest(script=script):
                self.control("PUT", f"answers/{operation}", script)
                response, data = self.get(operation, token="any")
                self.assertEqual((response.status, data), (status, body))
                self.assertEqual(response.getheader("Content-Type"), content_type)

    def test_cors_false_leaves_out_the_consent(self):
        self.control("PUT", "answers/token", {"status": 200, "body": "", "cors": False})
        response, _ = self.get("token")
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def test_times_limits_a_script_and_delete_ends_it(self):
        self.control("PUT", "answers/tasks", {"status": 500, "json": {}, "times": 2})
        statuses = [self.get("tasks")[0].status for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 200])
        self.control("PUT", "answers/tasks", {"status": 500, "json": {}})
        self.control("DELETE", "answers/tasks")
        self.assertEqual(self.get("tasks")[0].status, 200)

    def test_every_gives_the_script_to_the_first_and_every_nth_request_and_times_counts_those(self):
        self.control("PUT", "answers/tasks", {"status": 503, "json": {}, "every": 2})
        self.assertEqual([self.get("tasks")[0].status for _ in range(5)], [503, 200, 503, 200, 503])
        # Setting a script starts the count afresh.
        self.control("PUT", "answers/tasks", {"status": 500, "json": {}, "every": 3, "times": 2})
        self.assertEqual([self.get("tasks")[0].status for _ in range(8)], [500, 200, 200, 500, 200, 200, 200, 200])

    def test_a_delay_slows_the_normal_answer(self):
        self.control("PUT", "answers/tasks", {"delay": 0.5})
        started = time.monotonic()
        response, body = self.get("tasks")
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        self.assertEqual(json.loads(body), {"tasks": TASKS})

    def test_a_held_request_blocks_nothing_else_and_a_reset_lets_it_go(self):
        self.control("PUT", "answers/tasks", {"hang": True})
        outcome = {}

        def held_request():
            try:
                self.get("tasks", timeout=10)
                outcome["answer"] = "answered"
            except (http.client.RemoteDisconnected, ConnectionError) as problem:
                outcome["answer"] = type(problem).__name__

        thread = threading.Thread(target=held_request)
        thread.start()
        time.sleep(0.3)
        self.assertTrue(thread.is_alive(), "the held request was answered")
        self.assertEqual(self.get("token")[0].status, 200)
        logged = {entry["path"]: entry.get("held", False) for entry in self.control("GET", "requests")[1]["requests"]}
        self.assertEqual(logged, {"/api/extension/tasks": True, "/api/extension/token": False})
        self.control("POST", "reset")
        thread.join(5)
        self.assertFalse(thread.is_alive())
        self.assertEqual(outcome["answer"], "RemoteDisconnected")

    def test_invalid_scripts_are_refused_with_a_reason(self):
        for script in ({"status": 99}, {"status": "500"}, {"body": "x"}, {"delay": -1}, {"bogus": 1},
                       {"status": 500, "body": "x", "json": {}}, [], {"times": 0},
                       {"every": 0}, {"every": True}, {"every": 1.5}):
            with self.subTest(script=script):
                response, body = self.control("PUT", "answers/tasks", script)
                self.assertEqual(response.status, 400)
                self.assertIn("error", body)


class ControlTest(ServiceTestCase):
    def test_task_list_and_token_can_be_replaced_and_reset(self):
        self.control("PUT", "tasks", {"tasks": [{"id": 9, "title": "Nine", "status": "x"}]})
        self.control("PUT", "token", {"token": "other"})
        self.assertEqual(self.get("tasks")[0].status, 401)
        self.assertEqual(json.loads(self.get("tasks", token="other")[1])["tasks"][0]["id"], 9)
        self.control("POST", "reset")
        self.assertEqual(json.loads(self.get("tasks")[1]), {"tasks": TASKS})

    def test_the_log_records_protocol_requests_with_token_and_origin_but_not_control_requests(self):
        self.request("OPTIONS", "/api/extension/token", {"Origin": PAGE_ORIGIN, "Access-Control-Request-Method": "GET"})
        self.get("tasks")
        _, log = self.control("GET", "requests")
        entries = [(entry["method"], entry["path"], entry["query"], entry["origin"], entry["token"])
                   for entry in log["requests"]]
        self.assertEqual(entries, [
            ("OPTIONS", "/api/extension/token", "", PAGE_ORIGIN, None),
            ("GET", "/api/extension/tasks", "filter=active", PAGE_ORIGIN, TOKEN),
        ])
        self.assertEqual(log["requests"][1]["headers"][TOKEN_HEADER], TOKEN)
        self.control("DELETE", "requests")
        self.assertEqual(self.control("GET", "requests")[1], {"requests": []})

    def test_control_bodies_must_be_declared_json(self):
        response, _ = self.request("PUT", "/__control/tasks", {"Content-Type": "text/plain"}, "[]")
        self.assertEqual(response.status, 400)
        self.assertEqual(json.loads(self.get("tasks")[1]), {"tasks": TASKS})

    def test_control_answers_carry_no_cross_origin_consent(self):
        response, _ = self.request("GET", "/__control/requests", {"Origin": PAGE_ORIGIN})
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))


class SampleTasksTest(unittest.TestCase):
    def test_samples_cover_what_the_board_shows(self):
        now = datetime(2026, 3, 10, 9, 0, tzinfo=timezone.utc)
        tasks = sample_tasks(now)
        self.assertEqual({task.get("priority") for task in tasks}, {"urgent", "high", "medium", "low", None})
        self.assertTrue({"in_progress", "not_started", "waiting_on_reply"} <= {task["status"] for task in tasks})
        self.assertEqual(len({task["id"] for task in tasks}), len(tasks))
        self.assertTrue(any(isinstance(task["id"], int) for task in tasks))
        self.assertTrue(any(len(task.get("description") or "") > 200 for task in tasks))
        self.assertTrue(any(task.get("suggested_eta") and not task.get("due_date") for task in tasks))

        due = sorted(datetime.fromisoformat(task["due_date"].replace("Z", "+00:00")) - now
                     for task in tasks if task.get("due_date"))
        self.assertLess(due[0], timedelta(0), "one task is overdue")
        self.assertTrue(timedelta(minutes=20) <= due[1] <= timedelta(minutes=40), "one is due within the hour")
        local_now = now.astimezone()
        later_today = local_now + due[2]
        self.assertEqual(later_today.date(), local_now.date())
        self.assertGreater(due[2], timedelta(hours=1))
        self.assertEqual((local_now + due[3]).date(), local_now.date() + timedelta(days=1))


class CommandLineTest(unittest.TestCase):
    def test_serves_samples_and_stops_on_sigterm(self):
        process = subprocess.Popen(
            [sys.executable, str(TOOL / "dev-service"), "--port", "0", "--quiet"],
            stdout=subprocess.PIPE, text=True,
        )
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.kill)
        line = process.stdout.readline()
        self.assertIn("listening on http://localhost:", line)
        port = int(line.split("http://localhost:")[1].split()[0])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/api/extension/tasks?filter=active", headers={TOKEN_HEADER: "dev-token"})
        tasks = json.loads(connection.getresponse().read())["tasks"]
        connection.close()
        self.assertEqual(len(tasks), len(sample_tasks()))
        process.terminate()
        self.assertEqual(process.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
