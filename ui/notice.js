// SPDX-License-Identifier: GPL-3.0-or-later
// The notice at the foot of the window, where the page shows its errors: a sentence in the
// page's language for the common causes (no space left, no permission, a read-only drive, a
// path that is missing, a file where a folder should be) with the path it concerns, the
// system's own text in small print, and for a file or folder that the desktop could not
// open, its path with a button that copies it, to be opened by hand.
import { t, tParts } from './texts.js';
import { errorText, errorCode, errorPath } from './format.js';
import { $, writeParts, copyText } from './dom.js';

const COPIED_MS = 1500;

// What the notice shows, else null: {error}, the page's last error, with {openPath, what}
// when it is a path that could not be opened; and the timer that gives the copy button its
// own text back.
let shown = null;
let copiedTimer = null;

// The sentence of each common cause, by the code the application sends beside its text.
const SENTENCES = {
  ENOSPC: 'errNoSpace',
  EDQUOT: 'errNoSpace',
  EACCES: 'errPermission',
  EPERM: 'errPermission',
  EROFS: 'errReadOnly',
  ENOENT: 'errMissing',
  ENOTDIR: 'errNotFolder',
};

/**
 * An error in the page's words, as parts for `writeParts`: the sentence of its cause with
 * its path, and then `detail`, the system's text for the small print; or, for a cause
 * without a sentence (or without a path), its own text and no detail.
 */
export function errorWords(err) {
  const key = SENTENCES[errorCode(err)];
  const path = errorPath(err);
  if (key && path !== null) return { parts: tParts(key, { path }), detail: errorText(err) };
  return { parts: [{ iso: errorText(err) }], detail: null };
}

/**
 * Shows `notice` in place of the one shown: {error}, or {error, openPath, what} for a path
 * that could not be opened ("file" or "folder"); null hides the notice.
 */
export function showNotice(notice) {
  shown = notice;
  clearTimeout(copiedTimer);
  renderNotice();
}

/** Writes the notice in the page's language. */
export function renderNotice() {
  const notice = shown;
  $('noticeBar').hidden = notice === null;
  if (notice === null) return;
  const opening = typeof notice.openPath === 'string';
  let { parts, detail } = errorWords(notice.error);
  if (opening) {
    parts = [t(notice.what === 'file' ? 'openFailedFile' : 'openFailedFolder')];
    detail = errorText(notice.error);
  }
  writeParts($('noticeText'), [t('genericError') + ': ', ...parts]);
  $('noticeDetail').textContent = detail ?? '';
  $('noticeDetail').hidden = detail === null || detail === '';
  $('noticePathRow').hidden = !opening;
  $('noticePath').textContent = opening ? notice.openPath : '';
  $('noticeCopyBtn').textContent = t('copyPath');
}

/** Copies the path of the notice; its button says for a moment whether that worked. */
export async function copyNoticePath() {
  const notice = shown;
  if (notice === null || typeof notice.openPath !== 'string') return;
  let said;
  try {
    await copyText(notice.openPath, t('copyFailed'));
    said = t('pathCopied');
  } catch (err) {
    console.error(errorText(err));
    said = t('copyFailed');
  }
  const button = $('noticeCopyBtn');
  button.textContent = said;
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    button.textContent = t('copyPath');
  }, COPIED_MS);
}
