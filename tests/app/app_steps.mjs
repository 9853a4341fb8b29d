// SPDX-License-Identifier: GPL-3.0-or-later
// What the end-to-end tests do with the application as a whole: start it until its bridge
// answers, choose the page's language, see the program end, check what a cancelled run left
// behind and that the sanitizers said nothing, and run a test to its end or its time limit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { isRunning, sleep } from './webdriver.mjs';

export function step(text) {
  console.log(`- ${text}`);
}

/** Starts `app` in a new session of `wd` and waits until its bridge answers. */
export async function startApp(wd, app) {
  await wd.start(app, ['--automation']);
  await wd.setScriptTimeout(60000);
  // The page shows the version once the bridge has answered get_app_version.
  await wd.waitFor('the page to show the version from the bridge',
    "return document.getElementById('appVersionBadge')?.textContent === 'v2.0.0'");
}

/** Chooses the page's language as its menu does. */
export async function chooseLanguage(wd, lang) {
  await wd.execute(`
    const select = document.getElementById('langSelect');
    select.value = arguments[0];
    select.dispatchEvent(new Event('change'));
  `, lang);
}

/** Tells the driver that the session of an application that has ended is over. */
export async function endSession(wd) {
  try {
    await wd.quit();
  } catch {
    /* the driver may know already */
  }
}

/** Waits for process `pid` to end; fails with `failure` after `timeoutMs`. */
export async function waitForExit(pid, timeoutMs, failure) {
  const end = Date.now() + timeoutMs;
  while (isRunning(pid)) {
    if (Date.now() > end) assert.fail(failure);
    await sleep(50);
  }
}

/**
 * A run into `output` ended as Cancel ends it: its report and the session log's last line
 * say "cancelled", and no part file is left.
 */
export function assertCancelledRun(output) {
  const report = JSON.parse(fs.readFileSync(path.join(output, 'halvex-extraction-report.json'), 'utf8'));
  assert.equal(report.totals.end_state, 'cancelled');
  const logs = path.join(process.env.XDG_STATE_HOME, 'HalvexExtractor', 'logs');
  const newest = fs.readdirSync(logs).filter((f) => /^session-\d+\.jsonl$/.test(f))
    .sort((a, b) => Number(a.match(/\d+/)[0]) - Number(b.match(/\d+/)[0])).at(-1);
  const last = JSON.parse(fs.readFileSync(path.join(logs, newest), 'utf8').trim().split('\n').at(-1));
  assert.deepEqual([last.type, last.end_state], ['finished', 'cancelled']);
  const parts = fs.readdirSync(output, { recursive: true }).filter((f) => String(f).endsWith('.halvex-part'));
  assert.deepEqual(parts, []);
}

/** The application's output in the session `sessionDir` holds no sanitizer report. */
export function assertNoSanitizerReport(sessionDir) {
  const appOutput = fs.readFileSync(path.join(sessionDir, 'webdriver.log'), 'utf8');
  assert.doesNotMatch(appOutput, /ERROR: \w+Sanitizer|runtime error:/);
}

/**
 * Runs `main`, failing with the stack of what threw (the session then ended), or after
 * `limitMs` when it never ends.
 */
export async function runTest(wd, main, limitMs) {
  const deadline = setTimeout(() => {
    console.error(`FAIL: the test did not end within ${limitMs / 1000} s`);
    process.exit(1);
  }, limitMs);
  try {
    await main();
  } catch (e) {
    console.error(`FAIL: ${e.stack || e}`);
    await endSession(wd);
    process.exitCode = 1;
  }
  clearTimeout(deadline);
}
