// SPDX-License-Identifier: GPL-3.0-or-later
// The page's only way to the application: the `appBridge` object the host injects. Commands,
// events, opening addresses and paths go through here; their failures are shown in the
// page's notice (notice.js).
import { t } from './texts.js';
import { errorText } from './format.js';
import { showNotice } from './notice.js';

const BRIDGE_WAIT_MS = 20000;
const BRIDGE_POLL_MS = 50;

// True once the page has bound the host's `appBridge` (markBridgeReady); commands fail with
// a text before.
let ready = false;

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

/** The bridge is bound: commands go through from now on. */
export function markBridgeReady() {
  ready = true;
}

/** Whether the bridge is bound. */
export function isBridgeReady() {
  return ready;
}

/** Throws the "still starting" text until the bridge is bound. */
export function requireBridge() {
  if (!ready) throw new Error(t('notReady'));
}

/**
 * Calls the application's command `cmd`; the promise rejects with the command's error:
 * {message, code, path} (the text, the stable code of its cause or null, the path it
 * concerns or null), whose text form is the message.
 */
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

/**
 * Shows `err` in the page's notice, in the page's language where its cause has a sentence;
 * the system's text is written to the console too. The results card is left alone: an
 * error of a control never changes what a run's card says.
 */
export function showError(err) {
  console.error(errorText(err));
  showNotice({ error: err });
}

/**
 * Opens a file or folder (`what`: "file" or "folder") with the desktop's default handler.
 * When that fails the notice says so, with the path and a button that copies it.
 */
export async function openPath(path, what = 'folder') {
  if (path === null) return;
  try {
    requireBridge();
    await invoke('open_path', { path });
  } catch (err) {
    console.error(errorText(err));
    showNotice({ error: err, openPath: path, what });
  }
}
