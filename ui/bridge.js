// The page's only way to the application: the `appBridge` object the host injects. Commands,
// events and opening addresses go through here, and so do the message dialogs that show
// their failures.
import { state } from './state.js';
import { t } from './texts.js';
import { errorText } from './format.js';
import { setCaption } from './dom.js';

const BRIDGE_WAIT_MS = 20000;
const BRIDGE_POLL_MS = 50;

// Looked up on every call, never kept: the host's object is the one to use at that moment.
function bridgeObject() {
  return typeof appBridge === 'undefined' ? null : appBridge;
}

function bridgeFound() {
  const bridge = bridgeObject();
  return bridge !== null && typeof bridge === 'object' && typeof bridge.invoke === 'function';
}

/** Resolves true once the bridge is there, false when 20 s pass without it. */
export function waitForBridge() {
  return new Promise((resolve) => {
    const firstLook = Date.now();
    const look = () => {
      if (bridgeFound()) resolve(true);
      else if (Date.now() - firstLook >= BRIDGE_WAIT_MS) resolve(false);
      else setTimeout(look, BRIDGE_POLL_MS);
    };
    look();
  });
}

/** Throws the "still starting" text until the bridge is bound. */
export function requireBridge() {
  if (!state.bridgeReady) throw new Error(t('notReady'));
}

/** Calls the application's command `cmd`; the promise rejects with the command's error text. */
export function invoke(cmd, args) {
  requireBridge();
  return bridgeObject().invoke(cmd, args);
}

/** Subscribes `handler` to the event `name`; resolves with the unsubscribe function. */
export function listen(name, handler) {
  requireBridge();
  return bridgeObject().listen(name, handler);
}

/** Hands a web, mail or phone address to the desktop's default handler. */
export function openExternal(url) {
  requireBridge();
  return bridgeObject().openExternal(url);
}

/** Calls an unsubscribe function from `listen`, if there is one; a failure is only logged. */
export function callUnsubscribe(stop) {
  if (typeof stop !== 'function') return;
  try {
    const result = stop();
    if (result && typeof result.catch === 'function') result.catch(() => {});
  } catch (err) {
    console.error(err);
  }
}

/** Shows `err` in the results caption and in a message dialog. */
export function showError(err) {
  const message = errorText(err);
  console.error(message);
  const text = t('genericError') + ': ' + message;
  setCaption(t('genericError') + ': ', { iso: message });
  const bridge = bridgeObject();
  if (bridge && typeof bridge.showMessage === 'function') {
    try {
      Promise.resolve(bridge.showMessage(text, { kind: 'error' })).catch(() => {});
    } catch (_) {
      window.alert(text);
    }
  } else {
    window.alert(text);
  }
}

/** Opens a file or folder with the desktop's default handler; a failure is shown. */
export async function openPath(path) {
  if (path === null) return;
  try {
    requireBridge();
    await invoke('open_path', { path });
  } catch (err) {
    showError(err);
  }
}
