// SPDX-License-Identifier: GPL-3.0-or-later
// Chromium's own download manager, interrupted in the middle of a download from the share
// (`halvex share` on 127.0.0.1, behind a small proxy that cuts the first answer short),
// resumes it where it stopped (a Range with If-Range, answered 206) rather than from zero,
// and the saved file is byte for byte the shared one: a single file and the zip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './harness.mjs';
import { halvex, lockSharePorts, startShare } from './share_process.mjs';

const SIZE = 24 * 1024 * 1024;
const CUT_AFTER = 5 * 1024 * 1024; // bytes of the first answer let through

let work;
let folder;
let share;
let releasePorts;

before(async () => {
  assert.ok(existsSync(halvex), `${halvex} is missing: build first (make build)`);
  work = mkdtempSync(join(tmpdir(), 'halvex-share-resume-'));
  folder = join(work, 'out');
  mkdirSync(folder);
  writeFileSync(join(folder, 'movie.mp4'), randomBytes(SIZE));
  writeFileSync(join(folder, 'notes.txt'), 'notes');
  releasePorts = await lockSharePorts();
  share = await startShare(folder);
});

after(async () => {
  if (share) await share.stop();
  if (releasePorts) releasePorts();
  if (work) rmSync(work, { recursive: true, force: true });
});

/**
 * A TCP proxy on 127.0.0.1 in front of the share. Each connection's first request is logged
 * ({target, range, ifRange, status}); the first answer to a request without a Range is cut
 * after CUT_AFTER bytes, as a dropped Wi-Fi connection would.
 */
async function startCuttingProxy(port) {
  const log = [];
  let cuts = 1;
  const server = net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    let head = '';
    let entry = null;
    let sent = 0;
    let cut = false;
    client.on('data', (chunk) => {
      if (entry === null) {
        head += chunk.toString('latin1');
        const end = head.indexOf('\r\n\r\n');
        if (end >= 0) {
          const lines = head.slice(0, end).split('\r\n');
          const header = (name) => {
            const line = lines.find((l) => l.toLowerCase().startsWith(`${name}:`));
            return line ? line.slice(name.length + 1).trim() : null;
          };
          entry = { target: lines[0].split(' ')[1], range: header('range'), ifRange: header('if-range'), status: null };
          log.push(entry);
          if (entry.range === null && cuts > 0) {
            cuts -= 1;
            cut = true;
          }
        }
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (entry && entry.status === null) entry.status = Number(chunk.toString('latin1').split(' ')[1]);
      if (cut && sent + chunk.length >= CUT_AFTER) {
        client.write(chunk.subarray(0, CUT_AFTER - sent));
        client.destroy();
        upstream.destroy();
        return;
      }
      sent += chunk.length;
      client.write(chunk);
    });
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', end);
    upstream.on('close', end);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, log, close: () => new Promise((r) => server.close(r)) };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function downloadThroughCut(path, expectedName) {
  const shareUrl = new URL(share.url);
  const proxy = await startCuttingProxy(Number(shareUrl.port));
  const { browser, close } = await launchBrowser();
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    const target = `http://127.0.0.1:${proxy.port}${path}`;
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 60000 }),
      page.goto(target).catch(() => {}), // a download ends the navigation
    ]);
    assert.equal(download.suggestedFilename(), expectedName);
    const saved = join(work, `saved-${expectedName}`);
    await download.saveAs(saved);
    assert.equal(await download.failure(), null);
    return { saved, log: proxy.log };
  } finally {
    await close();
    await proxy.close();
  }
}

function assertResumed(log, path) {
  const requests = log.filter((e) => e.target === path);
  assert.ok(requests.length >= 2, `one interrupted request and a resumed one: ${JSON.stringify(log)}`);
  assert.equal(requests[0].range, null);
  assert.equal(requests[0].status, 200);
  const resumed = requests[requests.length - 1];
  const start = Number(/^bytes=(\d+)-$/.exec(resumed.range ?? '')?.[1] ?? NaN);
  assert.ok(start > 0 && start <= CUT_AFTER, `resumed where it stopped: ${JSON.stringify(resumed)}`);
  assert.ok(resumed.ifRange, 'resumed with the validator the first answer gave');
  assert.equal(resumed.status, 206);
}

test('a single file whose download is cut resumes in Chromium and is byte-identical', async (t) => {
  const token = new URL(share.url).searchParams.get('t');
  const path = `/movie.mp4?t=${token}`;
  const { saved, log } = await downloadThroughCut(path, 'movie.mp4');
  assertResumed(log, path);
  t.diagnostic(JSON.stringify(log));
  assert.equal(sha256(readFileSync(saved)), sha256(readFileSync(join(folder, 'movie.mp4'))));
});

test('the zip whose download is cut resumes in Chromium and holds the same bytes', async (t) => {
  const token = new URL(share.url).searchParams.get('t');
  const path = `/?t=${token}&zip`;
  const { saved, log } = await downloadThroughCut(path, 'out.zip');
  assertResumed(log, path);
  t.diagnostic(JSON.stringify(log));
  // The resumed archive is whole: Info-ZIP tests every member's CRC, and the video is the
  // shared one.
  execFileSync('unzip', ['-tq', saved]);
  const movie = execFileSync('unzip', ['-p', saved, 'movie.mp4'], { maxBuffer: SIZE * 2 });
  assert.equal(sha256(movie), sha256(readFileSync(join(folder, 'movie.mp4'))));
});
