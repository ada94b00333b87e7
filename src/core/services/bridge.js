// Call-channel bridge: the page's only way to the host. It runs before any
// page script, keeps the per-launch key to itself and hands every answer back
// as a resolved value or a rejected error text. The host calls this function
// with the key and the backend's transport: `connect(receive)` starts the
// transport, hands each answer text the host sends to `receive`, and returns
// the function that posts one message text to the host.
(key, connect) => {
  'use strict';
  // Taken now, before any page script could replace them.
  const { stringify, parse } = JSON;
  const { hasOwn, keys, defineProperty, freeze } = Object;
  const { isArray } = Array;
  const OwnPromise = Promise;
  const callOn = Function.prototype.call;
  const isWellFormed = callOn.bind(String.prototype.isWellFormed);
  const toWellFormed = callOn.bind(String.prototype.toWellFormed);
  const includes = callOn.bind(String.prototype.includes);
  const logError = console.error;
  // Tables without a prototype: nothing the page defines on Object.prototype
  // or Map.prototype is consulted while the bridge reads or writes them.
  const pending = { __proto__: null };
  const handlers = { __proto__: null };
  let nextCall = 1;
  let nextHandler = 1;
  // This document's own name, in every call and in every answer to it: the
  // bridge of the next document numbers its calls from 1 again, and an answer
  // to the document before it may reach it (WebView2 gives no order between a
  // message of the old document and the new one's start).
  const documentId = (() => {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    let text = '';
    for (let i = 0; i < bytes.length; i += 1) text += (bytes[i] + 256).toString(16).slice(1);
    return text;
  })();

  // The host reads UTF-8, which cannot hold a lone UTF-16 surrogate: each one,
  // in a value or a member name, becomes U+FFFD rather than failing the call.
  // The engine writes a lone surrogate as the escape \udXXX, so a message
  // without "\ud" has none and is sent as written: a replacer makes the
  // engine call back into script for every value, which costs more than the
  // rest of the call.
  const wellFormed = (name, value) => {
    if (typeof value === 'string') return toWellFormed(value);
    if (value === null || typeof value !== 'object' || isArray(value)) return value;
    const names = keys(value);
    let clean = true;
    for (let i = 0; i < names.length; i += 1) clean = clean && isWellFormed(names[i]);
    if (clean) return value;
    // No prototype: a member named "__proto__" stays a plain member.
    const copy = { __proto__: null };
    for (let i = 0; i < names.length; i += 1) copy[toWellFormed(names[i])] = value[names[i]];
    return copy;
  };

  const receive = (text) => {
    let answer;
    try {
      answer = parse(text);
    } catch {
      return;
    }
    if (answer === null || typeof answer !== 'object' || answer.document !== documentId) return;
    const call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (hasOwn(answer, 'error')) call.reject(answer.error);
    else call.resolve(answer.ok);
  };
  const send = connect(receive);

  const invoke = (service, operation, args = {}) =>
    new OwnPromise((resolve, reject) => {
      const id = nextCall++;
      pending[id] = { __proto__: null, resolve, reject };
      // The message has no prototype, so no toJSON or getter of the page's is
      // asked while the key is in it; the id and the document come first so
      // that the host can answer even a call it refuses unread.
      const message = { __proto__: null, id, document: documentId, key, service, operation, args };
      const text = stringify(message);
      send(includes(text, '\\ud') ? stringify(message, wellFormed) : text);
    });

  const listen = async (event, handler) => {
    const id = nextHandler++;
    handlers[id] = handler;
    let eventId;
    try {
      eventId = await invoke('event', 'listen', { event, handler: id });
    } catch (error) {
      delete handlers[id];
      throw error;
    }
    return async () => {
      delete handlers[id];
      await invoke('event', 'unlisten', { event, eventId });
    };
  };

  const deliver = (deliveryKey, ids, payload) => {
    if (deliveryKey !== key) return;
    for (let i = 0; i < ids.length; i += 1) {
      const handler = handlers[ids[i]];
      if (!handler) continue;
      try {
        handler(payload);
      } catch (error) {
        logError(error);
      }
    }
  };

  defineProperty(window, '__NUVRA__', { value: freeze({ invoke, listen }) });
  defineProperty(window, '__NUVRA_DELIVER__', { value: deliver });
}
