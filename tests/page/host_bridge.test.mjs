// SPDX-License-Identifier: GPL-3.0-or-later
// The page over the application's own `appBridge` script (ui/host/app-bridge.js), answered
// as the application answers it: requests posted on the message channel with their call
// numbers, settled through window.__halvexBridgeHost, errors that keep their code and path
// through to the page's words, and events that reach the run's subscriptions only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageServer, notice, finishedEvent } from './harness.mjs';

const session = usePageServer();

// The requests posted so far whose command is `command` (or of `type` for the others).
const posted = (page, command) => page.evaluate((c) =>
  window.__posted.filter((m) => m.command === c || m.type === c), command);

// Waits for the page's request of `command` and settles it as the application would.
async function answer(page, command, ok, value) {
  await page.waitForFunction((c) => window.__posted.some((m) => m.command === c), command);
  const [request] = (await posted(page, command)).slice(-1);
  await page.evaluate(([id, o, v]) => window.__halvexBridgeHost.settle(id, o, v),
    [request.id, ok, value]);
  return request;
}

const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__halvexBridgeHost.emit(n, p), [name, payload]);

test('the page works over the application\'s own bridge script', async () => {
  const { page, consoleErrors } = await session.open({
    bridge: 'host', storage: { 'halvex-lang': 'en' },
  });

  // Bound at start: the version asked for and shown.
  const version = await answer(page, 'get_app_version', true, '2.0.0');
  assert.deepEqual(version, { id: version.id, type: 'invoke', command: 'get_app_version', args: {} });
  await page.waitForFunction(() => document.getElementById('appVersionBadge').textContent === 'v2.0.0');

  // A refusal keeps its code and path: the page words it, with the system's text below.
  await page.click('#chooseDirBtn');
  await answer(page, 'pick_output_directory', false,
    { message: 'Read-only file system (os error 30)', code: 'EROFS', path: '/mnt/ro' });
  await page.waitForFunction(() => !document.getElementById('noticeBar').hidden);
  assert.deepEqual(await notice(page), {
    text: 'Error: /mnt/ro is on a read-only drive.',
    detail: 'Read-only file system (os error 30)',
    path: null,
  });

  await page.click('#chooseFileBtn');
  await answer(page, 'pick_source_files', true, ['/media/usb/rec.ts']);
  await page.waitForFunction(() => sourcePaths.length === 1);
  await page.click('#chooseDirBtn');
  await answer(page, 'pick_output_directory', true, '/home/u/out');
  await page.waitForFunction(() => outputDir === '/home/u/out');
  assert.equal(await notice(page), null);

  // A run: its events reach the page's subscription, once each; after "finished" the run's
  // events reach no one.
  await page.click('#startBtn');
  const start = await answer(page, 'start_extraction', true, null);
  assert.deepEqual(start.args,
    { sourcePaths: ['/media/usb/rec.ts'], outputDir: '/home/u/out', repair: true });
  assert.equal(await emit(page, 'extraction-event',
    { type: 'fileCompleted', name: 'a.bin', size: 10, truncated: false }), 1);
  assert.equal(await emit(page, 'extraction-event',
    finishedEvent({ outcome: 'complete', files: [{ name: 'a.bin', size: 10, truncated: false }] })), 1);
  assert.equal(await page.textContent('#resultsTitle'), 'Extraction complete');
  assert.equal(await emit(page, 'extraction-event', { type: 'progress', percent: 50 }), 0);
  assert.equal(await emit(page, 'diagnostic-report-ready',
    { reportPath: '/home/u/out/report.json', logDir: '/state/logs' }), 1);
  await page.waitForFunction(() => lastLogDir === '/state/logs');
  // The refusal's text, logged where the page logs the errors it shows; nothing else.
  assert.deepEqual(consoleErrors, ['Read-only file system (os error 30)']);
});
