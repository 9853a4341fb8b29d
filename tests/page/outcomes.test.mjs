// SPDX-License-Identifier: GPL-3.0-or-later
// What the page says a run amounts to, and how it words what went wrong, in both languages:
// the outcome of a finished run (complete, finished with problems, no broadcast files, not a
// recording), a results card that belongs to the recordings and folder it was made of,
// errors as sentences with their path and the system's text in small print, open actions
// that fail with the path to copy, and sharing without a network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, text, notice, pickLanguage,
  auditAccessibility,
} from './harness.mjs';

const session = usePageServer();

const caption = (page) => page.textContent('#resultsCaption');
const mode = (page) => page.evaluate(() =>
  ['is-running', 'is-complete', 'is-warning', 'is-error'].filter((c) =>
    document.getElementById('resultsCard').classList.contains(c)));
const detail = (page) => page.evaluate(() => {
  const el = document.getElementById('resultsDetail');
  return el.hidden ? null : el.textContent;
});
const notes = (page) => page.evaluate(() => {
  const list = document.getElementById('outcomeNotes');
  return list.hidden ? null : [...list.children].map((li) => [li.textContent, li.title]);
});
const marks = (page) => page.$$eval('#fileList .file-entry', (els) => els.map((el) =>
  (el.querySelector('.file-done') ?? el.querySelector('.file-partial')).textContent));
const file = (name, truncated = false, extra = {}) => ({ name, size: 10, truncated, ...extra });

async function ready(lang) {
  const opened = await session.open({ storage: { 'halvex-lang': lang } });
  await choose(opened.page, opened.bridge, ['/media/usb/rec.ts'], '/home/u/out');
  return opened;
}

const OUTCOMES = [
  {
    what: 'every file complete',
    fields: { outcome: 'complete', files: [file('a.bin'), file('b.bin')] },
    mode: 'is-complete',
    marks: ['✓', '✓'],
    en: { title: 'Extraction complete', caption: '2 files • 20 B', notes: null },
    fa: { title: 'استخراج کامل شد', caption: '2 فایل • 20 B', notes: null },
  },
  {
    what: 'files incomplete',
    fields: {
      outcome: 'incomplete',
      files: [file('a.bin'), file('b.bin', true, { missing_ranges: [[0, 4]] }), file('c.bin'),
        file('d.bin', true)],
    },
    mode: 'is-warning',
    marks: ['✓', '!', '✓', '!'],
    en: { title: 'Finished with problems', caption: '2 of 4 files are incomplete • 40 B', notes: null },
    fa: { title: 'با مشکل تمام شد', caption: '2 فایل از 4 فایل ناقص است • 40 B', notes: null },
  },
  {
    what: 'one file incomplete',
    fields: { outcome: 'incomplete', files: [file('a.bin'), file('b.bin', true)] },
    mode: 'is-warning',
    marks: ['✓', '!'],
    en: { title: 'Finished with problems', caption: '1 of 2 files is incomplete • 20 B', notes: null },
    fa: { title: 'با مشکل تمام شد', caption: '1 فایل از 2 فایل ناقص است • 20 B', notes: null },
  },
  {
    what: 'a transport stream without broadcast files',
    fields: { outcome: 'noFiles', files: [] },
    mode: 'is-warning',
    marks: [],
    en: {
      title: 'No broadcast files found',
      caption: 'The recording holds a transport stream, but no files broadcast by the service.',
      notes: null,
    },
    fa: {
      title: 'هیچ فایل پخشی پیدا نشد',
      caption: 'ضبط، استریم دارد اما هیچ فایلی از سرویس پخش در آن نیست.',
      notes: null,
    },
  },
  {
    what: 'a source that is no recording',
    fields: { outcome: 'notRecording', files: [], not_recordings: ['/home/u/notes.ts'] },
    mode: 'is-warning',
    marks: [],
    en: {
      title: 'Not a transport-stream recording',
      caption: 'No files were extracted',
      notes: [['notes.ts is not a transport-stream recording', '/home/u/notes.ts']],
    },
    fa: {
      title: 'فایل ضبط\u200cشده استریم نیست',
      caption: 'هیچ فایلی استخراج نشد',
      notes: [['notes.ts فایل ضبط\u200cشده استریم (TS) نیست', '/home/u/notes.ts']],
    },
  },
  {
    what: 'sources that are no recording beside a real one',
    fields: {
      outcome: 'notRecording',
      files: [file('a.bin')],
      not_recordings: ['/media/usb/empty.ts', 'C:\\rec\\random.ts'],
    },
    mode: 'is-warning',
    marks: ['✓'],
    en: {
      title: 'Not a transport-stream recording',
      caption: '1 file • 10 B',
      notes: [['empty.ts is not a transport-stream recording', '/media/usb/empty.ts'],
        ['random.ts is not a transport-stream recording', 'C:\\rec\\random.ts']],
    },
    fa: {
      title: 'فایل ضبط\u200cشده استریم نیست',
      caption: '1 فایل • 10 B',
      notes: [['empty.ts فایل ضبط\u200cشده استریم (TS) نیست', '/media/usb/empty.ts'],
        ['random.ts فایل ضبط\u200cشده استریم (TS) نیست', 'C:\\rec\\random.ts']],
    },
  },
];

test('what a finished run amounts to: the green tick only when every file is complete', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await ready(lang);
    for (const c of OUTCOMES) {
      const trace = `${lang}, ${c.what}`;
      await startRun(page, bridge);
      await bridge.event(finishedEvent(c.fields));
      assert.deepEqual(await mode(page), [c.mode], trace);
      assert.equal(await text(page, '#resultsTitle'), c[lang].title, trace);
      assert.equal(await caption(page), c[lang].caption, trace);
      assert.deepEqual(await notes(page), c[lang].notes, trace);
      assert.deepEqual(await marks(page), c.marks, trace);
      assert.equal(await page.textContent('#progressPercent'), '100%', trace);
      // Seen without opening the summary: what to do about incomplete files.
      assert.equal(await isHidden(page, 'incompleteHint'), c.fields.outcome !== 'incomplete', trace);
      assert.equal(await isHidden(page, 'shareWifiBtn'), c.fields.files.length === 0, trace);

      // The other language rewrites the card in its words.
      const other = lang === 'en' ? 'fa' : 'en';
      await pickLanguage(page, other);
      assert.equal(await text(page, '#resultsTitle'), c[other].title, trace);
      assert.equal(await caption(page), c[other].caption, trace);
      assert.deepEqual(await notes(page), c[other].notes, trace);
      await pickLanguage(page, lang);
    }
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('a run with no files is never called complete in the summary either', async () => {
  const { page, bridge } = await ready('en');
  const cases = [
    // An event without an outcome is judged by the same rules: no files, none found.
    [{ files: [], end_state: 'clean' }, 'No broadcast files found'],
    // Nothing was a recording: its end is not a broadcast's.
    [{ outcome: 'notRecording', files: [], not_recordings: ['/home/u/notes.ts'], end_state: 'clean' },
      'Not a transport-stream recording'],
  ];
  let runs = 0;
  for (const [fields, ended] of cases) {
    await startRun(page, bridge);
    runs += 1;
    await page.waitForFunction((n) => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === n, runs);
    await bridge.event(finishedEvent(fields));
    assert.deepEqual(await mode(page), ['is-warning'], ended);
    assert.equal(await text(page, '#resultsTitle'), ended);
    const cell = await page.$$eval('#diagnosticsGrid .diagnostic-cell', (els) => els
      .map((el) => [el.querySelector('.label').textContent, el.querySelector('.value').textContent,
        el.classList.contains('warn')])
      .find(([label]) => label === 'Recording ended'));
    assert.deepEqual(cell, ['Recording ended', ended, true]);
  }

  await startRun(page, bridge);
  await page.waitForFunction((n) => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === n, runs + 1);
  await bridge.event(finishedEvent({ files: [file('a'), file('b', true)], end_state: 'clean' }));
  assert.deepEqual(await mode(page), ['is-warning']);
  assert.equal(await caption(page), '1 of 2 files is incomplete • 20 B');
});

test('the card belongs to its recordings and folder: cleared when they change', async () => {
  const { page, bridge, consoleErrors } = await ready('en');
  const finish = async (n) => {
    await startRun(page, bridge);
    await page.waitForFunction((k) => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === k, n);
    await bridge.emit('diagnostic-report-ready', { sessionId: 's', reportPath: '/home/u/out/r.json', logDir: '/logs' });
    await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')] }));
    assert.deepEqual(await mode(page), ['is-complete']);
  };
  const cleared = async (what) => {
    await page.waitForFunction(() => document.getElementById('resultsCard').hidden);
    for (const id of ['diagnosticsSection', 'wifiShareAction', 'fileListSection']) {
      assert.equal(await isHidden(page, id), true, `${what}: ${id}`);
    }
  };

  await finish(1);
  // Another language redraws the steps, but the choice is the same: the card stays.
  await pickLanguage(page, 'fa');
  await pickLanguage(page, 'en');
  await page.waitForTimeout(50);
  assert.equal(await isHidden(page, 'resultsCard'), false);
  // A report that arrives late for a card that was cleared is not shown either.
  await choose(page, bridge, ['/media/usb/rec2.ts']);
  await cleared('another recording');
  assert.equal(await bridge.listenerCount('diagnostic-report-ready'), 0);

  await finish(2);
  await choose(page, bridge, null, '/home/u/elsewhere');
  await cleared('another folder');

  await finish(3);
  await page.click('#clearFilesBtn');
  await cleared('no recordings');

  // A start that is refused says why, and leaves no card behind: never a "complete" one.
  await page.click('#startBtn');
  assert.deepEqual(await notice(page), { text: 'Error: No files chosen', detail: null, path: null });
  assert.equal(await isHidden(page, 'resultsCard'), true);
  assert.equal(await page.evaluate(() => document.getElementById('resultsCard').classList.contains('is-complete')), false);
  assert.deepEqual(consoleErrors, ['No files chosen']);
});

test('a refused start clears the card of the run before it', async () => {
  const { page, bridge } = await ready('en');
  await startRun(page, bridge);
  await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')] }));
  assert.deepEqual(await mode(page), ['is-complete']);
  // The selection changes behind the card's back (as a script could), then Start.
  await page.evaluate(() => { sourcePaths = []; });
  await page.click('#startBtn');
  assert.equal(await isHidden(page, 'resultsCard'), true);
  assert.deepEqual(await notice(page), { text: 'Error: No files chosen', detail: null, path: null });
  // A new start hides the old notice.
  await choose(page, bridge, ['/media/usb/rec.ts']);
  await startRun(page, bridge);
  assert.equal(await notice(page), null);
});

const ERRORS = [
  {
    code: 'ENOSPC',
    message: 'Could not write output file for "a.bin": No space left on device (os error 28) — check free disk space and permissions',
    en: 'There is no space left on the drive of /media/usb/out/a.bin.',
    fa: 'روی درایو /media/usb/out/a.bin جای خالی نمانده است.',
  },
  {
    code: 'EACCES',
    message: 'Could not create output file for "a.bin": Permission denied (os error 13) — check free disk space and permissions',
    en: 'There is no permission to use /media/usb/out/a.bin.',
    fa: 'اجازه دسترسی به /media/usb/out/a.bin وجود ندارد.',
  },
  {
    code: 'EROFS',
    message: 'Could not create output file for "a.bin": Read-only file system (os error 30) — check free disk space and permissions',
    en: '/media/usb/out/a.bin is on a read-only drive.',
    fa: '/media/usb/out/a.bin روی درایوی فقط\u200cخواندنی است.',
  },
  {
    code: 'ENOENT',
    message: 'No such file or directory (os error 2)',
    en: '/media/usb/out/a.bin was not found.',
    fa: '/media/usb/out/a.bin پیدا نشد.',
  },
  {
    code: 'ENOTDIR',
    message: 'Could not create output directory for "a.bin": Not a directory (os error 20) — check free disk space and permissions',
    en: '/media/usb/out/a.bin is not a folder.',
    fa: '/media/usb/out/a.bin پوشه نیست.',
  },
  {
    code: 'EDQUOT',
    message: 'Could not write output file for "a.bin": Disk quota exceeded (os error 122) — check free disk space and permissions',
    en: 'There is no space left on the drive of /media/usb/out/a.bin.',
    fa: 'روی درایو /media/usb/out/a.bin جای خالی نمانده است.',
  },
];

test('a failed run says why in the page\'s language, with the path, and the system\'s text in small print', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await ready(lang);
    const error = lang === 'en' ? 'Error: ' : 'خطا: ';
    for (const c of ERRORS) {
      await startRun(page, bridge);
      await bridge.event({ type: 'progress', bytes_read: 10, total_bytes: 100, mbps: 1, percent: 10 });
      await bridge.event({ type: 'failed', message: c.message, code: c.code, path: '/media/usb/out/a.bin' });
      assert.deepEqual(await mode(page), ['is-error'], c.code);
      assert.equal(await text(page, '#resultsTitle'), lang === 'en' ? 'Extraction failed' : 'استخراج انجام نشد');
      assert.equal(await caption(page), error + c[lang], `${lang} ${c.code}`);
      assert.equal(await detail(page), c.message, c.code);
      // The path keeps its own direction inside the sentence.
      assert.equal(await page.$eval('#resultsCaption bdi', (el) => el.textContent), '/media/usb/out/a.bin');
    }
    // The other language words the same error in its own sentence.
    const other = lang === 'en' ? 'fa' : 'en';
    await pickLanguage(page, other);
    assert.equal(await caption(page), (other === 'en' ? 'Error: ' : 'خطا: ') + ERRORS.at(-1)[other]);
    assert.equal(await text(page, '#resultsTitle'), other === 'en' ? 'Extraction failed' : 'استخراج انجام نشد');
    await pickLanguage(page, lang);

    // A cause without a sentence, or without a path, is shown in the system's words alone.
    for (const failed of [
      { message: 'Input/output error (os error 5)', code: 'EIO', path: '/media/usb/rec.ts' },
      { message: 'No source files provided', code: 'NO_SOURCES', path: '' },
      { message: 'Permission denied (os error 13)', code: 'EACCES', path: '' },
    ]) {
      await startRun(page, bridge);
      await bridge.event({ type: 'failed', ...failed });
      assert.equal(await caption(page), error + failed.message);
      assert.equal(await detail(page), null);
    }
    // A start the application refuses is worded the same way.
    await bridge.queue('start_extraction', {
      error: { message: ERRORS[2].message, code: 'EROFS', path: '/media/usb/out/a.bin' },
    });
    await startRun(page, bridge);
    await page.waitForFunction(() => !extracting);
    assert.equal(await caption(page), error + ERRORS[2][lang]);
    assert.equal(await detail(page), ERRORS[2].message);
    assert.equal(await isHidden(page, 'diagnosticsSection'), true);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('an output folder that cannot be written is refused when it is picked, in the page\'s language', async () => {
  for (const [lang, sentence, location] of [
    ['en', 'Error: /media/cdrom is on a read-only drive.', 'Location: None'],
    ['fa', 'خطا: /media/cdrom روی درایوی فقط\u200cخواندنی است.', 'محل: انتخاب نشده'],
  ]) {
    const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': lang } });
    await bridge.queue('pick_output_directory', {
      error: { message: 'Read-only file system (os error 30)', code: 'EROFS', path: '/media/cdrom' },
    });
    await page.click('#chooseDirBtn');
    await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
    assert.deepEqual(await notice(page), {
      text: sentence, detail: 'Read-only file system (os error 30)', path: null,
    });
    assert.equal(await page.textContent('#outputPathBox'), location);
    assert.equal(await page.evaluate(() => outputDir), null);
    assert.equal(await isHidden(page, 'resultsCard'), true);
    assert.deepEqual(consoleErrors, ['Read-only file system (os error 30)']);

    // The notice follows the language.
    await pickLanguage(page, lang === 'en' ? 'fa' : 'en');
    assert.equal((await notice(page)).text,
      lang === 'en' ? 'خطا: /media/cdrom روی درایوی فقط\u200cخواندنی است.' : 'Error: /media/cdrom is on a read-only drive.');
    await page.close();
  }
});

test('an open that fails says so, shows the path and copies it', async () => {
  for (const lang of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await ready(lang);
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', {
        value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } },
        configurable: true,
      });
    });
    await startRun(page, bridge);
    await bridge.emit('diagnostic-report-ready', {
      sessionId: 's', reportPath: '/home/u/out/halvex-extraction-report.json', logDir: '/logs',
    });
    await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')] }));

    const terminal = 'Unable to find terminal required for application';
    await bridge.queue('open_path', {
      error: { message: terminal, code: 'OPEN_FAILED', path: '/home/u/out/halvex-extraction-report.json' },
    });
    await page.$eval('#openReportBtn', (b) => b.click());
    await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
    assert.deepEqual(await notice(page), {
      text: lang === 'en'
        ? 'Error: This file could not be opened. Open it yourself from this location:'
        : 'خطا: این فایل باز نشد. خودتان آن را از این مسیر باز کنید:',
      detail: terminal,
      path: '/home/u/out/halvex-extraction-report.json',
    });
    // The card still says what the run amounts to.
    assert.deepEqual(await mode(page), ['is-complete']);

    await page.click('#noticeCopyBtn');
    await page.waitForFunction(() => window.__copied.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__copied), ['/home/u/out/halvex-extraction-report.json']);
    assert.equal(await page.textContent('#noticeCopyBtn'), lang === 'en' ? 'Copied' : 'کپی شد');
    await page.waitForFunction((l) => document.getElementById('noticeCopyBtn').textContent === l,
      lang === 'en' ? 'Copy path' : 'کپی مسیر');

    const noHandler = "Failed to find default application for content type 'inode/directory'";
    await bridge.queue('open_path', { error: { message: noHandler, code: 'NO_HANDLER', path: '/home/u/out' } });
    await page.click('#openFolderBtn');
    await page.waitForFunction((m) => document.getElementById('noticeDetail').textContent === m, noHandler);
    assert.deepEqual(await notice(page), {
      text: lang === 'en'
        ? 'Error: This folder could not be opened. Open it yourself from this location:'
        : 'خطا: این پوشه باز نشد. خودتان آن را از این مسیر باز کنید:',
      detail: noHandler,
      path: '/home/u/out',
    });
    // A copy that fails says so on the button, and the path stays to be selected by hand.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    });
    await page.click('#noticeCopyBtn');
    await page.waitForFunction((l) => document.getElementById('noticeCopyBtn').textContent === l,
      lang === 'en' ? 'Copy failed' : 'کپی نشد');
    assert.equal((await notice(page)).path, '/home/u/out');

    assert.deepEqual(await auditAccessibility(page), [], `${lang} notice`);
    await page.click('#noticeCloseBtn');
    assert.equal(await notice(page), null);
    assert.deepEqual(consoleErrors, [terminal, noHandler, 'denied']);
    assert.deepEqual(await bridge.messages(), []);
    await page.close();
  }
});

test('sharing without a network says that phones cannot reach the address', async () => {
  const local = 'http://127.0.0.1:8080/?t=a1b2c3';
  const lan = 'http://192.168.1.20:8081/?t=0f9e8d';
  const hint = (page) => page.evaluate(() => {
    const el = document.getElementById('wifiNoNetwork');
    return el.hidden ? null : document.getElementById('wifiNoNetworkText').textContent;
  });
  const words = {
    en: 'Phones cannot reach this address (127.0.0.1): this computer is not connected to a network. Connect to Wi-Fi first, then press Retry.',
    fa: 'گوشی\u200cها به این نشانی (127.0.0.1) دسترسی ندارند: این رایانه به هیچ شبکه\u200cای وصل نیست. اول به Wi-Fi وصل شوید، سپس «تلاش مجدد» را بزنید.',
  };
  for (const lang of ['en', 'fa']) {
    const { page, bridge, consoleErrors } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event(finishedEvent({ outcome: 'complete', files: [file('a.bin')] }));
    await bridge.queue('start_wifi_share',
      { value: { running: true, url: local, port: 8080 } },
      { value: { running: true, url: lan, port: 8081 } });
    await page.click('#shareWifiBtn');
    await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
    assert.equal(await hint(page), words[lang]);
    assert.equal(await page.textContent('#wifiUrl'), local);
    assert.deepEqual(await auditAccessibility(page), [], `${lang} no network`);
    await pickLanguage(page, lang === 'en' ? 'fa' : 'en');
    assert.equal(await hint(page), words[lang === 'en' ? 'fa' : 'en']);
    await pickLanguage(page, lang);

    // Connected now: trying again starts the share anew, on the network's address.
    await page.click('#networkRetryBtn');
    await page.waitForFunction((u) => !wifiBusy && currentWifiUrl === u, lan);
    assert.equal(await hint(page), null);
    assert.equal((await bridge.calls('start_wifi_share')).length, 2);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('no serious accessibility violation in the new states, in both languages', async () => {
  for (const lang of ['fa', 'en']) {
    const { page, bridge } = await ready(lang);
    await startRun(page, bridge);
    await bridge.event(finishedEvent({
      outcome: 'notRecording',
      files: [file('a.bin'), file('b.bin', true, { missing_ranges: [[1, 3]] })],
      not_recordings: ['/media/usb/notes.ts'],
    }));
    await page.click('#fileListToggleBtn');
    await page.click('#diagnosticsToggleBtn');
    assert.deepEqual(await auditAccessibility(page), [], `${lang} finished with problems`);

    await startRun(page, bridge);
    await bridge.event({
      type: 'failed', message: ERRORS[0].message, code: 'ENOSPC', path: '/media/usb/out/a.bin',
    });
    await bridge.queue('pick_output_directory', {
      error: { message: 'Permission denied (os error 13)', code: 'EACCES', path: '/root' },
    });
    await page.click('#chooseDirBtn');
    await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
    assert.deepEqual(await auditAccessibility(page), [], `${lang} failed, with a notice`);
    await page.close();
  }
});
