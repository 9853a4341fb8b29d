// SPDX-License-Identifier: GPL-3.0-or-later
// The summary panel of a finished run: its verdicts, what repair did, durations, folding and
// the report and log folder buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, pickLanguage, notice,
} from './harness.mjs';

const session = usePageServer();

const cells = (page) => page.$$eval('#diagnosticsGrid .diagnostic-cell', (els) => els.map((el) => ({
  label: el.querySelector('.label').textContent,
  value: el.querySelector('.value').textContent,
  tone: [...el.classList].filter((c) => c !== 'diagnostic-cell').join(' ') || null,
})));

const file = (name, truncated = false) => ({ name, size: 10, truncated });

async function finishedPage(lang = 'en') {
  const opened = await session.open({ storage: { 'halvex-lang': lang } });
  await choose(opened.page, opened.bridge, ['/rec/a.ts'], '/out');
  return opened;
}

test('verdicts: end state, tone and the extra cells, by end state and counters', async () => {
  const { page, bridge, consoleErrors } = await finishedPage();
  const cases = [
    { fields: { end_state: 'clean', files: [file('a')] },
      end: ['Complete — all files finished normally', 'ok'], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'clean', files: [file('a'), file('b', true)] },
      end: ['Ended normally — some files are incomplete', 'warn'], truncated: ['1', 'warn'], extra: [] },
    { fields: { end_state: 'mid-body', files: [file('a')] },
      end: ['Complete — all files finished normally', 'ok'], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'mid-body', resync_count: 1, files: [file('a')] },
      end: ['Stopped mid-file — recording may be too short or cut off', 'warn'], truncated: ['0', 'ok'],
      extra: [['Stream recovery events', '1', 'warn']] },
    { fields: { end_state: 'mid-magic', files: [file('a')] },
      end: ['Complete — extra padding at end of stream', 'ok'], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'mid-magic', cc_discontinuities: 4, files: [file('a')] },
      end: ['Stopped between files — stream ended unexpectedly', 'warn'], truncated: ['0', 'ok'],
      extra: [['Signal errors (lost packets)', '4', 'warn']] },
    { fields: { end_state: 'mid-header', files: [] },
      end: ['Stopped in file header — stream ended unexpectedly', 'warn'], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'mid-magic2', files: [] },
      end: ['Stopped in file header — stream ended unexpectedly', 'warn'], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'mid-filename', damaged_names: 2, rejected_headers: 3, files: [] },
      end: ['Stopped while reading a filename', 'warn'], truncated: ['0', 'ok'],
      extra: [['Damaged file names', '2', 'warn'], ['Corrupted records skipped', '3', 'warn']] },
    { fields: { end_state: 'cancelled', files: [file('a')] },
      end: ['Stopped by user', null], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'cancelled', files: [file('a', true)] },
      end: ['Stopped by user', 'warn'], truncated: ['1', 'warn'], extra: [] },
    { fields: { end_state: 'mid-teletext', files: [file('a')] },
      end: ['mid-teletext', null], truncated: ['0', 'ok'], extra: [] },
    { fields: { end_state: 'mid-teletext', files: [file('a', true)] },
      end: ['mid-teletext', 'warn'], truncated: ['1', 'warn'], extra: [] },
    { fields: { end_state: undefined, endState: 'clean', files: [file('a')] },
      end: ['Complete — all files finished normally', 'ok'], truncated: ['0', 'ok'], extra: [] },
    // Repeats never change the verdict.
    { fields: { end_state: 'clean', skipped_repeats: 3, files: [file('a')] },
      end: ['Complete — all files finished normally', 'ok'], truncated: ['0', 'ok'],
      extra: [['Duplicate files skipped', '3', null]] },
    // Every optional cell, in its order, and camelCase counters.
    { fields: { end_state: 'mid-body', files: [file('a')],
      cc_discontinuities: undefined, damaged_names: undefined, resync_count: undefined,
      rejected_headers: undefined, skipped_repeats: undefined,
      ccDiscontinuities: 1, damagedNames: 2, resyncCount: 3, rejectedHeaders: 4, skippedRepeats: 5 },
      end: ['Stopped mid-file — recording may be too short or cut off', 'warn'], truncated: ['0', 'ok'],
      extra: [['Signal errors (lost packets)', '1', 'warn'], ['Damaged file names', '2', 'warn'],
        ['Stream recovery events', '3', 'warn'], ['Corrupted records skipped', '4', 'warn'],
        ['Duplicate files skipped', '5', null]] },
  ];
  for (const c of cases) {
    await startRun(page, bridge);
    await bridge.event(finishedEvent({ elapsed_ms: 1000, total_bytes_read: 2048, ...c.fields }));
    const shown = await cells(page);
    const fileCount = String(c.fields.files.length);
    assert.deepEqual(shown, [
      { label: 'Files extracted', value: fileCount, tone: null },
      { label: 'Incomplete files', value: c.truncated[0], tone: c.truncated[1] },
      { label: 'Recording ended', value: c.end[0], tone: c.end[1] },
      { label: 'Duration', value: '1.0s', tone: null },
      { label: 'Data scanned', value: '2.0 KB', tone: null },
      ...c.extra.map(([label, value, tone]) => ({ label, value, tone })),
    ], JSON.stringify(c.fields));
    assert.equal(await isHidden(page, 'diagnosticsSection'), false);
  }
  assert.deepEqual(consoleErrors, []);
});

test('how many copies vouch for each complete file, and how many files two or more confirm', async () => {
  const { page, bridge, consoleErrors } = await finishedPage();
  const vouched = () => page.$$eval('#fileList .file-entry', (els) => els.map((el) => [
    el.dataset.name, el.querySelector('.file-confirmations')?.textContent ?? null,
  ]));
  await startRun(page, bridge);
  await bridge.event({ type: 'fileCompleted', name: 'a.bin', size: 10, expected_size: 10, truncated: false, confirmations: 1 });
  assert.deepEqual(await vouched(), [['a.bin', 'received once']]);
  await bridge.event(finishedEvent({
    files: [
      { ...file('a.bin'), confirmations: 3 },
      { ...file('b.bin'), confirmations: 2 },
      { ...file('c.bin'), confirmations: 1 },
      // The best-copy rule tells nothing; an incomplete file is not vouched for.
      file('d.bin'),
      { name: 'e.bin', size: 300, truncated: true, confirmations: 1, disputed_ranges: [[0, 300]] },
    ],
  }));
  assert.deepEqual(await vouched(), [
    ['a.bin', 'confirmed by 3 copies'], ['b.bin', 'confirmed by 2 copies'],
    ['c.bin', 'received once'], ['d.bin', null], ['e.bin', null],
  ]);
  assert.deepEqual((await cells(page)).find((c) => c.label === 'Files confirmed by two or more copies'),
    { label: 'Files confirmed by two or more copies', value: '2', tone: 'ok' });
  await pickLanguage(page, 'fa');
  assert.equal((await vouched())[0][1], 'تأییدشده با 3 نسخه');
  assert.ok((await cells(page)).some((c) => c.label === 'فایل\u200cهای تأییدشده با دو نسخه یا بیشتر' && c.value === '2'));
  assert.deepEqual(consoleErrors, []);
});

test('what repair did: files made whole, and where incomplete files still lack bytes', async () => {
  const { page, bridge, consoleErrors } = await finishedPage();
  const repairedCell = async () => (await cells(page)).find((c) => c.label === 'Files repaired from several copies');
  const rowTexts = () => page.$$eval('#fileList .file-entry', (els) => els.map((el) => [
    el.dataset.name, el.querySelector('.file-missing')?.textContent ?? null,
  ]));
  const hint = () => page.evaluate(() => {
    const el = document.getElementById('incompleteHint');
    return el.hidden ? null : el.textContent;
  });

  await startRun(page, bridge);
  // A file repaired again (a newer version) is one file.
  for (const name of ['a.bin', 'b.bin', 'a.bin']) {
    await bridge.event({ type: 'fileCompleted', name, size: 10, expected_size: 10, truncated: false });
    await bridge.event({ type: 'fileRepaired', name, size: 10, copies: 3 });
  }
  await bridge.event(finishedEvent({
    files: [
      file('a.bin'),
      file('b.bin'),
      { name: 'three.bin', size: 4_000_000, truncated: true,
        missing_ranges: [[0, 1_048_576], [2_000_000, 2_200_000], [3_000_000, 3_009_715]] },
      { name: 'one.bin', size: 5000, truncated: true, missing_ranges: [[4000, 5000]] },
      // The best-copy rule sends no ranges; unusable ranges are left out.
      { name: 'cut.bin', size: 300, truncated: true },
      { name: 'odd.bin', size: 300, truncated: true,
        missing_ranges: [[5, 5], [9, 3], [1], 'x', [-4, 2], [10, 'y'], [20, 30]] },
      { name: 'none.bin', size: 300, truncated: true, missing_ranges: [[7, 7]] },
    ],
  }));
  assert.deepEqual(await repairedCell(), { label: 'Files repaired from several copies', value: '2', tone: 'ok' });
  assert.deepEqual(await rowTexts(), [
    ['a.bin', null], ['b.bin', null],
    ['three.bin', '1.2 MB missing in 3 places'],
    ['one.bin', '1000 B missing in 1 place'],
    ['cut.bin', null],
    ['odd.bin', '10 B missing in 1 place'],
    ['none.bin', null],
  ]);
  // Seen without opening the panel.
  assert.equal(await page.evaluate(() => document.getElementById('diagnosticsWrap').classList.contains('collapsed')), true);
  assert.equal(await hint(),
    'Some files are incomplete. Record the broadcast again and extract it into this same output folder: the next run can complete them.');
  assert.ok(await page.locator('#incompleteHint').isVisible());

  await pickLanguage(page, 'fa');
  assert.equal((await rowTexts())[2][1], '1.2 MB داده در 3 بخش کم است');
  assert.equal((await rowTexts())[3][1], '1000 B داده در 1 بخش کم است');
  assert.equal(await hint(), 'بعضی فایل\u200cها ناقص\u200cاند. پخش را دوباره ضبط کنید و در همین پوشه خروجی استخراج کنید؛ اجرای بعدی می\u200cتواند آن\u200cها را کامل کند.');
  assert.equal((await repairedCell()), undefined);  // its label is Persian now
  assert.ok((await cells(page)).some((c) => c.label === 'فایل\u200cهای ترمیم\u200cشده از چند نسخه' && c.value === '2'));
  // The size keeps its own direction inside the Persian words.
  assert.equal(await page.$eval('#fileList .file-missing bdi', (el) => [el.dir, el.textContent].join(' ')), 'ltr 1.2 MB');

  // The next run counts its own repairs; with every file whole there is no hint.
  await pickLanguage(page, 'en');
  await startRun(page, bridge);
  await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === 2);
  await bridge.event(finishedEvent({ files: [file('a.bin')] }));
  assert.equal(await repairedCell(), undefined);
  assert.equal(await hint(), null);
  assert.deepEqual(await rowTexts(), [['a.bin', null]]);
  assert.deepEqual(consoleErrors, []);
});

test('durations in whole seconds, halves up; a run\'s duration keeps tenths under ten seconds', async () => {
  const { page } = await session.open();
  const cases = [
    [0, '0s', '0s'], [undefined, '0s', '0s'], [-5, '0s', '0s'], [113, '0s', '0.1s'],
    [499, '0s', '0.5s'], [500, '1s', '0.5s'], [9_949, '10s', '9.9s'], [9_950, '10s', '10s'],
    [59_499, '59s', '59s'], [59_500, '1m 0s', '1m 0s'], [3_599_499, '59m 59s', '59m 59s'],
    [3_599_500, '1h 0m 0s', '1h 0m 0s'], [3_725_000, '1h 2m 5s', '1h 2m 5s'],
    [90_061_000, '25h 1m 1s', '25h 1m 1s'],
  ];
  const out = await page.evaluate((values) => values.map((v) =>
    [formatDuration(v), formatDuration(v, { tenths: true })]), cases.map((c) => c[0]));
  assert.deepEqual(out, cases.map((c) => [c[1], c[2]]));
});

test('folding is kept across runs, and the language rewrites the panel', async () => {
  const { page, bridge } = await finishedPage();
  await startRun(page, bridge);
  await bridge.event(finishedEvent({ files: [file('a', true)], end_state: 'clean' }));
  const fold = () => page.evaluate(() => ({
    collapsed: document.getElementById('diagnosticsWrap').classList.contains('collapsed'),
    expanded: document.getElementById('diagnosticsToggleBtn').getAttribute('aria-expanded'),
    text: document.getElementById('diagnosticsToggleText').textContent,
  }));
  assert.deepEqual(await fold(), { collapsed: true, expanded: 'false', text: 'Show details' });
  await page.click('#diagnosticsToggleBtn');
  assert.deepEqual(await fold(), { collapsed: false, expanded: 'true', text: 'Hide details' });

  await pickLanguage(page, 'fa');
  assert.deepEqual(await fold(), { collapsed: false, expanded: 'true', text: 'بستن جزئیات' });
  const persian = await cells(page);
  assert.deepEqual(persian.slice(0, 3).map((c) => [c.label, c.value]), [
    ['فایل\u200cهای استخراج\u200cشده', '1'],
    ['فایل\u200cهای ناقص', '1'],
    ['پایان ضبط', 'عادی تمام شد — بعضی فایل\u200cها ناقص\u200cاند'],
  ]);
  assert.equal(await page.textContent('#diagnosticsTitle'), 'خلاصه استخراج');

  // A new run opens the panel the way the user left it.
  await startRun(page, bridge);
  await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === 2);
  assert.equal(await isHidden(page, 'diagnosticsSection'), true);
  await bridge.event(finishedEvent({ files: [], end_state: 'clean' }));
  assert.deepEqual(await fold(), { collapsed: false, expanded: 'true', text: 'بستن جزئیات' });
});

test('the report and log buttons follow "diagnostic-report-ready", before or after finished', async () => {
  for (const order of ['report first', 'finished first']) {
    const { page, bridge, consoleErrors } = await finishedPage();
    await startRun(page, bridge);
    const report = { sessionId: 'session-9', reportPath: '/out/halvex-extraction-report.json', logDir: '/logs' };
    if (order === 'report first') await bridge.emit('diagnostic-report-ready', report);
    await bridge.event(finishedEvent({ files: [file('a')] }));
    if (order === 'finished first') {
      assert.equal(await page.isDisabled('#openReportBtn'), true);
      assert.equal(await page.isDisabled('#openLogDirBtn'), true);
      await bridge.emit('diagnostic-report-ready', report);
    }
    assert.equal(await page.isEnabled('#openReportBtn'), true, order);
    assert.equal(await page.isEnabled('#openLogDirBtn'), true, order);
    // Clicked as elements: the fold's opening animation can move a button away from under
    // a pointer click on a loaded machine.
    await page.$eval('#openReportBtn', (b) => b.click());
    await page.$eval('#openLogDirBtn', (b) => b.click());
    await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'open_path').length === 2);
    assert.deepEqual((await bridge.calls('open_path')).map((c) => c.args.path),
      ['/out/halvex-extraction-report.json', '/logs']);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('without a report the log folder is asked for; failures are shown', async () => {
  const { page, bridge, consoleErrors } = await finishedPage();
  await startRun(page, bridge);
  await bridge.emit('diagnostic-report-ready', { session_id: 's', report_path: '/out/r.json' });
  await bridge.event(finishedEvent({ files: [file('a')] }));
  assert.equal(await page.isEnabled('#openReportBtn'), true);
  assert.equal(await page.isDisabled('#openLogDirBtn'), true);
  // The button is disabled; the action itself still finds the folder.
  await bridge.queue('get_diagnostic_log_dir', { value: '/state/logs' });
  await bridge.queue('open_path', { error: 'No application is registered as handling this file' });
  await page.evaluate(() => openLogDirectory());
  assert.deepEqual((await bridge.calls()).slice(-2).map((c) => [c.cmd, c.args]), [
    ['get_diagnostic_log_dir', {}],
    ['open_path', { path: '/state/logs' }],
  ]);
  assert.equal(await page.evaluate(() => lastLogDir), '/state/logs');
  // The card keeps what the run amounts to; the failure is the notice's, with the path.
  assert.equal(await page.textContent('#resultsCaption'), '1 file • 10 B');
  assert.deepEqual(await notice(page), {
    text: 'Error: This folder could not be opened. Open it yourself from this location:',
    detail: 'No application is registered as handling this file',
    path: '/state/logs',
  });

  await bridge.queue('get_diagnostic_log_dir', { error: 'Permission denied (os error 13)' });
  await page.evaluate(() => { lastLogDir = null; });
  await page.evaluate(() => openLogDirectory());
  assert.deepEqual(await notice(page), {
    text: 'Error: Permission denied (os error 13)', detail: null, path: null,
  });
  assert.deepEqual(consoleErrors, [
    'No application is registered as handling this file',
    'Permission denied (os error 13)',
  ]);
  assert.deepEqual(await bridge.messages(), []);
});
