// Readiness polling: a service counts as up once it answers at all.
import http from 'node:http';
import https from 'node:https';
import tls from 'node:tls';
import { StackError } from './errors.js';
import type { Child } from './child.js';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves with the status code of one GET, or rejects on a transport error. */
export function probe(url: string, ca?: Buffer): Promise<number> {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const get = target.protocol === 'https:' ? https.get : http.get;
    const req = get(target, { ca, timeout: 3000 }, (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

/** Resolves once a TLS handshake against `host:port` verifies with `ca`. */
export function probeTls(host: string, port: number, ca: Buffer): Promise<void> {
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host, port, ca, servername: 'localhost', ALPNProtocols: ['h2'] }, () => {
      socket.end();
      resolve();
    });
    socket.setTimeout(3000, () => socket.destroy(new Error('timed out')));
    socket.on('error', reject);
  });
}

/**
 * Polls `check` until it succeeds. Gives up after `timeoutMs`, or at once when `child` (the process
 * behind the service) has exited.
 */
export async function waitUntil(
  what: string,
  check: () => Promise<unknown>,
  opts: { timeoutMs?: number; child?: Child } = {},
): Promise<void> {
  const deadline = Date.now() + (opts.timeoutMs ?? 90_000);
  let lastError = '';
  for (;;) {
    if (opts.child?.hasExited) {
      throw new StackError(`${what} exited during start-up (exit ${await opts.child.exited})`);
    }
    try {
      await check();
      return;
    } catch (error) {
      lastError = error instanceof Error ? error.message : String(error);
    }
    if (Date.now() > deadline) throw new StackError(`${what} did not come up in time (${lastError})`);
    await sleep(250);
  }
}
