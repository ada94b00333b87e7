// The settings read begun at document start, in a page, against a fake host bridge.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const script = readFileSync(new URL("./settings_read_ahead.js", import.meta.url), "utf8");

const nextTask = () => new Promise((resolve) => setImmediate(resolve));

// Runs the script as the host adds it to a page whose bridge holds each call
// until the test answers it with `answer(index, value)` or `fail(index, text)`.
function loadPage() {
  const calls = [];
  const window = {
    __NUVRA__: {
      invoke(service, operation, args) {
        return new Promise((resolve, reject) => calls.push({ service, operation, args, resolve, reject }));
      },
    },
  };
  const page = vm.createContext({ window, Promise });
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  vm.runInContext(`${script}("settings.json");`, page);
  return {
    window,
    calls,
    unhandled,
    // What the bridge would send: objects made in the page compare by value.
    sent: () => JSON.parse(JSON.stringify(calls.map(({ service, operation, args }) => ({ service, operation, args })))),
    answer: async (index, value) => {
      calls[index].resolve(value);
      await nextTask();
    },
    fail: async (index, text) => {
      calls[index].reject(text);
      await nextTask();
    },
    close: () => process.off("unhandledRejection", onUnhandled),
  };
}

describe("settings read ahead", () => {
  test("opens the page's store, then reads the URL and the token together, and tells the answers as they come", async () => {
    const page = loadPage();
    try {
      assert.deepEqual(page.sent(), [
        { service: "store", operation: "load", args: { path: "settings.json", options: { defaults: {}, autoSave: true } } },
      ]);
      const ahead = page.window.__NUVRA_SETTINGS_AHEAD__();
      await page.answer(0, 4);
      assert.deepEqual(page.sent().slice(1), [
        { service: "store", operation: "get", args: { rid: 4, key: "apiBaseUrl" } },
        { service: "store", operation: "get", args: { rid: 4, key: "extensionToken" } },
      ]);
      // The token's answer waits for the keyring: until it comes there is no record to take at once.
      await page.answer(1, ["https://tasks.example", true]);
      assert.equal(ahead.answers(), undefined);
      // A token the keyring cannot give for now is answered as the host words it, for the page to read.
      await page.answer(2, ["", true, "unavailable"]);

      assert.deepEqual(JSON.parse(JSON.stringify(ahead.answers())), {
        rid: 4,
        apiBaseUrl: ["https://tasks.example", true],
        extensionToken: ["", true, "unavailable"],
      });
      assert.equal(await ahead.opening, 4);
      assert.deepEqual(await ahead.apiBaseUrl, ["https://tasks.example", true]);
      assert.deepEqual(await ahead.extensionToken, ["", true, "unavailable"]);
      assert.equal(page.calls.length, 3);
    } finally {
      page.close();
    }
  });

  test("hands its answers over once: every later read is the page's own", async () => {
    const page = loadPage();
    try {
      const take = page.window.__NUVRA_SETTINGS_AHEAD__;
      assert.ok(take());
      assert.equal(take(), undefined);
      assert.throws(() => {
        "use strict";
        page.window.__NUVRA_SETTINGS_AHEAD__ = () => ({});
      }, TypeError);
    } finally {
      page.close();
    }
  });

  test("a failed opening fails every answer, asks nothing more, and is no unhandled rejection before it is taken", async () => {
    const page = loadPage();
    try {
      await page.fail(0, "the application data folder could not be determined");
      await nextTask();
      assert.equal(page.calls.length, 1);
      assert.deepEqual(page.unhandled, []);
      const ahead = page.window.__NUVRA_SETTINGS_AHEAD__();
      assert.equal(ahead.answers(), undefined);
      for (const answer of [ahead.opening, ahead.apiBaseUrl, ahead.extensionToken]) {
        await assert.rejects(answer, (text) => text === "the application data folder could not be determined");
      }
    } finally {
      page.close();
    }
  });

  test("a failed read leaves nothing to take at once, and the other read stands", async () => {
    const page = loadPage();
    try {
      await page.answer(0, 1);
      await page.fail(1, "no settings store has the handle 1");
      await page.answer(2, ["tok", true]);
      const ahead = page.window.__NUVRA_SETTINGS_AHEAD__();
      assert.equal(ahead.answers(), undefined);
      await assert.rejects(ahead.apiBaseUrl, (text) => text === "no settings store has the handle 1");
      assert.deepEqual(await ahead.extensionToken, ["tok", true]);
      assert.deepEqual(page.unhandled, []);
    } finally {
      page.close();
    }
  });
});
