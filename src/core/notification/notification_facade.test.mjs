// The notification facade in a page, against a fake host bridge.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, test } from "node:test";
import vm from "node:vm";

const facade = readFileSync(new URL("./notification_facade.js", import.meta.url), "utf8");

const nextTask = () => new Promise((resolve) => setImmediate(resolve));
// What the bridge would send: objects made in the page compare by value.
const sent = (value) => JSON.parse(JSON.stringify(value));

// Runs the facade as the host adds it to a page whose bridge answers each call
// with `answer(operation, args)` (a value, a promise, or a throw).
function loadPage({ checkPermissionLocally = true, answer = () => null } = {}) {
  const calls = [];
  const window = {
    __NUVRA__: {
      invoke(service, operation, args) {
        calls.push({ service, operation, args });
        return Promise.resolve().then(() => answer(operation, args));
      },
    },
  };
  const page = vm.createContext({ window, EventTarget, Event });
  vm.runInContext(`${facade}(${checkPermissionLocally});`, page);
  return { Notification: window.Notification, calls, page };
}

describe("initial permission check", () => {
  test("reads denied before the page's script runs, without asking the host", async () => {
    const { Notification, calls } = loadPage();
    assert.equal(Notification.permission, "default");
    await nextTask();
    assert.equal(Notification.permission, "denied");
    assert.deepEqual(calls, []);
  });

  test("asks the host when the platform flag is false", async () => {
    for (const [answer, word] of [
      [true, "granted"],
      [false, "denied"],
      [null, "default"],
    ]) {
      const { Notification, calls } = loadPage({ checkPermissionLocally: false, answer: () => answer });
      await nextTask();
      assert.equal(Notification.permission, word);
      assert.deepEqual(calls.map((c) => c.operation), ["is_permission_granted"]);
    }
  });
});

describe("Notification.permission", () => {
  test("cannot be assigned by page code", async () => {
    const { Notification, page } = loadPage();
    await nextTask();
    assert.throws(() => {
      Notification.permission = "granted";
    }, { message: "Readonly property" });
    // Sloppy page code gets the same error.
    assert.throws(() => vm.runInContext('window.Notification.permission = "granted"', page), {
      message: "Readonly property",
    });
    assert.equal(Notification.permission, "denied");
  });
});

describe("requestPermission", () => {
  test("asks the host and takes its word", async () => {
    for (const [answer, word] of [
      ["granted", "granted"],
      ["denied", "denied"],
      ["prompt", "default"],
      ["prompt-with-rationale", "default"],
    ]) {
      const { Notification, calls } = loadPage({ answer: () => answer });
      await nextTask();
      assert.equal(await Notification.requestPermission(), answer);
      assert.equal(Notification.permission, word);
      assert.deepEqual(sent(calls), [
        { service: "notification", operation: "request_permission", args: {} },
      ]);
    }
  });

  test("stays granted after the initial check when the host answers first", async () => {
    const slowCheck = () => new Promise((resolve) => setTimeout(() => resolve(false), 5));
    const { Notification } = loadPage({
      checkPermissionLocally: false,
      answer: (operation) => (operation === "request_permission" ? "granted" : slowCheck()),
    });
    assert.equal(await Notification.requestPermission(), "granted");
    await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(Notification.permission, "granted");
  });
});

describe("constructor", () => {
  let unhandled;
  const record = (reason) => unhandled.push(reason);
  beforeEach(() => {
    unhandled = [];
    process.on("unhandledRejection", record);
  });
  afterEach(() => process.off("unhandledRejection", record));

  test("puts the title on the caller's options, freezes them and hands them to show", () => {
    const { Notification, calls } = loadPage({ answer: () => new Promise(() => {}) });
    const options = { title: "old", body: "Call the plumber" };
    const notification = new Notification("New task", options);
    assert.deepEqual(Object.keys(notification), []);
    assert.ok(notification instanceof EventTarget);
    assert.equal(options.title, "New task");
    assert.ok(Object.isFrozen(options));
    assert.equal(calls.length, 1);
    assert.equal(calls[0].operation, "show");
    assert.equal(calls[0].args.options, options);
  });

  test("makes new options when none are given", () => {
    const { Notification, calls } = loadPage();
    new Notification("Task due soon");
    assert.deepEqual(sent(calls[0].args), { options: { title: "Task due soon" } });
    assert.ok(Object.isFrozen(calls[0].args.options));
  });

  test("shows options already frozen by an earlier notification under the new title", () => {
    const { Notification, calls } = loadPage();
    const options = { body: "Call the plumber" };
    new Notification("New task", options);
    new Notification("Task due soon", options);
    assert.equal(options.title, "New task");
    assert.deepEqual(sent(calls[1].args.options), { body: "Call the plumber", title: "Task due soon" });
  });

  test("never lets a host failure reach the page", async () => {
    const failing = loadPage({
      answer: () => {
        throw "failed to show";
      },
    });
    new failing.Notification("New task");

    // A bridge that throws at once.
    const withoutChannel = vm.createContext({
      window: {
        __NUVRA__: {
          invoke: () => {
            throw new Error("no channel");
          },
        },
      },
      EventTarget,
      Event,
    });
    vm.runInContext(`${facade}(true);`, withoutChannel);
    new withoutChannel.window.Notification("New task");

    await nextTask();
    assert.deepEqual(unhandled, []);
  });

  test("tells the page by a \"show\" event once the host has shown it, and an \"error\" event when it has not", async () => {
    const outcomes = async (answer) => {
      const { Notification } = loadPage({ answer });
      const notification = new Notification("New task");
      const heard = [];
      for (const type of ["show", "error"]) notification.addEventListener(type, () => heard.push(type));
      await nextTask();
      return heard;
    };
    assert.deepEqual(await outcomes(() => null), ["show"]);
    assert.deepEqual(
      await outcomes(() => {
        throw "not shown";
      }),
      ["error"],
    );
    // No answer yet: nothing is told.
    assert.deepEqual(await outcomes(() => new Promise(() => {})), []);
  });

  test("a bridge that throws at once gives an \"error\" event after the constructor has returned", async () => {
    const page = vm.createContext({
      window: {
        __NUVRA__: {
          invoke: () => {
            throw new Error("no channel");
          },
        },
      },
      EventTarget,
      Event,
    });
    vm.runInContext(`${facade}(true);`, page);
    const notification = new page.window.Notification("New task");
    const heard = [];
    notification.addEventListener("error", () => heard.push("error"));
    await nextTask();
    assert.deepEqual(heard, ["error"]);
  });
});
