// SPDX-License-Identifier: GPL-3.0-or-later
// Captures the application's real window (as the X server shows it, not only the page) on
// its main screens, in Persian and in English, in OUTDIR: extractor-idle-LANG.png, the two
// GTK file dialogs titled in the page's language (dialog-recordings-LANG.png,
// dialog-folder-LANG.png), the recordings in their reading order
// (extractor-recordings-LANG.png), extractor-finished-LANG.png (a run that finished with
// problems), extractor-open-failed-LANG.png (the log folder could not be opened),
// extractor-not-recording-LANG.png (a text file given as a recording),
// extractor-failed-LANG.png (an output folder where nothing may be written),
// extractor-notice-LANG.png (a folder refused when it was picked, its path inside the
// sentence), extractor-joined-LANG.png (a clean recording in two parts read together),
// extractor-stopped-LANG.png (a run cancelled), wifi-LANG.png (sharing, which in the
// session's private network has no network: the screen says that phones cannot reach the
// address) and the question asked when the window is closed during a run
// (close-question-LANG.png).
//
// Usage (see `make screenshots`): tools/app-session.sh node tools/screenshots.mjs APP HALVEX OUTDIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, pidOf, sleep } from '../tests/app/webdriver.mjs';
import { startApp, chooseLanguage, endSession } from '../tests/app/app_steps.mjs';

const [app, halvex, outDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!app || !halvex || !outDir || !process.env.WEBDRIVER_URL) {
  console.error('usage: tools/app-session.sh node tools/screenshots.mjs APP HALVEX OUTDIR');
  process.exit(2);
}
const work = path.join(process.env.APP_SESSION_DIR, 'screenshots');
const wd = new WebDriver(process.env.WEBDRIVER_URL);

// Bytes that look like a real file's: repair places a run of bytes by what it agrees with,
// which constant bytes never decide.
function noise(size, seed) {
  const out = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}

// Two passes of the carousel with lost packets (seeded), so that the summary shows a file
// repaired from both copies and one still incomplete.
function makeRecording() {
  const broadcast = path.join(work, 'broadcast');
  fs.mkdirSync(path.join(broadcast, 'ویدیو'), { recursive: true });
  fs.writeFileSync(path.join(broadcast, 'راهنمای نصب.pdf'), noise(420000, 7));
  fs.writeFileSync(path.join(broadcast, 'ویدیو', 'قسمت ۱.mp4'), noise(2600000, 3));
  fs.writeFileSync(path.join(broadcast, 'readme.txt'), 'Broadcast files\n');
  const recording = path.join(work, 'recording.ts');
  execFileSync(halvex, ['pack', '--output', recording, '--repeat', '2', '--lose', '0.005', '--seed', '3',
    broadcast], { stdio: 'ignore' });
  return recording;
}

// A clean recording (no packet lost) cut in two where a receiver cuts, as two files.
function makeHalves() {
  const whole = path.join(work, 'clean.ts');
  execFileSync(halvex, ['pack', '--output', whole, path.join(work, 'broadcast')], { stdio: 'ignore' });
  const bytes = fs.readFileSync(whole);
  const cut = Math.floor(bytes.length / 188 / 2) * 188;
  const halves = [path.join(work, 'rec2.ts'), path.join(work, 'rec10.ts')];
  fs.writeFileSync(halves[0], bytes.subarray(0, cut));
  fs.writeFileSync(halves[1], bytes.subarray(cut));
  return halves;
}

// A text file named like a recording.
function makeNotes() {
  const notes = path.join(work, 'notes.ts');
  fs.writeFileSync(notes, 'Channel list\nYahsat 11766 V 27500\n'.repeat(400));
  return notes;
}

// A folder of recordings for the recordings dialog to open in, and one that a run reads for
// long enough to be closed during it.
function makeFolders() {
  const usb = path.join(work, 'USB', 'ضبط');
  fs.mkdirSync(path.join(usb, 'قدیمی'), { recursive: true });
  for (const name of ['part1.ts', 'part2.ts', 'part10.ts', 'channel.m2ts']) {
    fs.writeFileSync(path.join(usb, name), noise(188 * 1000, name.length));
  }
  const broadcast = path.join(work, 'broadcast');
  const long = path.join(work, 'long.ts');
  execFileSync(halvex, ['pack', '--output', long, '--stuffing', '64M', broadcast], { stdio: 'ignore' });
  return { usb, long };
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { timeout: 30000 }).toString().trim();
}

async function windowNamed(title) {
  const end = Date.now() + 30000;
  for (;;) {
    try {
      const found = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
      if (found) return found;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`no window titled "${title}"`);
    await sleep(100);
  }
}

// A GTK file dialog as the page opens it, in its language; closed again with Escape.
async function captureDialog(button, title, name) {
  await wd.click(button);
  const id = await windowNamed(title);
  await sleep(1200);
  const geometry = xdotool('getwindowgeometry', id);
  const [, x, y] = geometry.match(/Position: (-?\d+),(-?\d+)/).map(Number);
  const [, width, height] = geometry.match(/Geometry: (\d+)x(\d+)/).map(Number);
  const file = path.join(outDir, `${name}.png`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-draw_mouse', '0',
    '-video_size', `${width}x${height}`, '-i', `${process.env.DISPLAY}+${x},${y}`, '-frames:v', '1', file]);
  console.log(file);
  xdotool('windowfocus', '--sync', id);
  xdotool('key', 'Escape');
  await sleep(500);
}

// The application's window (720 wide) of process `pid`.
function appWindow(pid) {
  for (const id of xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n')) {
    if (execFileSync('xwininfo', ['-id', id]).toString().includes('Width: 720')) return id;
  }
  throw new Error('the application window is not shown');
}

// The window as the X server shows it, through ffmpeg's X11 grabber.
async function capture(name) {
  await wd.movePointer(0, 0);
  // The real pointer too, off the window, so that no tooltip shows.
  execFileSync('xdotool', ['mousemove', '1279', '1023']);
  // Let transitions and the fonts settle before the picture is taken.
  await wd.executeAsync('document.fonts.ready.then(() => setTimeout(arguments[0], 600))');
  const rect = await wd.windowRect();
  const file = path.join(outDir, `${name}.png`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-draw_mouse', '0',
    '-video_size', `${rect.width}x${rect.height}`, '-i', `${process.env.DISPLAY}+${rect.x},${rect.y}`,
    '-frames:v', '1', file]);
  console.log(file);
}

async function waitFor(what, probe, timeoutMs = 30000) {
  return wd.waitFor(what, probe, timeoutMs);
}

// Sets what the scripted dialogs answer ({refused: error} for a refusal, as the application
// rejects); every other command reaches the real app.
async function scriptDialogs(answers) {
  await wd.execute(`
    window.__answers = arguments[0];
    if (!window.__realInvoke) {
      window.__realInvoke = appBridge.invoke;
      appBridge.invoke = (command, args) => {
        if (!(command in window.__answers)) return window.__realInvoke(command, args);
        const answer = window.__answers[command];
        return answer && answer.refused ? Promise.reject(answer.refused) : Promise.resolve(answer);
      };
    }
  `, answers);
}

// Picks `sources` and `output` through the scripted dialogs, runs, and waits for the end.
async function run(sources, output) {
  await scriptDialogs({ pick_source_files: sources, pick_output_directory: output });
  await wd.execute("if (!document.getElementById('clearFilesBtn').hidden) document.getElementById('clearFilesBtn').click()");
  await wd.click('#chooseFileBtn');
  await wd.click('#chooseDirBtn');
  await wd.click('#startBtn');
  await waitFor('the end of the run', `
    const card = document.getElementById('resultsCard');
    return !card.hidden && !card.classList.contains('is-running');
  `);
  await sleep(300);
  await wd.execute("document.getElementById('resultsCard').scrollIntoView({ block: 'start' })");
}

async function screens(lang, recording, notes, output, folders, halves) {
  await startApp(wd, app);
  await chooseLanguage(wd, lang);
  // Where the dialogs open: the folders the page remembers.
  await wd.execute(`
    localStorage.setItem('halvex-last-source-dir', arguments[0]);
    localStorage.setItem('halvex-last-output-dir', arguments[0]);
  `, folders.usb);
  await capture(`extractor-idle-${lang}`);

  // The real GTK dialogs, titled in the page's language.
  const titles = await wd.execute("return [t('sourceDialogTitle'), t('outputDialogTitle')]");
  await captureDialog('#chooseFileBtn', titles[0], `dialog-recordings-${lang}`);
  await captureDialog('#chooseDirBtn', titles[1], `dialog-folder-${lang}`);

  // From here the two dialogs answer from the script; everything else is the real app.
  // Picked together in one dialog, then one more from another folder: read in this order.
  await scriptDialogs({ pick_source_files: ['part10.ts', 'part2.ts', 'part1.ts'].map((n) => path.join(folders.usb, n)) });
  await wd.click('#chooseFileBtn');
  await scriptDialogs({ pick_source_files: [path.join(folders.usb, 'قدیمی', 'part3.ts')] });
  await wd.click('#chooseFileBtn');
  await waitFor('four recordings', 'return sourcePaths.length === 4');
  await wd.execute("document.getElementById('step1').scrollIntoView({ block: 'start' })");
  await capture(`extractor-recordings-${lang}`);
  await wd.execute('clearSourceSelection()');

  await run([recording], output);
  await waitFor('the run finished with problems',
    "return document.getElementById('resultsCard').classList.contains('is-warning')");
  // Clicked as elements: the list's unfolding moves the summary's button from under a
  // pointer click.
  await wd.execute(`
    document.getElementById('fileListToggleBtn').click();
    document.getElementById('diagnosticsToggleBtn').click();
  `);
  // Once the list and the summary have unfolded, the page is tall enough to bring the card to the top.
  await sleep(800);
  await wd.execute("document.getElementById('resultsCard').scrollIntoView({ block: 'start' })");
  await capture(`extractor-finished-${lang}`);

  await wd.click('#shareWifiBtn');
  await waitFor('the share address and QR picture', `
    return !document.getElementById('wifiRunning').hidden &&
      (document.getElementById('qrImage').getAttribute('src') || '').startsWith('data:image/png');
  `);
  await capture(`wifi-${lang}`);
  await wd.click('#stopWifiBtn');

  // The log folder is away for a moment: the desktop cannot open it.
  const logDir = await wd.execute('return lastLogDir');
  fs.renameSync(logDir, logDir + '.away');
  try {
    await wd.execute("document.getElementById('diagnosticsSection').scrollIntoView({ block: 'start' })");
    await wd.execute("document.getElementById('openLogDirBtn').click()");
    await waitFor('the notice', "return !document.getElementById('noticeBar').hidden");
    await capture(`extractor-open-failed-${lang}`);
  } finally {
    fs.renameSync(logDir + '.away', logDir);
  }
  await wd.execute("document.getElementById('noticeCloseBtn').click()");

  await run([notes], path.join(work, `notes-${lang}`));
  await capture(`extractor-not-recording-${lang}`);

  // Even root may not create anything under /sys/kernel.
  await run([recording], '/sys/kernel/halvex');
  await capture(`extractor-failed-${lang}`);

  // A folder refused when it is picked: the notice, with the folder's path in the sentence.
  await scriptDialogs({ pick_output_directory: { refused: {
    message: 'Permission denied (os error 13)', code: 'EACCES', path: '/tmp/walk/err/ro555',
  } } });
  await wd.click('#chooseDirBtn');
  await waitFor('the notice', "return !document.getElementById('noticeBar').hidden");
  await capture(`extractor-notice-${lang}`);
  await wd.execute("document.getElementById('noticeCloseBtn').click()");

  // Two parts of one clean recording, read together: where they join is no loss.
  await run(halves, path.join(work, `joined-${lang}`));
  await wd.execute(`
    if (document.getElementById('diagnosticsWrap').classList.contains('collapsed')) {
      document.getElementById('diagnosticsToggleBtn').click();
    }
  `);
  await sleep(800);
  await wd.execute("document.getElementById('resultsCard').scrollIntoView({ block: 'start' })");
  await capture(`extractor-joined-${lang}`);

  // Closed with Ctrl+Q during a run: the question; Escape keeps the run, which is then
  // cancelled.
  await scriptDialogs({ pick_output_directory: output });
  await wd.click('#chooseDirBtn');
  await waitFor('the extractor screen', "return document.getElementById('extractorScreen').classList.contains('active')");
  await wd.execute('sourcePaths = arguments[0]', Array(1000).fill(folders.long));
  await wd.click('#startBtn');
  await waitFor('the run under way', "return extracting && document.getElementById('resultsCaption').textContent.includes('MB/s')");
  const win = appWindow(pidOf(app));
  xdotool('windowfocus', '--sync', win);
  xdotool('key', 'ctrl+q');
  await waitFor('the question', "return document.getElementById('closeDialog').open");
  await wd.execute("document.getElementById('resultsCard').scrollIntoView({ block: 'end' })");
  await capture(`close-question-${lang}`);
  xdotool('key', 'Escape');
  await wd.click('#startBtn');
  await waitFor('the cancelled run', 'return !extracting');
  await sleep(300);
  await wd.execute("document.getElementById('resultsCard').scrollIntoView({ block: 'start' })");
  await capture(`extractor-stopped-${lang}`);
  await wd.quit();
}

try {
  await wd.waitUntilReady();
  fs.mkdirSync(outDir, { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  const recording = makeRecording();
  const notes = makeNotes();
  const folders = makeFolders();
  const halves = makeHalves();
  // Dialogs with a header bar, as GNOME draws them: their title shows without a window
  // manager.
  const gtkConfig = path.join(process.env.XDG_CONFIG_HOME, 'gtk-3.0');
  fs.mkdirSync(gtkConfig, { recursive: true });
  fs.writeFileSync(path.join(gtkConfig, 'settings.ini'), '[Settings]\ngtk-dialogs-use-header=true\n');
  for (const lang of ['fa', 'en']) {
    const output = path.join(work, `out-${lang}`);
    fs.mkdirSync(output, { recursive: true });
    await screens(lang, recording, notes, output, folders, halves);
  }
} catch (e) {
  console.error(`screenshots failed: ${e.stack || e}`);
  await endSession(wd);
  process.exitCode = 1;
}

