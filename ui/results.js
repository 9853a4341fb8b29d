// SPDX-License-Identifier: GPL-3.0-or-later
// The results card under step 3: a run's progress and caption, what the run amounts to (its
// outcome, or the error that ended it) with its notes, and the list of its files. The card
// shows what the run (run.js) hands it; it belongs to the recordings and folder it was made
// of, which it keeps as one text for run.js to compare.
import { t, tParts } from './texts.js';
import {
  escHtml, formatSize, toCount, field, missingSummary, displayName,
} from './format.js';
import { $, setCaption, writeParts, ltr } from './dom.js';
import { errorWords } from './notice.js';
import { selectedOutputDir } from './selection.js';
import {
  setSummary, renderDiagnostics, showDiagnostics, clearDiagnostics, setDiagnosticsCollapsed,
} from './summary.js';

// What the card shows of the current or last run.
const card = Object.seal({
  /** The run's files: {name, size, truncated, missing}. */
  files: [],
  /** The names of the files the run made whole from several copies. */
  repairedFiles: [],
  /**
   * What the finished run amounts to, as its "finished" event says ("complete",
   * "incomplete", "noFiles", "notRecording", "empty", "cancelled"), else null; and the
   * recordings that held no transport stream.
   */
  outcome: null,
  notRecordings: [],
  /** The recordings that held no byte at all. */
  emptySources: [],
  /** For a run that followed its recording until no data came: how long it waited, in ms. */
  idleStopMs: 0,
  /** The names of the files in the output folder that an earlier run left incomplete. */
  earlierIncomplete: [],
  /** The error that ended the run ({message, code, path} or a text), else null. */
  runError: null,
  /** The recordings and output folder of the run the card shows, as one text, or null. */
  selection: null,
  /** Whether the list of files is folded. */
  fileListCollapsed: true,
});

// "running", "complete" (the green tick), "warning" (finished with problems, amber),
// "error" (failed: a cross) or "stopped" (cancelled: the red card with a stop square).
function setResultsMode(mode) {
  const element = $('resultsCard');
  element.classList.remove('is-running', 'is-complete', 'is-warning', 'is-error', 'is-stopped');
  if (mode === 'stopped') element.classList.add('is-error', 'is-stopped');
  else element.classList.add('is-' + mode);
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
  const total = card.files.reduce((sum, f) => sum + f.size, 0);
  return total > 0 ? [' • ', ltr(formatSize(total))] : [];
}

function setFileListCollapsed(collapsed) {
  card.fileListCollapsed = collapsed;
  $('fileListWrap').classList.toggle('collapsed', collapsed);
  $('fileListToggleBtn').setAttribute('aria-expanded', String(!collapsed));
  updateFileListToggleLabel();
}

/** Folds or unfolds the list of files. */
export function toggleFileList() {
  setFileListCollapsed(!card.fileListCollapsed);
}

function updateFileListToggleLabel() {
  $('fileListToggleText').textContent = t(card.fileListCollapsed ? 'showFiles' : 'hideFiles');
}

function updateFileCount() {
  const n = card.files.length;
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
  for (const file of card.files) list.appendChild(makeFileRow(file));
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
  card.files = [];
  card.repairedFiles = [];
  card.outcome = null;
  card.notRecordings = [];
  card.emptySources = [];
  card.idleStopMs = 0;
  card.earlierIncomplete = [];
  card.runError = null;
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
  for (const path of card.notRecordings) {
    note(tParts('notRecording', { name: displayName(path) }), path);
  }
  for (const path of card.emptySources) {
    note(tParts('emptyRecording', { name: displayName(path) }), path);
  }
  if (card.idleStopMs > 0) {
    note(tParts('idleStopped', { seconds: Math.round(card.idleStopMs / 1000) }), null);
  }
  // Files that look whole from outside, but that an earlier run left incomplete.
  const earlier = card.earlierIncomplete.length;
  if (earlier > 0) {
    note(tParts(earlier === 1 ? 'earlierIncompleteOne' : 'earlierIncomplete', { n: earlier }),
      card.earlierIncomplete.join('\n'));
  }
  list.hidden = list.children.length === 0;
}

/** The recordings and folder of the run the card shows, as the text it was given; else null. */
export function resultsSelection() {
  return card.selection;
}

/**
 * Hides the card and forgets its run: its summary, the report's paths, the actions on the
 * output folder. The summary's fold stays as the user left it.
 */
export function clearResultsCard() {
  $('resultsCard').hidden = true;
  card.selection = null;
  resetResults();
  setResultsMode('running');
  setProgress(0, '0%');
  setCaption('');
  $('resultsTitle').textContent = t('progressTitle');
  clearDiagnostics();
}

/** The card as the page starts: hidden, empty, no summary, the summary folded. */
export function resetResultsCard() {
  clearResultsCard();
  setDiagnosticsCollapsed(true);
}

/**
 * Rewrites the card's own texts in the page's language: a finished, stopped or failed run's
 * title and caption, and its notes. A running run's caption waits for its next event.
 */
export function translateResults() {
  if (card.runError !== null) {
    renderFailure();
  } else if (card.outcome === 'cancelled') {
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(card.files.length));
  } else if (card.outcome !== null) {
    renderOutcome();
  } else {
    $('resultsTitle').textContent = t('progressTitle');
  }
  renderNotes();
  // The rows' texts of missing bytes follow the language.
  redrawFileList();
  updateFileCount();
  updateFileListToggleLabel();
}

// ---------------------------------------------------------------------------------------
// What the run hands the card

/**
 * A run of `selection` (its recordings and folder as one text) starts: the card empty and
 * shown, at 0%.
 */
export function showRunStarting(selection) {
  resetResults();
  card.selection = selection;
  setProgress(0, '0%');
  setCaption(t('statusRunning'));
  $('resultsTitle').textContent = t('progressTitle');
  $('resultsCard').hidden = false;
  setResultsMode('running');
}

/** The card sits below the three steps; the run's progress should be in sight. */
export function bringResultsIntoView() {
  $('resultsCard').scrollIntoView({ block: 'nearest' });
}

/**
 * The run ended with its error: {message, code, path} from the application (a refused start,
 * a "failed" event, with `needed` bytes for a lack of space) or a text. What a run that
 * `started` wrote before it failed stays in the folder, to be looked at.
 */
export function showFailure(err, { started = false } = {}) {
  setResultsMode('error');
  card.runError = err;
  renderFailure();
  if (started) showFolderActions(false);
}

// The failed run's title, and its error in the page's words with the system's text below;
// a run that ran out of space also says how large the file it could not write is.
function renderFailure() {
  const { parts, detail } = errorWords(card.runError);
  const needed = toCount(card.runError && card.runError.needed);
  if (needed > 0) parts.push(' ', ...tParts('errNeedSpace', { size: formatSize(needed) }));
  $('resultsTitle').textContent = t('failedTitle');
  setCaption(t('genericError') + ': ', ...parts);
  renderDetail(detail);
}

// The actions on the output folder under the card: open it, and share it when there are
// files to share.
function showFolderActions(share) {
  if (selectedOutputDir() === null) return;
  $('wifiShareAction').hidden = false;
  $('openFolderBtn').hidden = false;
  $('shareWifiBtn').hidden = !share;
}

/** A "fileStarted" event: the file being written. */
export function showFileStarted(payload) {
  setCaption(t('extractingFile') + ' ', { iso: String(payload.name ?? '') });
}

/** A "fileCompleted" event: the file's row, added or brought up to date. */
export function addCompletedFile(payload) {
  const entry = toFileEntry(payload);
  const index = card.files.findIndex((f) => f.name === entry.name);
  if (index >= 0) {
    card.files[index] = entry;
    const row = fileRowFor(entry.name);
    if (row) row.innerHTML = fileRowHtml(entry);
    else $('fileList').appendChild(makeFileRow(entry));
  } else {
    card.files.push(entry);
    $('fileList').appendChild(makeFileRow(entry));
  }
  updateFileCount();
  $('fileListSection').hidden = false;
  setFileListCollapsed(true);
}

/** A "fileRepaired" event: a file made whole from several copies, counted once in the summary. */
export function addRepairedFile(payload) {
  const name = String(payload.name ?? '');
  if (!card.repairedFiles.includes(name)) card.repairedFiles.push(name);
}

/** A "progress" event of a run that does not follow its recording. */
export function showProgress(payload) {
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
  if (card.files.length === 0) return 'noFiles';
  return card.files.some((f) => f.truncated) ? 'incomplete' : 'complete';
}

// A finished run's mode, title and caption by its outcome: the green tick only when every
// file is complete; amber when files are incomplete, none were found, or a recording holds
// no transport stream.
function renderOutcome() {
  const count = card.files.length;
  const incomplete = card.files.filter((f) => f.truncated).length;
  let title;
  let caption;
  switch (card.outcome) {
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
  setResultsMode(card.outcome === 'complete' ? 'complete' : 'warning');
  $('resultsTitle').textContent = t(title);
  setCaption(...caption);
}

/** The "finished" event: the final list of files, the outcome, its notes and the summary. */
export function showFinished(payload) {
  if (Array.isArray(payload.files)) {
    card.files = payload.files.map(toFileEntry);
    // The list follows the final file list: the file being written when the input ended or
    // the run was cancelled has no completion event of its own, and sizes may have changed.
    redrawFileList();
  } else if ($('fileList').children.length === 0 && card.files.length > 0) {
    redrawFileList();
  }
  card.outcome = runOutcome(payload);
  const paths = (value) => (Array.isArray(value)
    ? value.filter((p) => typeof p === 'string' && p !== '') : []);
  card.notRecordings = paths(field(payload, 'not_recordings', 'notRecordings'));
  card.emptySources = paths(field(payload, 'empty_sources', 'emptySources'));
  card.idleStopMs = toCount(field(payload, 'idle_stop_ms', 'idleStopMs'));
  const earlier = field(payload, 'earlier_incomplete', 'earlierIncomplete');
  card.earlierIncomplete = Array.isArray(earlier)
    ? earlier.map(toFileEntry).map((f) => f.name).filter((name) => name !== '') : [];
  setSummary(payload, card);

  if (card.outcome === 'cancelled') {
    setResultsMode('stopped');
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(card.files.length));
  } else {
    renderOutcome();
    setProgress(100, '100%');
  }
  renderNotes();

  updateFileCount();
  // The final list may hold none of the files that completed on the way.
  $('fileListSection').hidden = card.files.length === 0;
  if (card.files.length > 0) setFileListCollapsed(true);

  renderDiagnostics();
  showDiagnostics(true);

  showFolderActions(card.files.length > 0);
}
