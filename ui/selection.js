// Steps 1 and 2 of the extractor screen: the recordings and the output folder of the next
// run, chosen in the application's dialogs, and the folders remembered for those dialogs.
import {
  state, readSavedPath, savePath, removeSavedPath, SOURCE_DIR_KEY, OUTPUT_DIR_KEY,
} from './state.js';
import { t } from './texts.js';
import { displayName, parentDirectory } from './format.js';
import { $, writeParts } from './dom.js';
import { requireBridge, invoke, showError, openPath } from './bridge.js';

/** Writes both path boxes and shows the clear button when there are recordings. */
export function updateSelectionLabels() {
  $('clearFilesBtn').hidden = state.sourcePaths.length === 0;

  const source = $('sourcePathBox');
  if (state.sourcePaths.length === 0) {
    source.textContent = t('noFileSelected');
    source.classList.add('empty');
  } else {
    const names = state.sourcePaths.map((path) => ({ iso: displayName(path) }));
    const parts = names.length === 1
      ? names
      : [t('filesChosen', { n: names.length }) + ' '].concat(
        ...names.map((name, i) => (i === 0 ? [name] : [t('listSeparator'), name])));
    writeParts(source, parts);
    source.classList.remove('empty');
  }

  const output = $('outputPathBox');
  if (state.outputDir === null) {
    output.textContent = t('noDirectorySelected');
    output.classList.add('empty');
  } else {
    writeParts(output, [t('locationPrefix') + ' ', { iso: displayName(state.outputDir) }]);
    output.classList.remove('empty');
  }
}

export async function pickFile() {
  try {
    requireBridge();
    const picked = await invoke('pick_source_files', {
      defaultPath: readSavedPath(SOURCE_DIR_KEY),
    });
    if (!Array.isArray(picked) || picked.length === 0) return;
    const paths = picked.filter((p) => typeof p === 'string' && p !== '');
    // Parts of one recording may come from several dialogs; a path picked again is kept once.
    for (const path of paths) {
      if (!state.sourcePaths.includes(path)) state.sourcePaths.push(path);
    }
    const folder = paths.length > 0 ? parentDirectory(paths[0]) : null;
    if (folder !== null) savePath(SOURCE_DIR_KEY, folder);
    updateSelectionLabels();
  } catch (err) {
    showError(err);
  }
}

export function clearSourceSelection() {
  if (state.extracting) return;
  state.sourcePaths = [];
  updateSelectionLabels();
}

export async function pickDir() {
  try {
    requireBridge();
    const chosen = await invoke('pick_output_directory', {
      defaultPath: state.outputDir ?? readSavedPath(OUTPUT_DIR_KEY),
    });
    if (typeof chosen !== 'string' || chosen === '') return;
    state.outputDir = chosen;
    savePath(OUTPUT_DIR_KEY, chosen);
    updateSelectionLabels();
  } catch (err) {
    showError(err);
  }
}

/** Takes the remembered output folder when it still exists, and forgets one that does not. */
export async function restoreOutputDir() {
  const saved = readSavedPath(OUTPUT_DIR_KEY);
  if (saved === null) return;
  try {
    const checked = await invoke('validate_directory', { path: saved });
    if (typeof checked === 'string' && checked !== '') {
      // A folder the user picked meanwhile wins over the remembered one.
      if (state.outputDir === null) {
        state.outputDir = checked;
        updateSelectionLabels();
      }
    } else if (checked === null) {
      removeSavedPath(OUTPUT_DIR_KEY);
    }
  } catch (_) {
    // Restoring is best effort and never shown.
  }
}

export function openOutputFolder() {
  return openPath(state.outputDir);
}
