// Step 3 of the extractor screen: the repair switch, starting and cancelling a run, the
// application's events of the run, and the results card that shows them: progress, caption,
// the list of files.
import { state, savePath, REPAIR_KEY } from './state.js';
import { t } from './texts.js';
import {
  escHtml, formatSize, toCount, field, errorText, missingSummary,
} from './format.js';
import { $, setCaption } from './dom.js';
import {
  requireBridge, invoke, listen, callUnsubscribe, showError,
} from './bridge.js';
import { updateSelectionLabels } from './selection.js';
import {
  buildDiagnostics, renderDiagnostics, showDiagnostics, clearDiagnostics,
  setDiagnosticsCollapsed, handleReportReady,
} from './summary.js';

// ---------------------------------------------------------------------------------------
// The results card

function setResultsMode(mode) {
  const card = $('resultsCard');
  card.classList.remove('is-running', 'is-complete', 'is-error');
  card.classList.add('is-' + mode);
}

function setProgress(percent, text) {
  $('progressFill').style.width = text;
  $('progressPercent').textContent = text;
  $('progressBarTrack').setAttribute('aria-valuenow', String(Math.round(percent)));
}

/** The caption of a finished run, "3 files • 1.2 MB", as parts for `setCaption`. */
function formatFinishedSummary(count) {
  const total = state.files.reduce((sum, f) => sum + f.size, 0);
  const parts = [t(count === 1 ? 'finishedFilesOne' : 'finishedFiles', { n: count })];
  if (total > 0) parts.push(' • ', { iso: formatSize(total) });
  return parts;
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
  // The list of recordings rests too: a run reads them in that order.
  updateSelectionLabels();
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

function fileRowHtml(file) {
  const tag = file.truncated
    ? '<span class="tag-truncated" data-i18n="partial">' + escHtml(t('partial')) + '</span>'
    : '';
  const missing = file.truncated && file.missing ? missingHtml(file.missing) : '';
  return '<span class="file-done" aria-hidden="true">✓</span>' +
    '<span class="file-name" dir="auto">' + escHtml(file.name) + '</span>' + tag +
    '<span class="file-size" dir="ltr">' + escHtml(formatSize(file.size)) + '</span>' + missing;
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
  };
}

function resetResults() {
  state.files = [];
  state.repairedFiles = [];
  $('fileList').textContent = '';
  $('fileListSection').hidden = true;
  $('wifiShareAction').hidden = true;
  $('openFolderBtn').hidden = true;
  setFileListCollapsed(true);
}

/** The card as the page starts: hidden, empty, no run, no summary. */
export function resetResultsCard() {
  $('resultsCard').hidden = true;
  resetResults();
  setResultsMode('running');
  setProgress(0, '0%');
  setCaption('');
  $('resultsTitle').textContent = t('progressTitle');
  setExtracting(false);
  clearDiagnostics();
  setDiagnosticsCollapsed(true);
}

/** Rewrites the card's own texts in the page's language; a run's caption waits for its next event. */
export function translateResults() {
  if ($('resultsCard').classList.contains('is-complete')) {
    $('resultsTitle').textContent = t('finishedTitle');
    setCaption(...formatFinishedSummary(state.files.length));
  } else {
    $('resultsTitle').textContent = t('progressTitle');
  }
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
  if (state.sourcePaths.length === 0) {
    showError(t('noFileSelected'));
    return;
  }
  if (state.outputDir === null) {
    showError(t('noDirectorySelected'));
    return;
  }
  try {
    requireBridge();
  } catch (err) {
    showError(err);
    return;
  }

  resetResults();
  setProgress(0, '0%');
  setCaption(t('statusRunning'));
  $('resultsTitle').textContent = t('progressTitle');
  $('resultsCard').hidden = false;
  setResultsMode('running');
  setExtracting(true);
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
    });
  } catch (err) {
    if (!current()) return;
    failRun(errorText(err));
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

/** Ends the current run with `message` in the caption, and its subscriptions with it. */
function failRun(message) {
  state.runGeneration++;
  setExtracting(false);
  setResultsMode('error');
  setCaption(t('genericError') + ': ', { iso: message });
  endSubscriptions();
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
      failRun(String(payload.message ?? ''));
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
  const raw = Number(payload.percent);
  const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  setProgress(percent, percent.toFixed(1) + '%');
  const mbps = Number(payload.mbps);
  setCaption(
    { iso: formatSize(field(payload, 'bytes_read', 'bytesRead')) },
    ' ' + t('progressOf') + ' ',
    { iso: formatSize(field(payload, 'total_bytes', 'totalBytes')) },
    ' • ',
    { iso: (Number.isFinite(mbps) ? mbps : 0).toFixed(1) + ' MB/s' },
  );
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
  state.lastDiagnostics = buildDiagnostics(payload);

  if (state.lastDiagnostics.endState === 'cancelled') {
    setResultsMode('error');
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(state.files.length));
  } else {
    setResultsMode('complete');
    $('resultsTitle').textContent = t('finishedTitle');
    setCaption(...formatFinishedSummary(state.files.length));
    setProgress(100, '100%');
  }

  updateFileCount();
  if (state.files.length > 0) {
    $('fileListSection').hidden = false;
    setFileListCollapsed(true);
  }

  renderDiagnostics();
  showDiagnostics(true);

  if (state.outputDir !== null) {
    $('wifiShareAction').hidden = false;
    $('openFolderBtn').hidden = false;
    $('shareWifiBtn').hidden = state.files.length === 0;
  }
  // "diagnostic-report-ready" may still come, so only the run's events end here.
  endEventSubscription();
}
