// Small helpers for writing into the page: elements by id, text with runs of their own
// direction, the results caption, and copying a text to the clipboard.

export const $ = (id) => document.getElementById(id);

/**
 * Writes `element`'s content from parts: a text, or {iso: text} for a run of its own
 * direction (a size, a file name, an error) that must not be reordered with the words
 * around it. The content's text is the parts joined.
 */
export function writeParts(element, parts) {
  element.textContent = '';
  for (const part of parts) {
    if (typeof part === 'string') {
      element.appendChild(document.createTextNode(part));
    } else {
      const run = document.createElement('bdi');
      run.textContent = part.iso;
      element.appendChild(run);
    }
  }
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
