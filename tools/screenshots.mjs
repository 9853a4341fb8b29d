// Captures the application's real window (as the X server shows it, not only the page) on
// its main screens, in Persian and in English: extractor-idle-LANG.png,
// extractor-finished-LANG.png and wifi-LANG.png in OUTDIR.
//
// Usage (see `make screenshots`): tools/app-session.sh node tools/screenshots.mjs APP HALVEX OUTDIR
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { WebDriver, sleep } from '../tests/app/webdriver.mjs';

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

// The window as the X server shows it, through ffmpeg's X11 grabber.
async function capture(name) {
  await wd.movePointer(0, 0);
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

async function screens(lang, recording, output) {
  await wd.start(app, ['--automation']);
  await wd.setScriptTimeout(30000);
  await waitFor('the bridge', "return document.getElementById('appVersionBadge').textContent !== ''");
  await wd.execute(`
    const select = document.getElementById('langSelect');
    select.value = arguments[0];
    select.dispatchEvent(new Event('change'));
  `, lang);
  await capture(`extractor-idle-${lang}`);

  // The two native dialogs answer from the script; everything else is the real app.
  await wd.execute(`
    const answers = arguments[0];
    const real = appBridge.invoke;
    appBridge.invoke = (command, args) => command in answers ? Promise.resolve(answers[command]) : real(command, args);
  `, { pick_source_files: [recording], pick_output_directory: output });
  await wd.click('#chooseFileBtn');
  await wd.click('#chooseDirBtn');
  await wd.click('#startBtn');
  await waitFor('the finished run', "return document.getElementById('resultsCard').classList.contains('is-complete')");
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
  await wd.quit();
}

try {
  await wd.waitUntilReady();
  fs.mkdirSync(outDir, { recursive: true });
  fs.mkdirSync(work, { recursive: true });
  const recording = makeRecording();
  for (const lang of ['fa', 'en']) {
    const output = path.join(work, `out-${lang}`);
    fs.mkdirSync(output, { recursive: true });
    await screens(lang, recording, output);
  }
} catch (e) {
  console.error(`screenshots failed: ${e.stack || e}`);
  try {
    await wd.quit();
  } catch {
    /* gone already */
  }
  process.exitCode = 1;
}

