// The desktop host's bridge object, injected into the top frame of the app page (velto://localhost)
// before any page script runs. The host replaces the token placeholder for each launch.
//
// Page -> host: window.webkit.messageHandlers.velto.postMessage({token, cmd, payload})
//   token    window.__VELTO_IPC__.token (a call without it is refused and logged)
//   cmd      the command name ("read_file", "plugin:window|minimize", ...)
//   payload  the invoke arguments as a plain object ({args: {...}}, {message} for ping), or an
//            ArrayBuffer / typed array for a raw-bytes payload
//   The returned promise resolves to {ok: true, body: "<answer JSON text>"} or
//   {ok: false, error: "<rejection text>"}; a refused call resolves the same way.
//
// Host -> page: the host evaluates window.__VELTO_IPC__.dispatch(name, payloadText) per event,
//   payloadText being the payload as JSON text. The page assigns its own handler once:
//   window.__VELTO_IPC__.dispatch = (name, payloadText) => {...}. Events that arrive before that
//   are queued and handed to it, in order, when it is assigned.
//   Window events of this host: "window:resized" {width, height} (physical pixels),
//   "window:focus-changed" true | false, "window:file-drop" {paths: [...], x, y} (full paths;
//   dispatched before the page's own drop event of the same drop; x, y in CSS pixels).
(function () {
  "use strict";
  var queue = [];
  var handler = null;
  function deliver(name, payloadText) {
    try {
      handler(name, payloadText);
    } catch (error) {
      console.error("[IPC] event handler failed:", name, error);
    }
  }
  function queueing(name, payloadText) {
    if (handler) deliver(name, payloadText);
    else if (queue.length < 10000) queue.push([name, payloadText]);
  }
  queueing.queueing = true;
  var bridge = { token: "@VELTO_TOKEN@" };
  Object.defineProperty(bridge, "dispatch", {
    enumerable: true,
    get: function () {
      return handler || queueing;
    },
    set: function (fn) {
      handler = typeof fn === "function" && fn !== queueing ? fn : null;
      while (handler && queue.length) {
        var next = queue.shift();
        deliver(next[0], next[1]);
      }
    },
  });
  Object.defineProperty(window, "__VELTO_IPC__", { value: bridge, writable: false, configurable: false });
})();
