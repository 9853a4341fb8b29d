// SPDX-License-Identifier: GPL-3.0-or-later
// `halvex share` on 127.0.0.1 for the tests of the page a phone sees. Needs the command-line
// tool: HALVEX (default build/halvex).
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { root } from './harness.mjs';

export const halvex = process.env.HALVEX ?? join(root, 'build', 'halvex');

/** Starts sharing `folder`; resolves to {url, stop} once the share prints its address. */
export async function startShare(folder) {
  const share = spawn(halvex, ['share', '--no-qr', '--address', '127.0.0.1', folder], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  share.stdout.setEncoding('utf8');
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no share address in: ${out}`)), 10000);
    share.stdout.on('data', (chunk) => {
      out += chunk;
      const found = /http:\/\/\S+/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    share.once('exit', (code) => reject(new Error(`halvex share ended (${code}): ${out}`)));
  });
  return {
    url,
    output: () => out,
    async stop() {
      if (share.exitCode !== null) return;
      const ended = new Promise((resolve) => share.once('exit', resolve));
      share.kill('SIGINT');
      await ended;
    },
  };
}

// The share ports are shared with the C++ tests and the benchmark, which take turns through
// a lock file: a process group holding the lock until the tests end. Resolves to its release.
export function lockSharePorts() {
  const holder = spawn('flock', ['/tmp/halvex-share-ports.lock', 'sh', '-c', 'echo locked; exec sleep 3600'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  return new Promise((resolve, reject) => {
    holder.stdout.once('data', () => resolve(() => process.kill(-holder.pid, 'SIGTERM')));
    holder.once('exit', (code) => reject(new Error(`flock ended (${code})`)));
  });
}
