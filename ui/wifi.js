// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi share screen: the share of the output folder started on entry, its address and
// QR picture (with a word when this computer is on no network, so that phones cannot reach
// the address), copying and opening the address, stopping and retrying.
import { t, tParts } from './texts.js';
import { errorText } from './format.js';
import { $, copyText, writeParts } from './dom.js';
import { invoke, openExternal, showError } from './bridge.js';
import { selectedOutputDir } from './selection.js';

const COPY_HIGHLIGHT_MS = 700;
// How often the running share is asked whether wrong links were tried.
const GUESSING_POLL_MS = 3000;

// The share's address while it runs, else null; whether a start is under way; and the timer
// that ends the copied address's highlight.
let shareUrl = null;
let busy = false;
let copyHighlightTimer = null;

/** The share's address while it runs, else null. */
export function currentShareUrl() {
  return shareUrl;
}

/** Sets the address as it is, with nothing redrawn (for the page tests: see main.js). */
export function setShareUrlQuietly(url) {
  shareUrl = url;
}

/** Whether a start of the share is under way. */
export function isShareStarting() {
  return busy;
}

// What the running share last said about guessing, and the timer that asks it again.
let guessing = null;
let guessingTimer = null;

/** Shows the share screen and starts sharing. */
export function showWifiShare() {
  $('extractorScreen').classList.remove('active');
  $('wifiScreen').classList.add('active');
  startWifi();
}

/** Back to the extractor screen; a running share goes on. */
export function showExtractor() {
  $('wifiScreen').classList.remove('active');
  $('extractorScreen').classList.add('active');
}

function setWifiButtonsDisabled(disabled) {
  for (const id of ['openBrowserBtn', 'stopWifiBtn', 'retryWifiBtn', 'networkRetryBtn']) {
    $(id).disabled = disabled;
  }
}

// The application rejects with its own text, shown as it is; a share that did not start is
// the page's own finding, an Error.
function wifiErrorText(err) {
  return err instanceof Error ? t('genericError') + ': ' + err.message : errorText(err);
}

// The host of a share address when it is one that only this computer can open (the share
// serves on 127.0.0.1 when no network is up); null otherwise.
function loopbackHost(url) {
  try {
    const host = new URL(url).hostname;
    return /^127\./.test(host) || host === 'localhost' ? host : null;
  } catch (_) {
    return null;
  }
}

/** Shows, in the page's language, that phones cannot reach a share on this computer alone. */
export function renderNetworkHint() {
  const host = shareUrl === null ? null : loopbackHost(shareUrl);
  $('wifiNoNetwork').hidden = host === null;
  if (host !== null) writeParts($('wifiNoNetworkText'), tParts('wifiNoNetwork', { address: host }));
  renderGuessing();
}

// "Wrong links were tried 240 times from 10.0.0.7", in the page's language, while the share
// runs and once it has seen any.
function renderGuessing() {
  const box = $('wifiGuessing');
  const seen = shareUrl !== null && guessing !== null && guessing.tries > 0;
  box.hidden = !seen;
  if (!seen) return;
  const values = {
    count: guessing.tries,
    address: guessing.address,
    addresses: guessing.addresses,
    addressCount: guessing.addressTries,
  };
  const parts = tParts(guessing.addresses > 1 ? 'wifiGuessingMany' : 'wifiGuessing', values);
  if (guessing.lockedOut) parts.push(' ' + t('wifiGuessingLocked'));
  writeParts(box, parts);
}

async function pollGuessing() {
  try {
    const share = await invoke('get_wifi_share_state', {});
    guessing = share && share.running === true && share.guessing ? share.guessing : null;
  } catch (err) {
    console.error(errorText(err));
  }
  renderGuessing();
}

function watchGuessing(on) {
  clearInterval(guessingTimer);
  guessingTimer = on ? setInterval(pollGuessing, GUESSING_POLL_MS) : null;
  if (!on) guessing = null;
  renderGuessing();
}

export async function startWifi() {
  const outputDir = selectedOutputDir();
  if (outputDir === null || busy) return;
  busy = true;
  setWifiButtonsDisabled(true);
  $('wifiStarting').hidden = false;
  $('wifiRunning').hidden = true;
  $('wifiError').hidden = true;
  try {
    const share = await invoke('start_wifi_share', { outputDir });
    if (!share || share.running !== true || typeof share.url !== 'string' || share.url === '') {
      throw new Error(t('wifiShareNotStarted'));
    }
    const url = share.url;
    shareUrl = url;
    guessing = share.guessing || null;
    watchGuessing(true);
    $('wifiUrl').textContent = url;
    renderNetworkHint();
    $('wifiStarting').hidden = true;
    $('wifiRunning').hidden = false;
    try {
      const picture = await invoke('generate_qr', { url });
      // A later start may have replaced the address while the picture was drawn.
      if (shareUrl === url && typeof picture === 'string') $('qrImage').src = picture;
    } catch (err) {
      console.error(errorText(err));
    }
  } catch (err) {
    watchGuessing(false);
    $('wifiStarting').hidden = true;
    $('wifiError').hidden = false;
    $('wifiErrorMsg').textContent = wifiErrorText(err);
  } finally {
    busy = false;
    setWifiButtonsDisabled(false);
  }
}

/** Copies the address to the clipboard and lights the box up for a moment. */
export async function copyUrl() {
  if (shareUrl === null) return;
  const url = shareUrl;
  try {
    await copyText(url, t('copyFailed'));
  } catch (err) {
    showError(err);
    return;
  }
  const box = $('wifiUrlBox');
  box.style.backgroundColor = '#f1eadf';
  clearTimeout(copyHighlightTimer);
  copyHighlightTimer = setTimeout(() => {
    box.style.backgroundColor = '';
  }, COPY_HIGHLIGHT_MS);
}

export async function openBrowser() {
  if (shareUrl === null) return;
  try {
    await openExternal(shareUrl);
  } catch (err) {
    showError(err);
  }
}

export async function stopWifi() {
  try {
    await invoke('stop_wifi_share', {});
  } catch (err) {
    console.error(errorText(err));
  }
  shareUrl = null;
  watchGuessing(false);
  renderNetworkHint();
  showExtractor();
}
