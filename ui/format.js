// SPDX-License-Identifier: GPL-3.0-or-later
// Text made from values, the same in both languages: sizes, durations, names from paths,
// fields of the application's events (a file's missing ranges), error texts and HTML
// escaping.

/** Escapes text for HTML element content and double-quoted attribute values. */
export function escHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/** A byte count with binary units: "512 B", "1.5 KB", "12.0 MB", "1.25 GB". */
export function formatSize(bytes) {
  const n = toCount(bytes);
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1024 * 1024 * 1024) return (n / (1024 * 1024)).toFixed(1) + ' MB';
  return (n / (1024 * 1024 * 1024)).toFixed(2) + ' GB';
}

/**
 * Milliseconds as "5s", "2m 5s" or "1h 2m 5s", rounded to whole seconds (halves up); with
 * `tenths`, a duration under ten seconds keeps its tenths ("0.1s", "9.5s"), so that a short
 * run does not read as taking no time.
 */
export function formatDuration(ms, { tenths = false } = {}) {
  const value = Number(ms);
  if (!(value > 0)) return '0s';
  if (tenths && Math.round(value / 100) < 100) return (Math.round(value / 100) / 10).toFixed(1) + 's';
  const total = Math.round(value / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return hours + 'h ' + minutes + 'm ' + seconds + 's';
  if (minutes > 0) return minutes + 'm ' + seconds + 's';
  return seconds + 's';
}

/** The last non-empty component of a path, split on "/" and "\"; else the path itself. */
export function displayName(path) {
  const parts = String(path).split(/[/\\]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}

/**
 * The folder of a path, with "/" or "\" as separators: null when the path has no separator,
 * the root itself for a file at the root, and "C:\" rather than "C:" for a drive's root.
 */
export function parentDirectory(path) {
  const text = String(path ?? '').replace(/[/\\]+$/, '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (cut < 0) return null;
  if (cut === 0) return text.charAt(0);
  const before = text.slice(0, cut);
  return /^[A-Za-z]:$/.test(before) ? before + '\\' : before;
}

/**
 * What a file's "missing_ranges" ([[begin, end], ...], end excluded) add up to:
 * {bytes, places}. Entries that are not such a pair with end after begin are left out;
 * null when none is left.
 */
export function missingSummary(ranges) {
  if (!Array.isArray(ranges)) return null;
  let bytes = 0;
  let places = 0;
  for (const range of ranges) {
    if (!Array.isArray(range) || range.length !== 2) continue;
    const [begin, end] = range.map(Number);
    if (!(Number.isFinite(begin) && Number.isFinite(end) && begin >= 0 && end > begin)) continue;
    bytes += end - begin;
    places += 1;
  }
  return places > 0 ? { bytes, places } : null;
}

export function toCount(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** An event field under its snake_case name, else under its camelCase name. */
export function field(payload, snake, camel) {
  const value = payload[snake];
  return value !== undefined && value !== null ? value : payload[camel];
}

export function pathOrNull(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The text of an error: a text itself, else its message. */
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

/**
 * The stable code of an application's error ("ENOSPC", "EACCES", "NO_HANDLER"), as its
 * rejections and "failed" events carry it beside the text; null for anything else.
 */
export function errorCode(err) {
  return err && typeof err === 'object' && typeof err.code === 'string' && err.code !== ''
    ? err.code : null;
}

/** The path an application's error concerns, or null. */
export function errorPath(err) {
  return err && typeof err === 'object' ? pathOrNull(err.path) : null;
}
