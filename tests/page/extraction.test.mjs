// SPDX-License-Identifier: GPL-3.0-or-later
// The extractor screen's workflow: choosing recordings and a folder, a run from start to
// finished, cancelled and failed runs, and the language switch around a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, text,
  pickLanguage, notice, sourceRows,
} from './harness.mjs';

const session = usePageServer();

const caption = (page) => page.textContent('#resultsCaption');
const resultsMode = (page) => page.evaluate(() =>
  ['is-running', 'is-complete', 'is-warning', 'is-error', 'is-stopped'].filter((c) =>
    document.getElementById('resultsCard').classList.contains(c)));
const rows = (page) => page.$$eval('#fileList .file-entry', (els) => els.map((el) => ({
  name: el.dataset.name,
  shown: el.querySelector('.file-name').textContent,
  partial: el.querySelector('.tag-truncated')?.textContent ?? null,
  size: el.querySelector('.file-size').textContent,
})));

test('recordings gathered over several dialogs keep their first order, without repeats', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await bridge.queue('pick_source_files',
    { value: ['/media/usb/REC/part1.ts'] },
    { value: ['D:\\rec\\part2.ts', '/media/usb/REC/part1.ts'] },
    { value: [] });
  await page.click('#chooseFileBtn');
  await page.waitForFunction(() => sourcePaths.length === 1);
  assert.equal(await page.textContent('#sourcePathBox'), '1 file');
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-source-dir')), '/media/usb/REC');

  await page.click('#chooseFileBtn');
  await page.waitForFunction(() => sourcePaths.length === 2);
  assert.deepEqual(await page.evaluate(() => sourcePaths), ['/media/usb/REC/part1.ts', 'D:\\rec\\part2.ts']);
  assert.equal(await page.textContent('#sourcePathBox'), '2 files');
  assert.deepEqual((await sourceRows(page)).map((r) => [r.place, r.name, r.folder]),
    [['1', 'part1.ts', '/media/usb/REC'], ['2', 'part2.ts', 'D:\\rec']]);
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-source-dir')), 'D:\\rec');

  // A cancelled dialog changes neither the list nor the remembered folder.
  await page.click('#chooseFileBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'pick_source_files').length === 3);
  const picks = await bridge.calls('pick_source_files');
  assert.deepEqual(picks.map((c) => c.args.defaultPath), [null, '/media/usb/REC', 'D:\\rec']);
  assert.equal(await page.evaluate(() => sourcePaths.length), 2);
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-source-dir')), 'D:\\rec');
  assert.equal(await page.getAttribute('#clearFilesBtn', 'title'), 'Clear selected files');

  await pickLanguage(page, 'fa');
  assert.equal(await page.textContent('#sourcePathBox'), '2 فایل');

  await page.click('#clearFilesBtn');
  assert.equal(await page.textContent('#sourcePathBox'), 'هیچ فایلی انتخاب نشده');
  assert.equal(await isHidden(page, 'clearFilesBtn'), true);
  assert.equal(await isHidden(page, 'sourceList'), true);
  assert.ok(await page.evaluate(() => document.getElementById('sourcePathBox').classList.contains('empty')));
  assert.deepEqual(consoleErrors, []);
});

test('the folder of a picked path, as remembered for the next dialog', async () => {
  const { page } = await session.open();
  const cases = [
    ['/media/usb/rec/a.ts', '/media/usb/rec'],
    ['/media/usb/rec/', '/media/usb'],
    ['/a.ts', '/'],
    ['C:\\a.ts', 'C:\\'],
    ['C:\\Rec\\a.ts', 'C:\\Rec'],
    ['C:\\Rec\\\\', 'C:\\'],
    ['\\\\server\\share\\a.ts', '\\\\server\\share'],
    ['a.ts', null],
    ['', null],
    [null, null],
  ];
  const answers = await page.evaluate((paths) => paths.map((p) => parentDirectory(p)), cases.map((c) => c[0]));
  assert.deepEqual(answers, cases.map((c) => c[1]));
});

test('choosing the output folder: remembered folder first, then the chosen one', async () => {
  // A remembered folder that could not be checked at start stays remembered but not chosen.
  const { page, bridge } = await session.open({
    bridge: false, storage: { 'halvex-last-output-dir': '/mnt/old' },
  });
  await bridge.queue('validate_directory', { error: 'busy' });
  await bridge.queue('pick_output_directory', { value: null }, { value: '/home/u/out' }, { value: null });
  await bridge.install();
  await page.waitForFunction(() => bridgeReady);
  for (let i = 1; i <= 3; i++) {
    await page.click('#chooseDirBtn');
    await page.waitForFunction((n) => window.__bridge.state.calls.filter((c) => c.cmd === 'pick_output_directory').length === n, i);
    await page.waitForTimeout(20);
  }
  const asked = (await bridge.calls('pick_output_directory')).map((c) => c.args.defaultPath);
  assert.deepEqual(asked, ['/mnt/old', '/mnt/old', '/home/u/out']);
  assert.equal(await page.textContent('#outputPathBox'), 'محل: /home/u/out');
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-output-dir')), '/home/u/out');
});

test('starting without recordings or without a folder shows the error and no card', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await page.click('#startBtn');
  assert.deepEqual(await notice(page), { text: 'Error: No files chosen', detail: null, path: null });
  await choose(page, bridge, ['/rec/a.ts']);
  await page.click('#startBtn');
  assert.deepEqual(await notice(page), { text: 'Error: Location: None', detail: null, path: null });
  assert.equal(await isHidden(page, 'resultsCard'), true);
  // The notice is the page's own: no message dialog of the host.
  assert.deepEqual(await bridge.messages(), []);
  assert.deepEqual(await bridge.calls('start_extraction'), []);
  assert.deepEqual(consoleErrors, ['No files chosen', 'Location: None']);
  await page.click('#noticeCloseBtn');
  assert.equal(await notice(page), null);
});

test('a run: progress, completed files, a repeated name, then finished', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts', '/rec/b.ts'], '/home/u/out');
  await startRun(page, bridge);
  assert.deepEqual((await bridge.calls('start_extraction'))[0].args,
    { sourcePaths: ['/rec/a.ts', '/rec/b.ts'], outputDir: '/home/u/out', repair: true });
  assert.equal(await bridge.listenerCount('extraction-event'), 1);
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 1);
  assert.deepEqual(await resultsMode(page), ['is-running']);
  assert.equal(await text(page, '#resultsTitle'), 'Progress');
  assert.equal(await caption(page), 'Extracting...');
  assert.equal(await text(page, '#startBtn'), 'Cancel');
  assert.equal(await page.getAttribute('#startBtn', 'class'), 'btn btn-danger');
  for (const id of ['chooseFileBtn', 'chooseDirBtn', 'clearFilesBtn', 'repairToggle']) {
    assert.equal(await page.isDisabled('#' + id), true, id);
  }
  await page.evaluate(() => clearSourceSelection());
  assert.equal(await page.evaluate(() => sourcePaths.length), 2, 'no clearing while running');

  await bridge.event({ type: 'started', total_bytes: 3_000_000, source_count: 2, pid: 6530 });
  await bridge.event({ type: 'fileStarted', name: 'docs/guide.pdf', expected_size: 10 });
  assert.equal(await caption(page), 'Extracting: docs/guide.pdf');

  const progressCases = [
    [{ bytes_read: 1_572_864, total_bytes: 3_145_728, mbps: 12.345, percent: 50 },
      '50.0%', '1.5 MB of 3.0 MB • 12.3 MB/s'],
    [{ bytesRead: 512, totalBytes: 2048, mbps: 0.04, percent: 25.04 }, '25.0%', '512 B of 2.0 KB • 0.0 MB/s'],
    [{ percent: 150 }, '100.0%', '0 B of 0 B • 0.0 MB/s'],
    [{ percent: -3, bytes_read: 5 * 1024 ** 3, total_bytes: 6 * 1024 ** 3, mbps: 99.96 },
      '0.0%', '5.00 GB of 6.00 GB • 100.0 MB/s'],
    [{}, '0.0%', '0 B of 0 B • 0.0 MB/s'],
  ];
  for (const [fields, percent, expected] of progressCases) {
    await bridge.event({ type: 'progress', ...fields });
    assert.equal(await page.textContent('#progressPercent'), percent);
    const width = await page.evaluate(() => document.getElementById('progressFill').style.width);
    assert.equal(parseFloat(width), parseFloat(percent));
    assert.ok(width.endsWith('%'));
    assert.equal(await caption(page), expected);
  }
  await bridge.event({ type: 'progress', bytes_read: 1, total_bytes: 2, mbps: 1, percent: 42.25 });

  await bridge.event({ type: 'fileCompleted', name: 'docs/guide.pdf', size: 1536, expected_size: 1536, truncated: false });
  assert.equal(await isHidden(page, 'fileListSection'), false);
  assert.equal(await page.textContent('#fileCount'), '1 extracted file');
  await page.click('#fileListToggleBtn');
  assert.equal(await page.textContent('#fileListToggleText'), 'Hide files');
  assert.equal(await page.getAttribute('#fileListToggleBtn', 'aria-expanded'), 'true');
  // Every completed file folds the list again.
  await bridge.event({ type: 'fileCompleted', name: 'movie.mkv', size: 100, expected_size: 900, truncated: true });
  assert.equal(await page.textContent('#fileListToggleText'), 'Show files');
  assert.ok(await page.evaluate(() => document.getElementById('fileListWrap').classList.contains('collapsed')));
  await bridge.event({ type: 'fileCompleted', name: 'movie.mkv', size: 900, expected_size: 900, truncated: false });
  assert.deepEqual(await rows(page), [
    { name: 'docs/guide.pdf', shown: 'docs/guide.pdf', partial: null, size: '1.5 KB' },
    { name: 'movie.mkv', shown: 'movie.mkv', partial: null, size: '900 B' },
  ]);
  assert.equal(await page.textContent('#fileCount'), '2 extracted files');

  await bridge.emit('diagnostic-report-ready', { sessionId: 'session-1', reportPath: '/home/u/out/halvex-extraction-report.json', logDir: '/logs' });
  await bridge.event(finishedEvent({
    files: [
      { name: 'docs/guide.pdf', size: 1536, truncated: false },
      { name: 'movie.mkv', size: 900, truncated: false },
      { name: 'last.zip', size: 2_097_152, truncated: 1 },
    ],
    total_bytes_read: 3_145_728,
    elapsed_ms: 65_000,
  }));
  // One file incomplete: finished with problems, not the green tick.
  assert.deepEqual(await resultsMode(page), ['is-warning']);
  assert.equal(await text(page, '#resultsTitle'), 'Finished with problems');
  assert.equal(await caption(page), '1 of 3 files is incomplete • 2.0 MB');
  assert.equal(await page.textContent('#progressPercent'), '100%');
  assert.equal(await text(page, '#startBtn'), 'Start extraction');
  assert.equal(await page.isEnabled('#chooseFileBtn'), true);
  assert.equal(await page.isEnabled('#repairToggle'), true);
  // The file being written at the end has no completion event; the list follows the final list.
  assert.deepEqual((await rows(page)).map((r) => [r.name, r.partial]),
    [['docs/guide.pdf', null], ['movie.mkv', null], ['last.zip', 'partial']]);
  assert.equal(await page.textContent('#fileCount'), '3 extracted files');
  assert.equal(await isHidden(page, 'diagnosticsSection'), false);
  assert.equal(await isHidden(page, 'wifiShareAction'), false);
  assert.equal(await isHidden(page, 'openFolderBtn'), false);
  assert.equal(await isHidden(page, 'shareWifiBtn'), false);
  assert.equal(await bridge.listenerCount('extraction-event'), 0);
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 1);

  await page.click('#openFolderBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'open_path'));
  assert.deepEqual((await bridge.calls('open_path'))[0].args, { path: '/home/u/out' });

  // A second run resets the card and ends the earlier report subscription.
  await startRun(page, bridge);
  await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === 2);
  assert.deepEqual(await rows(page), []);
  assert.equal(await page.textContent('#progressPercent'), '0%');
  assert.equal(await isHidden(page, 'diagnosticsSection'), true);
  assert.equal(await isHidden(page, 'wifiShareAction'), true);
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 1);
  assert.deepEqual(consoleErrors, []);
});

test('untrusted names and error texts are shown as text, never as markup', async () => {
  const { page, bridge, consoleErrors } = await session.open();
  const hostile = '<img src=x onerror="window.__owned=1">"&\'.bin';
  await choose(page, bridge, ['/rec/<b>x.ts'], '/out/<i>y');
  assert.deepEqual(await sourceRows(page), [{ place: '1', name: '<b>x.ts', folder: '/rec', path: '/rec/<b>x.ts' }]);
  assert.equal(await page.getAttribute('#sourceList [data-action="remove"]', 'aria-label'), 'حذف <b>x.ts');
  assert.equal(await page.textContent('#outputPathBox'), 'محل: /out/<i>y');
  await startRun(page, bridge);
  await bridge.event({ type: 'fileStarted', name: hostile, expected_size: 1 });
  await bridge.event({ type: 'fileCompleted', name: hostile, size: 1, expected_size: 1, truncated: true });
  await bridge.event({ type: 'fileCompleted', name: hostile, size: 2, expected_size: 2, truncated: false });
  await bridge.event(finishedEvent({ files: [{ name: hostile, size: 2, truncated: false }], end_state: '<script>x</script>' }));
  await page.click('#diagnosticsToggleBtn');
  assert.deepEqual((await rows(page)).map((r) => [r.name, r.shown]), [[hostile, hostile]]);
  assert.ok((await page.textContent('#diagnosticsGrid')).includes('<script>x</script>'));
  await startRun(page, bridge);
  await bridge.event({ type: 'failed', message: '<img src=y onerror="window.__owned=2">' });
  assert.equal(await caption(page), 'خطا: <img src=y onerror="window.__owned=2">');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#app img').length), 2);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(consoleErrors, []);
});

test('a finished run without files offers the folder but not sharing', async () => {
  const { page, bridge } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  // A file that completed on the way but is not in the final list is not shown either.
  await bridge.event({ type: 'fileCompleted', name: 'gone.bin', size: 1, expected_size: 1, truncated: false });
  await bridge.event(finishedEvent({ files: [], end_state: 'mid-magic2', outcome: 'noFiles' }));
  assert.equal(await text(page, '#resultsTitle'), 'No broadcast files found');
  assert.equal(await isHidden(page, 'fileListSection'), true);
  assert.equal(await isHidden(page, 'openFolderBtn'), false);
  assert.equal(await isHidden(page, 'shareWifiBtn'), true);
});

test('cancelling: stopping, then a finished event with the end state "cancelled"', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  await bridge.event({ type: 'progress', bytes_read: 1024, total_bytes: 4096, mbps: 2, percent: 25 });
  await bridge.event({ type: 'fileCompleted', name: 'a.txt', size: 1000, expected_size: 1000, truncated: false });

  await bridge.queue('cancel_extraction', { defer: true });
  await page.click('#startBtn');
  assert.equal(await text(page, '#startBtn'), 'Stopping...');
  assert.equal(await page.isDisabled('#startBtn'), true);
  await pickLanguage(page, 'fa');
  assert.equal(await text(page, '#startBtn'), 'در حال توقف...');
  await pickLanguage(page, 'en');
  await bridge.settle('cancel_extraction', { value: null });
  await page.waitForFunction(() => document.getElementById('resultsCaption').textContent === 'Stopping...');

  await bridge.event(finishedEvent({
    files: [{ name: 'a.txt', size: 1000, truncated: false }, { name: 'b.txt', size: 24, truncated: true }],
    end_state: 'cancelled',
  }));
  assert.deepEqual(await resultsMode(page), ['is-error', 'is-stopped']);
  assert.equal(await text(page, '#resultsTitle'), 'Extraction stopped');
  assert.equal(await caption(page), '2 files • 1.0 KB');
  assert.equal(await page.textContent('#progressPercent'), '25.0%', 'the bar stays where it was');
  assert.equal(await text(page, '#startBtn'), 'Start extraction');
  assert.equal(await page.isEnabled('#startBtn'), true);
  assert.equal(await isHidden(page, 'diagnosticsSection'), false);

  // After a cancelled run the title and the caption follow the language.
  await pickLanguage(page, 'fa');
  assert.equal(await text(page, '#resultsTitle'), 'استخراج متوقف شد');
  assert.equal(await caption(page), '2 فایل • 1.0 KB');
  assert.deepEqual(consoleErrors, []);
});

test('a cancel that fails gives the button back and shows the error', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  await bridge.queue('cancel_extraction', { error: 'worker is gone' });
  await page.click('#startBtn');
  await page.waitForFunction(() => document.getElementById('startBtn').textContent === 'Cancel');
  assert.equal(await page.isEnabled('#startBtn'), true);
  // The run goes on, and its card says so; the error is the notice's.
  assert.equal(await caption(page), 'Extracting...');
  assert.deepEqual(await notice(page), { text: 'Error: worker is gone', detail: null, path: null });
  assert.deepEqual(consoleErrors, ['worker is gone']);
});

test('an answer to cancel that comes after the finished event leaves the result alone', async () => {
  const { page, bridge } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  await bridge.queue('cancel_extraction', { defer: true });
  await page.click('#startBtn');
  await bridge.event(finishedEvent({ files: [], end_state: 'cancelled' }));
  await bridge.settle('cancel_extraction', { value: null });
  await page.waitForTimeout(50);
  assert.equal(await caption(page), '0 files');
  assert.equal(await text(page, '#startBtn'), 'Start extraction');
});

test('a failed start: caption only, no dialog, both subscriptions ended', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await bridge.queue('start_extraction', { error: 'Extraction already running' });
  await startRun(page, bridge);
  await page.waitForFunction(() => !extracting);
  assert.deepEqual(await resultsMode(page), ['is-error']);
  assert.equal(await caption(page), 'Error: Extraction already running');
  assert.equal(await text(page, '#startBtn'), 'Start extraction');
  assert.equal(await bridge.listenerCount('extraction-event'), 0);
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 0);
  assert.deepEqual(await bridge.messages(), []);
  assert.equal(await isHidden(page, 'wifiShareAction'), true);
  assert.deepEqual(consoleErrors, []);
});

test('a failed event ends the run with its message and no summary', async () => {
  const { page, bridge, consoleErrors } = await session.open();
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  await bridge.event({ type: 'fileCompleted', name: 'a.txt', size: 1, expected_size: 1, truncated: false });
  const message = 'Could not write for "a.txt": No space left on device (os error 28) — check free disk space and permissions';
  await bridge.event({ type: 'failed', message });
  assert.deepEqual(await resultsMode(page), ['is-error']);
  assert.equal(await caption(page), 'خطا: ' + message);
  assert.equal(await text(page, '#startBtn'), 'شروع استخراج');
  assert.equal(await isHidden(page, 'diagnosticsSection'), true);
  // What the run wrote before it failed can be looked at; there is nothing to share.
  assert.equal(await isHidden(page, 'wifiShareAction'), false);
  assert.equal(await isHidden(page, 'openFolderBtn'), false);
  assert.equal(await isHidden(page, 'shareWifiBtn'), true);
  assert.equal(await bridge.listenerCount('extraction-event'), 0);
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 0);
  // Anything sent to the ended run is not shown.
  await bridge.event({ type: 'progress', percent: 80 });
  assert.equal(await caption(page), 'خطا: ' + message);
  assert.deepEqual(consoleErrors, []);
});

test('switching language during a run keeps bar and caption until the next event', async () => {
  const { page, bridge, consoleErrors } = await session.open();
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  await bridge.event({ type: 'progress', bytes_read: 2048, total_bytes: 4096, mbps: 1.5, percent: 50 });
  assert.equal(await caption(page), '2.0 KB از 4.0 KB • 1.5 MB/s');
  await pickLanguage(page, 'en');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
  assert.equal(await caption(page), '2.0 KB از 4.0 KB • 1.5 MB/s');
  assert.equal(await page.textContent('#progressPercent'), '50.0%');
  assert.equal(await text(page, '#startBtn'), 'Cancel');
  assert.equal(await text(page, '#resultsTitle'), 'Progress');
  await bridge.event({ type: 'progress', bytes_read: 3072, total_bytes: 4096, mbps: 1.5, percent: 75 });
  assert.equal(await caption(page), '3.0 KB of 4.0 KB • 1.5 MB/s');

  await bridge.event(finishedEvent({ files: [{ name: 'a', size: 2048, truncated: false }] }));
  assert.equal(await caption(page), '1 file • 2.0 KB');
  await pickLanguage(page, 'fa');
  assert.equal(await text(page, '#resultsTitle'), 'استخراج کامل شد');
  assert.equal(await caption(page), '1 فایل • 2.0 KB');
  assert.equal(await page.textContent('#fileCount'), '1 فایل استخراج شده');
  assert.equal(await page.textContent('#fileListToggleText'), 'نمایش فایل ها');
  assert.deepEqual(consoleErrors, []);
});

test('sizes in binary units with Latin digits', async () => {
  const { page } = await session.open();
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'], [1073741823, '1024.0 MB'], [1073741824, '1.00 GB'],
    [5 * 1024 ** 4, '5120.00 GB'], [undefined, '0 B'],
  ];
  const out = await page.evaluate((values) => values.map((v) => formatSize(v)), cases.map((c) => c[0]));
  assert.deepEqual(out, cases.map((c) => c[1]));
});

test('a file dropped on the window adds nothing and does not replace the page', async () => {
  const { page } = await session.open();
  const result = await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'rec.ts'));
    const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
    document.getElementById('sourcePathBox').dispatchEvent(drop);
    return { prevented: drop.defaultPrevented, sources: sourcePaths.length };
  });
  assert.deepEqual(result, { prevented: true, sources: 0 });
});
