// SPDX-License-Identifier: GPL-3.0-or-later
// The application's side of `appBridge`: injected by the application at document start into
// its own pages (the leading comment lines of this file are left out of what is injected; see
// cmake/embed_script.cmake). It posts requests on the "halvexBridge" message channel.
//
// Requests carry a call number and wait in `pending` until the application settles them
// through window.__halvexBridgeHost; events go to the subscriptions that exist when they
// arrive. Rejections are errors {message, code, path}: the text the application wrote, the
// stable code of its cause ("ENOSPC", "NO_HANDLER") or null, and the path it concerns or
// null; their text form is the message. Strings are made well-formed before they are sent,
// so a lone surrogate cannot make the message unreadable on the other side.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.halvexBridge;
  if (!channel || window.__halvexBridgeHost) return;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function wellFormed(key, value) {
    return typeof value === 'string' && typeof value.toWellFormed === 'function'
      ? value.toWellFormed() : value;
  }

  function textOf(error) {
    return String(error && error.message ? error.message : error);
  }

  var failureProto = Object.freeze({ toString: function () { return this.message; } });

  function failure(value) {
    var fields = value !== null && typeof value === 'object' ? value : { message: value };
    var error = Object.create(failureProto);
    error.message = String(fields.message);
    error.code = typeof fields.code === 'string' && fields.code !== '' ? fields.code : null;
    error.path = typeof fields.path === 'string' && fields.path !== '' ? fields.path : null;
    return Object.freeze(error);
  }

  function request(type, fields) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify(Object.assign({ id: id, type: type }, fields), wellFormed);
      } catch (e) {
        reject(failure(textOf(e)));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(failure(textOf(e)));
      }
    });
  }

  Object.defineProperty(window, '__halvexBridgeHost', {
    value: Object.freeze({
      settle: function (id, ok, value) {
        var call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(failure(value));
      },
      // Answers how many subscriptions the event reached.
      emit: function (name, payload) {
        var subscribers = listeners.get(name);
        if (!subscribers) return 0;
        var reached = Array.from(subscribers);
        reached.forEach(function (subscription) {
          try {
            subscription.handler({ event: name, payload: payload });
          } catch (e) {
            console.error(e);
          }
        });
        return reached.length;
      }
    })
  });

  window.appBridge = {
    invoke: function (command, args) {
      return request('invoke', { command: String(command), args: args === undefined ? null : args });
    },
    listen: function (event, handler) {
      if (typeof handler !== 'function') {
        return Promise.reject(failure('listen needs a handler function'));
      }
      var name = String(event);
      var subscribers = listeners.get(name);
      if (!subscribers) {
        subscribers = new Set();
        listeners.set(name, subscribers);
      }
      var subscription = { handler: handler };
      subscribers.add(subscription);
      return Promise.resolve(function unlisten() {
        subscribers.delete(subscription);
      });
    },
    showMessage: function (text, options) {
      var kind = options && options.kind ? String(options.kind) : 'info';
      return request('showMessage', { text: String(text), kind: kind });
    },
    openExternal: function (url) {
      return request('openExternal', { url: String(url) });
    }
  };
})();
