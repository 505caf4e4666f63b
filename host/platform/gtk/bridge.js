/* global window, crypto, setTimeout */
// Injected at document start on the app's own pages: the page's side of the command bridge.
(() => {
  'use strict';
  const transport = window.webkit.messageHandlers.tessaly;
  // Handed to this script alone by the host: frames inside the page and scripts that bypass the
  // bridge cannot name it, so the host answers only calls made here.
  const caller = '__TESSALY_CALLER__';
  // Ids carry a per-page prefix, so an answer meant for a page that has since been left can
  // never settle a call of the page that replaced it.
  const page = crypto.randomUUID();
  let counter = 0;
  const nextId = () => `${page}:${++counter}`;
  const pending = new Map();
  const receivers = new Map();
  const channelIds = new WeakMap();

  const report = (error) => {
    setTimeout(() => {
      throw error;
    });
  };

  class Channel {
    #onmessage = null;
    #queue = [];

    constructor() {
      const id = nextId();
      channelIds.set(this, id);
      receivers.set(id, (message) => {
        if (this.#onmessage) this.#dispatch(message);
        else this.#queue.push(message);
      });
    }

    get onmessage() {
      return this.#onmessage;
    }

    // Messages that came before a handler was set are handed to it first, in order.
    set onmessage(handler) {
      this.#onmessage = typeof handler === 'function' ? handler : null;
      while (this.#onmessage && this.#queue.length > 0) this.#dispatch(this.#queue.shift());
    }

    #dispatch(message) {
      try {
        this.#onmessage.call(this, message);
      } catch (error) {
        report(error);
      }
    }

    toJSON() {
      return { $channel: channelIds.get(this) };
    }
  }

  // The host reads the call as UTF-8, where half of a surrogate pair has no place: one in any
  // string, a key included, would leave the whole call unreadable, so it travels as U+FFFD.
  const wellFormed = (key, value) => {
    if (typeof value === 'string') return value.toWellFormed();
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k.toWellFormed(), v]));
  };

  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId();
      const channels =
        args !== null && typeof args === 'object'
          ? Object.values(args)
              .filter((value) => value instanceof Channel)
              .map((channel) => channelIds.get(channel))
          : [];
      pending.set(id, { resolve, reject, channels });
      try {
        transport.postMessage(JSON.stringify({ id, command, args, caller }, wellFormed));
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });

  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    // The host sends nothing on a call's channels after its answer.
    for (const channel of call.channels) receivers.delete(channel);
    if (ok) call.resolve(value);
    else call.reject(value);
  };

  const deliver = (id, message) => {
    const receive = receivers.get(id);
    if (receive) receive(message);
  };

  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, '__TESSALY__', {
    ...fixed,
    value: Object.freeze({ invoke, Channel }),
  });
  Object.defineProperty(window, Symbol.for('tessaly.host'), {
    ...fixed,
    value: Object.freeze({ settle, deliver }),
  });
})();
