// SPDX-License-Identifier: GPL-3.0-or-later
// What a person walking through the window with real dialogs and keys expects, in both
// languages: paths, sizes and numbers that keep their own order inside Persian sentences; a
// pair of recordings read one after the other that is not a signal error; failed and
// stopped runs with marks of their own; notices, questions and hover texts that do not go
// stale; the failed card's actions, the space a full drive lacked, the output folder's
// whole path; empty recordings, a followed recording that went quiet, short durations; the
// settings menu by keyboard, and the gear's focus ring on the header.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, text, notice, pickLanguage,
  decodePng, contrastRatio,
} from './harness.mjs';

const session = usePageServer();

const caption = (page) => page.textContent('#resultsCaption');
const file = (name, truncated = false) => ({ name, size: 2048, truncated });

/**
 * Whether `value`, found in one text node under `selector`, is drawn in its own order, each
 * character left of the next: a leading "/" that jumped to the end would not be. Null when
 * the text is not there.
 */
function drawnInOrder(page, selector, value) {
  return page.evaluate(([sel, wanted]) => {
    const walker = document.createTreeWalker(document.querySelector(sel), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(wanted);
      if (at < 0) continue;
      // The drawn characters' left edges (marks without width, such as U+200E, are left out).
      const lefts = [];
      for (let i = 0; i < wanted.length; i++) {
        const range = document.createRange();
        range.setStart(node, at + i);
        range.setEnd(node, at + i + 1);
        const rect = range.getBoundingClientRect();
        if (rect.width > 0) lefts.push(rect.left);
      }
      return lefts.every((x, i) => i === 0 || lefts[i - 1] < x);
    }
    return null;
  }, [selector, value]);
}

async function ready(lang, outputDir = '/home/u/out') {
  const opened = await session.open({ storage: { 'halvex-lang': lang } });
  await choose(opened.page, opened.bridge, ['/media/usb/rec.ts'], outputDir);
  return opened;
}

test('paths, sizes and counts keep their own order inside Persian sentences', async () => {
  const { page, bridge, consoleErrors } = await ready('fa', '/tmp/walk/out');
  // The notices of the common causes, each with its path.
  for (const [code, path] of [['EACCES', '/tmp/walk/err/ro555'], ['ENOSPC', '/tmp/walk/full'],
    ['ENOENT', '/tmp/walk/gone']]) {
    await bridge.queue('pick_output_directory', {
      error: { message: 'system text', code, path },
    });
    await page.click('#chooseDirBtn');
    await page.waitForFunction((p) => document.getElementById('noticeText').textContent.includes(p), path);
    assert.equal(await drawnInOrder(page, '#noticeText', path), true, code);
    assert.equal(await page.$eval('#noticeText bdi', (el) => el.dir), 'ltr');
  }
  // The output folder, and the recordings' folder.
  assert.equal(await drawnInOrder(page, '#outputPathBox', '/tmp/walk/'), true);
  assert.equal(await drawnInOrder(page, '#sourceList', '/\u200emedia/\u200eusb'), true);
  // Sizes and counts in the run's captions.
  await startRun(page, bridge);
  await bridge.event({ type: 'progress', bytes_read: 2048, total_bytes: 4096, mbps: 1.5, percent: 50 });
  assert.equal(await caption(page), '2.0 KB از 4.0 KB • 1.5 MB/s');
  for (const size of ['2.0 KB', '4.0 KB', '1.5 MB/s']) {
    assert.equal(await drawnInOrder(page, '#resultsCaption', size), true, size);
  }
  await bridge.event(finishedEvent({ outcome: 'incomplete', files: [file('a.bin', true), file('b.bin'),
    file('c.bin')] }));
  assert.equal(await caption(page), '1 فایل از 3 فایل ناقص است • 6.0 KB');
  assert.deepEqual(await page.$$eval('#resultsCaption bdi', (els) => els.map((el) => [el.textContent, el.dir])),
    [['3', 'ltr'], ['6.0 KB', 'ltr']]);
  // The sizes in the file list.
  await page.click('#fileListToggleBtn');
  assert.equal(await drawnInOrder(page, '#fileList', '2.0 KB'), true);
  // The share's address.
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => document.getElementById('wifiUrl').textContent !== '');
  assert.equal(await drawnInOrder(page, '#wifiUrl', 'http://192.168.1.20:8080/?t=a1b2c3'), true);
  assert.deepEqual(consoleErrors.filter((e) => e !== 'system text'), []);
});

test('two recordings read together: where they join is no signal error', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event(finishedEvent({
      outcome: 'complete', files: [file('a.bin'), file('b.bin')], source_joins: 1,
    }));
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('resultsCard').classList]
      .filter((c) => c.startsWith('is-'))), ['is-complete']);
    const cells = await page.$$eval('#diagnosticsGrid .diagnostic-cell', (els) => els.map((el) =>
      [el.querySelector('.label').textContent, el.querySelector('.value').textContent, el.className]));
    const labels = cells.map((c) => c[0]);
    assert.ok(!labels.includes(lang === 'en' ? 'Signal errors (lost packets)' : 'خطای سیگنال (پکت گم\u200cشده)'));
    // The join is told, neutrally.
    const join = cells.find((c) => c[0] === (lang === 'en' ? 'Recordings joined' : 'فایل\u200cهای ضبط\u200cشده پیوسته'));
    assert.deepEqual(join.slice(1), ['1', 'diagnostic-cell']);
    // The end state is the verdict of a run without loss.
    const ended = cells.find((c) => c[0] === (lang === 'en' ? 'Recording ended' : 'پایان ضبط'));
    assert.equal(ended[2], 'diagnostic-cell ok');
    await page.close();
  }
});

test('failed and stopped runs show marks of their own, not an empty circle', async () => {
  const { page, bridge } = await ready('en');
  const marks = () => page.evaluate(() => ['resultsSpinner', 'resultsCheck', 'resultsWarn',
    'resultsFailed', 'resultsStopped'].filter((id) =>
    getComputedStyle(document.getElementById(id)).display !== 'none'));
  await startRun(page, bridge);
  assert.deepEqual(await marks(), ['resultsSpinner']);
  await bridge.event({ type: 'failed', message: 'Input/output error (os error 5)', code: 'EIO', path: '' });
  assert.deepEqual(await marks(), ['resultsFailed']);
  await startRun(page, bridge);
  await bridge.event(finishedEvent({ end_state: 'cancelled', outcome: 'cancelled' }));
  assert.deepEqual(await marks(), ['resultsStopped']);
  // Both on a filled red badge.
  const badge = await page.$eval('.results-badge', (el) => getComputedStyle(el).backgroundColor);
  assert.notEqual(badge, await page.$eval('#resultsCard', (el) => getComputedStyle(el).backgroundColor));
  await startRun(page, bridge);
  await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')] }));
  assert.deepEqual(await marks(), ['resultsCheck']);
});

test('an error notice goes once a good folder, or good recordings, are picked', async () => {
  for (const [lang, button, dialog, good] of [
    ['en', '#chooseDirBtn', 'pick_output_directory', { value: '/home/u/good' }],
    ['fa', '#chooseFileBtn', 'pick_source_files', { value: ['/media/usb/b.ts'] }],
  ]) {
    const { page, bridge } = await session.open({ storage: { 'halvex-lang': lang } });
    await bridge.queue(dialog, {
      error: { message: 'Read-only file system (os error 30)', code: 'EROFS', path: '/media/cdrom' },
    }, good);
    await page.click(button);
    await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
    await page.click(button);
    await page.waitForFunction(() => document.getElementById('noticeBar').hidden);
    assert.equal(await notice(page), null);
    await page.close();
  }
});

test('the failed card offers the output folder; a drive without space says what the file needs', async () => {
  for (const [lang, sentence] of [
    ['en', 'Error: There is no space left on the drive of /home/u/out/big.bin. The file being written needs 1.50 GB of free space.'],
    ['fa', 'خطا: روی درایو /home/u/out/big.bin جای خالی نمانده است. فایلی که در حال نوشتن بود 1.50 GB فضای خالی لازم دارد.'],
  ]) {
    const { page, bridge } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event({
      type: 'failed', message: 'No space left on device (os error 28)', code: 'ENOSPC',
      path: '/home/u/out/big.bin', needed_bytes: 1.5 * 1024 ** 3,
    });
    assert.equal(await caption(page), sentence);
    assert.equal(await drawnInOrder(page, '#resultsCaption', '1.50 GB'), true);
    assert.equal(await isHidden(page, 'openFolderBtn'), false);
    assert.equal(await isHidden(page, 'shareWifiBtn'), true);
    await page.click('#openFolderBtn');
    assert.deepEqual((await bridge.calls('open_path')).map((c) => c.args.path), ['/home/u/out']);
    await page.close();
  }
});

test('the output folder is shown whole, losing its middle when the line is short', async () => {
  const deep = '/media/usb/recordings/2026/december/the-long-evening-broadcast/happy';
  for (const lang of ['en', 'fa']) {
    const { page, bridge } = await session.open({
      storage: { 'halvex-lang': lang }, viewport: { width: 420, height: 860 },
    });
    await choose(page, bridge, null, deep);
    const shown = await page.$eval('#outputPathBox', (box) => {
      const head = box.querySelector('.elided-head');
      const tail = box.querySelector('.elided-tail');
      return {
        text: box.textContent, title: box.title,
        headCut: head.scrollWidth > head.clientWidth, tailWhole: tail.scrollWidth <= tail.clientWidth,
        tail: tail.textContent, oneLine: box.querySelector('.elided-path').getClientRects().length,
      };
    });
    assert.deepEqual(shown, {
      text: (lang === 'en' ? 'Location: ' : 'محل: ') + deep, title: deep,
      headCut: true, tailWhole: true, tail: 'happy', oneLine: 1,
    }, lang);
    assert.equal(await drawnInOrder(page, '#outputPathBox', '/media/usb'), true);
    await page.close();
  }
});

test('an empty recording is called empty; a followed one that went quiet says how long it waited', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event(finishedEvent({ outcome: 'empty', empty_sources: ['/media/usb/rec.ts'], elapsed_ms: 113 }));
    assert.equal(await text(page, '#resultsTitle'), lang === 'en' ? 'Empty recording' : 'فایل ضبط\u200cشده خالی است');
    assert.deepEqual(await page.$$eval('#outcomeNotes li', (els) => els.map((el) => [el.textContent, el.title])),
      [[lang === 'en' ? 'rec.ts is empty' : 'rec.ts خالی است', '/media/usb/rec.ts']]);
    const cells = await page.$$eval('#diagnosticsGrid .value', (els) => els.map((el) => el.textContent));
    assert.ok(cells.includes('0.1s'), 'a 113 ms run lasted 0.1 s');
    assert.ok(cells.includes(lang === 'en' ? 'Empty recording' : 'فایل ضبط\u200cشده خالی است'));
    assert.ok(!cells.includes(lang === 'en' ? 'Not a transport-stream recording' : 'فایل ضبط\u200cشده استریم نیست'));

    await startRun(page, bridge);
    await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')], idle_stop_ms: 30000 }));
    assert.deepEqual(await page.$$eval('#outcomeNotes li', (els) => els.map((el) => el.textContent)),
      [lang === 'en' ? 'Stopped after 30 s without new data' : 'پس از 30 ثانیه بدون داده تازه متوقف شد']);
    // The words follow the language.
    await pickLanguage(page, lang === 'en' ? 'fa' : 'en');
    assert.deepEqual(await page.$$eval('#outcomeNotes li', (els) => els.map((el) => el.textContent)),
      [lang === 'en' ? 'پس از 30 ثانیه بدون داده تازه متوقف شد' : 'Stopped after 30 s without new data']);
    await page.close();
  }
});

test('files an earlier run left incomplete in the folder are named under the run', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event(finishedEvent({
      outcome: 'complete', files: [file('a.bin')],
      earlier_incomplete: [{ name: 'old/b.bin', size: 9000, truncated: true, missing_ranges: [[100, 9000]] },
        { name: 'c.bin', size: 10, truncated: true }],
    }));
    assert.deepEqual(await page.$$eval('#outcomeNotes li', (els) => els.map((el) => [el.textContent, el.title])),
      [[lang === 'en' ? '2 incomplete files left by an earlier run are also in this folder'
        : '2 فایل ناقص از اجرای قبلی هم در این پوشه هست', 'old/b.bin\nc.bin']]);
    // This run's own verdict stands.
    assert.equal(await text(page, '#resultsTitle'), lang === 'en' ? 'Extraction complete' : 'استخراج کامل شد');
    await page.close();
  }
});

test('the settings menu closes with Escape and when the keyboard leaves it', async () => {
  for (const lang of ['en', 'fa']) {
    const { page } = await session.open({ storage: { 'halvex-lang': lang } });
    const open = () => page.evaluate(() => !document.getElementById('settingsMenu').hidden);
    await page.click('#settingsBtn');
    assert.equal(await open(), true);
    await page.focus('#langSelect');
    await page.keyboard.press('Escape');
    assert.equal(await open(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsBtn');
    assert.equal(await page.getAttribute('#settingsBtn', 'aria-expanded'), 'false');

    // Tab through the menu and out of it.
    await page.keyboard.press('Enter');
    assert.equal(await open(), true);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'langSelect');
    assert.equal(await open(), true);
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'langSelect');
    assert.equal(await open(), false);
    await page.close();
  }
});

test('the gear\'s focus ring stands out 3:1 from the header on both of its sides', async (t) => {
  for (const lang of ['fa', 'en']) {
    const { page } = await session.open({ storage: { 'halvex-lang': lang } });
    for (let i = 0; i < 5 && await page.evaluate(() => document.activeElement.id) !== 'settingsBtn'; i++) {
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsBtn');
    assert.equal(await page.evaluate(() => document.activeElement.matches(':focus-visible')), true);
    const box = await page.$eval('#settingsBtn', (el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
    });
    const png = decodePng(await page.screenshot());
    // Outline: 3 px wide, 2 px away from the button. Along each side's middle: the ring, the
    // header outside it and the header in the gap inside it.
    const sides = [
      { ring: [box.x - 4, box.y + box.h / 2], out: [box.x - 8, box.y + box.h / 2], gap: [box.x - 1, box.y + box.h / 2] },
      { ring: [box.x + box.w + 3, box.y + box.h / 2], out: [box.x + box.w + 7, box.y + box.h / 2], gap: [box.x + box.w, box.y + box.h / 2] },
      { ring: [box.x + box.w / 2, box.y - 4], out: [box.x + box.w / 2, box.y - 8], gap: [box.x + box.w / 2, box.y - 1] },
      { ring: [box.x + box.w / 2, box.y + box.h + 3], out: [box.x + box.w / 2, box.y + box.h + 7], gap: [box.x + box.w / 2, box.y + box.h] },
    ];
    let lowest = Infinity;
    for (const side of sides) {
      const at = ([x, y]) => png.at(Math.round(x), Math.round(y));
      lowest = Math.min(lowest, contrastRatio(at(side.ring), at(side.out)),
        contrastRatio(at(side.ring), at(side.gap)));
    }
    t.diagnostic(`${lang}: lowest focus-ring contrast against the header ${lowest.toFixed(2)}:1`);
    assert.ok(lowest >= 3, `${lang}: ${lowest.toFixed(2)}:1`);
    await page.close();
  }
});

test('the page is titled with the application\'s name', async () => {
  const { page } = await session.open();
  assert.equal(await page.title(), 'Halvex Extractor');
});
