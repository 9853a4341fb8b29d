// SPDX-License-Identifier: GPL-3.0-or-later
// The page's state, in one object that its modules share, and the preferences it keeps in
// local storage (the language, repair and the last folders).

/**
 * Everything the page remembers while it is open. The object is sealed: a property that is
 * not declared here cannot be written, so a misspelt name fails at once.
 */
export const state = Object.seal({
  /** The page's language: "fa" (right to left, the default) or "en". */
  lang: 'fa',
  /**
   * Whether runs repair damaged files from all their copies (the default), else keep the
   * better of two copies; sent as `repair` when a run starts.
   */
  repair: true,
  /** Whether runs read the last recording as it grows (see follow.js); sent as `follow`. */
  follow: false,

  /** The recordings chosen for the next run, in the order they were picked. */
  sourcePaths: [],
  /** The chosen output folder, or null. */
  outputDir: null,

  /** True once the host's `appBridge` was found; commands fail with a text before. */
  bridgeReady: false,

  /** A run is under way. */
  extracting: false,
  /** The files of the current or last run: {name, size, truncated, missing}. */
  files: [],
  /** The names of the files that the current or last run made whole from several copies. */
  repairedFiles: [],
  /**
   * The current run's number. Each run's handlers act only while their run is the current
   * one, so that an event that slips past an ended subscription cannot touch a later run.
   */
  runGeneration: 0,
  // The unsubscribe functions of the run's subscriptions to "extraction-event" and to
  // "diagnostic-report-ready", or null.
  unlisten: null,
  unlistenReport: null,

  /** Open pop-ups and folded sections. */
  infoMenuOpen: false,
  settingsMenuOpen: false,
  fileListCollapsed: true,
  diagCollapsed: true,

  /**
   * What the last finished run amounts to, as its "finished" event says ("complete",
   * "incomplete", "noFiles", "notRecording", "cancelled"), else null; and the recordings
   * that held no transport stream.
   */
  outcome: null,
  notRecordings: [],
  /** The recordings that held no byte at all. */
  emptySources: [],
  /** For a run that followed its recording until no data came: how long it waited, in ms. */
  idleStopMs: 0,
  /** The names of the files in the output folder that an earlier run left incomplete. */
  earlierIncomplete: [],
  /** The error that ended the last run ({message, code, path} or a text), else null. */
  runError: null,
  /**
   * The recordings and output folder that the results card shows a run of, as one text;
   * the card is cleared when the chosen ones change.
   */
  resultsSelection: null,
  /**
   * What the notice at the bottom of the window shows, else null: {error}, the page's last
   * error, with {openPath, what} when it is a path that could not be opened.
   */
  notice: null,
  /** The timer that gives the notice's copy button its own text back. */
  copiedTimer: null,

  /** The summary of the last finished run, or null, and where its report and log are. */
  lastDiagnostics: null,
  lastReportPath: null,
  lastLogDir: null,

  /** The share's address while it runs, else null; true while a start is under way. */
  currentWifiUrl: null,
  wifiBusy: false,
  /** The timer that ends the copied address's highlight. */
  copyHighlightTimer: null,
});

// The preferences kept in local storage, all of them.
export const LANG_KEY = 'halvex-lang';
/** "off" when the user turned repair off; anything else, or nothing, means on. */
export const REPAIR_KEY = 'halvex-repair';
/** "on" when the user turned following on; anything else, or nothing, means off. */
export const FOLLOW_KEY = 'halvex-follow';
export const SOURCE_DIR_KEY = 'halvex-last-source-dir';
export const OUTPUT_DIR_KEY = 'halvex-last-output-dir';

function storage() {
  try {
    return window.localStorage;
  } catch (_) {
    return null;
  }
}

/** The stored text under `key`; null when it is missing, empty or storage fails. */
export function readSavedPath(key) {
  try {
    const value = storage().getItem(key);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (_) {
    return null;
  }
}

// The page works without persistence, so storage failures are ignored.
export function savePath(key, path) {
  try {
    storage().setItem(key, path);
  } catch (_) {
    /* ignored */
  }
}

export function removeSavedPath(key) {
  try {
    storage().removeItem(key);
  } catch (_) {
    /* ignored */
  }
}
