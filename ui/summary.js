// SPDX-License-Identifier: GPL-3.0-or-later
// The summary panel of a finished run: its cells and their verdicts, what repair did (the
// files it made whole, and how incomplete files can still be completed), its fold, and the
// buttons that open the run's report and the log folder.
import { t } from './texts.js';
import {
  escHtml, formatSize, formatDuration, toCount, field, pathOrNull,
} from './format.js';
import { $ } from './dom.js';
import { requireBridge, invoke, showError, openPath } from './bridge.js';

// The summary of the last finished run, or null; where its report and the log folder are,
// else null; and whether the panel is folded.
let summary = null;
let reportPath = null;
let logDir = null;
let collapsed = true;

/**
 * The log folder that the last report named, or null; and setting it as it is (for the page
 * tests, which set it from outside: see main.js).
 */
export function lastLogDir() {
  return logDir;
}

export function setLastLogDirQuietly(folder) {
  logDir = folder;
}

/**
 * Keeps the summary of the "finished" event `payload` for the panel, over what the run
 * amounts to: its `outcome`, its final `files` and the names of the `repairedFiles`.
 */
export function setSummary(payload, { outcome, files, repairedFiles }) {
  summary = buildSummary(payload, { outcome, files, repairedFiles });
}

function buildSummary(payload, { outcome, files, repairedFiles }) {
  const count = (snake, camel) => toCount(field(payload, snake, camel));
  return {
    endState: String(field(payload, 'end_state', 'endState') ?? ''),
    totalBytesRead: count('total_bytes_read', 'totalBytesRead'),
    elapsedMs: count('elapsed_ms', 'elapsedMs'),
    rejectedHeaders: count('rejected_headers', 'rejectedHeaders'),
    resyncCount: count('resync_count', 'resyncCount'),
    skippedRepeats: count('skipped_repeats', 'skippedRepeats'),
    ccDiscontinuities: count('cc_discontinuities', 'ccDiscontinuities'),
    damagedNames: count('damaged_names', 'damagedNames'),
    // Where one recording joins the next: no loss in the signal, only an end and a start.
    sourceJoins: count('source_joins', 'sourceJoins'),
    // No stream in any recording that gave files: its end is no broadcast's end.
    notRecording: outcome === 'notRecording' && files.length === 0,
    emptyRecording: outcome === 'empty' && files.length === 0,
    fileCount: files.length,
    truncatedCount: files.filter((f) => f.truncated).length,
    repairedCount: repairedFiles.length,
    confirmedCount: files.filter((f) => !f.truncated && f.confirmations > 1).length,
  };
}

/** True when no file is truncated and the stream needed no recovery; repeats do not count. */
function filesFullyComplete(d) {
  return d.truncatedCount === 0 && d.resyncCount === 0 && d.rejectedHeaders === 0 &&
    d.ccDiscontinuities === 0 && d.damagedNames === 0;
}

const END_STATE_KEYS = {
  'clean': 'diagEndStateClean',
  'cancelled': 'diagEndStateCancelled',
  'mid-body': 'diagEndStateMidBody',
  'mid-header': 'diagEndStateMidHeader',
  'mid-magic2': 'diagEndStateMidHeader',
  'mid-filename': 'diagEndStateMidName',
  'mid-magic': 'diagEndStateMidMagic',
};

function endStateLabel(endState) {
  return Object.prototype.hasOwnProperty.call(END_STATE_KEYS, endState)
    ? t(END_STATE_KEYS[endState])
    : endState;
}

// A recording that ended where a file could end, but that gave no file at all, is never
// called complete.
function endedWithoutFiles(d) {
  const complete = filesFullyComplete(d);
  return d.fileCount === 0 && (d.endState === 'clean' ||
    ((d.endState === 'mid-body' || d.endState === 'mid-magic') && complete));
}

function displayEndState(d) {
  const complete = filesFullyComplete(d);
  if (d.notRecording) return t('notRecordingTitle');
  if (d.emptyRecording) return t('emptyTitle');
  if (endedWithoutFiles(d)) return t('noFilesTitle');
  if (d.endState === 'mid-magic' && complete) return t('diagEndStateMidMagicTrailing');
  if (d.endState === 'mid-body' && complete) return t('diagEndStateClean');
  if (d.endState === 'clean' && d.truncatedCount > 0) return t('diagEndStateCleanWithTruncated');
  return endStateLabel(d.endState);
}

/** "warn", "ok" or null. */
function endStateTone(d) {
  const endState = d.endState;
  if (d.truncatedCount > 0 || d.notRecording || d.emptyRecording || endedWithoutFiles(d)) {
    return 'warn';
  }
  if (endState === 'clean') return 'ok';
  if (endState === 'cancelled') return null;
  if ((endState === 'mid-magic' || endState === 'mid-body') && filesFullyComplete(d)) return 'ok';
  if (['mid-body', 'mid-header', 'mid-magic2', 'mid-filename', 'mid-magic'].includes(endState)) {
    return 'warn';
  }
  return null;
}

function diagnosticCells(d) {
  const cells = [
    { label: 'diagFiles', value: String(d.fileCount), tone: null },
    {
      label: 'diagFilesTruncated',
      value: String(d.truncatedCount),
      tone: d.truncatedCount > 0 ? 'warn' : 'ok',
    },
    { label: 'diagEndState', value: displayEndState(d), tone: endStateTone(d) },
    { label: 'diagDuration', value: formatDuration(d.elapsedMs, { tenths: true }), tone: null },
    { label: 'diagTotalRead', value: formatSize(d.totalBytesRead), tone: null },
  ];
  const optional = [
    ['diagRepaired', d.repairedCount, 'ok'],
    ['diagConfirmed', d.confirmedCount, 'ok'],
    ['diagCcErrors', d.ccDiscontinuities, 'warn'],
    ['diagDamagedNames', d.damagedNames, 'warn'],
    ['diagResyncs', d.resyncCount, 'warn'],
    ['diagRejected', d.rejectedHeaders, 'warn'],
    ['diagSkipped', d.skippedRepeats, null],
    ['diagJoins', d.sourceJoins, null],
  ];
  for (const [label, count, tone] of optional) {
    if (count > 0) cells.push({ label, value: String(count), tone });
  }
  return cells;
}

/** Draws the panel from the last summary, in the page's language. */
export function renderDiagnostics() {
  const grid = $('diagnosticsGrid');
  if (summary === null) {
    grid.textContent = '';
    $('incompleteHint').hidden = true;
    return;
  }
  // A later run into the same folder continues the incomplete files.
  $('incompleteHint').hidden = summary.truncatedCount === 0;
  grid.innerHTML = diagnosticCells(summary).map((cell) =>
    '<div class="diagnostic-cell' + (cell.tone ? ' ' + cell.tone : '') + '">' +
      '<span class="label">' + escHtml(t(cell.label)) + '</span>' +
      '<span class="value" dir="auto">' + escHtml(cell.value) + '</span>' +
    '</div>').join('');
  setDiagnosticsCollapsed(collapsed);
  $('openReportBtn').disabled = reportPath === null;
  $('openLogDirBtn').disabled = logDir === null;
}

export function setDiagnosticsCollapsed(fold) {
  collapsed = fold;
  $('diagnosticsWrap').classList.toggle('collapsed', fold);
  $('diagnosticsToggleBtn').setAttribute('aria-expanded', String(!fold));
  $('diagnosticsToggleText').textContent = t(fold ? 'diagnosticsShow' : 'diagnosticsHide');
}

export function toggleDiagnostics() {
  setDiagnosticsCollapsed(!collapsed);
}

export function showDiagnostics(show) {
  $('diagnosticsSection').hidden = !show;
}

/** Forgets the last run's summary and hides the panel; its fold stays as the user left it. */
export function clearDiagnostics() {
  summary = null;
  reportPath = null;
  logDir = null;
  showDiagnostics(false);
}

/** Takes the report's and the log folder's paths from a "diagnostic-report-ready" payload. */
export function handleReportReady(payload) {
  const report = payload && typeof payload === 'object' ? payload : {};
  reportPath = pathOrNull(report.reportPath ?? report.report_path);
  logDir = pathOrNull(report.logDir ?? report.log_dir);
  renderDiagnostics();
}

export function openReportFile() {
  return openPath(reportPath, 'file');
}

/** Opens the log folder; without a report that named it, the application is asked for it. */
export async function openLogDirectory() {
  try {
    requireBridge();
    if (logDir === null) {
      logDir = pathOrNull(await invoke('get_diagnostic_log_dir', {}));
    }
  } catch (err) {
    showError(err);
    return;
  }
  await openPath(logDir);
}
