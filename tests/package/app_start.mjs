// SPDX-License-Identifier: GPL-3.0-or-later
// The installed application starts and its bridge answers: WebKit's WebDriver starts
// PROGRAM (the desktop entry's Exec line, run by tools/test-package.sh inside the Debian
// root) and waits until the page shows the version it asked the bridge for.
//
// Usage (under tools/app-session.sh): node app_start.mjs PROGRAM EXPECTED_VERSION_TEXT
import { WebDriver } from '../app/webdriver.mjs';

const [program, version] = process.argv.slice(2);
if (!program || !version || !process.env.WEBDRIVER_URL) {
  console.error('usage: tools/app-session.sh node app_start.mjs PROGRAM EXPECTED_VERSION_TEXT');
  process.exit(2);
}
const wd = new WebDriver(process.env.WEBDRIVER_URL);
await wd.waitUntilReady();
const started = Date.now();
await wd.start(program, ['--automation'], 60000);
try {
  await wd.waitFor(`the page to show ${version} from the bridge`,
    `return document.getElementById('appVersionBadge')?.textContent === ${JSON.stringify(version)}`, 60000);
  console.log(`app: the bridge answered ${Date.now() - started} ms after the start`);
} finally {
  await wd.quit();
}
