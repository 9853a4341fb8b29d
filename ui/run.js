// SPDX-License-Identifier: GPL-3.0-or-later
// Step 3 of the extractor screen, the run itself: the repair switch, the start and cancel
// button, starting and cancelling a run, and the application's events of the run, which it
// hands to the results card (results.js) and, for a run that follows its recording, to
// follow.js. A results card whose recordings or folder are no longer those chosen is cleared.
import { saveRepair } from './preferences.js';
import { t } from './texts.js';
import { toCount, field } from './format.js';
import { $, setCaption } from './dom.js';
import {
  requireBridge, invoke, listen, callUnsubscribe, showError,
} from './bridge.js';
import { showNotice } from './notice.js';
import {
  selectedSources, selectedOutputDir, setSelectionLocked, onSelectionChange,
} from './selection.js';
import {
  resultsSelection, clearResultsCard, resetResultsCard, showRunStarting, bringResultsIntoView,
  showFailure, showFileStarted, addCompletedFile, addRepairedFile, showProgress, showFinished,
} from './results.js';
import { clearDiagnostics, handleReportReady } from './summary.js';
import {
  followEnabled, isFollowing, startFollowView, stopFollowView, showFollowProgress,
} from './follow.js';

// The run's own state.
const run = Object.seal({
  /** Whether runs repair damaged files from all their copies (the default); sent as `repair`. */
  repair: true,
  /** A run is under way. */
  extracting: false,
  /**
   * The current run's number. Each run's handlers act only while their run is the current
   * one, so that an event that slips past an ended subscription cannot touch a later run.
   */
  generation: 0,
  // The unsubscribe functions of the run's subscriptions to "extraction-event" and to
  // "diagnostic-report-ready", or null.
  unlisten: null,
  unlistenReport: null,
});

/** Whether a run is under way. */
export function isExtracting() {
  return run.extracting;
}

// Told whenever a run starts or ends (see onExtractingChange).
let extractingChanged = () => {};

/** Sets what is told, with true or false, when a run starts or ends. */
export function onExtractingChange(listener) {
  extractingChanged = listener;
}

function setExtracting(on) {
  run.extracting = on;
  const start = $('startBtn');
  start.disabled = false;
  start.textContent = t(on ? 'cancel' : 'startExtraction');
  start.classList.toggle('btn-danger', on);
  start.classList.toggle('btn-outline', !on);
  $('repairToggle').disabled = on;
  $('followToggle').disabled = on;
  if (!on) stopFollowView();
  // The recordings and the folder rest too: a run reads them in that order.
  setSelectionLocked(on);
  extractingChanged(on);
}

/** Sets the repair preference, and the switch, and keeps it for the next start. */
export function setRepair(on, remember = true) {
  run.repair = on;
  $('repairToggle').checked = on;
  if (remember) saveRepair(on);
}

// While a cancel is under way the disabled button says so in the new language as well.
function startButtonKey() {
  if (!run.extracting) return 'startExtraction';
  return $('startBtn').disabled ? 'stopping' : 'cancel';
}

/** Rewrites the start button in the page's language. */
export function translateRunControls() {
  $('startBtn').textContent = t(startButtonKey());
}

/** The page as it starts: no run, the results card hidden and empty. */
export function resetRun() {
  resetResultsCard();
  setExtracting(false);
}

// The recordings and folder of a run, as one text to compare.
function selectionKey() {
  return JSON.stringify([selectedSources(), selectedOutputDir()]);
}

/**
 * Hides the results card and forgets its run, when no run is under way: its summary, the
 * report's paths, the actions on the output folder.
 */
export function clearResults() {
  if (run.extracting) return;
  run.generation++;
  endSubscriptions();
  clearResultsCard();
}

/** Clears the results card once the recordings or the output folder differ from those of its run. */
export function watchSelection() {
  onSelectionChange(() => {
    const shown = resultsSelection();
    if (shown !== null && shown !== selectionKey()) clearResults();
  });
}

export async function toggleExtraction() {
  if (run.extracting) await cancelRun();
  else await startRun();
}

async function startRun() {
  // A start that is refused leaves no card of an earlier run behind to contradict it.
  const refuse = (err) => {
    clearResults();
    showError(err);
  };
  if (selectedSources().length === 0) {
    refuse(t('noFileSelected'));
    return;
  }
  if (selectedOutputDir() === null) {
    refuse(t('noDirectorySelected'));
    return;
  }
  try {
    requireBridge();
  } catch (err) {
    refuse(err);
    return;
  }

  showNotice(null);
  showRunStarting(selectionKey());
  setExtracting(true);
  if (followEnabled()) startFollowView();
  bringResultsIntoView();

  endSubscriptions();
  clearDiagnostics();

  const generation = ++run.generation;
  const current = () => generation === run.generation;
  try {
    const stopEvents = await listen('extraction-event', (event) => {
      if (current()) handleEvent(event && event.payload);
    });
    if (current()) run.unlisten = stopEvents;
    else callUnsubscribe(stopEvents);
    const stopReports = await listen('diagnostic-report-ready', (event) => {
      if (current()) handleReportReady(event && event.payload);
    });
    if (current()) run.unlistenReport = stopReports;
    else callUnsubscribe(stopReports);
    await invoke('start_extraction', {
      sourcePaths: selectedSources(),
      outputDir: selectedOutputDir(),
      repair: run.repair,
      // Only a run that follows says so.
      ...(followEnabled() ? { follow: true } : {}),
    });
  } catch (err) {
    if (!current()) return;
    failRun(err);
  }
}

async function cancelRun() {
  const start = $('startBtn');
  start.disabled = true;
  start.textContent = t('stopping');
  try {
    await invoke('cancel_extraction', {});
    // The run may have finished while the answer was on its way.
    if (run.extracting) setCaption(t('stopping'));
  } catch (err) {
    if (run.extracting) {
      start.disabled = false;
      start.textContent = t('cancel');
    }
    showError(err);
  }
}

/**
 * Ends the current run with its error, and its subscriptions with it: {message, code, path}
 * from the application (a refused start, a "failed" event) or a text.
 */
function failRun(err, { started = false } = {}) {
  run.generation++;
  setExtracting(false);
  showFailure(err, { started });
  endSubscriptions();
}

export function endSubscriptions() {
  endEventSubscription();
  endReportSubscription();
}

function endEventSubscription() {
  const stop = run.unlisten;
  run.unlisten = null;
  callUnsubscribe(stop);
}

function endReportSubscription() {
  const stop = run.unlistenReport;
  run.unlistenReport = null;
  callUnsubscribe(stop);
}

/** Handles one "extraction-event" payload, by its "type". */
function handleEvent(payload) {
  if (!payload || typeof payload !== 'object') return;
  switch (payload.type) {
    case 'fileStarted':
      showFileStarted(payload);
      break;
    case 'fileCompleted':
      addCompletedFile(payload);
      break;
    case 'fileRepaired':
      addRepairedFile(payload);
      break;
    case 'progress':
      if (isFollowing()) showFollowProgress(payload);
      else showProgress(payload);
      break;
    case 'finished':
      setExtracting(false);
      showFinished(payload);
      // "diagnostic-report-ready" may still come, so only the run's events end here.
      endEventSubscription();
      break;
    case 'failed':
      failRun({
        message: String(payload.message ?? ''),
        code: payload.code ?? null,
        path: payload.path ?? null,
        needed: toCount(field(payload, 'needed_bytes', 'neededBytes')),
      }, { started: true });
      break;
    default:
      // "started" and the run's diagnostic events change nothing on screen.
      break;
  }
}
