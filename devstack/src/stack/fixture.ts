// Test fixture mode: the stack runs as a daemon on free ports with its data in a given folder,
// announces itself through <dir>/env.json and is stopped through <dir>/stack.pid.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import type { Child } from './child.js';
import { StackError } from './errors.js';
import { prefixedLogger } from './log.js';
import { devstackRoot, mainScript } from './paths.js';
import { startStack, type StackEnv } from './stack.js';

interface PidFile {
  pid: number;
  children: Array<{ name: string; pid: number }>;
}

const files = (dir: string) => ({
  env: path.join(dir, 'env.json'),
  pid: path.join(dir, 'stack.pid'),
  log: path.join(dir, 'stack.log'),
  data: path.join(dir, 'data'),
  work: path.join(dir, 'work'),
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function cmdline(pid: number): string {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
  } catch {
    return '';
  }
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie counts as gone.
  try {
    return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

function readPidFile(file: string): PidFile | null {
  try {
    const parsed = JSON.parse(fs.readFileSync(file, 'utf8')) as PidFile;
    return typeof parsed.pid === 'number' ? parsed : null;
  } catch {
    return null;
  }
}

/** The daemon behind a pid file, if it is still this stack's daemon (pids get reused). */
function runningDaemon(dir: string): PidFile | null {
  const pidFile = readPidFile(files(dir).pid);
  if (!pidFile || !alive(pidFile.pid)) return null;
  return cmdline(pidFile.pid).includes('__fixture-daemon') ? pidFile : null;
}

function writeAtomic(file: string, text: string): void {
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, text, { mode: 0o600 });
  fs.renameSync(temp, file);
}

function logTail(file: string, lines = 40): string {
  try {
    return fs.readFileSync(file, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
  } catch {
    return '(no log)';
  }
}

export async function fixtureStart(dirArg: string, timeoutMs = 180_000): Promise<void> {
  const dir = path.resolve(dirArg);
  const f = files(dir);
  fs.mkdirSync(dir, { recursive: true });
  const running = runningDaemon(dir);
  if (running) {
    throw new StackError(`a devstack fixture is already running in ${dir} (pid ${running.pid}); run fixture-stop first`);
  }
  fs.rmSync(f.env, { force: true });
  fs.rmSync(f.pid, { force: true });

  const logFd = fs.openSync(f.log, 'w');
  const daemon = spawn(process.execPath, ['--import', 'tsx', mainScript, '__fixture-daemon', dir], {
    cwd: devstackRoot,
    detached: true,
    stdio: ['ignore', logFd, logFd],
    env: { ...process.env, FORCE_COLOR: '0' },
  });
  fs.closeSync(logFd);
  let exitCode: number | string | null = null;
  daemon.once('exit', (code, signal) => {
    exitCode = code ?? signal ?? 'unknown';
  });

  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (fs.existsSync(f.env)) {
      daemon.unref();
      return;
    }
    if (exitCode !== null) {
      throw new StackError(`devstack fixture failed to start (exit ${exitCode}); log ${f.log}:\n${logTail(f.log)}`);
    }
    if (Date.now() > deadline) {
      try {
        process.kill(-daemon.pid!, 'SIGTERM');
      } catch {
        // gone
      }
      await sleep(3000);
      try {
        process.kill(-daemon.pid!, 'SIGKILL');
      } catch {
        // gone
      }
      throw new StackError(`devstack fixture did not come up within ${timeoutMs / 1000} s; log ${f.log}:\n${logTail(f.log)}`);
    }
    await sleep(200);
  }
}

export async function fixtureStop(dirArg: string): Promise<boolean> {
  const dir = path.resolve(dirArg);
  const f = files(dir);
  const pidFile = readPidFile(f.pid);
  const running = runningDaemon(dir);
  if (running) {
    process.kill(running.pid, 'SIGTERM');
    const deadline = Date.now() + 30_000;
    while (alive(running.pid) && Date.now() < deadline) await sleep(100);
    if (alive(running.pid)) process.kill(running.pid, 'SIGKILL');
  }
  // Children whose process group outlived the daemon (it was killed hard): stop them too.
  for (const child of pidFile?.children ?? []) {
    if (alive(child.pid)) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
  }
  fs.rmSync(f.env, { force: true });
  fs.rmSync(f.pid, { force: true });
  return running !== null;
}

/**
 * Makes sure the fixture's livekit-server runs again (a suite that killed it may have crashed
 * before starting it). Resolves false when no fixture runs in `dir`.
 */
export async function fixtureLivekitStart(dirArg: string): Promise<boolean> {
  const dir = path.resolve(dirArg);
  if (!runningDaemon(dir)) return false;
  const env = JSON.parse(fs.readFileSync(files(dir).env, 'utf8')) as StackEnv;
  const answer = await new Promise<{ status: number; text: string }>((resolve, reject) => {
    const req = https.request(`${env.firestoreControlUrl}/livekit/start`, {
      method: 'POST',
      ca: fs.readFileSync(env.caFile),
      headers: { Authorization: `Bearer ${env.serviceToken}`, 'Content-Type': 'application/json' },
      timeout: 90_000,
    }, (res) => {
      let text = '';
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, text }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end('{}');
  });
  if (answer.status !== 200) throw new StackError(`livekit-server did not start again (${answer.status}): ${answer.text}`);
  return true;
}

/** The daemon itself (started by fixtureStart). Output goes to <dir>/stack.log. */
export async function fixtureDaemon(dirArg: string): Promise<void> {
  const dir = path.resolve(dirArg);
  const f = files(dir);
  const pidFile: PidFile = { pid: process.pid, children: [] };
  const savePid = () => writeAtomic(f.pid, JSON.stringify(pidFile));
  savePid();
  // Each fixture starts from empty data so test runs do not depend on each other.
  fs.rmSync(f.data, { recursive: true, force: true });
  fs.rmSync(f.work, { recursive: true, force: true });

  let stopping = false;
  let stack: Awaited<ReturnType<typeof startStack>> | null = null;
  const log = prefixedLogger('stack');
  const shutdown = async (code: number) => {
    if (stopping) return;
    stopping = true;
    fs.rmSync(f.env, { force: true });
    await stack?.close();
    fs.rmSync(f.pid, { force: true });
    log(`stopped`);
    process.exit(code);
  };
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP'] as const) process.on(signal, () => void shutdown(0));

  try {
    stack = await startStack({
      mode: 'fixture',
      dataDir: f.data,
      workDir: f.work,
      onChild: (child: Child) => {
        // A restarted service replaces its earlier process in the list.
        pidFile.children = pidFile.children.filter((known) => known.name !== child.name);
        pidFile.children.push({ name: child.name, pid: child.pid });
        savePid();
      },
    });
  } catch (error) {
    fs.rmSync(f.pid, { force: true });
    throw error;
  }
  if (stopping) return;
  writeAtomic(f.env, JSON.stringify(stack.env, null, 2) + '\n');
  log(`ready: ${f.env}`);
  const exited = await stack.childExited;
  if (!stopping) {
    log(`${exited.name} exited unexpectedly (${exited.code}); stopping the fixture`);
    await shutdown(1);
  }
}
