// SPDX-License-Identifier: GPL-3.0-or-later
// The page a phone sees (`halvex share`, on 127.0.0.1) at phone width, in Persian and
// English: long names in mixed scripts are read whole, sizes keep their order, the filter
// narrows the cards as one types and without the page's script too, a picture is previewed
// lazily, audio and video play in the page, and an incomplete file carries its badge.
// With SHARE_SCREENSHOTS=DIR the pictures are kept in DIR (`make screenshots`).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launchBrowser, root } from './harness.mjs';
import { halvex, lockSharePorts, startShare } from './share_process.mjs';

const PHONE = { width: 390, height: 844 };
const LONG_VIDEO = '100% done/مستند طولانی درباره‌ی ماهواره‌ها و پخش فایل - part 12 of 40 (1080p).mp4';
const FILES = {
  [LONG_VIDEO]: 3_500_000,
  'گزارش‌ها/file 12.bin': 45_466,
  'عکس‌ها/photo 12.png': null, // the icon's picture
  'music/song.mp3': 1_200_000,
  'notes & "quotes".txt': 700,
  'broken video.mp4': 1_000_000,
  'readme.txt': 12,
};

let work;
let share;
let releasePorts;
let shots;

before(async () => {
  assert.ok(existsSync(halvex), `${halvex} is missing: build first (make build)`);
  work = mkdtempSync(join(tmpdir(), 'halvex-share-listing-'));
  const folder = join(work, 'out');
  for (const [name, size] of Object.entries(FILES)) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    if (size === null) {
      copyFileSync(join(root, 'icons/hicolor/128x128/apps/org.halvex.HalvexExtractor.png'), join(folder, name));
    } else {
      writeFileSync(join(folder, name), Buffer.alloc(size, 1));
    }
  }
  // The last run's report: "broken video.mp4" was cut off, 97% of it is missing.
  const old = new Date(Date.now() - 120_000);
  utimesSync(join(folder, 'broken video.mp4'), old, old);
  writeFileSync(join(folder, 'halvex-extraction-report.json'), JSON.stringify({
    files: [{ name: 'broken video.mp4', declared_size: 33_000_000, final_size: 1_000_000,
      truncated: true, missing_bytes: 32_000_000 }],
  }));
  shots = process.env.SHARE_SCREENSHOTS ?? join(work, 'shots');
  mkdirSync(shots, { recursive: true });
  releasePorts = await lockSharePorts();
  share = await startShare(folder);
});

after(async () => {
  if (share) await share.stop();
  if (releasePorts) releasePorts();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function phonePage(browser, options = {}) {
  const context = await browser.newContext({ viewport: PHONE, deviceScaleFactor: 1, ...options });
  return context.newPage();
}

// What a person can check on the page: nothing wider than the phone, every name shown whole.
async function layout(page) {
  return page.evaluate(() => ({
    overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
    cutNames: Array.from(document.querySelectorAll('.file-name'))
      .filter((n) => n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1)
      .map((n) => n.textContent),
    visible: Array.from(document.querySelectorAll('.file-card')).filter((c) => !c.hidden)
      .map((c) => c.querySelector('.file-name').textContent),
  }));
}

for (const lang of ['fa', 'en']) {
  test(`the listing reads well at phone width (${lang})`, async () => {
    const { browser, close } = await launchBrowser();
    try {
      const page = await phonePage(browser);
      await page.goto(share.url + (lang === 'en' ? '&lang=en' : ''));
      assert.equal(await page.getAttribute('html', 'lang'), lang);
      const seen = await layout(page);
      assert.equal(seen.overflow, 0, 'nothing wider than the phone');
      assert.deepEqual(seen.cutNames, [], 'every name shown whole');
      assert.equal(seen.visible.length, Object.keys(FILES).length + 1); // and the report
      assert.ok(seen.visible.includes(LONG_VIDEO));

      // The size reads left to right in either direction.
      const size = page.locator('.file-card', { hasText: 'file 12.bin' }).locator('.file-size bdi');
      assert.equal(await size.textContent(), '44.4 KB');
      assert.equal(await size.getAttribute('dir'), 'ltr');
      // The incomplete file's badge and the zip without it, or with it on request.
      const badge = page.locator('.file-card', { hasText: 'broken video.mp4' }).locator('.badge');
      assert.match(await badge.textContent(), /97%/);
      assert.equal(await page.locator('.incomplete-note a').getAttribute('href'),
        `/?t=${new URL(share.url).searchParams.get('t')}&zip&incomplete`);
      // Players for audio and video, in the page, loading nothing until asked.
      assert.equal(await page.locator('video.player').count(), 2);
      assert.equal(await page.locator('audio.player').count(), 1);
      assert.equal(await page.locator('video.player').first().getAttribute('preload'), 'none');

      // The picture's preview is loaded from the file itself once it comes near.
      const preview = page.locator('img.preview');
      assert.equal(await preview.getAttribute('loading'), 'lazy');
      await preview.scrollIntoViewIfNeeded();
      await page.waitForFunction(() => {
        const img = document.querySelector('img.preview');
        return img.complete && img.naturalWidth === 128;
      });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: join(shots, `share-listing-${lang}.png`), fullPage: true });

      // The filter narrows the cards as one types.
      await page.fill('#filter', 'PHOTO');
      assert.deepEqual((await layout(page)).visible, ['عکس‌ها/photo 12.png']);
      await page.screenshot({ path: join(shots, `share-filter-${lang}.png`), fullPage: true });
      await page.fill('#filter', 'zzz');
      assert.equal(await page.isVisible('#no-match'), true);
      await page.fill('#filter', '');
      assert.equal((await layout(page)).visible.length, Object.keys(FILES).length + 1);
    } finally {
      await close();
    }
  });
}

test('without the page script the whole list is there and the filter still works', async () => {
  const { browser, close } = await launchBrowser();
  try {
    const page = await phonePage(browser, { javaScriptEnabled: false });
    await page.goto(share.url + '&lang=en');
    assert.equal((await layout(page)).visible.length, Object.keys(FILES).length + 1);
    await page.fill('#filter', 'song');
    await Promise.all([page.waitForNavigation(), page.press('#filter', 'Enter')]);
    assert.match(page.url(), /[?&]q=song/);
    assert.match(page.url(), /[?&]lang=en/);
    assert.deepEqual((await layout(page)).visible, ['music/song.mp3']);
    assert.equal(await page.inputValue('#filter'), 'song');
  } finally {
    await close();
  }
});
