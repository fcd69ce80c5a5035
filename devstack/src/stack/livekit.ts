// The voice room service: livekit-server as a child process on loopback with a key pair generated
// for this start.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawnChild, type Child } from './child.js';
import { StackError } from './errors.js';
import type { Logger } from './log.js';
import { livekitBinary } from './paths.js';
import { probe, waitUntil } from './wait.js';

export interface LivekitOptions {
  host: string;
  /** Signalling and API (plain http/ws). */
  port: number;
  udp: { start: number; end: number };
  workDir: string;
  log: Logger;
}

export interface Livekit {
  child: Child;
  apiKey: string;
  apiSecret: string;
}

export async function startLivekit(opts: LivekitOptions): Promise<Livekit> {
  if (!fs.existsSync(livekitBinary)) {
    throw new StackError(`livekit-server missing (${livekitBinary}); run devstack/bin/setup.sh first`);
  }
  const apiKey = `API${crypto.randomBytes(6).toString('hex')}`;
  const apiSecret = crypto.randomBytes(32).toString('base64url');
  // Loopback only: signalling bound to the host address, media candidates on 127.0.0.1 only.
  // ICE over TCP stays off: livekit-server binds its TCP mux to every interface with no setting to
  // narrow it, and media over loopback UDP needs no fallback.
  const config = [
    `port: ${opts.port}`,
    `bind_addresses: ["${opts.host}"]`,
    'rtc:',
    '  tcp_port: 0',
    `  port_range_start: ${opts.udp.start}`,
    `  port_range_end: ${opts.udp.end}`,
    '  use_external_ip: false',
    `  node_ip: ${opts.host}`,
    '  enable_loopback_candidate: true',
    '  ips:',
    `    includes: ["${opts.host}/32"]`,
    'keys:',
    `  ${apiKey}: ${apiSecret}`,
    'logging:',
    '  level: info',
    '',
  ].join('\n');
  fs.mkdirSync(opts.workDir, { recursive: true });
  const configFile = path.join(opts.workDir, 'livekit.yaml');
  // The file holds the API secret: readable by this user only.
  fs.writeFileSync(configFile, config, { mode: 0o600 });
  fs.chmodSync(configFile, 0o600);

  const child = spawnChild({
    name: 'livekit',
    command: livekitBinary,
    args: ['--config', configFile],
    cwd: opts.workDir,
    log: opts.log,
  });
  await waitUntil('livekit-server', () => probe(`http://${opts.host}:${opts.port}/`), { child, timeoutMs: 60_000 });
  return { child, apiKey, apiSecret };
}
