// Notification facade: replaces the page's `Notification` with one of the Web
// Notifications shape whose work is done by the host's "notification" service.
// The host calls this function with its platform flag when it adds the script:
// true makes the initial permission check answer without asking the host.
((checkPermissionLocally) => {
  "use strict";

  const bridge = window.__NUVRA__;
  const invoke = bridge.invoke;
  const callHost = (operation, args) => invoke.call(bridge, "notification", operation, args);
  const ignore = () => {};

  // "default", "granted" or "denied"; only this script changes it.
  let permission = "default";

  // The host's answer to a permission request as a permission word: its
  // "prompt" answers mean the user has not decided yet.
  const permissionWord = (answer) =>
    answer === "granted" || answer === "denied" ? answer : "default";

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      let shown = options !== null && typeof options === "object" ? options : {};
      // The caller's object gets the title, as with the Web API; one frozen by
      // an earlier notification cannot, so a copy carries it instead.
      if (!Reflect.set(shown, "title", title)) shown = { ...shown, title };
      Object.freeze(shown);
      // As with the Web API, a "show" event tells that the desktop took the
      // notification and an "error" event that it did not (refused, or no
      // answer within the host's bound). Both come after the constructor has
      // returned, so a listener added right after it hears them.
      const tell = (type) => this.dispatchEvent(new Event(type));
      let answer;
      try {
        answer = Promise.resolve(callHost("show", { options: shown }));
      } catch {
        // Without a channel to the host there is nothing to show.
        answer = Promise.reject();
      }
      answer.then(() => tell("show"), () => tell("error"));
    }

    static get permission() {
      return permission;
    }

    static set permission(_) {
      throw new Error("Readonly property");
    }

    static async requestPermission() {
      const answer = await callHost("request_permission", {});
      permission = permissionWord(answer);
      return answer;
    }
  }

  Object.defineProperty(window, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  // Initial check, not waited for. Locally it finds the word still "default",
  // so within the microtasks after this script the word becomes "denied", and
  // the page's first permission request goes to the host.
  const granted = checkPermissionLocally
    ? Promise.resolve(permission === "granted")
    : Promise.resolve().then(() => callHost("is_permission_granted", {}));
  granted.then((answer) => {
    // A request answered in the meantime holds the newer word.
    if (permission !== "default") return;
    if (answer === true) permission = "granted";
    if (answer === false) permission = "denied";
  }, ignore);
})
