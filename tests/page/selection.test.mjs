// SPDX-License-Identifier: GPL-3.0-or-later
// The recordings in their reading order (natural order within one dialog, moved and removed
// by mouse and keyboard, sent in that order), the words of the dialogs, and the question
// asked when the window is closed during a run, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, auditAccessibility,
  sourceRows,
} from './harness.mjs';

const session = usePageServer();

const names = async (page) => (await sourceRows(page)).map((r) => r.name);
const buttonStates = (page) => page.$$eval('#sourceList .source-entry', (rows) => rows.map((row) =>
  ['up', 'down', 'remove'].map((a) => (row.querySelector(`[data-action="${a}"]`).disabled ? '-' : a[0])).join('')));
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const row = el.closest('.source-entry');
  return row ? `${row.querySelector('.source-name').textContent}:${el.dataset.action}` : el.id;
});

test('names with numbers in their natural order', async () => {
  const { page } = await session.open();
  const cases = [
    [['rec10.ts', 'rec2.ts', 'rec1.ts'], ['rec1.ts', 'rec2.ts', 'rec10.ts']],
    [['/r/Part 10.TS', '/r/part 9.ts', '/r/part 1.ts'], ['/r/part 1.ts', '/r/part 9.ts', '/r/Part 10.TS']],
    // Equal names: the whole path decides.
    [['/z/rec.ts', '/a/rec.ts'], ['/a/rec.ts', '/z/rec.ts']],
    // The name decides before the folder.
    [['/a/rec10.ts', '/b/rec9.ts'], ['/b/rec9.ts', '/a/rec10.ts']],
    [['C:\\rec\\b 2.ts', 'C:\\rec\\b 12.ts', 'C:\\rec\\a 100.ts'], ['C:\\rec\\a 100.ts', 'C:\\rec\\b 2.ts', 'C:\\rec\\b 12.ts']],
    [['ضبط ۱۰.ts', 'ضبط ۲.ts'], ['ضبط ۲.ts', 'ضبط ۱۰.ts']],
  ];
  const sorted = await page.evaluate((inputs) => inputs.map((paths) => naturalOrder(paths)), cases.map((c) => c[0]));
  assert.deepEqual(sorted, cases.map((c) => c[1]));
});

test('one dialog adds in natural order, the next one after it; each row shows its folder', async () => {
  for (const l of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': l } });
    // The dialog answers in its own order; the page reads rec2 before rec10.
    await bridge.queue('pick_source_files',
      { value: ['/media/usb/REC/rec10.ts', '/media/usb/REC/rec2.ts'] },
      { value: ['/media/usb/OLD/rec2.ts', '/media/usb/REC/rec2.ts'] });
    await page.click('#chooseFileBtn');
    await page.waitForFunction(() => sourcePaths.length === 2);
    await page.click('#chooseFileBtn');
    await page.waitForFunction(() => sourcePaths.length === 3);
    assert.deepEqual(await sourceRows(page), [
      { place: '1', name: 'rec2.ts', folder: '/media/usb/REC', path: '/media/usb/REC/rec2.ts' },
      { place: '2', name: 'rec10.ts', folder: '/media/usb/REC', path: '/media/usb/REC/rec10.ts' },
      { place: '3', name: 'rec2.ts', folder: '/media/usb/OLD', path: '/media/usb/OLD/rec2.ts' },
    ], l);
    // The first path as the dialog answered it gives the folder remembered for the next one.
    assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-source-dir')), '/media/usb/OLD');
    assert.equal(await page.textContent('#sourcePathBox'), l === 'en' ? '3 files' : '3 فایل');
    assert.equal(await page.getAttribute('#sourceList', 'aria-label'),
      l === 'en' ? 'Recordings, in the order they are read' : 'فایل\u200cهای ضبط\u200cشده، به ترتیب خواندن');
    const labels = await page.$$eval('#sourceList .source-entry:first-child button', (els) =>
      els.map((el) => [el.getAttribute('aria-label'), el.title]));
    // The label names the recording; the hover text does not, so that it cannot go stale when
    // the row under the pointer moves.
    assert.deepEqual(labels, l === 'en'
      ? [['Move rec2.ts up', 'Move up'], ['Move rec2.ts down', 'Move down'], ['Remove rec2.ts', 'Remove']]
      : [['انتقال rec2.ts به بالا', 'انتقال به بالا'], ['انتقال rec2.ts به پایین', 'انتقال به پایین'],
        ['حذف rec2.ts', 'حذف']]);
    // Both dialogs were named in the page's language.
    const asked = (await bridge.calls('pick_source_files')).map((c) => [c.args.title, c.args.acceptLabel, c.args.cancelLabel]);
    assert.deepEqual(asked[0], l === 'en'
      ? ['Choose recordings', 'Add', 'Cancel']
      : ['انتخاب فایل\u200cهای ضبط\u200cشده', 'افزودن', 'لغو']);
    await bridge.queue('pick_output_directory', { value: '/out' });
    await page.click('#chooseDirBtn');
    await page.waitForFunction(() => outputDir === '/out');
    const folder = (await bridge.calls('pick_output_directory'))[0].args;
    assert.deepEqual([folder.title, folder.acceptLabel, folder.cancelLabel], l === 'en'
      ? ['Choose the output folder', 'Choose', 'Cancel']
      : ['انتخاب پوشه خروجی', 'انتخاب', 'لغو']);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('moving and removing with the mouse; a run reads them in the order shown', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/r/a1.ts', '/r/a2.ts', '/r/a3.ts', '/r/a4.ts'], '/out');
  assert.deepEqual(await buttonStates(page), ['-dr', 'udr', 'udr', 'u-r']);
  await page.click('#sourceList .source-entry:nth-child(3) [data-action="up"]');
  assert.deepEqual(await names(page), ['a1.ts', 'a3.ts', 'a2.ts', 'a4.ts']);
  // The button under the pointer now belongs to a2.ts: its label says so, and its hover text
  // names no recording.
  assert.deepEqual(await page.$eval('#sourceList .source-entry:nth-child(3) [data-action="up"]',
    (el) => [el.getAttribute('aria-label'), el.title]), ['Move a2.ts up', 'Move up']);
  await page.click('#sourceList .source-entry:nth-child(1) [data-action="down"]');
  assert.deepEqual(await names(page), ['a3.ts', 'a1.ts', 'a2.ts', 'a4.ts']);
  await page.click('#sourceList .source-entry:nth-child(4) [data-action="remove"]');
  assert.deepEqual(await names(page), ['a3.ts', 'a1.ts', 'a2.ts']);
  assert.deepEqual((await sourceRows(page)).map((r) => r.place), ['1', '2', '3']);
  assert.deepEqual(await buttonStates(page), ['-dr', 'udr', 'u-r']);

  await startRun(page, bridge);
  assert.deepEqual((await bridge.calls('start_extraction'))[0].args.sourcePaths, ['/r/a3.ts', '/r/a1.ts', '/r/a2.ts']);
  // A run reads them in that order: the list rests until it ends.
  assert.deepEqual(await buttonStates(page), ['---', '---', '---']);
  await page.click('#sourceList .source-entry:nth-child(2) [data-action="up"]', { force: true });
  assert.deepEqual(await names(page), ['a3.ts', 'a1.ts', 'a2.ts']);
  await bridge.event(finishedEvent());
  assert.deepEqual(await buttonStates(page), ['-dr', 'udr', 'u-r']);

  // The last one removed leaves the empty box, and the list goes.
  for (let i = 0; i < 3; i++) await page.click('#sourceList .source-entry:first-child [data-action="remove"]');
  assert.equal(await isHidden(page, 'sourceList'), true);
  assert.equal(await page.textContent('#sourcePathBox'), 'No files chosen');
  assert.equal(await isHidden(page, 'clearFilesBtn'), true);
  assert.deepEqual(consoleErrors, []);
});

test('the keyboard moves a recording step by step and keeps its place on the row', async () => {
  const { page, bridge } = await session.open();
  await choose(page, bridge, ['/r/a1.ts', '/r/a2.ts', '/r/a3.ts']);
  await page.focus('#sourceList .source-entry:first-child [data-action="down"]');
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(page), ['a2.ts', 'a1.ts', 'a3.ts']);
  assert.equal(await focused(page), 'a1.ts:down');
  await page.keyboard.press('Space');
  assert.deepEqual(await names(page), ['a2.ts', 'a3.ts', 'a1.ts']);
  // At the end its down button rests, so the keyboard moves to its up button.
  assert.equal(await focused(page), 'a1.ts:up');
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(page), ['a2.ts', 'a1.ts', 'a3.ts']);
  assert.equal(await focused(page), 'a1.ts:up');

  // Removing hands the keyboard to the row that takes the place, then to the one before,
  // and at last to the button that adds recordings.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'a1.ts:remove');
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(page), ['a2.ts', 'a3.ts']);
  assert.equal(await focused(page), 'a3.ts:remove');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'a2.ts:remove');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'chooseFileBtn');
  assert.deepEqual(await page.evaluate(() => sourcePaths), []);
});

test('the list is not kept across a reload', async () => {
  const { page, bridge } = await session.open();
  await choose(page, bridge, ['/r/a1.ts', '/r/a2.ts']);
  await page.reload();
  await page.waitForFunction(() => bridgeReady);
  assert.deepEqual(await page.evaluate(() => sourcePaths), []);
  assert.equal(await isHidden(page, 'sourceList'), true);
});

const question = (page) => page.evaluate(() => {
  const dialog = document.getElementById('closeDialog');
  return {
    open: dialog.open,
    title: document.getElementById('closeQuestionTitle').textContent,
    quit: document.getElementById('closeQuitBtn').textContent,
    keep: document.getElementById('closeKeepBtn').textContent,
    focus: document.activeElement.id,
  };
});

test('closing the window: idle it closes at once, during a run the page asks first', async () => {
  const words = {
    en: ['Stop the extraction and quit?', 'Stop and quit', 'Keep extracting'],
    fa: ['استخراج متوقف شود و برنامه بسته شود؟', 'توقف و خروج', 'ادامه استخراج'],
  };
  for (const l of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': l } });
    assert.equal(await bridge.listenerCount('close-requested'), 1);
    const closes = async () => (await bridge.calls('close_window')).length;

    // Idle: nothing to ask.
    await bridge.emit('close-requested', {});
    await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'close_window'));
    assert.equal((await question(page)).open, false);

    await choose(page, bridge, ['/r/a.ts'], '/out');
    await startRun(page, bridge);
    await page.click('#settingsBtn');
    await bridge.emit('close-requested', {});
    const [title, quit, keep] = words[l];
    assert.deepEqual(await question(page), { open: true, title, quit, keep, focus: 'closeKeepBtn' });
    assert.equal(await isHidden(page, 'settingsMenu'), true, 'pop-ups close under the question');
    // A second close while it is asked changes nothing.
    await bridge.emit('close-requested', {});
    assert.equal((await question(page)).open, true);

    // No: Escape, as the keep button, leaves the run going.
    await page.keyboard.press('Escape');
    assert.equal((await question(page)).open, false);
    await bridge.emit('close-requested', {});
    await page.keyboard.press('Enter');
    assert.equal((await question(page)).open, false);
    assert.equal(await page.evaluate(() => extracting), true);
    assert.equal(await closes(), 1);

    // Yes: the window closes; the application stops the run as Cancel does.
    await bridge.emit('close-requested', {});
    await page.click('#closeQuitBtn');
    await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'close_window').length === 2);
    assert.deepEqual(await bridge.calls('cancel_extraction'), []);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('a run that ends while the question is asked takes the question away; a close then closes', async () => {
  for (const [l, ending] of [['en', finishedEvent({ end_state: 'clean' })],
    ['fa', { type: 'failed', message: 'gone', code: null, path: null }]]) {
    const { page, bridge } = await session.open({ storage: { 'halvex-lang': l } });
    await choose(page, bridge, ['/r/a.ts'], '/out');
    await startRun(page, bridge);
    await bridge.emit('close-requested', {});
    assert.equal((await question(page)).open, true);
    // "The extraction is still running" would no longer be true.
    await bridge.event(ending);
    assert.equal((await question(page)).open, false, l);
    assert.deepEqual(await bridge.calls('close_window'), []);
    await bridge.queue('close_window', { error: 'window is gone' });
    await bridge.emit('close-requested', {});
    await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'close_window'));
    assert.equal((await question(page)).open, false);
    // A failure to close is shown.
    await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
    assert.match(await page.textContent('#noticeBar'), /window is gone/);
    await page.close();
  }
});

test('no serious accessibility violation with the list and with the question, in both languages', async () => {
  for (const l of ['fa', 'en']) {
    const { page, bridge } = await session.open({ storage: { 'halvex-lang': l } });
    await choose(page, bridge, ['/media/usb/REC/rec2.ts', '/media/usb/ضبط/rec10.ts', '/r/a.ts'], '/out');
    assert.deepEqual(await auditAccessibility(page), [], `${l} list`);
    await startRun(page, bridge);
    await bridge.emit('close-requested', {});
    assert.deepEqual(await auditAccessibility(page), [], `${l} question`);
    await page.close();
  }
});
