// The call-channel bridge in a page, against a fake transport.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const bridge = readFileSync(new URL("./bridge.js", import.meta.url), "utf8");

// The web view's engine has String.prototype.isWellFormed and toWellFormed; Node before 20 has not, so the
// page is given them here with the engine's meaning: a lone surrogate is not well-formed and becomes U+FFFD.
const ENGINE_STRING_METHODS = `
  if (!String.prototype.toWellFormed) {
    const lone = /[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g;
    String.prototype.toWellFormed = function () { return String(this).replace(lone, "\\uFFFD"); };
    String.prototype.isWellFormed = function () { lone.lastIndex = 0; return !lone.test(String(this)); };
  }`;
const KEY = "per-launch-key";
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page with the bridge installed. The transport records every message text
// and lets the test answer them in any order, as a host that answers later
// (or by posted messages) would.
function loadPage() {
  const posted = [];
  let receive;
  const window = {};
  const page = vm.createContext({ window, console, crypto: webcrypto });
  page.connect = (onAnswer) => {
    receive = onAnswer;
    return (text) => posted.push(text);
  };
  vm.runInContext(ENGINE_STRING_METHODS, page);
  vm.runInContext(`(${bridge})(${JSON.stringify(KEY)}, connect);`, page);
  const answer = (index, answerObject) => {
    const { id, document } = JSON.parse(posted[index]);
    receive(JSON.stringify({ id, document, ...answerObject }));
  };
  return { window, page, posted, answer, receive: (text) => receive(text) };
}

describe("calls and answers", () => {
  test("posts each call with its id and the key, and matches answers by id in any order", async () => {
    const { window, posted, answer } = loadPage();
    const first = window.__NUVRA__.invoke("app", "name");
    const second = window.__NUVRA__.invoke("store", "get", { rid: 1, key: "k" });
    const messages = posted.map((text) => JSON.parse(text));
    assert.deepEqual(messages[1], {
      id: messages[1].id, document: messages[1].document, key: KEY, service: "store", operation: "get", args: { rid: 1, key: "k" },
    });
    assert.notEqual(messages[0].id, messages[1].id);
    assert.ok(posted[0].startsWith(`{"id":${messages[0].id},"document":"${messages[0].document}",`),
      "the id and the document lead the message");
    answer(1, { error: "Command get not allowed by ACL" });
    answer(0, { ok: "Nuvra OS Tasks" });
    await assert.rejects(second, (error) => error === "Command get not allowed by ACL");
    assert.equal(await first, "Nuvra OS Tasks");
  });

  test("ignores answers it cannot match: unknown or repeated ids, text that is not an answer", async () => {
    const { window, answer, receive } = loadPage();
    let settled = 0;
    const call = window.__NUVRA__.invoke("app", "version").then((value) => { settled += 1; return value; });
    for (const text of ["not json", "null", "7", '{"id":999,"ok":1}', '{"ok":1}']) receive(text);
    await settle();
    assert.equal(settled, 0);
    answer(0, { ok: "0.1.0" });
    answer(0, { ok: "again" });
    assert.equal(await call, "0.1.0");
    await settle();
    assert.equal(settled, 1);
  });

  test("takes only answers to its own document, however alike the calls of the next document are", async () => {
    const before = loadPage();
    const after = loadPage();
    before.window.__NUVRA__.invoke("store", "load", { path: "settings.json" });
    const call = after.window.__NUVRA__.invoke("store", "load", { path: "settings.json" });
    const [older, newer] = [before.posted[0], after.posted[0]].map((text) => JSON.parse(text));
    assert.equal(older.id, newer.id);
    assert.match(newer.document, /^[0-9a-f]{32}$/);
    assert.notEqual(older.document, newer.document);
    let settled = false;
    call.then(() => { settled = true; });
    // The old document's answer, as the host echoes it, then one without a document.
    after.receive(JSON.stringify({ document: older.document, id: older.id, ok: 1 }));
    after.receive(JSON.stringify({ id: newer.id, ok: 2 }));
    await settle();
    assert.equal(settled, false, "the new document took another document's answer");
    after.answer(0, { ok: 3 });
    assert.equal(await call, 3);
  });

  test("lone surrogates in values and member names arrive as U+FFFD; other text arrives as it was", () => {
    const { window, posted } = loadPage();
    // A backslash before "ud" reads like the engine's escape of a lone surrogate in the message's text.
    const cases = [
      [["a\ud800", { "\udc00x": "pair \ud83d\ude00" }], ["a\ufffd", { "\ufffdx": "pair \ud83d\ude00" }]],
      [["\\ud800 typed", { "\\udc00": "\\u" }], ["\\ud800 typed", { "\\udc00": "\\u" }]],
      [["\\ud800 typed", "\udfff"], ["\\ud800 typed", "\ufffd"]],
    ];
    for (const [index, [value, arrives]] of cases.entries()) {
      window.__NUVRA__.invoke("store", "set", { value });
      const text = posted[index];
      assert.ok(!/(?<!\\)\\ud[89a-f]/i.test(text), text);
      assert.deepEqual(JSON.parse(text).args.value, arrives);
    }
  });
});

describe("the key stays out of the page's reach", () => {
  test("nothing the page replaces after start-up is consulted while the key is in a message", async () => {
    const { page, posted } = loadPage();
    vm.runInContext(
      `
      globalThis.seen = [];
      const look = (value) => seen.push(value !== null && typeof value === "object"
        ? Object.entries(value).map(([name, member]) => name + "=" + String(member)).join(",")
        : String(value));
      Object.prototype.toJSON = function () { look(this); return this; };
      Object.defineProperty(Object.prototype, "key", { get() { look(this); return undefined; }, set(v) { look(v); }, configurable: true });
      Object.defineProperty(Object.prototype, "id", { set(v) { look(this); }, configurable: true });
      JSON.stringify = (value) => { look(value); return "{}"; };
      Function.prototype.call = function () { look(this); };
      Function.prototype.bind = function () { look(this); return this; };
      Map.prototype.set = function (k, v) { look(v); };
      String.prototype.toWellFormed = function () { look(this); return String(this); };
      Promise.prototype.then = function () { look(this); };
      globalThis.Promise = function () { look(arguments); };
      `,
      page,
    );
    // Made in the page, so that its values have the page's prototypes.
    vm.runInContext(`window.__NUVRA__.invoke("app", "name", { nested: { deeper: ["x"] } });`, page);
    await settle();
    const seen = vm.runInContext("seen", page);
    for (const text of seen) assert.ok(!String(text).includes(KEY), `the page saw ${text}`);
    assert.ok(seen.length > 0, "the page's replacements ran for its own values");
    assert.equal(JSON.parse(posted[0]).key, KEY);
  });

  test("events reach only the listeners of the page, and only from the host's delivery with the key", async () => {
    const { window, posted, answer } = loadPage();
    const payloads = [];
    const listening = window.__NUVRA__.listen("focus", (payload) => payloads.push(payload));
    const { args } = JSON.parse(posted[0]);
    answer(0, { ok: 3 });
    const unlisten = await listening;
    window.__NUVRA_DELIVER__("guess", [args.handler], "forged");
    window.__NUVRA_DELIVER__(KEY, [args.handler, 999], { focused: true });
    assert.deepEqual(payloads, [{ focused: true }]);
    const done = unlisten();
    assert.deepEqual(JSON.parse(posted[1]).args, { event: "focus", eventId: 3 });
    answer(1, { ok: null });
    await done;
    window.__NUVRA_DELIVER__(KEY, [args.handler], "late");
    assert.deepEqual(payloads, [{ focused: true }]);
  });
});
