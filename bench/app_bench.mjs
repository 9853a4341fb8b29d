// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop application figures, under Xvfb with WebKit's WebDriver:
// - start-up: from the start of the executable (its start time in /proc) to the answer to
//   the first `appBridge.invoke` the driver can send, for the application and, started and
//   measured the same way, for a minimal WebKitGTK program (bench/minimal_webview: one
//   window, one webview, a small page from memory, a message-handler round-trip). Starts
//   alternate between the two (after one unmeasured start of each); the medians of RUNS
//   starts each and their ratio are printed (target: the application within 1.05 times the
//   minimal program, and under 1 s). The driver's handshake with the new process is
//   included, so each figure is an upper bound; the time from asking the driver for a
//   session is shown beside it;
// - peak memory (VmHWM) of the application process, idle and after extracting RECORDING
//   (1 GiB) through the bridge, with the time the run took;
// - closing the window: from the close to the end of the process, idle (median of RUNS) and
//   while RECORDING is being extracted (median of 3; the run is cancelled and waited for,
//   and its report must say so). Target under 1 s. Each is measured twice: closed by
//   WebDriver (the view's close, which destroys the window at once) and as a person closes
//   it, with Ctrl+Q (xdotool): idle from the key, during the run from the click on the
//   page's "stop and quit". During a run WebDriver closes once a quarter of RECORDING is
//   read, and Ctrl+Q comes as soon as it is opened (the question and its answer take a
//   good part of the run). The idle target is 0.5 s.
// Without RECORDING, only the start-up and the idle closes are measured. APP_BENCH names the
// parts to run, of "start", "close" and "memory" (all by default; the closes during the run
// belong to "close").
//
// Usage: tools/app-session.sh node bench/app_bench.mjs APP MINIMAL [RECORDING OUTDIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, isRunning, pidOf, sleep } from '../tests/app/webdriver.mjs';

const [app, minimal, recording, outDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
const runs = Number(process.env.RUNS || 9);
const parts = (process.env.APP_BENCH || 'start,close,memory').split(',');
let hasXdotool = true;
try {
  execFileSync('xdotool', ['--version'], { stdio: 'ignore' });
} catch {
  hasXdotool = false;
}
const wd = new WebDriver(process.env.WEBDRIVER_URL);

function report(label, value) {
  console.log(`${label.padEnd(58)} ${value}`);
}

function statusKiB(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return match ? Number(match[1]) : NaN;
}

// The web content process the application started (its child WebKitWebProcess).
function webProcessOf(pid) {
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const children = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    for (const child of children.split(/\s+/).filter(Boolean)) {
      const name = fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim();
      if (name.startsWith('WebKitWebProces')) return Number(child);
    }
  }
  return null;
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const seconds = (ms) => `${(ms / 1000).toFixed(3)} s`;
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// Closes the window of the application process `pid` and returns the milliseconds until
// the process has ended.
async function closeToExit(pid) {
  const t0 = performance.now();
  await wd.closeWindow();
  while (isRunning(pid)) await sleep(2);
  return performance.now() - t0;
}

// Tells the driver that a session whose application has ended is over.
async function endSession() {
  if (!wd.session) return;
  try {
    await wd.quit();
  } catch {
    /* the driver may know already */
  }
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { timeout: 30000 }).toString().trim();
}

// The application's window (720 wide) of process `pid`.
function appWindow(pid) {
  for (const id of xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n')) {
    if (execFileSync('xwininfo', ['-id', id]).toString().includes('Width: 720')) return id;
  }
  throw new Error('the application window is not shown');
}

// Ctrl+Q on the window of process `pid`, as a person closes it; the milliseconds from the
// key to the end of the process.
async function keyToExit(pid) {
  const win = appWindow(pid);
  xdotool('windowfocus', '--sync', win);
  const t0 = performance.now();
  xdotool('key', 'ctrl+q');
  while (isRunning(pid)) await sleep(2);
  return performance.now() - t0;
}

// During a run: Ctrl+Q, the page's question, and a click on its "stop and quit"; the
// milliseconds from the click to the end of the process.
async function answerToExit(pid) {
  const win = appWindow(pid);
  xdotool('windowfocus', '--sync', win);
  xdotool('key', 'ctrl+q');
  await wd.waitFor('the question', "return document.getElementById('closeDialog').open");
  const rect = await wd.execute(`
    const r = document.getElementById('closeQuitBtn').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  `);
  const origin = xdotool('getwindowgeometry', win).match(/Position: (-?\d+),(-?\d+)/);
  // Without --sync, which waits for the pointer to move and never returns when it is there
  // already (as in the run before).
  xdotool('mousemove', String(Math.round(Number(origin[1]) + rect.x)),
    String(Math.round(Number(origin[2]) + rect.y)));
  const t0 = performance.now();
  xdotool('click', '1');
  while (isRunning(pid)) await sleep(2);
  return performance.now() - t0;
}

// When process `pid` started, in milliseconds since 1970 (to a clock tick).
function startedAtMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticksSinceBoot = Number(fields[19]);  // field 22, starttime
  const uptimeSeconds = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootMs = Date.now() - uptimeSeconds * 1000;
  return bootMs + (ticksSinceBoot / clockTicks) * 1000;
}

// Starts `binary` through the driver and asks its bridge for the answer `expected`.
async function startToFirstAnswer(binary, expected) {
  const asked = Date.now();
  await wd.start(binary, ['--automation']);
  const started = startedAtMs(pidOf(binary));
  const [answer, answered] = await wd.executeAsync(
    'const done = arguments[0]; appBridge.invoke("get_app_version", {}).then((v) => done([v, Date.now()]), done)');
  if (answer !== expected) throw new Error(`${path.basename(binary)}: unexpected answer ${answer}`);
  await wd.quit();
  await sleep(300);
  return { fromStart: answered - started, fromRequest: answered - asked };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function startUp() {
  const programs = [
    { name: 'app', binary: app, expected: '2.0.0', times: [] },
    { name: 'minimal WebKitGTK program', binary: minimal, expected: 'minimal', times: [] },
  ];
  for (const program of programs) await startToFirstAnswer(program.binary, program.expected);
  for (let i = 0; i < runs; ++i) {
    // ABBA order, so that neither always follows the other.
    const order = i % 2 === 0 ? programs : [...programs].reverse();
    for (const program of order) program.times.push(await startToFirstAnswer(program.binary, program.expected));
  }
  const medians = programs.map((program) => {
    const fromStart = program.times.map((t) => t.fromStart);
    const value = median(fromStart);
    report(`${program.name}: start to first bridge answer, median of ${runs}`,
      `${seconds(value)} (min ${seconds(Math.min(...fromStart))}, max ${seconds(Math.max(...fromStart))}; ` +
      `from the session request ${seconds(median(program.times.map((t) => t.fromRequest)))})`);
    return value;
  });
  report('app / minimal WebKitGTK program, start-up',
    `ratio ${(medians[0] / medians[1]).toFixed(2)} (target <= 1.05; app target < 1 s)`);
}

// Peak memory idle and while extracting `recording`, and the extraction's time.
async function memory() {
  await wd.start(app, ['--automation']);
  await wd.setScriptTimeout(600000);
  const pid = pidOf(app);
  await sleep(2000);
  const web = webProcessOf(pid);
  report('app: peak memory of the app process, idle', `${mib(statusKiB(pid, 'VmHWM'))}` +
    `, ${mib(statusKiB(pid, 'RssAnon'))} of it its own (not shared libraries)` +
    (web ? ` (web process ${mib(statusKiB(web, 'VmRSS'))})` : ''));

  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const t0 = performance.now();
  const end = await wd.executeAsync(`
    const [sources, output, done] = arguments;
    let count = 0;
    appBridge.listen('extraction-event', (e) => {
      ++count;
      if (e.payload.type === 'finished' || e.payload.type === 'failed') done({ type: e.payload.type, count });
    }).then(() => appBridge.invoke('start_extraction', { sourcePaths: sources, outputDir: output }))
      .catch((error) => done({ type: 'error', error: String(error) }));
  `, [[recording], outDir], 600000);
  const took = (performance.now() - t0) / 1000;
  if (end.type !== 'finished') throw new Error(`the run ended with ${JSON.stringify(end)}`);
  const size = fs.statSync(recording).size;
  report(`app: extraction of ${(size / 2 ** 30).toFixed(2)} GiB through the bridge`,
    `${took.toFixed(2)} s, ${end.count} events`);
  report('app: peak memory of the app process, idle and extracting', `${mib(statusKiB(pid, 'VmHWM'))}` +
    `, ${mib(statusKiB(pid, 'RssAnon'))} own now` +
    (web ? ` (web process now ${mib(statusKiB(web, 'VmRSS'))})` : ''));
  await wd.quit();

  fs.rmSync(outDir, { recursive: true, force: true });
}

// Closing while RECORDING is extracted: by WebDriver and by Ctrl+Q with the question
// answered. The run is cancelled and waited for; its report says so.
async function busyClose() {
  const size = fs.statSync(recording).size;
  // WebDriver closes once a quarter is read. The question and its answer take a good part
  // of a run that the page cache makes short, so the person's way begins as soon as the
  // recording is opened.
  const ways = [{ name: 'closed by WebDriver', close: closeToExit, from: size / 4, times: [] }];
  if (hasXdotool) ways.push({ name: 'Ctrl+Q, "stop and quit"', close: answerToExit, from: 0, times: [] });
  for (const way of ways) {
    for (let i = 0; i < 3; ++i) {
      await wd.start(app, ['--automation']);
      await wd.setScriptTimeout(600000);
      await wd.waitFor('the bridge', "return document.getElementById('appVersionBadge').textContent !== ''");
      const busy = pidOf(app);
      fs.rmSync(outDir, { recursive: true, force: true });
      fs.mkdirSync(outDir, { recursive: true });
      // Started from the page, which then knows that a run is going and asks.
      const read = await wd.executeAsync(`
        const [sources, output, from, done] = arguments;
        appBridge.listen('extraction-event', (e) => {
          if (from === 0 && e.payload.type === 'sourceOpened') done(0);
          if (e.payload.type === 'progress' && e.payload.bytes_read >= from) done(e.payload.bytes_read);
          if (e.payload.type === 'finished' || e.payload.type === 'failed') done(e.payload.type);
        }).then(() => {
          sourcePaths = sources;
          outputDir = output;
          document.getElementById('startBtn').click();
        }).catch((error) => done(String(error)));
      `, [[recording], outDir, way.from], 600000);
      if (typeof read !== 'number') throw new Error(`the run ended before the close: ${read}`);
      way.times.push(await way.close(busy));
      await endSession();
      const written = JSON.parse(fs.readFileSync(path.join(outDir, 'halvex-extraction-report.json'), 'utf8'));
      if (written.totals.end_state !== 'cancelled')
        throw new Error(`closing during the run left the end state ${written.totals.end_state}`);
    }
    report(`app: close to exit while extracting ${(size / 2 ** 30).toFixed(2)} GiB, ${way.name}, median of 3`,
      `${seconds(median(way.times))} (max ${seconds(Math.max(...way.times))}, target < 1 s; ` +
      'the run ends cancelled with its report)');
  }
  fs.rmSync(outDir, { recursive: true, force: true });
}

// From closing the idle window to the end of the process.
async function idleClose() {
  const ways = [{ name: 'closed by WebDriver', close: closeToExit, times: [] }];
  if (hasXdotool) ways.push({ name: 'Ctrl+Q', close: keyToExit, times: [] });
  for (const way of ways) {
    for (let i = 0; i < runs; ++i) {
      await wd.start(app, ['--automation']);
      await wd.waitFor('the bridge', "return document.getElementById('appVersionBadge').textContent !== ''");
      const pid = pidOf(app);
      await sleep(500);
      way.times.push(await way.close(pid));
      await endSession();
      await sleep(300);
    }
    report(`app: close to exit, idle, ${way.name}, median of ${runs}`,
      `${seconds(median(way.times))} (max ${seconds(Math.max(...way.times))}, target < 0.5 s)`);
  }
}

try {
  await wd.waitUntilReady();
  if (parts.includes('start')) await startUp();
  if (parts.includes('close')) await idleClose();
  if (recording && parts.includes('memory')) await memory();
  if (recording && parts.includes('close')) await busyClose();
} catch (e) {
  console.error(`app benchmark failed: ${e.stack || e}`);
  try {
    await wd.quit();
  } catch {
    /* gone already */
  }
  process.exitCode = 1;
}
