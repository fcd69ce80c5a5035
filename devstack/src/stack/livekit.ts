// The voice room service: livekit-server as a child process on loopback with a key pair generated
// for this start, supervised so that tests can kill it and start it again (same port, same keys)
// under a running call.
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
  apiKey: string;
  apiSecret: string;
  /** The process, or null while it is stopped. */
  readonly child: Child | null;
  /** Up and answering (not stopped, not still starting). */
  readonly running: boolean;
  /** Resolves when livekit-server exits without having been asked to (the stack is then broken). */
  readonly unexpectedExit: Promise<{ name: string; code: number | string }>;
  /** Kills the server outright (SIGKILL to its group, like a crash) and waits until it is gone. */
  kill(): Promise<void>;
  /** Starts it again from the same configuration and waits until it answers; no-op when running. */
  start(): Promise<void>;
  /** Starts it again after `ms` (a pending start is replaced). */
  startAfter(ms: number): void;
  readonly pendingStart: boolean;
  /** Stops it for good (the stack's shutdown). */
  close(): Promise<void>;
}

/** `onChild` sees every process started, the first one and each restart. */
export async function startLivekit(opts: LivekitOptions, onChild?: (child: Child) => void): Promise<Livekit> {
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

  const spawnServer = () => {
    const child = spawnChild({
      name: 'livekit',
      command: livekitBinary,
      args: ['--config', configFile],
      cwd: opts.workDir,
      log: opts.log,
    });
    onChild?.(child);
    return child;
  };
  const answering = (child: Child) =>
    waitUntil('livekit-server', () => probe(`http://${opts.host}:${opts.port}/`), { child, timeoutMs: 60_000 });

  let current: Child | null = spawnServer();
  try {
    await answering(current);
  } catch (error) {
    await current.stop(0);  // it may be up but not answering: leave nothing behind
    throw error;
  }

  let closed = false;
  let starting: Promise<void> | null = null;
  let timer: NodeJS.Timeout | null = null;
  let reportExit: (exit: { name: string; code: number | string }) => void = () => {};
  const unexpectedExit = new Promise<{ name: string; code: number | string }>((resolve) => (reportExit = resolve));
  // Only an exit nobody asked for counts: kill() and close() clear `current` before signalling.
  const watch = (child: Child) => {
    void child.exited.then((code) => {
      if (current === child && !closed) reportExit({ name: child.name, code });
    });
  };
  watch(current);
  const cancelTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  // A kill still under way when a start comes in: the new server needs the same ports.
  let stopping: Promise<void> = Promise.resolve();
  const stopCurrent = (graceMs: number): Promise<void> => {
    const child = current;
    current = null;
    if (child) stopping = child.stop(graceMs);
    return stopping;
  };

  const start = (): Promise<void> => {
    cancelTimer();
    if (closed) return Promise.reject(new StackError('the stack is stopping'));
    if (starting) return starting;
    if (current) return Promise.resolve();
    starting = (async () => {
      await stopping;
      if (closed) throw new StackError('the stack is stopping');
      const child = spawnServer();
      current = child;
      try {
        await answering(child);
      } catch (error) {
        // A start that failed leaves the server stopped, not half up.
        if (current === child) await stopCurrent(0);
        throw error;
      }
      watch(child);
    })().finally(() => {
      starting = null;
    });
    return starting;
  };

  return {
    apiKey,
    apiSecret,
    get child() {
      return current;
    },
    get running() {
      return current !== null && starting === null;
    },
    unexpectedExit,
    async kill() {
      cancelTimer();
      await starting?.catch(() => undefined);
      await stopCurrent(0);
    },
    start,
    startAfter(ms: number) {
      cancelTimer();
      timer = setTimeout(() => {
        timer = null;
        start().catch((error: unknown) => opts.log(`restart failed: ${error instanceof Error ? error.message : String(error)}`));
      }, ms);
    },
    get pendingStart() {
      return timer !== null;
    },
    async close() {
      closed = true;
      cancelTimer();
      await starting?.catch(() => undefined);
      await stopCurrent(8000);
    },
  };
}
