// Small helpers for writing into the page: elements by id, text with runs of their own
// direction, and the results caption, where every error of the page is shown.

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
