// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi share screen: starting, the QR picture, copying, opening, stopping, retrying and
// going back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, isHidden, text, notice, pickLanguage,
} from './harness.mjs';

const session = usePageServer();

// A 1 × 1 PNG, standing in for the QR picture.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const URL1 = 'http://192.168.1.20:8080/?t=a1b2c3';
const URL2 = 'http://192.168.1.20:8081/?t=0f9e8d';

/** A page after a finished run with one file, ready to share. */
async function readyToShare(options = {}) {
  const opened = await session.open({ storage: { 'halvex-lang': 'en' }, ...options });
  await choose(opened.page, opened.bridge, ['/rec/a.ts'], '/home/u/out');
  await startRun(opened.page, opened.bridge);
  await opened.bridge.event(finishedEvent({ files: [{ name: 'a.bin', size: 1, truncated: false }] }));
  return opened;
}

const section = (page) => page.evaluate(() =>
  ['wifiStarting', 'wifiRunning', 'wifiError'].filter((id) => !document.getElementById(id).hidden));
const buttonsDisabled = (page) => page.evaluate(() =>
  ['openBrowserBtn', 'stopWifiBtn', 'retryWifiBtn'].map((id) => document.getElementById(id).disabled));
const activeScreen = (page) => page.evaluate(() =>
  ['extractorScreen', 'wifiScreen'].filter((id) => document.getElementById(id).classList.contains('active')));

test('sharing starts on entry, shows the address and then its QR picture', async () => {
  const { page, bridge, consoleErrors } = await readyToShare();
  await bridge.queue('start_wifi_share', { defer: true });
  await bridge.queue('generate_qr', { defer: true });
  await page.click('#satelliteToggleBtn');
  await page.click('#shareWifiBtn');
  assert.deepEqual(await activeScreen(page), ['wifiScreen']);
  assert.equal(await isHidden(page, 'instructionsDropdown'), true);
  assert.deepEqual(await section(page), ['wifiStarting']);
  assert.deepEqual(await buttonsDisabled(page), [true, true, true]);
  assert.equal(await page.textContent('#backToExtractorBtn'), '← Back');

  await bridge.settle('start_wifi_share', { value: { running: true, url: URL1, port: 8080 } });
  await page.waitForFunction(() => !document.getElementById('wifiRunning').hidden);
  assert.deepEqual(await section(page), ['wifiRunning']);
  assert.equal(await page.textContent('#wifiUrl'), URL1);
  assert.equal(await page.getAttribute('#qrImage', 'src'), null);
  assert.deepEqual((await bridge.calls('start_wifi_share'))[0].args, { outputDir: '/home/u/out' });
  assert.deepEqual((await bridge.calls('generate_qr'))[0].args, { url: URL1 });

  await bridge.settle('generate_qr', { value: PIXEL });
  await page.waitForFunction(() => !wifiBusy);
  assert.equal(await page.getAttribute('#qrImage', 'src'), PIXEL);
  assert.deepEqual(await buttonsDisabled(page), [false, false, false]);
  assert.equal(await page.getAttribute('#qrImage', 'alt'), 'QR Code for Wi-Fi sharing');
  assert.deepEqual(consoleErrors, []);
});

test('a start without a running server, or a failed one, shows the error and retry works', async () => {
  const cases = [
    [{ value: { running: false, url: null, port: null } }, 'Error: Server did not start'],
    [{ value: { running: true, url: null, port: 8080 } }, 'Error: Server did not start'],
    [{ value: null }, 'Error: Server did not start'],
    [{ error: 'Address already in use (os error 98)' }, 'Address already in use (os error 98)'],
  ];
  for (const [outcome, message] of cases) {
    const { page, bridge, consoleErrors } = await readyToShare();
    await bridge.queue('start_wifi_share', outcome);
    await page.click('#shareWifiBtn');
    await page.waitForFunction(() => !document.getElementById('wifiError').hidden);
    await page.waitForFunction(() => !wifiBusy);
    assert.deepEqual(await section(page), ['wifiError']);
    assert.equal(await page.textContent('#wifiErrorMsg'), message);
    assert.deepEqual(await buttonsDisabled(page), [false, false, false]);
    assert.deepEqual(await bridge.messages(), [], 'no dialog');
    assert.equal(await page.evaluate(() => currentWifiUrl), null);

    await page.click('#retryWifiBtn');
    await page.waitForFunction(() => !document.getElementById('wifiRunning').hidden);
    assert.equal(await page.textContent('#wifiUrl'), URL1);
    assert.equal((await bridge.calls('start_wifi_share')).length, 2);
    assert.deepEqual(consoleErrors, []);
    await page.close();
  }
});

test('a second start while one is under way does nothing', async () => {
  const { page, bridge } = await readyToShare();
  await bridge.queue('start_wifi_share', { defer: true });
  await page.click('#shareWifiBtn');
  await page.evaluate(() => startWifi());
  await page.click('#backToExtractorBtn');
  await page.click('#shareWifiBtn');
  assert.equal((await bridge.calls('start_wifi_share')).length, 1);
  await bridge.settle('start_wifi_share', { value: { running: true, url: URL1, port: 8080 } });
  await page.waitForFunction(() => !wifiBusy);
});

test('a QR failure is only logged; the address and actions still work', async () => {
  const { page, bridge, consoleErrors } = await readyToShare();
  await bridge.queue('generate_qr', { error: 'data too long' });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  assert.deepEqual(await section(page), ['wifiRunning']);
  assert.equal(await page.getAttribute('#qrImage', 'src'), null);
  assert.deepEqual(await bridge.messages(), []);
  assert.deepEqual(consoleErrors, ['data too long']);
  await page.click('#openBrowserBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'openExternal'));
  assert.deepEqual((await bridge.calls('openExternal'))[0].args, { url: URL1 });
});

test('going back keeps the server; entering again starts again and keeps the old picture meanwhile', async () => {
  const { page, bridge } = await readyToShare();
  await bridge.queue('generate_qr', { value: PIXEL });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && document.getElementById('qrImage').getAttribute('src'));
  await page.click('#backToExtractorBtn');
  assert.deepEqual(await activeScreen(page), ['extractorScreen']);
  assert.equal(await page.evaluate(() => currentWifiUrl), URL1);
  assert.deepEqual(await bridge.calls('stop_wifi_share'), []);

  await bridge.queue('start_wifi_share', { defer: true });
  await bridge.queue('generate_qr', { defer: true });
  await page.click('#shareWifiBtn');
  assert.deepEqual(await section(page), ['wifiStarting']);
  await bridge.settle('start_wifi_share', { value: { running: true, url: URL2, port: 8081 } });
  await page.waitForFunction((u) => document.getElementById('wifiUrl').textContent === u, URL2);
  assert.equal(await page.getAttribute('#qrImage', 'src'), PIXEL, 'the earlier picture until the new one');
  await bridge.settle('generate_qr', { value: PIXEL + 'AA' });
  await page.waitForFunction(() => !wifiBusy);
  assert.equal(await page.getAttribute('#qrImage', 'src'), PIXEL + 'AA');
});

test('copying by click, Enter or Space highlights the box; Space does not scroll', async () => {
  const { page, bridge, consoleErrors } = await readyToShare({ viewport: { width: 400, height: 420 } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.server.url });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const highlight = () => page.evaluate(() => document.getElementById('wifiUrlBox').style.backgroundColor);

  await page.click('#wifiUrlBox');
  await page.waitForFunction(() => document.getElementById('wifiUrlBox').style.backgroundColor !== '');
  assert.equal(await clipboard(), URL1);
  assert.equal(await highlight(), 'rgb(241, 234, 223)');
  await page.waitForFunction(() => document.getElementById('wifiUrlBox').style.backgroundColor === '', null, { timeout: 2000 });

  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.focus('#wifiUrlBox');
  const scrollBefore = await page.evaluate(() => document.querySelector('.main-area').scrollTop);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('wifiUrlBox').style.backgroundColor !== '');
  assert.equal(await clipboard(), URL1);
  assert.equal(await page.evaluate(() => document.querySelector('.main-area').scrollTop), scrollBefore);

  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('wifiUrlBox').style.backgroundColor !== '');
  assert.equal(await clipboard(), URL1);
  assert.deepEqual(await bridge.messages(), []);
  assert.deepEqual(consoleErrors, []);
});

test('without the asynchronous clipboard the address is copied through a hidden text area', async () => {
  const { page } = await readyToShare();
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  const copied = await page.evaluate(async () => {
    const seen = {};
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    const original = document.execCommand.bind(document);
    document.execCommand = (command) => {
      const area = document.activeElement;
      Object.assign(seen, {
        command,
        value: area.value,
        readOnly: area.readOnly,
        left: area.style.left,
        selected: area.value.slice(area.selectionStart, area.selectionEnd),
      });
      return true;
    };
    await copyUrl();
    document.execCommand = original;
    seen.leftOver = document.querySelectorAll('textarea').length;
    seen.highlight = document.getElementById('wifiUrlBox').style.backgroundColor;
    return seen;
  });
  assert.deepEqual(copied, {
    command: 'copy', value: URL1, readOnly: true, left: '-9999px', selected: URL1,
    leftOver: 0, highlight: 'rgb(241, 234, 223)',
  });
});

test('copy and open failures are shown; there is nothing to copy without an address', async () => {
  const { page, bridge, consoleErrors } = await readyToShare();
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('Write permission denied.')) },
      configurable: true,
    });
  });
  await page.click('#wifiUrlBox');
  await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
  assert.deepEqual(await notice(page), { text: 'Error: Write permission denied.', detail: null, path: null });
  assert.equal(await page.evaluate(() => document.getElementById('wifiUrlBox').style.backgroundColor), '');

  await bridge.queue('openExternal', { error: 'URL refused' });
  await page.click('#openBrowserBtn');
  await page.waitForFunction(() => document.getElementById('noticeText').textContent.endsWith('URL refused'));
  assert.deepEqual(await notice(page), { text: 'Error: URL refused', detail: null, path: null });
  assert.deepEqual(consoleErrors, ['Write permission denied.', 'URL refused']);

  await page.click('#noticeCloseBtn');
  await page.evaluate(() => { currentWifiUrl = null; });
  await page.click('#wifiUrlBox');
  await page.click('#openBrowserBtn');
  assert.equal(await notice(page), null);
  assert.equal((await bridge.calls('openExternal')).length, 1);
  assert.deepEqual(await bridge.messages(), []);
});

test('failures the page finds itself, in sharing and copying, are in its language', async () => {
  const { page, bridge } = await readyToShare({ storage: { 'halvex-lang': 'fa' } });
  await bridge.queue('start_wifi_share', { value: { running: false, url: null, port: null } });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !document.getElementById('wifiError').hidden && !wifiBusy);
  assert.equal(await page.textContent('#wifiErrorMsg'), 'خطا: سرور راه اندازی نشد');

  await page.click('#retryWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  await page.evaluate(async () => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    document.execCommand = () => false;
    await copyUrl();
  });
  assert.deepEqual(await notice(page), { text: 'خطا: کپی نشد', detail: null, path: null });
});

test('stopping returns to the extractor screen, also when the stop fails', async () => {
  for (const outcome of [{ value: { running: false, url: null, port: null } }, { error: 'not running' }]) {
    const { page, bridge, consoleErrors } = await readyToShare();
    await page.click('#shareWifiBtn');
    await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
    await bridge.queue('stop_wifi_share', outcome);
    await page.click('#stopWifiBtn');
    await page.waitForFunction(() => currentWifiUrl === null);
    assert.deepEqual(await activeScreen(page), ['extractorScreen']);
    assert.deepEqual((await bridge.calls('stop_wifi_share')).map((c) => c.args), [{}]);
    assert.deepEqual(await bridge.messages(), []);
    assert.deepEqual(consoleErrors, 'error' in outcome ? ['not running'] : []);
    await page.close();
  }
});

test('wrong links tried against the share are told in both languages, and kept up to date', async () => {
  const { page, bridge, consoleErrors } = await readyToShare();
  const one = { tries: 240, addresses: 1, address: '10.0.0.7', addressTries: 240, lockedOut: true };
  await bridge.queue('start_wifi_share', { value: { running: true, url: URL1, port: 8080, guessing: one } });
  await page.click('#shareWifiBtn');
  await page.waitForFunction(() => !wifiBusy && currentWifiUrl !== null);
  assert.equal(await page.textContent('#wifiGuessing'),
    'Wrong links were tried 240 times from 10.0.0.7. '
    + 'Guessing is refused for now; phones with the right link still get in.');
  await pickLanguage(page, 'fa');
  assert.equal(await page.textContent('#wifiGuessing'),
    'پیوندهای نادرست 240 بار از 10.0.0.7 امتحان شد. '
    + 'حدس زدن فعلاً پذیرفته نمی\u200cشود؛ گوشی\u200cهایی که پیوند درست را دارند همچنان وارد می\u200cشوند.');

  // The share is asked again every few seconds.
  const many = { tries: 250, addresses: 3, address: '10.0.0.7', addressTries: 240, lockedOut: false };
  await bridge.queue('get_wifi_share_state', { value: { running: true, url: URL1, port: 8080, guessing: many } });
  await pickLanguage(page, 'en');
  await page.waitForFunction(() => document.getElementById('wifiGuessing').textContent.includes('250'),
    null, { timeout: 10000 });
  assert.equal(await page.textContent('#wifiGuessing'),
    'Wrong links were tried 250 times from 3 addresses, 240 of them from 10.0.0.7.');

  // Stopping the share clears it.
  await page.click('#stopWifiBtn');
  await page.waitForFunction(() => currentWifiUrl === null);
  assert.equal(await isHidden(page, 'wifiGuessing'), true);
  assert.deepEqual(consoleErrors, []);
});
