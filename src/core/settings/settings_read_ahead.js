// The page's first settings read, begun at document start: the calls its
// `readSettings` makes (open the store, then read the URL and the token),
// sent while the page's own script is still loading. They are the page's own
// calls, to the store's usual operations, so their answers are what the page
// would have been told. The two reads go together, not one after the other
// as the page makes them: while the page's script loads, the page hears an
// answer only now and then, and the token's is the one the start-up check
// waits for. The page takes the answers once, for its first read; it reads
// anew every later time. The host calls this function with the store's path
// as the page opens it.
((path) => {
  "use strict";

  const bridge = window.__NUVRA__;
  const invoke = bridge.invoke;
  const call = (operation, args) => invoke.call(bridge, "store", operation, args);
  const { freeze, defineProperty } = Object;

  // The page's own options: the host holds one store per file, so this
  // opening is the page's one opening.
  const opening = call("load", { path, options: { defaults: {}, autoSave: true } });
  const apiBaseUrl = opening.then((rid) => call("get", { rid, key: "apiBaseUrl" }));
  const extensionToken = opening.then((rid) => call("get", { rid, key: "extensionToken" }));

  // The answers as they come, for a page script that must not wait a turn
  // for them: the engine may run the page's script, lay out and paint before
  // it runs what waits on a promise. A failure is the page's to hear once it
  // takes the promises; until then it is not an unhandled one.
  const answered = { __proto__: null };
  const ignore = () => {};
  for (const [name, answer] of [["rid", opening], ["apiBaseUrl", apiBaseUrl], ["extensionToken", extensionToken]]) {
    answer.then((value) => {
      answered[name] = value;
    }, ignore);
  }
  const answers = () =>
    "rid" in answered && "apiBaseUrl" in answered && "extensionToken" in answered
      ? freeze({ rid: answered.rid, apiBaseUrl: answered.apiBaseUrl, extensionToken: answered.extensionToken })
      : undefined;

  let ahead = freeze({ opening, apiBaseUrl, extensionToken, answers });
  defineProperty(window, "__NUVRA_SETTINGS_AHEAD__", {
    value: () => {
      const taken = ahead;
      ahead = undefined;
      return taken;
    },
  });
})
