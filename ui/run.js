// SPDX-License-Identifier: GPL-3.0-or-later
// Step 3 of the extractor screen: the repair switch, starting and cancelling a run, the
// application's events of the run, and the results card that shows them: progress, caption,
// what the run amounts to (its outcome, or the error that ended it), the list of files. The
// card belongs to the recordings and folder it was made of, and is cleared when they change.
import { state, savePath, REPAIR_KEY } from './state.js';
import { t, tParts } from './texts.js';
import {
  escHtml, formatSize, toCount, field, missingSummary, displayName,
} from './format.js';
import { $, setCaption, writeParts, ltr } from './dom.js';
import {
  requireBridge, invoke, listen, callUnsubscribe, showError,
} from './bridge.js';
import { errorWords, showNotice } from './notice.js';
import { updateSelectionLabels, onSelectionChange } from './selection.js';
import {
  buildDiagnostics, renderDiagnostics, showDiagnostics, clearDiagnostics,
  setDiagnosticsCollapsed, handleReportReady,
} from './summary.js';
import {
  isFollowing, startFollowView, stopFollowView, showFollowProgress,
} from './follow.js';

// ---------------------------------------------------------------------------------------
// The results card

// "running", "complete" (the green tick), "warning" (finished with problems, amber),
// "error" (failed: a cross) or "stopped" (cancelled: the red card with a stop square).
function setResultsMode(mode) {
  const card = $('resultsCard');
  card.classList.remove('is-running', 'is-complete', 'is-warning', 'is-error', 'is-stopped');
  if (mode === 'stopped') card.classList.add('is-error', 'is-stopped');
  else card.classList.add('is-' + mode);
}

function setProgress(percent, text) {
  $('progressFill').style.width = text;
  $('progressPercent').textContent = text;
  $('progressBarTrack').setAttribute('aria-valuenow', String(Math.round(percent)));
}

/** The caption of a finished run, "3 files • 1.2 MB", as parts for `setCaption`. */
function formatFinishedSummary(count) {
  return [...tParts(count === 1 ? 'finishedFilesOne' : 'finishedFiles', { n: count }),
    ...totalSizeParts()];
}

// " • 1.2 MB", the size of the run's files; nothing when they hold no byte.
function totalSizeParts() {
  const total = state.files.reduce((sum, f) => sum + f.size, 0);
  return total > 0 ? [' • ', ltr(formatSize(total))] : [];
}

// Told whenever a run starts or ends (see onExtractingChange).
let extractingChanged = () => {};

/** Sets what is told, with true or false, when a run starts or ends. */
export function onExtractingChange(listener) {
  extractingChanged = listener;
}

function setExtracting(on) {
  state.extracting = on;
  const start = $('startBtn');
  start.disabled = false;
  start.textContent = t(on ? 'cancel' : 'startExtraction');
  start.classList.toggle('btn-danger', on);
  start.classList.toggle('btn-outline', !on);
  $('chooseFileBtn').disabled = on;
  $('chooseDirBtn').disabled = on;
  $('clearFilesBtn').disabled = on;
  $('repairToggle').disabled = on;
  $('followToggle').disabled = on;
  if (!on) stopFollowView();
  // The list of recordings rests too: a run reads them in that order.
  updateSelectionLabels();
  extractingChanged(on);
}

/** Sets the repair preference, and the switch, and keeps it for the next start. */
export function setRepair(on, remember = true) {
  state.repair = on;
  $('repairToggle').checked = on;
  if (remember) savePath(REPAIR_KEY, on ? 'on' : 'off');
}

// While a cancel is under way the disabled button says so in the new language as well.
function startButtonKey() {
  if (!state.extracting) return 'startExtraction';
  return $('startBtn').disabled ? 'stopping' : 'cancel';
}

export function setFileListCollapsed(collapsed) {
  state.fileListCollapsed = collapsed;
  $('fileListWrap').classList.toggle('collapsed', collapsed);
  $('fileListToggleBtn').setAttribute('aria-expanded', String(!collapsed));
  updateFileListToggleLabel();
}

function updateFileListToggleLabel() {
  $('fileListToggleText').textContent = t(state.fileListCollapsed ? 'showFiles' : 'hideFiles');
}

function updateFileCount() {
  const n = state.files.length;
  $('fileCount').textContent = t(n === 1 ? 'extractedFilesOne' : 'extractedFiles', { n });
}

/** "1.2 MB missing in 3 places", the size a run of its own direction. */
function missingHtml(missing) {
  const text = missing.places === 1
    ? t('fileMissingOne')
    : t('fileMissing', { n: missing.places });
  const [before, after = ''] = text.split('{size}');
  return '<span class="file-missing">' + escHtml(before) +
    '<bdi dir="ltr">' + escHtml(formatSize(missing.bytes)) + '</bdi>' + escHtml(after) + '</span>';
}

// A complete file has a tick; an incomplete one a mark of its own beside its "partial" tag.
function fileRowHtml(file) {
  const tag = file.truncated
    ? '<span class="tag-truncated" data-i18n="partial">' + escHtml(t('partial')) + '</span>'
    : '';
  const missing = file.truncated && file.missing ? missingHtml(file.missing) : '';
  // Repair mode: how many copies vouch for a complete file.
  let vouched = '';
  if (!file.truncated && file.confirmations !== null) {
    const text = file.confirmations > 1
      ? t('fileConfirmed', { n: file.confirmations })
      : t('fileReceivedOnce');
    vouched = '<span class="file-confirmations">' + escHtml(text) + '</span>';
  }
  const mark = file.truncated
    ? '<span class="file-partial" aria-hidden="true">!</span>'
    : '<span class="file-done" aria-hidden="true">✓</span>';
  return mark +
    '<span class="file-name" dir="auto">' + escHtml(file.name) + '</span>' + tag +
    '<span class="file-size" dir="ltr">' + escHtml(formatSize(file.size)) + '</span>' + missing +
    vouched;
}

function makeFileRow(file) {
  const row = document.createElement('li');
  row.className = 'file-entry';
  row.dataset.name = file.name;
  row.innerHTML = fileRowHtml(file);
  return row;
}

function fileRowFor(name) {
  for (const row of $('fileList').children) {
    if (row.dataset.name === name) return row;
  }
  return null;
}

function redrawFileList() {
  const list = $('fileList');
  list.textContent = '';
  for (const file of state.files) list.appendChild(makeFileRow(file));
}

function toFileEntry(raw) {
  const entry = raw && typeof raw === 'object' ? raw : {};
  return {
    name: String(entry.name ?? ''),
    size: toCount(entry.size),
    truncated: Boolean(entry.truncated),
    // Where a repaired file still lacks bytes (only a finished run's list says).
    missing: missingSummary(field(entry, 'missing_ranges', 'missingRanges')),
    // Repair mode: the least number of copies that agreed on any part of it.
    confirmations: entry.confirmations === undefined ? null : toCount(entry.confirmations),
  };
}

function resetResults() {
  state.files = [];
  state.repairedFiles = [];
  state.outcome = null;
  state.notRecordings = [];
  state.emptySources = [];
  state.idleStopMs = 0;
  state.earlierIncomplete = [];
  state.runError = null;
  $('fileList').textContent = '';
  $('fileListSection').hidden = true;
  $('wifiShareAction').hidden = true;
  $('openFolderBtn').hidden = true;
  renderDetail(null);
  renderNotes();
  setFileListCollapsed(true);
}

/** The system's own text under the caption, in small print; null hides it. */
function renderDetail(detail) {
  $('resultsDetail').textContent = detail ?? '';
  $('resultsDetail').hidden = detail === null || detail === '';
}

/**
 * The notes under a finished run's bar: one line per recording that holds no transport
 * stream and per empty one, named, with its path on hover; and, for a run that followed its
 * recording until no data came, how long it waited.
 */
function renderNotes() {
  const list = $('outcomeNotes');
  list.textContent = '';
  const note = (parts, title) => {
    const item = document.createElement('li');
    if (title) item.title = title;
    writeParts(item, parts);
    list.appendChild(item);
  };
  for (const path of state.notRecordings) {
    note(tParts('notRecording', { name: displayName(path) }), path);
  }
  for (const path of state.emptySources) {
    note(tParts('emptyRecording', { name: displayName(path) }), path);
  }
  if (state.idleStopMs > 0) {
    note(tParts('idleStopped', { seconds: Math.round(state.idleStopMs / 1000) }), null);
  }
  // Files that look whole from outside, but that an earlier run left incomplete.
  const earlier = state.earlierIncomplete.length;
  if (earlier > 0) {
    note(tParts(earlier === 1 ? 'earlierIncompleteOne' : 'earlierIncomplete', { n: earlier }),
      state.earlierIncomplete.join('\n'));
  }
  list.hidden = list.children.length === 0;
}

// The recordings and folder of a run, as one text to compare.
function selectionKey() {
  return JSON.stringify([state.sourcePaths, state.outputDir]);
}

/**
 * Hides the results card and forgets its run, when no run is under way: its summary, the
 * report's paths, the actions on the output folder.
 */
export function clearResults() {
  if (state.extracting) return;
  state.runGeneration++;
  endSubscriptions();
  clearCard();
}

/** Clears the results card once the recordings or the output folder differ from those of its run. */
export function watchSelection() {
  onSelectionChange(() => {
    if (state.resultsSelection !== null && state.resultsSelection !== selectionKey()) {
      clearResults();
    }
  });
}

// The card hidden and empty; the summary's fold stays as the user left it.
function clearCard() {
  $('resultsCard').hidden = true;
  state.resultsSelection = null;
  resetResults();
  setResultsMode('running');
  setProgress(0, '0%');
  setCaption('');
  $('resultsTitle').textContent = t('progressTitle');
  clearDiagnostics();
}

/** The card as the page starts: hidden, empty, no run, no summary. */
export function resetResultsCard() {
  clearCard();
  setExtracting(false);
  setDiagnosticsCollapsed(true);
}

/**
 * Rewrites the card's own texts in the page's language: a finished, stopped or failed run's
 * title and caption, and its notes. A running run's caption waits for its next event.
 */
export function translateResults() {
  if (state.runError !== null) {
    renderFailure();
  } else if (state.outcome === 'cancelled') {
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(state.files.length));
  } else if (state.outcome !== null) {
    renderOutcome();
  } else {
    $('resultsTitle').textContent = t('progressTitle');
  }
  renderNotes();
  // The rows' texts of missing bytes follow the language.
  redrawFileList();
  updateFileCount();
  updateFileListToggleLabel();
  $('startBtn').textContent = t(startButtonKey());
}

// ---------------------------------------------------------------------------------------
// A run

export async function toggleExtraction() {
  if (state.extracting) await cancelRun();
  else await startRun();
}

async function startRun() {
  // A start that is refused leaves no card of an earlier run behind to contradict it.
  const refuse = (err) => {
    clearResults();
    showError(err);
  };
  if (state.sourcePaths.length === 0) {
    refuse(t('noFileSelected'));
    return;
  }
  if (state.outputDir === null) {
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
  resetResults();
  state.resultsSelection = selectionKey();
  setProgress(0, '0%');
  setCaption(t('statusRunning'));
  $('resultsTitle').textContent = t('progressTitle');
  $('resultsCard').hidden = false;
  setResultsMode('running');
  setExtracting(true);
  if (state.follow) startFollowView();
  // The card sits below the three steps; the run's progress should be in sight.
  $('resultsCard').scrollIntoView({ block: 'nearest' });

  endSubscriptions();
  clearDiagnostics();

  const generation = ++state.runGeneration;
  const current = () => generation === state.runGeneration;
  try {
    const stopEvents = await listen('extraction-event', (event) => {
      if (current()) handleEvent(event && event.payload);
    });
    if (current()) state.unlisten = stopEvents;
    else callUnsubscribe(stopEvents);
    const stopReports = await listen('diagnostic-report-ready', (event) => {
      if (current()) handleReportReady(event && event.payload);
    });
    if (current()) state.unlistenReport = stopReports;
    else callUnsubscribe(stopReports);
    await invoke('start_extraction', {
      sourcePaths: state.sourcePaths.slice(),
      outputDir: state.outputDir,
      repair: state.repair,
      // Only a run that follows says so.
      ...(state.follow ? { follow: true } : {}),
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
    if (state.extracting) setCaption(t('stopping'));
  } catch (err) {
    if (state.extracting) {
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
  state.runGeneration++;
  setExtracting(false);
  setResultsMode('error');
  state.runError = err;
  renderFailure();
  // What a run wrote before it failed stays in the folder, to be looked at.
  if (started) showFolderActions(false);
  endSubscriptions();
}

// The failed run's title, and its error in the page's words with the system's text below;
// a run that ran out of space also says how large the file it could not write is.
function renderFailure() {
  const { parts, detail } = errorWords(state.runError);
  const needed = toCount(state.runError && state.runError.needed);
  if (needed > 0) parts.push(' ', ...tParts('errNeedSpace', { size: formatSize(needed) }));
  $('resultsTitle').textContent = t('failedTitle');
  setCaption(t('genericError') + ': ', ...parts);
  renderDetail(detail);
}

// The actions on the output folder under the card: open it, and share it when there are
// files to share.
function showFolderActions(share) {
  if (state.outputDir === null) return;
  $('wifiShareAction').hidden = false;
  $('openFolderBtn').hidden = false;
  $('shareWifiBtn').hidden = !share;
}

export function endSubscriptions() {
  endEventSubscription();
  endReportSubscription();
}

function endEventSubscription() {
  const stop = state.unlisten;
  state.unlisten = null;
  callUnsubscribe(stop);
}

function endReportSubscription() {
  const stop = state.unlistenReport;
  state.unlistenReport = null;
  callUnsubscribe(stop);
}

/** Handles one "extraction-event" payload, by its "type". */
function handleEvent(payload) {
  if (!payload || typeof payload !== 'object') return;
  switch (payload.type) {
    case 'fileStarted':
      setCaption(t('extractingFile') + ' ', { iso: String(payload.name ?? '') });
      break;
    case 'fileCompleted':
      onFileCompleted(payload);
      break;
    case 'fileRepaired':
      onFileRepaired(payload);
      break;
    case 'progress':
      onProgress(payload);
      break;
    case 'finished':
      onFinished(payload);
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

function onFileCompleted(payload) {
  const entry = toFileEntry(payload);
  const index = state.files.findIndex((f) => f.name === entry.name);
  if (index >= 0) {
    state.files[index] = entry;
    const row = fileRowFor(entry.name);
    if (row) row.innerHTML = fileRowHtml(entry);
    else $('fileList').appendChild(makeFileRow(entry));
  } else {
    state.files.push(entry);
    $('fileList').appendChild(makeFileRow(entry));
  }
  updateFileCount();
  $('fileListSection').hidden = false;
  setFileListCollapsed(true);
}

// A file made whole from several copies, counted once in the summary.
function onFileRepaired(payload) {
  const name = String(payload.name ?? '');
  if (!state.repairedFiles.includes(name)) state.repairedFiles.push(name);
}

function onProgress(payload) {
  if (isFollowing()) {
    showFollowProgress(payload);
    return;
  }
  const raw = Number(payload.percent);
  const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  setProgress(percent, percent.toFixed(1) + '%');
  const mbps = Number(payload.mbps);
  setCaption(
    ltr(formatSize(field(payload, 'bytes_read', 'bytesRead'))),
    ' ' + t('progressOf') + ' ',
    ltr(formatSize(field(payload, 'total_bytes', 'totalBytes'))),
    ' • ',
    ltr((Number.isFinite(mbps) ? mbps : 0).toFixed(1) + ' MB/s'),
  );
}

const OUTCOMES = ['complete', 'incomplete', 'noFiles', 'notRecording', 'empty', 'cancelled'];

/**
 * What the run amounts to, as the application decided it; for an event without it, the
 * same rules over what the event holds: stopped, no files, some incomplete, all complete.
 */
function runOutcome(payload) {
  const outcome = payload.outcome;
  if (OUTCOMES.includes(outcome)) return outcome;
  if (String(field(payload, 'end_state', 'endState') ?? '') === 'cancelled') return 'cancelled';
  if (state.files.length === 0) return 'noFiles';
  return state.files.some((f) => f.truncated) ? 'incomplete' : 'complete';
}

// A finished run's mode, title and caption by its outcome: the green tick only when every
// file is complete; amber when files are incomplete, none were found, or a recording holds
// no transport stream.
function renderOutcome() {
  const count = state.files.length;
  const incomplete = state.files.filter((f) => f.truncated).length;
  let title;
  let caption;
  switch (state.outcome) {
    case 'incomplete':
      title = 'finishedProblemsTitle';
      caption = incomplete === 1
        ? tParts('incompleteCountOne', { total: count })
        : tParts('incompleteCount', { n: incomplete, total: count });
      caption.push(...totalSizeParts());
      break;
    case 'noFiles':
      title = 'noFilesTitle';
      caption = [t('noFilesCaption')];
      break;
    case 'notRecording':
      title = 'notRecordingTitle';
      caption = count > 0 ? formatFinishedSummary(count) : [t('nothingExtracted')];
      break;
    case 'empty':
      title = 'emptyTitle';
      caption = count > 0 ? formatFinishedSummary(count) : [t('nothingExtracted')];
      break;
    default:
      title = 'finishedTitle';
      caption = formatFinishedSummary(count);
      break;
  }
  setResultsMode(state.outcome === 'complete' ? 'complete' : 'warning');
  $('resultsTitle').textContent = t(title);
  setCaption(...caption);
}

function onFinished(payload) {
  setExtracting(false);
  if (Array.isArray(payload.files)) {
    state.files = payload.files.map(toFileEntry);
    // The list follows the final file list: the file being written when the input ended or
    // the run was cancelled has no completion event of its own, and sizes may have changed.
    redrawFileList();
  } else if ($('fileList').children.length === 0 && state.files.length > 0) {
    redrawFileList();
  }
  state.outcome = runOutcome(payload);
  const paths = (value) => (Array.isArray(value)
    ? value.filter((p) => typeof p === 'string' && p !== '') : []);
  state.notRecordings = paths(field(payload, 'not_recordings', 'notRecordings'));
  state.emptySources = paths(field(payload, 'empty_sources', 'emptySources'));
  state.idleStopMs = toCount(field(payload, 'idle_stop_ms', 'idleStopMs'));
  const earlier = field(payload, 'earlier_incomplete', 'earlierIncomplete');
  state.earlierIncomplete = Array.isArray(earlier)
    ? earlier.map(toFileEntry).map((f) => f.name).filter((name) => name !== '') : [];
  state.lastDiagnostics = buildDiagnostics(payload);

  if (state.outcome === 'cancelled') {
    setResultsMode('stopped');
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(state.files.length));
  } else {
    renderOutcome();
    setProgress(100, '100%');
  }
  renderNotes();

  updateFileCount();
  // The final list may hold none of the files that completed on the way.
  $('fileListSection').hidden = state.files.length === 0;
  if (state.files.length > 0) setFileListCollapsed(true);

  renderDiagnostics();
  showDiagnostics(true);

  showFolderActions(state.files.length > 0);
  // "diagnostic-report-ready" may still come, so only the run's events end here.
  endEventSubscription();
}
