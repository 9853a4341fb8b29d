// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application end to end, driven through WebKit's WebDriver: it starts, shows
// its embedded page, the bridge answers, a recording made by `halvex pack` is extracted
// from the page to the summary panel with every event in order, and the output folder is
// shared (on loopback alone, which the screen says phones cannot reach), downloaded from and
// unshared; the report opens as text when the desktop's handler
// for JSON needs a terminal, and a folder that cannot be opened is shown with its path;
// closing the window during a run cancels the run and still leaves its report and session log. Only the two file dialogs are replaced, inside the
// page, by scripted answers; every other command reaches the real application.
//
// Usage (under tools/app-session.sh): node app_e2e.mjs APP_BINARY HALVEX_BINARY
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, pidOf, sleep } from './webdriver.mjs';
import {
  step, startApp, chooseLanguage, waitForExit, assertCancelledRun, assertNoSanitizerReport, runTest,
} from './app_steps.mjs';

const [app, halvex] = process.argv.slice(2).map((p) => p && path.resolve(p));
const sessionDir = process.env.APP_SESSION_DIR;
if (!app || !halvex || !process.env.WEBDRIVER_URL || !sessionDir) {
  console.error('usage: tools/app-session.sh node app_e2e.mjs APP_BINARY HALVEX_BINARY');
  process.exit(2);
}
const canShare = process.env.APP_SESSION_NETNS === '1';
const work = path.join(sessionDir, 'work');
const wd = new WebDriver(process.env.WEBDRIVER_URL);

// Files the "broadcast" carries: a Persian name, a nested folder and a file spanning many
// packets.
function makeRecordings() {
  const broadcast = path.join(work, 'broadcast');
  fs.mkdirSync(path.join(broadcast, 'docs'), { recursive: true });
  const files = {
    'readme.txt': Buffer.from('Files broadcast by the service come back out of the recording.\n'),
    'docs/manual.pdf': Buffer.from(Array.from({ length: 300000 }, (_, i) => (i * 7919) % 251)),
    'گزارش ۱.bin': Buffer.from(Array.from({ length: 1500000 }, (_, i) => (i * 104729) % 253)),
  };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(broadcast, name), bytes);
  const whole = path.join(work, 'whole.ts');
  // Two passes of the carousel: the second one is skipped as repeats.
  execFileSync(halvex, ['pack', '--output', whole, '--repeat', '2', '--filler', '1', broadcast]);
  // The recording arrives cut in two, at a packet boundary, as receivers write it.
  const bytes = fs.readFileSync(whole);
  const cut = Math.floor(bytes.length / 188 / 2) * 188;
  const parts = [path.join(work, 'part 1.ts'), path.join(work, 'part 2.TS')];
  fs.writeFileSync(parts[0], bytes.subarray(0, cut));
  fs.writeFileSync(parts[1], bytes.subarray(cut));
  return { files, parts };
}


// Runs `body` (an async function body) in the page and returns what it returns; a thrown
// error comes back as {error}.
async function inPage(body, ...args) {
  const result = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
      .then((value) => done({ value }), (error) => done({ error: String(error), type: typeof error }));
  `, args);
  return result;
}

async function checkShell() {
  step('the page comes from the embedded files, with their types and a real 404');
  const served = await inPage(`
    const page = await fetch('index.html');
    const css = await fetch('style.css');
    const missing = await fetch('no-such-file.js');
    return [location.href, page.status, page.headers.get('content-type'),
            css.headers.get('content-type'), missing.status, window.isSecureContext];
  `);
  assert.deepEqual(served.value, ['app://main/index.html', 200, 'text/html; charset=utf-8',
    'text/css; charset=utf-8', 404, true]);

  step('an unknown command and a refused URL are rejected with errors {message, code, path}');
  const unknown = await inPage("return await appBridge.invoke('format_disk', {});");
  assert.equal(unknown.type, 'object');
  assert.match(unknown.error, /format_disk/);
  for (const url of ['javascript:alert(1)', 'file:///etc/passwd', 'https://a']) {
    const refused = await inPage('return await appBridge.openExternal(arguments[0]);', url);
    assert.equal(refused.type, 'object', `openExternal(${url}) should reject with an error`);
    assert.match(refused.error, /Refused to open/);
  }
  const badArgs = await inPage("return await appBridge.invoke('validate_directory', { path: 42 });");
  assert.match(badArgs.error, /validate_directory/);
  assert.match(badArgs.error, /path/);
  // An error of the system comes with its code and the path it concerns: here a report
  // that is a folder.
  const odd = path.join(work, 'odd');
  fs.mkdirSync(path.join(odd, 'halvex-extraction-report.json'), { recursive: true });
  const unreadable = await inPage(`
    try {
      await appBridge.invoke('read_last_diagnostic_report', { outputDir: args[0] });
      return null;
    } catch (e) {
      return [String(e), e.code, e.path];
    }
  `, odd);
  assert.deepEqual(unreadable.value,
    ['Is a directory (os error 21)', 'EISDIR', path.join(odd, 'halvex-extraction-report.json')]);

  step('the view never leaves the app: navigation and new windows are refused');
  await wd.execute("window.open('https://example.org/'); location.href = 'https://example.org/';");
  await sleep(300);
  assert.equal(await wd.execute('return location.href'), 'app://main/index.html');

  step('the window is 720 x 860');
  const rect = await wd.windowRect();
  assert.deepEqual([rect.width, rect.height], [720, 860]);
}

// Replaces the two dialog commands inside the page; every other call goes on to the app.
async function scriptDialogs(answers) {
  await wd.execute(`
    const answers = arguments[0];
    const real = appBridge.invoke;
    appBridge.invoke = (command, args) =>
      Object.prototype.hasOwnProperty.call(answers, command)
        ? Promise.resolve(answers[command]) : real(command, args);
  `, answers);
}

async function extract(files, parts, output) {
  step('recordings and folder come from the scripted dialogs');
  await scriptDialogs({ pick_source_files: parts, pick_output_directory: output });
  // The test listens too, as the page does, to see every event in order.
  await wd.execute(`
    window.__seen = { events: [], reports: [] };
    appBridge.listen('extraction-event', (e) => window.__seen.events.push(e.payload));
    appBridge.listen('diagnostic-report-ready', (e) => window.__seen.reports.push(e.payload));
  `);
  await wd.click('#chooseFileBtn');
  await wd.waitFor('both recordings in the label',
    "return document.getElementById('sourcePathBox').textContent === '2 files'");
  await wd.click('#chooseDirBtn');
  await wd.waitFor('the output folder in the label',
    "return !document.getElementById('outputPathBox').classList.contains('empty')");

  step('the run goes from the page to the summary panel');
  await wd.click('#startBtn');
  await wd.waitFor('the finished run with its summary', `
    const card = document.getElementById('resultsCard');
    return card.classList.contains('is-complete') && !document.getElementById('diagnosticsSection').hidden;
  `, 60000);
  const shown = await wd.execute(`return {
    title: document.getElementById('resultsTitle').textContent,
    percent: document.getElementById('progressPercent').textContent,
    rows: Array.from(document.querySelectorAll('#fileList .file-entry .file-name')).map((e) => e.textContent),
  }`);
  assert.equal(shown.percent, '100%');
  assert.deepEqual([...shown.rows].sort(), Object.keys(files).sort());

  step('events arrived complete and in order');
  const seen = await wd.waitFor('the report event',
    'return window.__seen.reports.length > 0 && window.__seen');
  const types = seen.events.map((e) => e.type);
  assert.equal(types[0], 'started');
  assert.equal(types.at(-1), 'finished');
  assert.equal(types.filter((t) => t === 'finished').length, 1);
  assert.deepEqual(seen.events.filter((e) => e.type === 'sourceOpened').map((e) => e.index), [0, 1]);
  const progress = seen.events.filter((e) => e.type === 'progress').map((e) => e.bytes_read);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress never goes back');
  const open = new Set();
  const completed = [];
  for (const e of seen.events) {
    if (e.type === 'fileStarted') open.add(e.name);
    if (e.type === 'fileCompleted') {
      assert.ok(open.delete(e.name), `${e.name} completed without starting`);
      completed.push(e.name);
    }
  }
  // The carousel's second pass announces each file again as a repeat that is not written.
  const unique = [...new Set(completed)];
  assert.deepEqual([...unique].sort(), Object.keys(files).sort());
  assert.equal(types.filter((t) => t === 'skippedRepeat').length, unique.length);
  const finished = seen.events.at(-1);
  assert.deepEqual(finished.files.map((f) => f.name), unique);
  assert.equal(seen.reports.length, 1);
  assert.ok(fs.existsSync(seen.reports[0].reportPath), 'the report is where the event says');

  step('the rebuilt files are the broadcast ones');
  for (const [name, bytes] of Object.entries(files)) {
    assert.ok(fs.readFileSync(path.join(output, name)).equals(bytes), `${name} differs`);
  }

  step('the output folder opens with the default handler');
  await wd.click('#openFolderBtn');
  await waitForOpened(output);

  step('the report opens as text: the handler for JSON needs a terminal');
  await wd.click('#diagnosticsToggleBtn');
  await wd.waitFor('the report button in sight',
    "return !document.getElementById('diagnosticsWrap').classList.contains('collapsed')");
  await wd.execute("document.getElementById('openReportBtn').click()");
  await waitForOpened(seen.reports[0].reportPath, 'opened-as-text');

  step('a folder the desktop cannot open is shown with its path, to copy');
  const logDir = seen.reports[0].logDir;
  fs.renameSync(logDir, logDir + '.away');
  try {
    await wd.execute("document.getElementById('openLogDirBtn').click()");
    const shown = await wd.waitFor('the notice with the path', `
      const bar = document.getElementById('noticeBar');
      return !bar.hidden && !document.getElementById('noticePathRow').hidden &&
        document.getElementById('noticePath').textContent;
    `);
    assert.equal(shown, logDir);
  } finally {
    fs.renameSync(logDir + '.away', logDir);
  }
  await wd.execute("document.getElementById('noticeCloseBtn').click()");
}

// Waits until the test's default handler (tools/app-session.sh) was handed `target`; with
// `logName`, the handler that writes that log (see textHandlers).
async function waitForOpened(target, logName = 'opened') {
  const log = path.join(sessionDir, logName);
  const wanted = [target, 'file://' + encodeURI(target).replace(/#/g, '%23')];
  const end = Date.now() + 10000;
  for (;;) {
    const lines = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : [];
    if (lines.some((line) => wanted.includes(line))) return;
    if (Date.now() > end) assert.fail(`${target} was not handed to the default handler (got ${JSON.stringify(lines)})`);
    await sleep(100);
  }
}

async function share(files) {
  step('sharing starts and the page shows the QR picture of the address');
  await wd.click('#shareWifiBtn');
  const shown = await wd.waitFor('the QR picture and the address', `
    const src = document.getElementById('qrImage').getAttribute('src') || '';
    const url = document.getElementById('wifiUrl').textContent;
    return src.startsWith('data:image/png;base64,') && url !== '' && { src, url };
  `, 20000);
  assert.match(shown.url, /^http:\/\/127\.0\.0\.1:808[0-4]\/\?t=[0-9a-f]{6}$/);
  // Only loopback here: the screen says that phones cannot reach this address.
  assert.equal(await wd.execute("return document.getElementById('wifiNoNetwork').hidden"), false);
  const picture = Buffer.from(shown.src.slice('data:image/png;base64,'.length), 'base64');
  assert.ok(picture.subarray(1, 4).equals(Buffer.from('PNG')), 'the QR picture is a PNG');
  if (commandExists('zbarimg')) {
    const qrFile = path.join(work, 'qr.png');
    fs.writeFileSync(qrFile, picture);
    const decoded = execFileSync('zbarimg', ['--quiet', '--raw', qrFile], { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().trim();
    assert.equal(decoded, shown.url, 'the QR code holds the address');
  }

  step('a phone on the network downloads through the address');
  const listing = await fetch(shown.url, { signal: AbortSignal.timeout(10000) });
  assert.equal(listing.status, 200);
  const html = await listing.text();
  const hrefs = [...html.matchAll(/href="([^"]+)"/g)].map((m) => m[1].replace(/&amp;/g, '&'));
  const manual = hrefs.find((h) => decodeURIComponent(h.split('?')[0]).endsWith('docs/manual.pdf'));
  assert.ok(manual, `no link to docs/manual.pdf in the listing: ${hrefs.join(' ')}`);
  const download = await fetch(new URL(manual, shown.url), { signal: AbortSignal.timeout(10000) });
  assert.equal(download.status, 200);
  assert.ok(Buffer.from(await download.arrayBuffer()).equals(files['docs/manual.pdf']));

  step('the address opens in the default browser');
  await wd.click('#openBrowserBtn');
  await waitForOpened(shown.url);

  step('sharing stops');
  await wd.click('#stopWifiBtn');
  await wd.waitFor('the extractor screen again',
    "return document.getElementById('extractorScreen').classList.contains('active')");
  const end = Date.now() + 5000;
  for (;;) {
    try {
      await fetch(shown.url, { signal: AbortSignal.timeout(2000) });
    } catch {
      break;  // refused: the server is gone
    }
    if (Date.now() > end) assert.fail('the share still answers after stopping');
    await sleep(100);
  }
}

async function closeDuringRun(recording) {
  step('closing the window during a run cancels it; its report and session log are written');
  const output = path.join(work, 'closed');
  fs.mkdirSync(output);
  // The same recording many times over: a run that lasts far longer than closing takes,
  // while writing little.
  const sources = Array(400).fill(recording);
  const going = await inPage(`
    const [sources, output] = args;
    return await new Promise((resolve, reject) => {
      appBridge.listen('extraction-event', (e) => {
        if (e.payload.type === 'sourceOpened' && e.payload.index === 1) resolve('going');
        if (e.payload.type === 'finished' || e.payload.type === 'failed') resolve(e.payload.type);
      }).then(() => appBridge.invoke('start_extraction', { sourcePaths: sources, outputDir: output }))
        .catch(reject);
    });
  `, sources, output);
  assert.equal(going.value, 'going');
  const pid = pidOf(app);
  await wd.closeWindow();
  await waitForExit(pid, 20000, 'the application did not end within 20 s of closing its window');
  // Written before the application ended.
  assertCancelledRun(output);

  step('the application ended with no sanitizer report (ASan build)');
  assertNoSanitizerReport(sessionDir);
}

// The desktop's handler for JSON is a program that needs a terminal (which the session does
// not have); the one for plain text records what it is handed in "opened-as-text".
function textHandlers() {
  const applications = path.join(process.env.XDG_DATA_HOME, 'applications');
  const recorder = path.join(sessionDir, 'record-text.sh');
  fs.writeFileSync(recorder,
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(sessionDir, 'opened-as-text')}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(applications, 'halvex-test-terminal.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Viewer in a terminal', 'Exec=/bin/false %f',
    'Terminal=true', 'MimeType=application/json;', 'NoDisplay=true', '',
  ].join('\n'));
  fs.writeFileSync(path.join(applications, 'halvex-test-text.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Text editor for tests', `Exec=${recorder} %u`,
    'MimeType=text/plain;', 'NoDisplay=true', '',
  ].join('\n'));
  const mimeapps = path.join(process.env.XDG_CONFIG_HOME, 'mimeapps.list');
  fs.writeFileSync(mimeapps, fs.readFileSync(mimeapps, 'utf8')
    .replace(/^application\/json=.*$/m, 'application/json=halvex-test-terminal.desktop') +
    'text/plain=halvex-test-text.desktop\n');
}

function commandExists(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function main() {
  await wd.waitUntilReady();
  const { files, parts } = makeRecordings();
  const output = path.join(work, 'out put');
  fs.mkdirSync(output, { recursive: true });

  step('first start: the app comes up and its bridge answers');
  await startApp(wd, app);
  await checkShell();
  await chooseLanguage(wd, 'en');
  await wd.quit();

  step('second start: the language chosen before is remembered');
  textHandlers();
  await startApp(wd, app);
  assert.equal(await wd.execute("return document.getElementById('langSelect').value"), 'en');
  await extract(files, parts, output);
  if (canShare) {
    await share(files);
  } else {
    console.log('- SKIPPED the share: no private network namespace to keep it off the LAN');
  }
  await closeDuringRun(path.join(work, 'whole.ts'));
  console.log('PASS');
}

await runTest(wd, main, 150000);
