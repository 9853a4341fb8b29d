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
//   while RECORDING is being extracted (median of 3, closed once a quarter is read; the
//   run is cancelled and waited for, and its report must say so). Target under 1 s.
// Without RECORDING, only the start-up and the idle close are measured.
//
// Usage: tools/app-session.sh node bench/app_bench.mjs APP MINIMAL [RECORDING OUTDIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, isRunning, pidOf, sleep } from '../tests/app/webdriver.mjs';

const [app, minimal, recording, outDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
const runs = Number(process.env.RUNS || 9);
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

  const busyCloses = [];
  for (let i = 0; i < 3; ++i) {
    await wd.start(app, ['--automation']);
    await wd.setScriptTimeout(600000);
    const busy = pidOf(app);
    fs.rmSync(outDir, { recursive: true, force: true });
    fs.mkdirSync(outDir, { recursive: true });
    const read = await wd.executeAsync(`
      const [sources, output, quarter, done] = arguments;
      appBridge.listen('extraction-event', (e) => {
        if (e.payload.type === 'progress' && e.payload.bytes_read >= quarter) done(e.payload.bytes_read);
        if (e.payload.type === 'finished' || e.payload.type === 'failed') done(e.payload.type);
      }).then(() => appBridge.invoke('start_extraction', { sourcePaths: sources, outputDir: output }))
        .catch((error) => done(String(error)));
    `, [[recording], outDir, size / 4], 600000);
    if (typeof read !== 'number') throw new Error(`the run ended before the close: ${read}`);
    busyCloses.push(await closeToExit(busy));
    const written = JSON.parse(fs.readFileSync(path.join(outDir, 'halvex-extraction-report.json'), 'utf8'));
    if (written.totals.end_state !== 'cancelled')
      throw new Error(`closing during the run left the end state ${written.totals.end_state}`);
  }
  report(`app: close to exit while extracting ${(size / 2 ** 30).toFixed(2)} GiB, median of 3`,
    `${seconds(median(busyCloses))} (max ${seconds(Math.max(...busyCloses))}, target < 1 s; ` +
    'the run ends cancelled with its report)');
  fs.rmSync(outDir, { recursive: true, force: true });
}

// From closing the idle window to the end of the process.
async function idleClose() {
  const closes = [];
  for (let i = 0; i < runs; ++i) {
    await wd.start(app, ['--automation']);
    const pid = pidOf(app);
    await sleep(500);
    closes.push(await closeToExit(pid));
    await sleep(300);
  }
  report(`app: close to exit, idle, median of ${runs}`,
    `${seconds(median(closes))} (max ${seconds(Math.max(...closes))}, target < 1 s)`);
}

try {
  await wd.waitUntilReady();
  await startUp();
  await idleClose();
  if (recording) await memory();
} catch (e) {
  console.error(`app benchmark failed: ${e.stack || e}`);
  try {
    await wd.quit();
  } catch {
    /* gone already */
  }
  process.exitCode = 1;
}
