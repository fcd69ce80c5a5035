// Child processes of the stack. Each runs in its own process group so that stopping it also stops
// anything it started; on Linux it is also tied to this process's life (parent-death signal), so a
// crashed stack leaves no orphans behind.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import { pipeLines, type Logger } from './log.js';

export interface ChildSpec {
  name: string;
  command: string;
  args: string[];
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  log: Logger;
}

export interface Child {
  readonly name: string;
  readonly pid: number;
  /** Resolves with the exit code (or the signal name) once the process is gone. */
  readonly exited: Promise<number | string>;
  readonly hasExited: boolean;
  /** SIGTERM to the whole group, SIGKILL after `graceMs` (at once when it is 0, like a crash). */
  stop(graceMs?: number): Promise<void>;
}

const setpriv = ['/usr/bin/setpriv', '/bin/setpriv'].find((file) => fs.existsSync(file));

export function spawnChild(options: ChildSpec): Child {
  const [command, args] = setpriv
    ? [setpriv, ['--pdeathsig', 'SIGKILL', '--', options.command, ...options.args]]
    : [options.command, options.args];
  const proc: ChildProcess = spawn(command, args, {
    cwd: options.cwd,
    env: options.env ?? process.env,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  if (proc.pid === undefined) throw new Error(`could not start ${options.name} (${options.command})`);
  const pid = proc.pid;
  pipeLines(proc.stdout, options.log);
  pipeLines(proc.stderr, options.log);
  let done = false;
  const exited = new Promise<number | string>((resolve) => {
    proc.once('error', (error) => {
      options.log(`failed to start: ${error.message}`);
      done = true;
      resolve('error');
    });
    proc.once('exit', (code, signal) => {
      done = true;
      resolve(code ?? signal ?? 'unknown');
    });
  });

  const signalGroup = (signal: NodeJS.Signals) => {
    try {
      process.kill(-pid, signal);
    } catch {
      // already gone
    }
  };

  return {
    name: options.name,
    pid,
    exited,
    get hasExited() {
      return done;
    },
    async stop(graceMs = 8000) {
      if (!done) signalGroup(graceMs > 0 ? 'SIGTERM' : 'SIGKILL');
      const timer = setTimeout(() => signalGroup('SIGKILL'), graceMs);
      await exited;
      clearTimeout(timer);
      // Whatever the leader left behind in its group goes too.
      signalGroup('SIGKILL');
    },
  };
}
