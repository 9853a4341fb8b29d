// SPDX-License-Identifier: GPL-3.0-or-later
// The page a phone sees (`halvex share`, on 127.0.0.1): its "Download all (zip)" link, tapped
// in Chromium, downloads every listed file as one zip archive named after the folder.
// Needs the command-line tool: HALVEX (default build/halvex).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './harness.mjs';
import { halvex, lockSharePorts, startShare } from './share_process.mjs';
const FILES = {
  'clip.mp4': 'video bytes',
  'docs/گزارش ۱.txt': 'سلام',
  'docs/notes & "quotes".txt': 'x'.repeat(70000),
};

let work;
let share;
let url;
let releasePorts;

before(async () => {
  assert.ok(existsSync(halvex), `${halvex} is missing: build first (make build)`);
  work = mkdtempSync(join(tmpdir(), 'halvex-share-page-'));
  const folder = join(work, 'My files');
  for (const [name, bytes] of Object.entries(FILES)) {
    mkdirSync(join(folder, name, '..'), { recursive: true });
    writeFileSync(join(folder, name), bytes);
  }
  releasePorts = await lockSharePorts();
  share = await startShare(folder);
  url = share.url;
});

after(async () => {
  if (share) await share.stop();
  if (releasePorts) releasePorts();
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
