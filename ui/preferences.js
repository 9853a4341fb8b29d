// SPDX-License-Identifier: GPL-3.0-or-later
// The preferences the page keeps in local storage between starts, all of them: their keys,
// the texts stored under them, and reading and writing them. The page works without
// persistence, so a storage that fails reads as nothing kept and ignores what is written.

const KEYS = Object.freeze({
  /** "en" or "fa". */
  lang: 'halvex-lang',
  /** "off" when the user turned repair off; anything else, or nothing, means on. */
  repair: 'halvex-repair',
  /** "on" when the user turned following on; anything else, or nothing, means off. */
  follow: 'halvex-follow',
  /** The folder the recordings dialog opens in: that of the recordings picked last. */
  sourceDir: 'halvex-last-source-dir',
  /** The output folder chosen last. */
  outputDir: 'halvex-last-output-dir',
});

function storage() {
  try {
    return window.localStorage;
  } catch (_) {
    return null;
  }
}

// The stored text under `key`; null when it is missing, empty or storage fails.
function read(key) {
  try {
    const value = storage().getItem(key);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (_) {
    return null;
  }
}

function write(key, value) {
  try {
    storage().setItem(key, value);
  } catch (_) {
    /* ignored */
  }
}

function remove(key) {
  try {
    storage().removeItem(key);
  } catch (_) {
    /* ignored */
  }
}

const onOff = (on) => (on ? 'on' : 'off');

/** The page's language: "en" when kept so, else "fa" (the default). */
export const savedLanguage = () => (read(KEYS.lang) === 'en' ? 'en' : 'fa');
export const saveLanguage = (lang) => write(KEYS.lang, lang);

/** Repair is on unless the user turned it off. */
export const savedRepair = () => read(KEYS.repair) !== 'off';
export const saveRepair = (on) => write(KEYS.repair, onOff(on));

/** Following is off unless the user turned it on. */
export const savedFollow = () => read(KEYS.follow) === 'on';
export const saveFollow = (on) => write(KEYS.follow, onOff(on));

/** The folder of the recordings picked last, or null. */
export const savedSourceDir = () => read(KEYS.sourceDir);
export const saveSourceDir = (folder) => write(KEYS.sourceDir, folder);

/** The output folder chosen last, or null. */
export const savedOutputDir = () => read(KEYS.outputDir);
export const saveOutputDir = (folder) => write(KEYS.outputDir, folder);
export const forgetOutputDir = () => remove(KEYS.outputDir);
