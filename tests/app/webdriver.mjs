// SPDX-License-Identifier: GPL-3.0-or-later
// A small W3C WebDriver client over fetch, for WebKitGTK's driver (WebKitWebDriver) driving
// the application itself. Every call is bounded in time and fails with what it was doing.
// Beside it, how to find the application's process and see it end.
import fs from 'node:fs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {}

export class WebDriver {
  // `base`: the driver's address, e.g. "http://127.0.0.1:4444".
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const what = `${method} ${path}`;
    let response;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (e) {
      throw new WebDriverError(`${what}: no answer from the driver within ${timeoutMs} ms (${e.message})`);
    }
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${what}: HTTP ${response.status}, not JSON: ${text.slice(0, 200)}`);
    }
    if (!response.ok) {
      const v = parsed.value || {};
      throw new WebDriverError(`${what}: ${v.error || response.status}: ${v.message || text.slice(0, 200)}`);
    }
    return parsed.value;
  }

  // Waits until the driver answers its status endpoint.
  async waitUntilReady(timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const status = await this.request('GET', '/status', undefined, 2000);
        if (status && status.ready !== false) return;
      } catch (e) {
        if (Date.now() > end) throw new WebDriverError(`the driver did not start within ${timeoutMs} ms: ${e.message}`);
      }
      await sleep(100);
    }
  }

  // Starts the application `binary` with `args` in a new session.
  async start(binary, args, timeoutMs = 30000) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    }, timeoutMs);
    this.session = value.sessionId;
    return value;
  }

  // Ends the session, which closes the application.
  async quit() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request('DELETE', `/session/${id}`, undefined, 15000);
  }

  // Closes the window, as its close button does; the application then ends, and with its
  // last window the session.
  async closeWindow() {
    const handles = await this.request('DELETE', this.path('/window'), undefined, 60000);
    if (handles.length === 0) this.session = null;
  }

  path(suffix) {
    if (!this.session) throw new WebDriverError('no session');
    return `/session/${this.session}${suffix}`;
  }

  async setScriptTimeout(ms) {
    await this.request('POST', this.path('/timeouts'), { script: ms });
  }

  // Runs `script` (a function body) in the page; `args` become `arguments`.
  execute(script, ...args) {
    return this.request('POST', this.path('/execute/sync'), { script, args });
  }

  // Runs `script` in the page; it ends by calling the last of `arguments` with its result.
  executeAsync(script, args = [], timeoutMs = 60000) {
    return this.request('POST', this.path('/execute/async'), { script, args }, timeoutMs + 5000);
  }

  // The first element matching the CSS selector.
  async find(selector) {
    const value = await this.request('POST', this.path('/element'), { using: 'css selector', value: selector });
    return value[ELEMENT];
  }

  async click(selector) {
    const id = await this.find(selector);
    await this.request('POST', this.path(`/element/${id}/click`), {});
  }

  // Moves the mouse pointer to (x, y) of the viewport, e.g. away from what it hovers.
  async movePointer(x, y) {
    await this.request('POST', this.path('/actions'), {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', x, y, origin: 'viewport', duration: 0 }],
      }],
    });
  }

  windowRect() {
    return this.request('GET', this.path('/window/rect'));
  }

  // The page as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.request('GET', this.path('/screenshot')), 'base64');
  }

  // Calls `probe` (a function body run in the page) until it returns a truthy value, and
  // returns that value; fails after `timeoutMs` with `what`.
  async waitFor(what, probe, timeoutMs = 20000, ...args) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await this.execute(probe, ...args);
        if (last) return last;
      } catch (e) {
        last = e.message;
      }
      if (Date.now() > end) throw new WebDriverError(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${JSON.stringify(last)})`);
      await sleep(100);
    }
  }
}

// The process running `binary` (its path as started), found through /proc; null if none.
export function pidOf(binary) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (argv[0] === binary) return Number(entry);
    } catch {
      /* ended meanwhile */
    }
  }
  return null;
}

// True while process `pid` exists and has not ended (a zombie has ended).
export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
