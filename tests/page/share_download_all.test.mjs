// The page a phone sees (`halvex share`, on 127.0.0.1): its "Download all (zip)" link, tapped
// in Chromium, downloads every listed file as one zip archive named after the folder.
// Needs the command-line tool: HALVEX (default build/halvex).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, root } from './harness.mjs';

const halvex = process.env.HALVEX ?? join(root, 'build', 'halvex');
const FILES = {
  'clip.mp4': 'video bytes',
  'docs/گزارش ۱.txt': 'سلام',
  'docs/notes & "quotes".txt': 'x'.repeat(70000),
};

let work;
let share;
let url;
let portLock;

async function startShare(folder) {
  share = spawn(halvex, ['share', '--no-qr', '--address', '127.0.0.1', folder], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  share.stdout.setEncoding('utf8');
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no share address in: ${out}`)), 10000);
    share.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /http:\/\/\S+/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    share.once('exit', (code) => reject(new Error(`halvex share ended (${code}): ${out}`)));
  });
}

// The share ports are shared with the C++ tests and the benchmark, which take turns through
// a lock file: a process group holding the lock until the tests end.
function lockSharePorts() {
  const holder = spawn('flock', ['/tmp/halvex-share-ports.lock', 'sh', '-c', 'echo locked; exec sleep 3600'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  return new Promise((resolve, reject) => {
    holder.stdout.once('data', () => resolve(holder));
    holder.once('exit', (code) => reject(new Error(`flock ended (${code})`)));
  });
}

before(async () => {
  assert.ok(existsSync(halvex), `${halvex} is missing: build first (make build)`);
  work = mkdtempSync(join(tmpdir(), 'halvex-share-page-'));
  const folder = join(work, 'My files');
  for (const [name, bytes] of Object.entries(FILES)) {
    mkdirSync(join(folder, name, '..'), { recursive: true });
    writeFileSync(join(folder, name), bytes);
  }
  portLock = await lockSharePorts();
  url = await startShare(folder);
});

after(async () => {
  if (share && share.exitCode === null) {
    const ended = new Promise((resolve) => share.once('exit', resolve));
    share.kill('SIGINT');
    await ended;
  }
  if (portLock) process.kill(-portLock.pid, 'SIGTERM');
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the "Download all (zip)" link downloads every listed file as one zip', async () => {
  const { browser, close } = await launchBrowser();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(url);
    const link = page.locator('.download-all a');
    assert.equal(await link.textContent(), 'دانلود همه (zip)');
    assert.equal(await page.locator('.file-card').count(), 3);

    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'My files.zip');
    const saved = join(work, 'saved.zip');
    await download.saveAs(saved);
    assert.equal(await download.failure(), null);

    // The archive, read by Python's zipfile: the listed names in the page's order, each
    // with its bytes (and its CRC checked).
    const members = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({i.filename: z.read(i).decode() for i in z.infolist()}))
`, saved], { encoding: 'utf8' }));
    const names = Object.keys(FILES).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(Object.keys(members), names);
    for (const name of names) assert.equal(members[name], FILES[name], name);
  } finally {
    await close();
  }
});
