// Test support: the real livekit-server (installed by the stack's set-up under .state/bin) on free
// loopback ports, or null when it is not installed here.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort } from './identity.js';

export interface TestLivekit {
  apiUrl: string;
  wsUrl: string;
  apiKey: string;
  apiSecret: string;
  close(): Promise<void>;
}

const binary = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '.state', 'bin', 'livekit-server');

/** TOLVANE_TEST_NO_LIVEKIT=1 runs the suites as on a machine without livekit-server. */
export function livekitInstalled(): boolean {
  return process.env.TOLVANE_TEST_NO_LIVEKIT !== '1' && fs.existsSync(binary);
}

export async function startTestLivekit(): Promise<TestLivekit | null> {
  if (!livekitInstalled()) return null;
  const port = await freePort();
  const tcp = await freePort();
  const udpStart = 52000 + crypto.randomInt(0, 400) * 10;
  const apiKey = `API${crypto.randomBytes(6).toString('hex')}`;
  const apiSecret = crypto.randomBytes(32).toString('base64url');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-livekit-'));
  const config = path.join(work, 'livekit.yaml');
  fs.writeFileSync(
    config,
    [
      `port: ${port}`,
      'bind_addresses: ["127.0.0.1"]',
      'rtc:',
      `  tcp_port: ${tcp}`,
      `  port_range_start: ${udpStart}`,
      `  port_range_end: ${udpStart + 9}`,
      '  use_external_ip: false',
      '  node_ip: 127.0.0.1',
      'keys:',
      `  ${apiKey}: ${apiSecret}`,
      'logging:',
      '  level: warn',
      '',
    ].join('\n'),
    { mode: 0o600 },
  );
  const child = spawn(binary, ['--config', config], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let output = '';
  child.stderr?.on('data', (d) => (output = (output + d).slice(-4000)));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const apiUrl = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`livekit-server exited: ${output}`);
    try {
      await fetch(apiUrl);
      break;
    } catch {
      if (Date.now() > deadline) throw new Error(`livekit-server did not start: ${output}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  return {
    apiUrl,
    wsUrl: `ws://127.0.0.1:${port}`,
    apiKey,
    apiSecret,
    async close() {
      if (child.exitCode === null && child.pid) {
        process.kill(-child.pid, 'SIGTERM');
        await exited;
      }
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

/** Joins a room's signalling as a participant (enough for the server to list it); resolves once joined. */
export async function joinSignal(lk: TestLivekit, token: string): Promise<{ closed: Promise<number>; close(): void }> {
  const { default: WebSocket } = await import('ws');
  const ws = new WebSocket(`${lk.wsUrl}/rtc?access_token=${encodeURIComponent(token)}&protocol=9&auto_subscribe=0&sdk=js&version=2.5.0`);
  const closed = new Promise<number>((resolve) => ws.on('close', (code) => resolve(code)));
  await new Promise((resolve, reject) => {
    ws.once('message', resolve);
    ws.once('error', reject);
    ws.once('close', () => reject(new Error('signal connection closed before joining')));
  });
  return { closed, close: () => ws.close() };
}
