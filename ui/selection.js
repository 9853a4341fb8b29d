// SPDX-License-Identifier: GPL-3.0-or-later
// Steps 1 and 2 of the extractor screen: the recordings and the output folder of the next
// run, chosen in the application's dialogs, and the folders remembered for those dialogs.
// The recordings are listed in the order they will be read, each with its folder, and can be
// moved up or down or removed.
import {
  savedSourceDir, saveSourceDir, savedOutputDir, saveOutputDir, forgetOutputDir,
} from './preferences.js';
import { t } from './texts.js';
import { displayName, parentDirectory } from './format.js';
import { $, writeParts } from './dom.js';
import { requireBridge, invoke, showError, openPath } from './bridge.js';
import { showNotice } from './notice.js';

// Names with numbers in their natural order ("rec2.ts" before "rec10.ts"), whatever the
// page's language; the whole path decides between equal names.
const NATURAL = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** `paths` in natural order of their names, as the recordings picked together are read. */
export function naturalOrder(paths) {
  return [...paths].sort((a, b) =>
    NATURAL.compare(displayName(a), displayName(b)) || NATURAL.compare(a, b) ||
    (a < b ? -1 : a > b ? 1 : 0));
}

// The recordings chosen for the next run, in their reading order; the chosen output folder,
// or null; and whether both rest because a run reads them (setSelectionLocked).
let sources = [];
let outputFolder = null;
let locked = false;

/** The recordings chosen for the next run, in their reading order (a copy). */
export function selectedSources() {
  return sources.slice();
}

/** The chosen output folder, or null. */
export function selectedOutputDir() {
  return outputFolder;
}

/**
 * Replaces the recordings or the output folder as they are, with nothing redrawn or told:
 * for the page tests, which set them from outside (see main.js).
 */
export function setSourcesQuietly(paths) {
  sources = paths;
}

export function setOutputDirQuietly(folder) {
  outputFolder = folder;
}

/** The recordings and the folder, and the buttons that change them, rest while a run reads them. */
export function setSelectionLocked(on) {
  locked = on;
  $('chooseFileBtn').disabled = on;
  $('chooseDirBtn').disabled = on;
  $('clearFilesBtn').disabled = on;
  updateSelectionLabels();
}

// Told after every change of the recordings or the output folder (see onSelectionChange).
let selectionChanged = () => {};

/** Sets what is told, after their boxes are redrawn, that the recordings or the folder may have changed. */
export function onSelectionChange(listener) {
  selectionChanged = listener;
}

/**
 * Writes both path boxes and the list of recordings, and shows the clear button when there
 * are recordings. Every change of either goes through here.
 */
export function updateSelectionLabels() {
  $('clearFilesBtn').hidden = sources.length === 0;

  const source = $('sourcePathBox');
  const n = sources.length;
  if (n === 0) {
    source.textContent = t('noFileSelected');
    source.classList.add('empty');
  } else {
    source.textContent = t(n === 1 ? 'finishedFilesOne' : 'finishedFiles', { n });
    source.classList.remove('empty');
  }
  renderSourceList();

  const output = $('outputPathBox');
  if (outputFolder === null) {
    output.textContent = t('noDirectorySelected');
    output.classList.add('empty');
    output.removeAttribute('title');
  } else {
    output.textContent = t('locationPrefix') + ' ';
    output.appendChild(elidedPath(outputFolder));
    output.classList.remove('empty');
    output.title = outputFolder;
  }
  selectionChanged();
}

/**
 * A whole path, left to right, that loses its middle rather than its end when the line is
 * too short: the folders before the last one give way first ("/home/user/rec…/happy"); the
 * whole path is the text, and the box's hover text.
 */
function elidedPath(path) {
  const run = document.createElement('bdi');
  run.dir = 'ltr';
  run.className = 'elided-path';
  const text = String(path);
  const trimmed = text.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1;
  const head = document.createElement('span');
  head.className = 'elided-head';
  head.textContent = cut > 0 ? text.slice(0, cut) : '';
  const tail = document.createElement('span');
  tail.className = 'elided-tail';
  tail.textContent = cut > 0 ? text.slice(cut) : text;
  run.append(head, tail);
  return run;
}

// A folder's path for reading: a left-to-right mark after each separator keeps the folders
// in their order when right-to-left names follow one another ("ضبط/قدیمی").
function readableFolder(folder) {
  return folder.replace(/[/\\]/g, '$&\u200e');
}

// The button's label names its recording; its hover text does not, since after a move the
// pointer rests on the same button of a row that now holds another recording, and a tooltip
// already shown is not asked for again.
function iconButton(action, key, hoverKey, name, glyph, disabled) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'source-btn';
  button.dataset.action = action;
  button.textContent = glyph;
  button.setAttribute('aria-label', t(key, { name }));
  button.title = t(hoverKey);
  button.disabled = disabled;
  return button;
}

// One row per recording: its place, name and folder (the whole path on hover), and the
// buttons that move it or remove it. The buttons rest while a run reads the recordings.
function renderSourceList() {
  const list = $('sourceList');
  list.textContent = '';
  list.hidden = sources.length === 0;
  list.setAttribute('aria-label', t('recordingsOrder'));
  const last = sources.length - 1;
  sources.forEach((path, index) => {
    const name = displayName(path);
    const row = document.createElement('li');
    row.className = 'source-entry';
    row.dataset.index = String(index);

    const place = document.createElement('span');
    place.className = 'source-place';
    place.setAttribute('aria-hidden', 'true');
    place.textContent = String(index + 1);

    const text = document.createElement('span');
    text.className = 'source-text';
    text.title = path;
    const nameRun = document.createElement('bdi');
    nameRun.className = 'source-name';
    nameRun.textContent = name;
    // A path reads left to right in either language, as the share address does, one folder
    // after the other even when their names are Persian; a long one loses its start rather
    // than the folders nearest the file.
    const folderRun = document.createElement('span');
    folderRun.className = 'source-folder';
    folderRun.dir = 'rtl';
    const folderPath = document.createElement('bdi');
    folderPath.dir = 'ltr';
    folderPath.textContent = readableFolder(parentDirectory(path) ?? '');
    folderRun.appendChild(folderPath);
    text.append(nameRun, folderRun);

    const actions = document.createElement('span');
    actions.className = 'source-actions';
    actions.append(
      iconButton('up', 'moveUp', 'moveUpShort', name, '↑', locked || index === 0),
      iconButton('down', 'moveDown', 'moveDownShort', name, '↓', locked || index === last),
      iconButton('remove', 'removeRecording', 'removeShort', name, '✕', locked),
    );
    row.append(place, text, actions);
    list.appendChild(row);
  });
}

// Puts the keyboard where the user was: on the same button of the row that moved, or, when
// that one rests now (the row reached an end), on its other move button.
function focusRowButton(index, actions) {
  const row = $('sourceList').children[index];
  if (!row) {
    $('chooseFileBtn').focus();
    return;
  }
  for (const action of actions) {
    const button = row.querySelector(`[data-action="${action}"]`);
    if (button && !button.disabled) {
      button.focus();
      return;
    }
  }
}

/** Moves the recording at `index` one place up (-1) or down (+1) in the reading order. */
export function moveSource(index, step) {
  const to = index + step;
  if (locked || to < 0 || to >= sources.length) return;
  const paths = sources;
  [paths[index], paths[to]] = [paths[to], paths[index]];
  updateSelectionLabels();
  focusRowButton(to, step < 0 ? ['up', 'down'] : ['down', 'up']);
}

/** Takes the recording at `index` out of the list. */
export function removeSource(index) {
  if (locked || index < 0 || index >= sources.length) return;
  sources.splice(index, 1);
  updateSelectionLabels();
  const left = sources.length;
  focusRowButton(Math.min(index, left - 1), ['remove']);
}

function onSourceListClick(event) {
  const button = event.target.closest('button[data-action]');
  if (!button || button.disabled) return;
  const index = Number(button.closest('.source-entry').dataset.index);
  if (button.dataset.action === 'up') moveSource(index, -1);
  else if (button.dataset.action === 'down') moveSource(index, 1);
  else removeSource(index);
}

/** Wires the list's buttons (one listener for every row). */
export function wireSourceList() {
  $('sourceList').addEventListener('click', onSourceListClick);
}

export async function pickFile() {
  try {
    requireBridge();
    const picked = await invoke('pick_source_files', {
      defaultPath: savedSourceDir(),
      title: t('sourceDialogTitle'),
      acceptLabel: t('sourceDialogAccept'),
      cancelLabel: t('cancel'),
    });
    if (!Array.isArray(picked) || picked.length === 0) return;
    const paths = picked.filter((p) => typeof p === 'string' && p !== '');
    // Parts of one recording may come from several dialogs; a path picked again is kept once.
    // Those picked together are read in the natural order of their names.
    for (const path of naturalOrder(paths)) {
      if (!sources.includes(path)) sources.push(path);
    }
    const folder = paths.length > 0 ? parentDirectory(paths[0]) : null;
    if (folder !== null) saveSourceDir(folder);
    updateSelectionLabels();
    // What went wrong with an earlier choice is settled by a good one.
    showNotice(null);
  } catch (err) {
    showError(err);
  }
}

export function clearSourceSelection() {
  if (locked) return;
  sources = [];
  updateSelectionLabels();
}

export async function pickDir() {
  try {
    requireBridge();
    const chosen = await invoke('pick_output_directory', {
      defaultPath: outputFolder ?? savedOutputDir(),
      title: t('outputDialogTitle'),
      acceptLabel: t('outputDialogAccept'),
      cancelLabel: t('cancel'),
    });
    if (typeof chosen !== 'string' || chosen === '') return;
    outputFolder = chosen;
    saveOutputDir(chosen);
    updateSelectionLabels();
    // A folder refused before ("…is on a read-only drive") is no longer the one chosen.
    showNotice(null);
  } catch (err) {
    showError(err);
  }
}

/** Takes the remembered output folder when it still exists, and forgets one that does not. */
export async function restoreOutputDir() {
  const saved = savedOutputDir();
  if (saved === null) return;
  try {
    const checked = await invoke('validate_directory', { path: saved });
    if (typeof checked === 'string' && checked !== '') {
      // A folder the user picked meanwhile wins over the remembered one.
      if (outputFolder === null) {
        outputFolder = checked;
        updateSelectionLabels();
      }
    } else if (checked === null) {
      forgetOutputDir();
    }
  } catch (_) {
    // Restoring is best effort and never shown.
  }
}

export function openOutputFolder() {
  return openPath(outputFolder);
}
