// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application as a person uses it, under Xvfb: the real mouse and keyboard
// (xdotool) on the real window and the real GTK file dialogs. Two recordings are picked
// together in one dialog through its location bar (Ctrl+L, the folder, Enter, Ctrl+A,
// Enter) and listed in their reading order; the output folder's path is typed and taken
// with Enter; the run is started with a click and its summary read; the folder dialog opens
// again where it was left. Then, during a run, Ctrl+W asks whether to stop and quit (Escape
// keeps it going), and Ctrl+Q in Persian asks again: a click on "stop and quit" ends the
// run as Cancel does, with its report and the log's end, and the application exits. A run
// that ends while the question is asked takes the question away, and Ctrl+W then closes the
// window at once; idle, Ctrl+W closes it without a question. The window is titled with the
// application's name, for task bars, window switchers and screen readers.
// WebDriver only starts the application and reads the page.
//
// Usage (under tools/app-session.sh): node desktop_e2e.mjs APP_BINARY HALVEX_BINARY
// Exits with 77 (skipped) when xdotool is not installed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, isRunning, pidOf, sleep } from './webdriver.mjs';
import {
  step, startApp, chooseLanguage, endSession, waitForExit, assertCancelledRun,
  assertNoSanitizerReport, runTest,
} from './app_steps.mjs';

const [app, halvex] = process.argv.slice(2).map((p) => p && path.resolve(p));
const sessionDir = process.env.APP_SESSION_DIR;
if (!app || !halvex || !process.env.WEBDRIVER_URL || !sessionDir) {
  console.error('usage: tools/app-session.sh node desktop_e2e.mjs APP_BINARY HALVEX_BINARY');
  process.exit(2);
}
try {
  execFileSync('xdotool', ['--version'], { stdio: 'ignore' });
} catch {
  console.log('SKIPPED: xdotool is not installed (Debian package xdotool)');
  process.exit(77);
}
const work = path.join(sessionDir, 'desktop');
const wd = new WebDriver(process.env.WEBDRIVER_URL);

function xdotool(...args) {
  return execFileSync('xdotool', args, { timeout: 30000 }).toString().trim();
}

// The toplevel window named exactly `title`, once it is shown.
async function windowNamed(title, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const found = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
      if (found) return found;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) assert.fail(`no window titled "${title}" within ${timeoutMs} ms`);
    await sleep(100);
  }
}

// The application's own window (720 wide), of the process `pid`.
function appWindow(pid) {
  for (const id of xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n')) {
    if (execFileSync('xwininfo', ['-id', id]).toString().includes('Width: 720')) return id;
  }
  assert.fail('the application window is not shown');
}

function isShown(id) {
  try {
    return xdotool('search', '--onlyvisible', '--name', '.').split('\n').includes(id);
  } catch {
    return false;
  }
}

function windowOrigin(id) {
  const match = xdotool('getwindowgeometry', id).match(/Position: (-?\d+),(-?\d+)/);
  return { x: Number(match[1]), y: Number(match[2]) };
}

// Types into the window `id`, which gets the keyboard first (there is no window manager).
async function keys(id, ...sequence) {
  xdotool('windowfocus', '--sync', id);
  for (const item of sequence) {
    if (item.type !== undefined) xdotool('type', '--delay', '10', item.type);
    else xdotool('key', '--clearmodifiers', item);
    await sleep(400);
  }
}

// Clicks the middle of the page's element `selector` with the real pointer.
async function click(win, selector) {
  const rect = await wd.execute(`
    const el = document.querySelector(arguments[0]);
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  `, selector);
  const origin = windowOrigin(win);
  // Without --sync, which never returns when the pointer is there already.
  xdotool('mousemove', String(Math.round(origin.x + rect.x)), String(Math.round(origin.y + rect.y)));
  await sleep(100);
  xdotool('click', '1');
  await sleep(200);
}

// A broadcast of three files packed into one recording, cut in two where receivers cut:
// rec2.ts holds the first half and rec10.ts the second, so that only the natural order
// rebuilds the files.
function makeRecordings() {
  const broadcast = path.join(work, 'broadcast');
  fs.mkdirSync(path.join(broadcast, 'docs'), { recursive: true });
  const files = {
    'readme.txt': Buffer.from('Picked and started with the keyboard and the mouse.\n'),
    'docs/manual.pdf': Buffer.from(Array.from({ length: 400000 }, (_, i) => (i * 7919) % 251)),
    'راهنما.bin': Buffer.from(Array.from({ length: 900000 }, (_, i) => (i * 104729) % 253)),
  };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(broadcast, name), bytes);
  const whole = path.join(work, 'whole.ts');
  execFileSync(halvex, ['pack', '--output', whole, broadcast], { stdio: 'ignore' });
  // For a run that lasts: the carousel, then 64 MiB without records, read many times over.
  const long = path.join(work, 'long.ts');
  execFileSync(halvex, ['pack', '--output', long, '--stuffing', '64M', broadcast], { stdio: 'ignore' });
  const bytes = fs.readFileSync(whole);
  const cut = Math.floor(bytes.length / 188 / 2) * 188;
  const recordings = path.join(work, 'recordings');
  fs.mkdirSync(recordings);
  fs.writeFileSync(path.join(recordings, 'rec10.ts'), bytes.subarray(cut));
  fs.writeFileSync(path.join(recordings, 'rec2.ts'), bytes.subarray(0, cut));
  fs.writeFileSync(path.join(recordings, 'notes.txt'), 'not a recording\n');
  return { files, long, recordings };
}

async function pickAndExtract(win, { files, recordings }) {
  step('"Add files" opens the recordings dialog, titled in the page\'s language');
  await click(win, '#chooseFileBtn');
  const sources = await windowNamed('Choose recordings');
  step('Ctrl+L, the folder, Enter, Ctrl+A, Enter: both recordings, in their reading order');
  await keys(sources, 'ctrl+l', { type: recordings + '/' }, 'Return');
  // Ctrl+A selects what the folder's list holds once it is read, which a loaded machine
  // (the ASan build) may take a while to do: the selection is made again, as a person
  // would, while the dialog is still there.
  for (let tries = 0; tries < 10 && isShown(sources); ++tries) {
    await sleep(1000);
    try {
      await keys(sources, 'ctrl+a', 'Return');
    } catch {
      /* the dialog closed meanwhile */
    }
  }
  await wd.waitFor('two recordings', 'return sourcePaths.length === 2');
  const rows = await wd.execute(`return Array.from(document.querySelectorAll('#sourceList .source-entry'))
    .map((row) => [row.querySelector('.source-name').textContent, row.querySelector('.source-folder').textContent.replace(/\u200e/g, '')])`);
  assert.deepEqual(rows, [['rec2.ts', recordings], ['rec10.ts', recordings]]);

  step('the output folder\'s path typed in its dialog and taken with Enter, not its subfolder');
  const output = path.join(work, 'out put');
  fs.mkdirSync(path.join(output, 'older'), { recursive: true });
  await click(win, '#chooseDirBtn');
  const folder = await windowNamed('Choose the output folder');
  await keys(folder, 'ctrl+l', { type: output }, 'Return');
  await wd.waitFor('the output folder', 'return outputDir === arguments[0]', 20000, output);

  step('a click on Start; the summary is read');
  await click(win, '#startBtn');
  await wd.waitFor('the finished run', `
    return document.getElementById('resultsCard').classList.contains('is-complete') &&
      !document.getElementById('diagnosticsSection').hidden;
  `, 60000);
  const shown = await wd.execute(`return {
    title: document.getElementById('resultsTitle').textContent,
    rows: Array.from(document.querySelectorAll('#fileList .file-entry .file-name')).map((e) => e.textContent),
  }`);
  assert.equal(shown.title, 'Extraction complete');
  assert.deepEqual([...shown.rows].sort(), Object.keys(files).sort());
  for (const [name, bytes] of Object.entries(files)) {
    assert.ok(fs.readFileSync(path.join(output, name)).equals(bytes), `${name} differs`);
  }

  step('the folder dialog opens where it was left: a name typed there is found in it');
  await click(win, '#chooseDirBtn');
  const again = await windowNamed('Choose the output folder');
  await keys(again, 'ctrl+l', { type: 'older' }, 'Return');
  await wd.waitFor('the folder inside the last one', 'return outputDir === arguments[0]', 20000,
    path.join(output, 'older'));
}

async function closeDuringRun(win, pid, long) {
  step('during a run Ctrl+W asks whether to stop and quit; Escape keeps it going');
  const output = path.join(work, 'closed');
  fs.mkdirSync(output);
  // The same recording many times over: a run far longer than the questions take.
  await wd.execute(`
    window.__opened = 0;
    appBridge.listen('extraction-event', (e) => {
      if (e.payload.type === 'sourceOpened') window.__opened = e.payload.index + 1;
    });
    sourcePaths = arguments[0];
    outputDir = arguments[1];
  `, Array(400).fill(long), output);
  await click(win, '#startBtn');
  await wd.waitFor('the run under way', 'return extracting && window.__opened >= 1', 30000);
  const question = `return (() => {
    const dialog = document.getElementById('closeDialog');
    return { open: dialog.open, title: document.getElementById('closeQuestionTitle').textContent,
             focus: document.activeElement.id };
  })()`;
  await keys(win, 'ctrl+w');
  await wd.waitFor('the question', "return document.getElementById('closeDialog').open");
  assert.deepEqual(await wd.execute(question),
    { open: true, title: 'Stop the extraction and quit?', focus: 'closeKeepBtn' });
  await keys(win, 'Escape');
  await sleep(500);
  assert.equal((await wd.execute(question)).open, false);
  assert.equal(await wd.execute('return extracting'), true, 'the run goes on');
  assert.ok(isRunning(pid));

  step('in Persian, Ctrl+Q asks again; a click on "stop and quit" ends the run and the program');
  await chooseLanguage(wd, 'fa');
  await keys(win, 'ctrl+q');
  await wd.waitFor('the question in Persian', "return document.getElementById('closeDialog').open");
  assert.equal((await wd.execute(question)).title, 'استخراج متوقف شود و برنامه بسته شود؟');
  await click(win, '#closeQuitBtn');
  await waitForExit(pid, 30000, 'the application did not end within 30 s of "stop and quit"');
  await endSession(wd);

  step('the run ended as Cancel ends it: its report, the log\'s end, no part file left');
  assertCancelledRun(output);
}

async function closeAfterTheRunEnded(long) {
  step('a run that ends behind the question takes it away; Ctrl+W then closes at once');
  await startApp(wd, app);
  await chooseLanguage(wd, 'en');
  const pid = pidOf(app);
  const win = appWindow(pid);
  const output = path.join(work, 'ended');
  fs.mkdirSync(output);
  await wd.execute('sourcePaths = arguments[0]; outputDir = arguments[1];', Array(400).fill(long), output);
  await click(win, '#startBtn');
  await wd.waitFor('the run under way', 'return extracting', 30000);
  await keys(win, 'ctrl+w');
  await wd.waitFor('the question', "return document.getElementById('closeDialog').open");
  // The run ends behind the question (as when it finishes on its own).
  await wd.execute("appBridge.invoke('cancel_extraction', {})");
  await wd.waitFor('the run ended and the question gone',
    "return !extracting && !document.getElementById('closeDialog').open", 30000);
  assert.ok(isRunning(pid));
  await keys(win, 'ctrl+w');
  await waitForExit(pid, 10000, 'Ctrl+W after the run ended did not end the application within 10 s');
  await endSession(wd);
}

async function main() {
  await wd.waitUntilReady();
  fs.mkdirSync(work, { recursive: true });
  const made = makeRecordings();

  step('the application starts; the page is switched to English');
  await startApp(wd, app);
  await chooseLanguage(wd, 'en');
  const pid = pidOf(app);
  const win = appWindow(pid);
  step('the window is titled "Halvex Extractor"');
  assert.equal(await windowNamed('Halvex Extractor'), win);
  await pickAndExtract(win, made);
  await closeDuringRun(win, pid, made.long);
  await closeAfterTheRunEnded(made.long);

  step('idle, Ctrl+W closes the window and the program ends, without a question');
  await startApp(wd, app);
  const idle = pidOf(app);
  await keys(appWindow(idle), 'ctrl+w');
  await waitForExit(idle, 10000, 'Ctrl+W did not end the idle application within 10 s');
  await endSession(wd);

  step('the application ended each time with no sanitizer report (ASan build)');
  assertNoSanitizerReport(sessionDir);
  console.log('PASS');
}

await runTest(wd, main, 300000);
