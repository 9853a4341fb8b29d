// SPDX-License-Identifier: GPL-3.0-or-later
// The page's start, its texts and preferences, pop-ups and accessibility, in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden,
  auditAccessibility, text, pickLanguage,
} from './harness.mjs';
import { TEXT_TABLE, UNSHOWN_KEYS } from './texts.mjs';

const session = usePageServer();

test('every text key has its exact text in both languages, and the page shows it', async () => {
  const { page, consoleErrors } = await session.open();
  const texts = await page.evaluate(() => TEXTS);
  const keys = TEXT_TABLE.map(([key]) => key);
  assert.deepEqual(Object.keys(texts.en).sort(), [...keys].sort());
  assert.deepEqual(Object.keys(texts.fa).sort(), [...keys].sort());
  for (const [key, en, fa] of TEXT_TABLE) {
    assert.equal(texts.en[key], en, `en ${key}`);
    assert.equal(texts.fa[key], fa, `fa ${key}`);
  }

  const byKey = Object.fromEntries(TEXT_TABLE.map(([key, en, fa]) => [key, { en, fa }]));
  for (const l of ['en', 'fa']) {
    await pickLanguage(page, l);
    const shown = await page.$$eval('[data-i18n]', (els) =>
      els.map((el) => [el.dataset.i18n, el.textContent]));
    assert.ok(shown.length > 30);
    for (const [key, content] of shown) {
      assert.ok(!UNSHOWN_KEYS.includes(key), `${key} is not shown`);
      assert.equal(content, byKey[key][l], `${l} ${key}`);
    }
  }
  assert.deepEqual(consoleErrors, []);
});

test('labels, titles and alternative texts follow the language', async () => {
  const { page } = await session.open();
  const byKey = Object.fromEntries(TEXT_TABLE.map(([key, en, fa]) => [key, { en, fa }]));
  const cases = [
    ['#settingsBtn', 'aria-label', 'settingsTitle'],
    ['#settingsMenu', 'aria-label', 'settingsTitle'],
    ['#langSelect', 'aria-label', 'selectLanguage'],
    ['#satelliteToggleBtn', 'aria-label', 'viewInstructions'],
    ['#instructionsDropdown', 'aria-label', 'instructionsTitle'],
    ['#clearFilesBtn', 'aria-label', 'clearSelection'],
    ['#clearFilesBtn', 'title', 'clearSelection'],
    ['#qrImage', 'alt', 'qrImageAlt'],
    ['#wifiUrlBox', 'aria-label', 'copyUrlLabel'],
    ['#wifiUrlBox', 'title', 'copyUrlHint'],
  ];
  const check = async (l) => {
    for (const [selector, attribute, key] of cases) {
      assert.equal(await page.getAttribute(selector, attribute), byKey[key][l], `${l} ${selector} ${attribute}`);
    }
  };
  await check('fa');
  await pickLanguage(page, 'en');
  await check('en');
  await pickLanguage(page, 'fa');
  await check('fa');
});

test('t() falls back to English, then to the key', async () => {
  const { page } = await session.open();
  const result = await page.evaluate(() => {
    TEXTS.fa.__probe = undefined;
    delete TEXTS.fa.__probe;
    TEXTS.en.onlyEnglish = 'Only English';
    const out = [t('cancel'), t('onlyEnglish'), t('noSuchKey')];
    delete TEXTS.en.onlyEnglish;
    return out;
  });
  assert.deepEqual(result, ['لغو', 'Only English', 'noSuchKey']);
});

test('the stored language: only "en" gives English, and the choice is stored again', async () => {
  const cases = [
    { stored: undefined, lang: 'fa', dir: 'rtl' },
    { stored: 'fa', lang: 'fa', dir: 'rtl' },
    { stored: 'de', lang: 'fa', dir: 'rtl' },
    { stored: 'EN', lang: 'fa', dir: 'rtl' },
    { stored: 'en', lang: 'en', dir: 'ltr' },
  ];
  for (const c of cases) {
    const storage = c.stored === undefined ? {} : { 'halvex-lang': c.stored };
    const { page } = await session.open({ storage });
    const seen = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      dir: document.documentElement.dir,
      select: document.getElementById('langSelect').value,
      stored: localStorage.getItem('halvex-lang'),
      start: document.getElementById('startBtn').textContent,
    }));
    assert.deepEqual(seen, {
      lang: c.lang,
      dir: c.dir,
      select: c.lang,
      stored: c.lang,
      start: c.lang === 'en' ? 'Start extraction' : 'شروع استخراج',
    }, `stored ${c.stored}`);
    await page.close();
  }
});

test('a bound bridge: idle screen, version in the menu and the bar', async () => {
  const { page, bridge, consoleErrors } = await session.open();
  await page.waitForFunction(() => document.getElementById('appVersionBadge').textContent !== '');
  assert.equal(await text(page, '#appVersionBadge'), 'v2.0.0');
  assert.equal(await page.textContent('#appVersionValue'), '2.0.0');
  assert.equal(await isHidden(page, 'appVersionRow'), false);
  assert.equal(await isHidden(page, 'bootError'), true);
  for (const id of ['resultsCard', 'wifiShareAction', 'openFolderBtn', 'clearFilesBtn',
    'settingsMenu', 'instructionsDropdown', 'diagnosticsSection', 'fileListSection']) {
    assert.equal(await isHidden(page, id), true, id);
  }
  assert.equal(await page.textContent('#sourcePathBox'), 'هیچ فایلی انتخاب نشده');
  assert.equal(await page.textContent('#outputPathBox'), 'محل: انتخاب نشده');
  assert.equal(await page.getAttribute('#startBtn', 'class'), 'btn btn-outline');
  assert.equal(await page.getAttribute('#clearFilesBtn', 'aria-label'), 'پاک کردن فایل\u200cهای انتخاب\u200cشده');
  assert.ok(await page.evaluate(() => document.getElementById('extractorScreen').classList.contains('active')));
  assert.deepEqual((await bridge.calls()).map((c) => c.cmd), ['get_app_version']);
  assert.deepEqual(consoleErrors, []);
});

test('a version that fails or is empty leaves the badge empty, silently', async () => {
  for (const outcome of [{ error: 'no version' }, { value: '' }]) {
    const { page, bridge, consoleErrors } = await session.open({ bridge: false });
    await bridge.queue('get_app_version', outcome);
    await bridge.install();
    await page.waitForFunction(() => bridgeReady);
    await page.waitForTimeout(50);
    assert.equal(await page.textContent('#appVersionBadge'), '');
    assert.equal(await isHidden(page, 'appVersionRow'), true);
    assert.deepEqual(await bridge.messages(), []);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('without a bridge for 20 seconds the boot message covers the page, in its language', async () => {
  for (const [stored, message] of [
    [undefined, 'خطا در بارگذاری برنامه. لطفاً اپ را ببندید و دوباره باز کنید.'],
    ['en', 'Failed to initialize the app. Please quit and reopen.'],
  ]) {
    const storage = stored ? { 'halvex-lang': stored } : {};
    const { page } = await session.open({ bridge: false, clock: true, storage });
    await page.clock.runFor(19_950);
    assert.equal(await isHidden(page, 'bootError'), true);
    await page.clock.runFor(50);
    assert.equal(await isHidden(page, 'bootError'), false);
    assert.equal(await page.textContent('#bootError'), message);
    assert.equal(await page.getAttribute('#bootError', 'role'), 'alert');
    // No retry: a bridge that comes now is not bound.
    await page.evaluate(() => window.__installBridge());
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => bridgeReady), false);
    await page.close();
  }
});

test('a bridge that appears late is bound, and controls used before it say so', async () => {
  const { page, bridge } = await session.open({ bridge: false, clock: true });
  await page.clock.runFor(3000);
  await page.click('#chooseFileBtn');
  assert.equal(await page.textContent('#noticeText'),
    'خطا: برنامه هنوز آماده نیست. چند ثانیه صبر کنید.');
  assert.equal(await isHidden(page, 'resultsCard'), true);

  await bridge.install();
  await page.clock.runFor(100);
  assert.equal(await page.evaluate(() => bridgeReady), true);
  await page.clock.runFor(30_000);
  assert.equal(await isHidden(page, 'bootError'), true);
  await bridge.queue('pick_source_files', { value: ['/rec/a.ts'] });
  await page.click('#chooseFileBtn');
  await page.waitForFunction(() => sourcePaths.length === 1);
});

test('the remembered output folder is restored when it still exists, else forgotten', async () => {
  const cases = [
    { outcome: { echo: 'path' }, label: 'محل: /data/out', stored: '/data/out', shown: true },
    { outcome: { value: null }, label: 'محل: انتخاب نشده', stored: null, shown: false },
    { outcome: { error: 'permission denied' }, label: 'محل: انتخاب نشده', stored: '/data/out', shown: false },
  ];
  for (const c of cases) {
    const { page, bridge, consoleErrors } = await session.open({
      bridge: false, storage: { 'halvex-last-output-dir': '/data/out' },
    });
    await bridge.queue('validate_directory', c.outcome);
    await bridge.install();
    await page.waitForFunction(() => window.__bridge.state.calls.some((x) => x.cmd === 'validate_directory'));
    await page.waitForTimeout(50);
    assert.deepEqual((await bridge.calls('validate_directory'))[0].args, { path: '/data/out' });
    assert.equal(await page.textContent('#outputPathBox'), c.label);
    assert.equal(await page.evaluate(() => localStorage.getItem('halvex-last-output-dir')), c.stored);
    assert.equal(await page.evaluate(() => outputDir !== null), c.shown);
    assert.deepEqual(await bridge.messages(), []);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('preferences survive a reload: language, recordings folder, output folder', async () => {
  const { page, bridge } = await session.open();
  await pickLanguage(page, 'en');
  await choose(page, bridge, ['/media/usb/rec/part1.ts'], '/home/user/out');

  await page.reload();
  await page.waitForFunction(() => bridgeReady && outputDir !== null);
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
  assert.equal(await page.textContent('#outputPathBox'), 'Location: /home/user/out');
  assert.deepEqual((await bridge.calls('validate_directory'))[0].args, { path: '/home/user/out' });

  await page.click('#chooseFileBtn');
  await page.click('#chooseDirBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.length >= 4);
  assert.deepEqual((await bridge.calls('pick_source_files'))[0].args, {
    defaultPath: '/media/usb/rec', title: 'Choose recordings', acceptLabel: 'Add', cancelLabel: 'Cancel',
  });
  assert.deepEqual((await bridge.calls('pick_output_directory'))[0].args, {
    defaultPath: '/home/user/out', title: 'Choose the output folder', acceptLabel: 'Choose', cancelLabel: 'Cancel',
  });
});

test('repair: on unless "off" is stored, kept when switched, sent with every start', async () => {
  const starts = async (bridge) => (await bridge.calls('start_extraction')).map((c) => c.args.repair);
  const switchState = (page) => page.evaluate(() => ({
    checked: document.getElementById('repairToggle').checked,
    stored: localStorage.getItem('halvex-repair'),
  }));
  const cases = [
    { stored: undefined, on: true },
    { stored: 'on', on: true },
    { stored: 'off', on: false },
    { stored: 'false', on: true },
    { stored: '', on: true },
  ];
  for (const c of cases) {
    const storage = c.stored === undefined ? {} : { 'halvex-repair': c.stored };
    const { page, bridge } = await session.open({ storage });
    assert.equal((await switchState(page)).checked, c.on, `stored ${c.stored}`);
    await choose(page, bridge, ['/rec/a.ts'], '/out');
    await startRun(page, bridge);
    assert.deepEqual(await starts(bridge), [c.on], `stored ${c.stored}`);
    await page.close();
  }

  // Switched by its words as well as by the switch itself, remembered over a reload.
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await page.click('#repairLabel');
  assert.deepEqual(await switchState(page), { checked: false, stored: 'off' });
  await startRun(page, bridge);
  await bridge.event(finishedEvent());
  await page.reload();
  await page.waitForFunction(() => bridgeReady && outputDir !== null);
  assert.deepEqual(await switchState(page), { checked: false, stored: 'off' });
  await choose(page, bridge, ['/rec/a.ts']);
  await startRun(page, bridge);
  await bridge.event(finishedEvent());
  await page.focus('#repairToggle');
  await page.keyboard.press('Space');
  assert.deepEqual(await switchState(page), { checked: true, stored: 'on' });
  await startRun(page, bridge);
  await page.waitForFunction(() => window.__bridge.state.calls.filter((c) => c.cmd === 'start_extraction').length === 2);
  assert.deepEqual(await starts(bridge), [false, true]);  // since the reload
  assert.deepEqual(consoleErrors, []);
});

test('the repair switch lies at the start side of its words, in either direction', async () => {
  for (const [l, trackFirst] of [['fa', (track, words) => track.x > words.x], ['en', (track, words) => track.x < words.x]]) {
    const { page } = await session.open({ storage: { 'halvex-lang': l } });
    const row = 'label[for="repairToggle"] ';
    const [track, words, card] = await Promise.all([row + '.switch-track', row + '.option-text', '#step3']
      .map((s) => page.locator(s).boundingBox()));
    assert.ok(trackFirst(track, words), `${l}: ${JSON.stringify({ track, words })}`);
    assert.ok(words.x >= card.x && words.x + words.width <= card.x + card.width, `${l}: inside its card`);
    // The knob sits at the inline end when on, the inline start when off.
    const knob = () => page.evaluate(() => {
      const track = document.querySelector('.switch-track').getBoundingClientRect();
      const after = getComputedStyle(document.querySelector('.switch-track'), '::after');
      const moved = after.transform === 'none' ? 0 : new DOMMatrixReadOnly(after.transform).m41;
      const left = track.left + parseFloat(after.left) + moved;
      return left + 10 < track.left + track.width / 2 ? 'left' : 'right';
    });
    // The page may still be moving the knob to the side of its language.
    await page.waitForTimeout(300);
    assert.equal(await knob(), l === 'fa' ? 'left' : 'right', `${l} on`);
    await page.click('#repairLabel');
    await page.waitForTimeout(300);
    assert.equal(await knob(), l === 'fa' ? 'right' : 'left', `${l} off`);
    await page.close();
  }
});

test('without local storage the page starts in Persian and works, remembering nothing', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: 'broken' });
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await pickLanguage(page, 'en');
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  assert.equal(await page.textContent('#outputPathBox'), 'Location: /out');
  await page.reload();
  await page.waitForFunction(() => bridgeReady);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'fa');
  assert.equal(await page.textContent('#outputPathBox'), 'محل: انتخاب نشده');
  assert.deepEqual(await bridge.calls('validate_directory'), []);
  assert.deepEqual(consoleErrors, []);
});

test('pop-ups: one at a time, closed by a click outside', async () => {
  const { page } = await session.open();
  const state = () => page.evaluate(() => ({
    settings: !document.getElementById('settingsMenu').hidden,
    settingsExpanded: document.getElementById('settingsBtn').getAttribute('aria-expanded'),
    info: !document.getElementById('instructionsDropdown').hidden,
    infoExpanded: document.getElementById('satelliteToggleBtn').getAttribute('aria-expanded'),
    chevronOpen: document.getElementById('satChevron').classList.contains('open'),
  }));
  const closed = { settings: false, settingsExpanded: 'false', info: false, infoExpanded: 'false', chevronOpen: false };

  await page.click('#satelliteToggleBtn');
  assert.deepEqual(await state(), { ...closed, info: true, infoExpanded: 'true', chevronOpen: true });
  await page.click('#instructionsDropdown');
  assert.equal((await state()).info, true, 'a click inside keeps it open');
  await page.click('#settingsBtn');
  assert.deepEqual(await state(), { ...closed, settings: true, settingsExpanded: 'true' });
  await page.selectOption('#langSelect', 'en');
  assert.equal((await state()).settings, true);
  await page.click('#step2Title');
  assert.deepEqual(await state(), closed);
  await page.click('#satelliteToggleBtn');
  await page.click('#satelliteToggleBtn');
  assert.deepEqual(await state(), closed);
  assert.deepEqual(await page.$$eval('.step-digit', (els) => els.map((e) => e.textContent)), ['۱', '۲', '۳']);
});

test('the logo falls back to the reference picture once', async () => {
  const page = await (await session.browser.browser.newContext()).newPage();
  await page.route('**/logo.png', (route) => route.fulfill({ status: 404, body: '' }));
  await page.route('**/brand-logo-reference.jpg', (route) => route.fulfill({ status: 404, body: '' }));
  await page.goto(session.server.url);
  await page.waitForFunction(() => document.querySelector('.brand-logo').src.endsWith('brand-logo-reference.jpg'));
  await page.waitForTimeout(100);
  const logo = await page.evaluate(() => {
    const img = document.querySelector('.brand-logo');
    return { src: img.getAttribute('src'), alt: img.alt, handler: img.onerror };
  });
  assert.deepEqual(logo, { src: 'brand-logo-reference.jpg', alt: 'Halvex Media', handler: null });
  await page.close();
});

test('no serious accessibility violation, idle and after a run, in both languages', async () => {
  for (const l of ['fa', 'en']) {
    const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': l } });
    assert.deepEqual(await auditAccessibility(page), [], `${l} idle`);

    await page.click('#satelliteToggleBtn');
    await page.click('#settingsBtn');
    assert.deepEqual(await auditAccessibility(page), [], `${l} settings menu`);
    await page.click('#step2Title');
    await page.click('#satelliteToggleBtn');
    assert.deepEqual(await auditAccessibility(page), [], `${l} instructions`);

    await choose(page, bridge, ['/rec/a.ts'], '/out');
    await startRun(page, bridge);
    await bridge.event({ type: 'progress', bytes_read: 10, total_bytes: 100, mbps: 1, percent: 10 });
    assert.deepEqual(await auditAccessibility(page), [], `${l} running`);
    await bridge.emit('diagnostic-report-ready', { sessionId: 's', reportPath: '/out/r.json', logDir: '/logs' });
    await bridge.event({ type: 'fileRepaired', name: 'a.bin', size: 10, copies: 2 });
    await bridge.event(finishedEvent({
      files: [{ name: 'a.bin', size: 10, truncated: false },
        { name: 'b.bin', size: 5, truncated: true, missing_ranges: [[1, 3]] }],
      resync_count: 1,
    }));
    await page.click('#fileListToggleBtn');
    await page.click('#diagnosticsToggleBtn');
    assert.deepEqual(await auditAccessibility(page), [], `${l} finished`);

    await page.click('#shareWifiBtn');
    await page.waitForFunction(() => !document.getElementById('wifiRunning').hidden);
    assert.deepEqual(await auditAccessibility(page), [], `${l} sharing`);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});
