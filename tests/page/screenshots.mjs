// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the page in Chromium for a person to look at: the extractor screen idle, ready
// with repair switched off, running, following a growing recording, finished (complete,
// with problems, and with a source that is no recording) with the summary open, failed with
// its reason, a folder refused when picked and an open that failed, and the Wi-Fi screen
// (also without a network), in Persian and English, at the window's size and at a narrow
// width.
// Usage: node tests/page/screenshots.mjs [OUTDIR]   (default build/screenshots/page)
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  root, startServer, launchBrowser, openPage, choose, startRun, finishedEvent,
} from './harness.mjs';

const outDir = process.argv[2] ?? join(root, 'build', 'screenshots', 'page');
mkdirSync(outDir, { recursive: true });

const SIZES = { wide: { width: 720, height: 860 }, narrow: { width: 400, height: 860 } };
const QR = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges">' +
  '<rect width="29" height="29" fill="#fff"/>' +
  '<path d="M0 0h7v7H0zM22 0h7v7h-7zM0 22h7v7H0z" fill="#000"/>' +
  '<path d="M1 1h5v5H1zM23 1h5v5h-5zM1 23h5v5H1z" fill="#fff"/>' +
  '<path d="M2 2h3v3H2zM24 2h3v3h-3zM2 24h3v3H2zM9 1h2v3H9zM13 9h3v2h-3zM9 13h2v6H9zM20 20h4v2h-4zM14 22h2v5h-2zM17 12h5v2h-5z" fill="#000"/>' +
  '</svg>').toString('base64');

const FILES = [
  { name: 'documents/راهنمای نصب.pdf', size: 2_457_600, truncated: false },
  { name: 'video/episode-12.mp4', size: 734_003_200, truncated: false },
  { name: 'apps/HalvexPlayer-setup.exe', size: 48_234_496, truncated: true,
    missing_ranges: [[1_048_576, 1_310_720], [20_000_000, 20_900_000], [40_000_000, 40_184_000]] },
  { name: 'music/آلبوم تازه/track 01.mp3', size: 9_437_184, truncated: false },
  { name: 'readme.txt', size: 812, truncated: false },
];

async function scene(browser, server, lang, size, name, act) {
  const { page, bridge, consoleErrors } = await openPage(browser, server, {
    storage: { 'halvex-lang': lang }, viewport: SIZES[size], reducedMotion: true,
  });
  await page.evaluate(() => document.fonts.ready);
  await act(page, bridge);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  const file = join(outDir, `${name}-${lang}-${size}.png`);
  await page.screenshot({ path: file });
  if (consoleErrors.length > 0) console.warn(`${file}: console errors:`, consoleErrors);
  await page.context().close();
  console.log(file);
}

async function running(page, bridge) {
  await choose(page, bridge, ['/media/usb/REC/halvex-2026-01-04.ts', '/media/usb/REC/halvex-2026-01-04 (2).ts'],
    '/home/user/Halvex');
  await startRun(page, bridge);
  for (const f of FILES.slice(0, 2)) {
    await bridge.event({ type: 'fileCompleted', name: f.name, size: f.size, expected_size: f.size, truncated: false });
  }
  await bridge.event({ type: 'fileRepaired', name: FILES[1].name, size: FILES[1].size, copies: 3 });
  await bridge.event({ type: 'progress', bytes_read: 1_288_490_188, total_bytes: 3_006_477_107, mbps: 84.27, percent: 42.86 });
}

// A run that reads a recording still being written: the rate and the time since data came.
async function following(page, bridge) {
  await choose(page, bridge, ['/media/usb/REC/halvex-2026-01-04.ts'], '/home/user/Halvex');
  await page.click('#followLabel');
  await page.clock.install();
  await startRun(page, bridge);
  await bridge.event({ type: 'fileCompleted', name: FILES[0].name, size: FILES[0].size, expected_size: FILES[0].size, truncated: false });
  await bridge.event({ type: 'progress', bytes_read: 734_003_200, total_bytes: 0, mbps: 2.41, percent: 0 });
  await page.clock.fastForward(4000);
  await bridge.event({ type: 'progress', bytes_read: 734_003_200, total_bytes: 0, mbps: 2.41, percent: 0 });
  await page.evaluate(() => document.getElementById('step3').scrollIntoView({ block: 'start' }));
}

const REPORT = '/home/user/Halvex/halvex-extraction-report.json';

// A finished run of `fields` with the file list and the summary open, the card at the top;
// `prelude` (a run under way, by default) comes before it.
async function finishedWith(page, bridge, fields, prelude = running) {
  await prelude(page, bridge);
  await bridge.emit('diagnostic-report-ready', {
    sessionId: 'session-1', reportPath: REPORT, logDir: '/home/user/.local/state/HalvexExtractor/logs',
  });
  await bridge.event(finishedEvent({
    total_bytes_read: 3_006_477_107, elapsed_ms: 3_725_000, ...fields,
  }));
  if (fields.files.length > 0) await page.click('#fileListToggleBtn');
  await page.click('#diagnosticsToggleBtn');
  await page.evaluate(() => document.getElementById('resultsCard').scrollIntoView({ block: 'start' }));
}

// A file incomplete: finished with problems.
function finished(page, bridge) {
  return finishedWith(page, bridge, {
    outcome: 'incomplete', files: FILES, resync_count: 2, cc_discontinuities: 14,
    skipped_repeats: 3, end_state: 'mid-body',
  });
}

function complete(page, bridge) {
  return finishedWith(page, bridge, {
    outcome: 'complete', files: FILES.filter((f) => !f.truncated), skipped_repeats: 3,
  });
}

// A text file chosen as a recording: nothing happens on the way.
function notRecording(page, bridge) {
  return finishedWith(page, bridge, {
    outcome: 'notRecording', files: [], not_recordings: ['/media/usb/REC/notes.ts'],
    total_bytes_read: 48_212, elapsed_ms: 40,
  }, async () => {
    await choose(page, bridge, ['/media/usb/REC/notes.ts'], '/home/user/Halvex');
    await startRun(page, bridge);
  });
}

async function failed(page, bridge) {
  await running(page, bridge);
  await bridge.event({
    type: 'failed',
    message: 'Could not write output file for "video/episode-12.mp4": No space left on device (os error 28) — check free disk space and permissions',
    code: 'ENOSPC',
    path: '/media/usb/Halvex/video/episode-12.mp4',
  });
  await page.evaluate(() => document.getElementById('resultsCard').scrollIntoView({ block: 'start' }));
}

async function folderRefused(page, bridge) {
  await choose(page, bridge, ['/media/usb/REC/halvex-2026-01-04.ts']);
  await bridge.queue('pick_output_directory', {
    error: { message: 'Read-only file system (os error 30)', code: 'EROFS', path: '/media/cdrom/Halvex' },
  });
  await page.click('#chooseDirBtn');
  await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
}

async function openFailed(page, bridge) {
  await complete(page, bridge);
  await bridge.queue('open_path', {
    error: { message: 'Unable to find terminal required for application', code: 'OPEN_FAILED', path: REPORT },
  });
  await page.click('#openReportBtn');
  await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
}

async function sharing(page, bridge) {
  await finished(page, bridge);
  await bridge.queue('generate_qr', { value: QR });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy);
}

async function shareWithoutNetwork(page, bridge) {
  await complete(page, bridge);
  await bridge.queue('start_wifi_share', { value: { running: true, url: 'http://127.0.0.1:8080/?t=5c1d2e', port: 8080 } });
  await bridge.queue('generate_qr', { value: QR });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy);
}

async function shareFailed(page, bridge) {
  await finished(page, bridge);
  await bridge.queue('start_wifi_share', { value: { running: false, url: null, port: null } });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy);
}

const SCENES = {
  idle: async (page) => {
    await page.click('#satelliteToggleBtn');
  },
  settings: async (page) => {
    await page.click('#settingsBtn');
  },
  'repair-off': async (page, bridge) => {
    await choose(page, bridge, ['/media/usb/REC/halvex-2026-01-04.ts'], '/home/user/Halvex');
    await page.click('#repairLabel');
    await page.evaluate(() => document.getElementById('step3').scrollIntoView({ block: 'end' }));
  },
  running,
  complete,
  following,
  finished,
  'not-recording': notRecording,
  failed,
  'folder-refused': folderRefused,
  'open-failed': openFailed,
  'wifi-running': sharing,
  'wifi-no-network': shareWithoutNetwork,
  'wifi-failed': shareFailed,
};

const server = await startServer();
const browser = await launchBrowser();
try {
  for (const lang of ['fa', 'en']) {
    for (const size of Object.keys(SIZES)) {
      for (const [name, act] of Object.entries(SCENES)) {
        await scene(browser, server, lang, size, name, act);
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
}
