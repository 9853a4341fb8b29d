// SPDX-License-Identifier: GPL-3.0-or-later
// Shared support for the page tests and screenshots: a static server for the page on
// 127.0.0.1, Debian's Chromium driven headless by playwright-core, and a scripted `appBridge`
// that records every call and emits events on demand.
import { before, after } from 'node:test';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname, extname, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');
const uiDir = join(root, 'ui');
const fontDir = join(root, 'node_modules', 'vazirmatn', 'fonts', 'webfonts');

// The script the application injects to define `appBridge`, as it injects it: without the
// comment lines it starts with.
const HOST_BRIDGE_SCRIPT = join(root, 'ui', 'host', 'app-bridge.js');
export function hostBridgeScript() {
  return readFileSync(HOST_BRIDGE_SCRIPT, 'utf8').replace(/^(?:\/\/[^\n]*\n)*/, '');
}

const CLOCK_START = Date.UTC(2026, 0, 1);
const BRAND_PICTURES = ['logo.png', 'brand-logo-reference.jpg'];

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
};

// The files the application serves: ui/ and the fonts of the npm package.
function resolvePagePath(urlPath) {
  const path = decodeURIComponent(urlPath.split('?')[0]);
  const clean = normalize(path === '/' ? '/index.html' : path);
  if (clean.includes('\0') || clean.split(sep).includes('..')) return null;
  const font = /^\/fonts\/(Vazirmatn-(?:Regular|Medium|Bold|ExtraBold)\.woff2)$/.exec(clean);
  if (font) return join(fontDir, font[1]);
  const file = join(uiDir, clean);
  return file.startsWith(uiDir + sep) ? file : null;
}

/** Serves the page on 127.0.0.1 at a free port; resolves with { url, close }. */
export function startServer() {
  const server = createServer((req, res) => {
    const file = resolvePagePath(req.url);
    if (file === null || !existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Debian's Chromium, headless; Playwright gives it a fresh profile folder of its own. Each
 * page of a test gets a context of its own (storage, clock), closed with the browser.
 */
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// Runs in the page before its own script. `window.__bridge` is the test's side of the
// scripted bridge; `window.__installBridge()` puts `appBridge` in place (at once unless the
// test asks for a late or missing bridge).
function bridgeScript({ install, storage }) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const state = {
    calls: [],
    queues: {},
    defaults: {
      get_app_version: { value: '2.0.0' },
      pick_source_files: { value: [] },
      pick_output_directory: { value: null },
      validate_directory: { echo: 'path' },
      start_extraction: { value: null },
      cancel_extraction: { value: null },
      open_path: { value: null },
      close_window: { value: null },
      get_diagnostic_log_dir: { value: '/home/user/.local/state/HalvexExtractor/logs' },
      start_wifi_share: {
        value: { running: true, url: 'http://192.168.1.20:8080/?t=a1b2c3', port: 8080 },
      },
      stop_wifi_share: { value: { running: false, url: null, port: null } },
      get_wifi_share_state: {
        value: { running: true, url: 'http://192.168.1.20:8080/?t=a1b2c3', port: 8080, guessing: null },
      },
      generate_qr: { value: 'data:image/png;base64,' },
      openExternal: { value: null },
    },
    listeners: {},
    pending: [],
    messages: [],
  };

  function outcome(name, args) {
    const queue = state.queues[name];
    const next = queue && queue.length > 0 ? queue.shift() : state.defaults[name];
    if (!next) return Promise.reject(`unknown command ${name}`);
    if (next.defer) {
      return new Promise((resolve, reject) => state.pending.push({ name, resolve, reject }));
    }
    if ('error' in next) return Promise.reject(next.error);
    if (next.echo) return Promise.resolve(args[next.echo]);
    return Promise.resolve(clone(next.value));
  }

  window.__bridge = {
    state,
    queue(name, ...outcomes) {
      (state.queues[name] ??= []).push(...outcomes);
    },
    emit(name, payload) {
      for (const handler of [...(state.listeners[name] ?? [])]) handler({ payload: clone(payload) });
    },
    listenerCount(name) {
      return (state.listeners[name] ?? new Set()).size;
    },
    settle(name, result) {
      const index = state.pending.findIndex((p) => p.name === name);
      if (index < 0) throw new Error(`no pending call of ${name}`);
      const [call] = state.pending.splice(index, 1);
      if ('error' in result) call.reject(result.error);
      else call.resolve(clone(result.value));
    },
  };

  window.__installBridge = () => {
    window.appBridge = {
      invoke(cmd, args) {
        state.calls.push({ cmd, args: clone(args) });
        return outcome(cmd, args ?? {});
      },
      listen(name, handler) {
        const set = (state.listeners[name] ??= new Set());
        set.add(handler);
        return Promise.resolve(() => set.delete(handler));
      },
      showMessage(text, options) {
        state.messages.push({ text, kind: options && options.kind });
        return Promise.resolve();
      },
      openExternal(url) {
        state.calls.push({ cmd: 'openExternal', args: { url } });
        return outcome('openExternal', {});
      },
    };
  };

  if (storage === 'broken') {
    Object.defineProperty(window, 'localStorage', {
      get() {
        throw new DOMException('storage is off', 'SecurityError');
      },
    });
  }
  if (install) window.__installBridge();
}

/** The test's handle on the scripted bridge of one page. */
export class Bridge {
  constructor(page) {
    this.page = page;
  }

  /** Queues outcomes for the next calls of `name`: {value}, {error} or {defer: true}. */
  queue(name, ...outcomes) {
    return this.page.evaluate(([n, o]) => window.__bridge.queue(n, ...o), [name, outcomes]);
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
  }

  event(payload) {
    return this.emit('extraction-event', payload);
  }

  settle(name, result) {
    return this.page.evaluate(([n, r]) => window.__bridge.settle(n, r), [name, result]);
  }

  calls(name) {
    return this.page.evaluate(
      (n) => window.__bridge.state.calls.filter((c) => n === undefined || c.cmd === n),
      name,
    );
  }

  messages() {
    return this.page.evaluate(() => window.__bridge.state.messages);
  }

  listenerCount(name) {
    return this.page.evaluate((n) => window.__bridge.listenerCount(n), name);
  }

  install() {
    return this.page.evaluate(() => window.__installBridge());
  }
}

/**
 * A new tab on the page. Options: `storage` (entries to put in local storage first, or
 * "broken"), `bridge` (false: none until the test installs it; "host": the application's own
 * script over a message channel that keeps what it is sent in `window.__posted`, answered by
 * the test through `window.__halvexBridgeHost` as the application answers), `clock` (install
 * Playwright's controlled clock), `viewport`, `reducedMotion`.
 * Resolves with { page, bridge, consoleErrors }; `consoleErrors` collects what the page logs
 * as errors and every uncaught exception.
 */
export async function openPage(browser, server, options = {}) {
  const context = await browser.browser.newContext({
    viewport: options.viewport ?? { width: 720, height: 860 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
  });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    // The brand pictures are drawn apart from the page; until they are in ui/ the page falls
    // back and a failed load of either is expected.
    const source = msg.location().url.split('/').pop();
    if (BRAND_PICTURES.includes(source) && !existsSync(join(uiDir, source))) return;
    consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => consoleErrors.push(String(err)));

  // The test's entries are put in storage before the first load only, so that a reload
  // shows what the page itself kept.
  const entries = options.storage && options.storage !== 'broken' ? options.storage : {};
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  }, entries);
  await page.addInitScript(bridgeScript, {
    install: options.bridge !== false && options.bridge !== 'host',
    storage: options.storage === 'broken' ? 'broken' : 'normal',
  });
  if (options.bridge === 'host') {
    await page.addInitScript(() => {
      window.__posted = [];
      window.webkit = {
        messageHandlers: { halvexBridge: { postMessage: (text) => window.__posted.push(JSON.parse(text)) } },
      };
    });
    await page.addInitScript({ content: hostBridgeScript() });
  }
  // The controlled clock stands still from before the page loads; the test alone moves it.
  if (options.clock) {
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START + 1000);
  }
  await page.goto(server.url);
  if (options.bridge !== false) await page.waitForFunction(() => bridgeReady);
  return { page, bridge: new Bridge(page), consoleErrors };
}

/** The text of an element. */
// The page server and a browser, started before a test file's tests and closed after them;
// `open` opens the page in a fresh context of that browser.
export function usePageServer() {
  const session = {
    server: null,
    browser: null,
    open: (options) => openPage(session.browser, session.server, options),
  };
  before(async () => {
    session.server = await startServer();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

export function text(page, selector) {
  return page.locator(selector).innerText();
}

/**
 * The page's notice as shown: null when it is hidden, else its text, its small print and the
 * path it offers to copy (each null when not shown).
 */
export async function notice(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return el.hidden ? null : el.textContent;
    };
    if (document.getElementById('noticeBar').hidden) return null;
    return {
      text: shown('noticeText'),
      detail: shown('noticeDetail'),
      path: document.getElementById('noticePathRow').hidden
        ? null : document.getElementById('noticePath').textContent,
    };
  });
}

export async function isHidden(page, id) {
  return page.evaluate((i) => document.getElementById(i).hidden, id);
}

/** Serious and critical accessibility violations found by axe-core in the page as it is. */
export async function auditAccessibility(page) {
  await page.addScriptTag({ path: join(root, 'node_modules', 'axe-core', 'axe.min.js') });
  const result = await page.evaluate(() => window.axe.run(document));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

/** The list of recordings as shown: each row's place, name, folder and whole path (its hover text). */
export function sourceRows(page) {
  return page.$$eval('#sourceList .source-entry', (rows) => rows.map((row) => ({
    place: row.querySelector('.source-place').textContent,
    name: row.querySelector('.source-name').textContent,
    folder: row.querySelector('.source-folder').textContent.replace(/\u200e/g, ''),
    path: row.querySelector('.source-text').title,
  })));
}

/** Switches the language through the settings menu, as a user does. */
export async function pickLanguage(page, l) {
  await page.click('#settingsBtn');
  await page.selectOption('#langSelect', l);
  await page.click('#settingsBtn');
}

/** Picks recordings and an output folder through the scripted dialogs. */
export async function choose(page, bridge, sources, outputDir) {
  if (sources) {
    await bridge.queue('pick_source_files', { value: sources });
    await page.click('#chooseFileBtn');
    await page.waitForFunction((n) => sourcePaths.length >= n, 1);
  }
  if (outputDir) {
    await bridge.queue('pick_output_directory', { value: outputDir });
    await page.click('#chooseDirBtn');
    await page.waitForFunction((d) => outputDir === d, outputDir);
  }
}

/** Starts a run and waits until the page has subscribed to both events. */
export async function startRun(page, bridge) {
  await page.click('#startBtn');
  await page.waitForFunction(() => window.__bridge.state.calls.some((c) => c.cmd === 'start_extraction'));
}

/** A finished event with every counter at zero unless `fields` says otherwise. */
export function finishedEvent(fields = {}) {
  return {
    type: 'finished',
    files: [],
    total_bytes_read: 0,
    elapsed_ms: 0,
    total_packets: 0,
    matched_pid_packets: 0,
    magics_found: 0,
    rejected_headers: 0,
    resync_count: 0,
    false_positive_magics: 0,
    skipped_repeats: 0,
    promotions: 0,
    cc_discontinuities: 0,
    duplicate_packets_skipped: 0,
    damaged_names: 0,
    end_state: 'clean',
    ...fields,
  };
}

/**
 * The pixels of a PNG as Playwright takes it (8 bits per channel, RGB or RGBA, not
 * interlaced): { width, height, at(x, y) → [r, g, b] }.
 */
export function decodePng(png) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unsupported PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error('unsupported PNG colour type ' + body[9]);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      let value;
      if (filter === 0) value = x;
      else if (filter === 1) value = x + a;
      else if (filter === 2) value = x + b;
      else if (filter === 3) value = x + Math.floor((a + b) / 2);
      else {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        value = x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      }
      pixels[y * stride + i] = value & 0xff;
    }
  }
  return {
    width,
    height,
    at: (x, y) => {
      const o = y * stride + x * channels;
      return [pixels[o], pixels[o + 1], pixels[o + 2]];
    },
  };
}

/** The contrast ratio of two sRGB colours ([r, g, b], 0..255), as WCAG defines it. */
export function contrastRatio(one, two) {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(one), luminance(two)].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}
