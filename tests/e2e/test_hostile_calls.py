"""Hostile or odd calls on the real program: nesting far beyond the limit, with and without the bridge's
key, and text that is not well-formed Unicode. The host survives and keeps answering."""

import unittest

from harness.fixture import DesktopTestCase

NESTED_CALLS = """
const [depth, done] = arguments;
const deep = (n) => { let value = []; for (let i = 1; i < n; i += 1) value = [value]; return value; };
const answer = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error: String(error) }));
(async () => {
  const text = '['.repeat(depth) + ']'.repeat(depth);
  done({
    withoutKey: await answer(window.webkit.messageHandlers.nuvra.postMessage(text).then(JSON.parse)),
    withKey: await answer(window.__NUVRA__.invoke('event', 'emit', { event: 'deep', payload: deep(200) })),
    shallowEmit: await answer(window.__NUVRA__.invoke('event', 'emit', { event: 'deep', payload: deep(100) })),
  });
})();
"""

# The page replaces what the bridge could have used at call time; the bridge took its own copies.
SURROGATE_CALLS = """
const [rid, done] = arguments;
const saved = [String.prototype.toWellFormed, String.prototype.isWellFormed, JSON.stringify];
String.prototype.toWellFormed = function () { return 'replaced'; };
String.prototype.isWellFormed = function () { return true; };
JSON.stringify = () => '{}';
const invoke = window.__NUVRA__.invoke;
const answer = (promise) => promise.then((value) => ({ ok: value ?? null }), (error) => ({ error: String(error) }));
(async () => {
  const set = await answer(invoke('store', 'set', {
    rid, key: 'notifiedTaskIds', value: ['task-\\ud800:new', { ['\\udc00-name']: 'pair \\ud83d\\ude00' }] }));
  [String.prototype.toWellFormed, String.prototype.isWellFormed, JSON.stringify] = saved;
  done({ set, got: await answer(invoke('store', 'get', { rid, key: 'notifiedTaskIds' })) });
})();
"""


class HostileCallsTest(DesktopTestCase):
    record_notifications = False

    def test_nesting_beyond_the_limit_is_refused_and_the_host_keeps_answering(self):
        program = self.start_program()
        program.session.set_script_timeout(30)
        answers = program.session.execute_async(NESTED_CALLS, 300000, timeout=30)
        self.assertEqual(answers["withoutKey"], {"ok": {"error": "call nested too deeply"}})
        self.assertEqual(answers["withKey"], {"error": "call nested too deeply"})
        self.assertEqual(answers["shallowEmit"], {"ok": None})
        self.assertEqual(program.invoke("app", "name"), {"ok": "Nuvra OS Tasks"})

    def test_text_with_lone_surrogates_arrives_repaired(self):
        program = self.start_program()
        rid = program.invoke("store", "load", {"path": "odd.json", "options": {"autoSave": False}})["ok"]
        program.session.set_script_timeout(15)
        answers = program.session.execute_async(SURROGATE_CALLS, rid, timeout=15)
        self.assertEqual(answers["set"], {"ok": None})
        self.assertEqual(answers["got"], {"ok": [["task-\ufffd:new", {"\ufffd-name": "pair \U0001f600"}], True]})


if __name__ == "__main__":
    unittest.main()
