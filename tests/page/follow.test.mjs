// SPDX-License-Identifier: GPL-3.0-or-later
// Following a recording that is still being written: the switch and its preference, the
// argument start_extraction gets, and the progress area of such a run, which shows the rate
// and the time since data last came instead of a percentage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  usePageServer, choose, startRun, finishedEvent, text, pickLanguage, auditAccessibility,
} from './harness.mjs';

const session = usePageServer();

const caption = (page) => page.textContent('#resultsCaption');
const percent = (page) => page.textContent('#progressPercent');
const following = (page) => page.evaluate(() =>
  document.getElementById('resultsCard').classList.contains('is-following'));

test('the switch is off until turned on, and is kept across a reload', async () => {
  const { page, bridge, consoleErrors } = await session.open({ storage: { 'halvex-lang': 'en' } });
  assert.equal(await page.isChecked('#followToggle'), false);
  assert.equal(await text(page, '#followLabel'), 'Keep reading while the recording grows');
  await choose(page, bridge, ['/rec/a.ts'], '/out');
  await startRun(page, bridge);
  // A run that does not follow does not say so, and shows its percentage.
  assert.deepEqual((await bridge.calls('start_extraction'))[0].args,
    { sourcePaths: ['/rec/a.ts'], outputDir: '/out', repair: true });
  await bridge.event({ type: 'progress', bytes_read: 512, total_bytes: 2048, mbps: 1, percent: 25 });
  assert.equal(await percent(page), '25.0%');
  assert.equal(await following(page), false);
  await bridge.event(finishedEvent());

  await page.click('label[for="followToggle"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-follow')), 'on');
  await page.reload();
  await page.waitForFunction(() => bridgeReady);
  assert.equal(await page.isChecked('#followToggle'), true);
  await page.click('label[for="followToggle"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('halvex-follow')), 'off');
  assert.deepEqual(consoleErrors, []);
});

test('a run that follows shows the rate and the time since the last data, and Cancel ends it', async () => {
  const { page, bridge, consoleErrors } = await session.open(
    { storage: { 'halvex-lang': 'en', 'halvex-follow': 'on' } });
  await choose(page, bridge, ['/rec/1-old.ts', '/rec/2-growing.ts'], '/out');
  await page.clock.install();
  await startRun(page, bridge);
  assert.deepEqual((await bridge.calls('start_extraction'))[0].args,
    { sourcePaths: ['/rec/1-old.ts', '/rec/2-growing.ts'], outputDir: '/out', repair: true, follow: true });
  assert.equal(await page.isDisabled('#followToggle'), true);
  assert.equal(await following(page), true);
  assert.equal(await caption(page), 'Waiting for data...');
  assert.equal(await percent(page), '0.0 MB/s');

  await bridge.event({ type: 'started', total_bytes: 0, source_count: 2, pid: 6530 });
  await bridge.event({ type: 'progress', bytes_read: 1_572_864, total_bytes: 0, mbps: 2.46, percent: 0 });
  assert.equal(await percent(page), '2.5 MB/s');
  assert.equal(await caption(page), '1.5 MB read • last data 0s ago');

  // No data for a while: the rate falls to nothing and the time since the data grows, also
  // across a progress event that brought no new bytes.
  await page.clock.fastForward(5000);
  await page.waitForFunction(() => document.getElementById('resultsCaption').textContent.endsWith('5s ago'));
  assert.equal(await percent(page), '0.0 MB/s');
  await bridge.event({ type: 'progress', bytes_read: 1_572_864, total_bytes: 0, mbps: 0, percent: 0 });
  assert.equal(await caption(page), '1.5 MB read • last data 5s ago');
  await pickLanguage(page, 'fa');
  await page.clock.fastForward(1000);
  await page.waitForFunction(() => document.getElementById('resultsCaption').textContent.includes('6s'));
  assert.equal(await caption(page), '1.5 MB خوانده شد • آخرین داده 6s پیش');
  await auditAccessibility(page);

  await bridge.queue('cancel_extraction', { value: null });
  await page.click('#startBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'cancel_extraction'));
  await bridge.event(finishedEvent({ end_state: 'cancelled', total_bytes_read: 1_572_864 }));
  assert.equal(await following(page), false);
  // No rate once nothing is read: what was read.
  assert.equal(await percent(page), '1.5 MB');
  assert.equal(await page.isDisabled('#followToggle'), false);
  assert.equal(await text(page, '#startBtn'), 'شروع استخراج');
  assert.deepEqual(consoleErrors, []);
});
