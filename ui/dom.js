// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers for writing into the page: elements by id, text with runs of their own
// direction, the results caption, and copying a text to the clipboard.

export const $ = (id) => document.getElementById(id);

/**
 * Writes `element`'s content from parts: a text, or {iso: text} for a run isolated from the
 * words around it (a file name, an error; its direction is its own first strong letter's),
 * or {ltr: text} for one that always reads left to right (a path, a size, a number, an
 * address: "/tmp/out" has no strong letter, and in a Persian sentence its "/" would move
 * to its end). The content's text is the parts joined.
 */
export function writeParts(element, parts) {
  element.textContent = '';
  for (const part of parts) {
    if (typeof part === 'string') {
      element.appendChild(document.createTextNode(part));
    } else {
      const run = document.createElement('bdi');
      if (typeof part.ltr === 'string') {
        run.dir = 'ltr';
        run.textContent = part.ltr;
      } else {
        run.textContent = part.iso;
      }
      element.appendChild(run);
    }
  }
}

/** A part for `writeParts` that reads left to right whatever surrounds it. */
export function ltr(value) {
  return { ltr: String(value) };
}

/** Writes the results caption from parts, as `writeParts` does. */
export function setCaption(...parts) {
  writeParts($('resultsCaption'), parts);
}

function copyWithTextArea(text, failed) {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'absolute';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error(failed);
  } finally {
    area.remove();
  }
}

/**
 * Puts `text` on the clipboard: with the asynchronous clipboard where the webview has one,
 * else through a hidden text area; rejects with `failed` (a text) when that copy fails.
 */
export async function copyText(text, failed) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(text);
  } else {
    copyWithTextArea(text, failed);
  }
}
