// SPDX-License-Identifier: GPL-3.0-or-later
// The application's page: the extractor screen, its summary panel, the Wi-Fi share screen,
// the two languages and the remembered preferences (language, repair, following, folders).
// This module starts it: it wires the controls, switches the language across the page's
// modules, opens and closes the pop-ups, binds the `appBridge` object that the host
// injects, and asks before the window closes during a run.
//
// The modules, by concern; each keeps its own state, which the others reach only through the
// functions it exports:
//   preferences.js  the preferences kept in local storage: their keys, reading and writing them
//   texts.js      every text in both languages, the page's language, and the lookup of a text
//   format.js     sizes, durations, names from paths, event fields, error texts
//   dom.js        elements by id, text with runs of their own direction, the results caption
//   bridge.js     the only way to the application: commands, events, dialogs, opening paths
//   notice.js     the notice that shows the page's errors in its language
//   selection.js  the recordings (in their reading order) and the output folder of the
//                 next run
//   run.js        the repair switch, starting and cancelling a run, and the run's events
//   results.js    the results card: what the run amounts to, and its list of files
//   follow.js     the switch to follow a growing recording, and the progress of a run that
//                 follows it
//   summary.js    the summary panel of a finished run and what repair did
//   wifi.js       the Wi-Fi share screen
// The script that defines `appBridge` is the application's, not the page's: host/app-bridge.js.
import {
  savedLanguage, saveLanguage, savedRepair, savedFollow,
} from './preferences.js';
import {
  TEXTS, t, translatePage, setPageLanguage,
} from './texts.js';
import { parentDirectory, formatSize, formatDuration } from './format.js';
import { $ } from './dom.js';
import {
  waitForBridge, markBridgeReady, isBridgeReady, invoke, listen, showError,
} from './bridge.js';
import { renderNotice, showNotice, copyNoticePath } from './notice.js';
import {
  updateSelectionLabels, pickFile, pickDir, clearSourceSelection, restoreOutputDir,
  openOutputFolder, wireSourceList, naturalOrder, selectedSources, selectedOutputDir,
  setSourcesQuietly, setOutputDirQuietly,
} from './selection.js';
import {
  toggleExtraction, setRepair, resetRun, translateRunControls, endSubscriptions,
  watchSelection, onExtractingChange, isExtracting,
} from './run.js';
import { toggleFileList, translateResults } from './results.js';
import { setFollow } from './follow.js';
import {
  renderDiagnostics, toggleDiagnostics, openReportFile, openLogDirectory, lastLogDir,
  setLastLogDirQuietly,
} from './summary.js';
import {
  showWifiShare, showExtractor, startWifi, copyUrl, openBrowser, stopWifi, renderNetworkHint,
  currentShareUrl, setShareUrlQuietly, isShareStarting,
} from './wifi.js';

// ---------------------------------------------------------------------------------------
// Language

/** Switches the page to language `l` ("fa" is right to left, anything else left to right). */
function setLang(l) {
  setPageLanguage(l);
  document.documentElement.lang = l;
  document.documentElement.dir = l === 'fa' ? 'rtl' : 'ltr';
  saveLanguage(l);
  $('langSelect').value = l;

  translatePage();
  translateResults();
  translateRunControls();
  updateSelectionLabels();
  renderDiagnostics();
  renderNotice();
  renderNetworkHint();
}

// ---------------------------------------------------------------------------------------
// Pop-ups: the settings menu and the instructions, one at a time

let settingsMenuOpen = false;
let infoMenuOpen = false;

function setSettingsMenuOpen(open) {
  settingsMenuOpen = open;
  $('settingsMenu').hidden = !open;
  $('settingsBtn').setAttribute('aria-expanded', String(open));
  if (open) setInfoMenuOpen(false);
}

function setInfoMenuOpen(open) {
  infoMenuOpen = open;
  $('instructionsDropdown').hidden = !open;
  $('satChevron').classList.toggle('open', open);
  $('satelliteToggleBtn').setAttribute('aria-expanded', String(open));
}

function closePopUps() {
  setInfoMenuOpen(false);
  setSettingsMenuOpen(false);
}

// Escape closes an open pop-up and gives the keyboard back to the button that opened it.
function onDocumentKeyDown(event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (settingsMenuOpen) {
    setSettingsMenuOpen(false);
    $('settingsBtn').focus();
  } else if (infoMenuOpen) {
    setInfoMenuOpen(false);
    $('satelliteToggleBtn').focus();
  }
}

// The settings menu closes when the keyboard leaves it for another control of the page
// (Tab past its last control). Focus that leaves the page itself (the select's own list,
// another window) leaves it open.
function onSettingsFocusOut(event) {
  const to = event.relatedTarget;
  if (!settingsMenuOpen || !(to instanceof Node)) return;
  if (!$('settingsMenu').contains(to) && !$('settingsBtn').contains(to)) {
    setSettingsMenuOpen(false);
  }
}

function onDocumentClick(event) {
  const target = event.target;
  if (infoMenuOpen && !$('instructionsDropdown').contains(target) &&
      !$('satelliteToggleBtn').contains(target)) {
    setInfoMenuOpen(false);
  }
  if (settingsMenuOpen && !$('settingsMenu').contains(target) &&
      !$('settingsBtn').contains(target)) {
    setSettingsMenuOpen(false);
  }
}

// ---------------------------------------------------------------------------------------
// Closing the window
//
// The application closes an idle window at once. During a run it sends "close-requested",
// and the page asks whether to stop the extraction and quit; yes closes the window, and the
// application stops the run as Cancel does before it ends.

function closeWindow() {
  $('closeQuitBtn').disabled = true;
  invoke('close_window', {}).catch((err) => {
    $('closeQuitBtn').disabled = false;
    showError(err);
  });
}

function onCloseRequested() {
  // The run may have ended on the way: then there is nothing to ask.
  if (!isExtracting()) {
    closeWindow();
    return;
  }
  const dialog = $('closeDialog');
  if (!dialog.open) {
    closePopUps();
    $('closeQuitBtn').disabled = false;
    dialog.showModal();
  }
  // The safe answer has the keyboard: Enter keeps the run going.
  $('closeKeepBtn').focus();
}

function keepRunning() {
  $('closeDialog').close();
}

// The question is about a run: once the run has ended behind it there is nothing to ask, and
// a close asked for again closes at once.
function onRunStateChange(running) {
  const dialog = $('closeDialog');
  if (!running && dialog.open) dialog.close();
}

// ---------------------------------------------------------------------------------------
// Boot

async function showAppVersion() {
  try {
    const version = await invoke('get_app_version', {});
    if (typeof version === 'string' && version !== '') {
      $('appVersionValue').textContent = version;
      $('appVersionRow').hidden = false;
      $('appVersionBadge').textContent = 'v' + version;
    }
  } catch (_) {
    // The version is a courtesy; without it the page works the same.
  }
}

function bindBridge() {
  markBridgeReady();
  $('bootError').hidden = true;
  showAppVersion();
  // For the page's whole life: the application counts on a listener to ask the user.
  listen('close-requested', onCloseRequested).catch(() => {});
}

function wireControls() {
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  on('settingsBtn', 'click', () => setSettingsMenuOpen(!settingsMenuOpen));
  on('satelliteToggleBtn', 'click', () => setInfoMenuOpen(!infoMenuOpen));
  on('chooseFileBtn', 'click', pickFile);
  on('clearFilesBtn', 'click', clearSourceSelection);
  on('chooseDirBtn', 'click', pickDir);
  on('repairToggle', 'change', (event) => setRepair(event.target.checked));
  on('followToggle', 'change', (event) => setFollow(event.target.checked));
  on('startBtn', 'click', toggleExtraction);
  on('fileListToggleBtn', 'click', toggleFileList);
  on('openFolderBtn', 'click', openOutputFolder);
  on('shareWifiBtn', 'click', () => {
    closePopUps();
    showWifiShare();
  });
  on('langSelect', 'change', (event) => setLang(event.target.value));
  on('diagnosticsToggleBtn', 'click', toggleDiagnostics);
  on('openReportBtn', 'click', openReportFile);
  on('openLogDirBtn', 'click', openLogDirectory);
  on('backToExtractorBtn', 'click', showExtractor);
  on('openBrowserBtn', 'click', openBrowser);
  on('stopWifiBtn', 'click', stopWifi);
  on('retryWifiBtn', 'click', startWifi);
  on('networkRetryBtn', 'click', startWifi);
  on('noticeCopyBtn', 'click', copyNoticePath);
  on('noticeCloseBtn', 'click', () => showNotice(null));
  wireSourceList();
  on('closeKeepBtn', 'click', keepRunning);
  on('closeQuitBtn', 'click', closeWindow);
  on('wifiUrlBox', 'click', copyUrl);
  on('wifiUrlBox', 'keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      copyUrl();
    }
  });
}

async function boot() {
  wireControls();
  setLang(savedLanguage());
  setRepair(savedRepair(), false);
  setFollow(savedFollow(), false);
  showExtractor();
  closePopUps();
  resetRun();
  watchSelection();
  document.addEventListener('click', onDocumentClick);
  document.addEventListener('keydown', onDocumentKeyDown);
  $('settingsMenu').addEventListener('focusout', onSettingsFocusOut);
  $('settingsBtn').addEventListener('focusout', onSettingsFocusOut);
  onExtractingChange(onRunStateChange);
  window.addEventListener('pagehide', endSubscriptions);
  // Recordings come only from the dialog; a dropped file must not replace the page.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());

  if (await waitForBridge()) {
    bindBridge();
    await restoreOutputDir();
  } else {
    const bootError = $('bootError');
    bootError.textContent = t('bootFailed');
    bootError.hidden = false;
  }
}

// ---------------------------------------------------------------------------------------
// The page's globals
//
// Modules keep their names and their state to themselves. The page tests and their
// screenshots (tests/page) and the window tests (tests/app), which drive the page from
// outside, read some of its state and call a few of its functions by name; those, and only
// those, are put on `window` here, the state as properties that read (and, where a test sets
// it, write as it is) the state of the module that keeps it.

const EXPOSED_STATE = {
  sourcePaths: { get: selectedSources, set: setSourcesQuietly },
  outputDir: { get: selectedOutputDir, set: setOutputDirQuietly },
  bridgeReady: { get: isBridgeReady },
  extracting: { get: isExtracting },
  lastLogDir: { get: lastLogDir, set: setLastLogDirQuietly },
  currentWifiUrl: { get: currentShareUrl, set: setShareUrlQuietly },
  wifiBusy: { get: isShareStarting },
};
for (const [name, { get, set }] of Object.entries(EXPOSED_STATE)) {
  Object.defineProperty(window, name, {
    get: () => get(),
    set: set ? (value) => set(value) : undefined,
    configurable: true,
  });
}
Object.assign(window, {
  TEXTS, t, parentDirectory, formatSize, formatDuration, clearSourceSelection,
  openLogDirectory, startWifi, copyUrl, naturalOrder,
});

boot();
