// The identity service: the Firebase Authentication emulator of firebase-tools, as a child process
// speaking plain http on loopback.
import fs from 'node:fs';
import path from 'node:path';
import { spawnChild, type Child } from './child.js';
import type { Logger } from './log.js';
import { firebaseBinary, stateDir } from './paths.js';
import { freeTcpPort } from './ports.js';
import { probe, waitUntil } from './wait.js';

export interface AuthEmulatorOptions {
  host: string;
  port: number;
  projectId: string;
  /** Folder for the generated firebase.json. */
  workDir: string;
  /** When set, accounts are imported from and exported to this folder (run mode). */
  persistDir?: string;
  log: Logger;
}

export async function startAuthEmulator(opts: AuthEmulatorOptions): Promise<Child> {
  fs.mkdirSync(opts.workDir, { recursive: true });
  // The hub and logging side services always get free ports so that run mode and test fixtures
  // never collide on their defaults.
  const config = {
    emulators: {
      singleProjectMode: true,
      auth: { host: opts.host, port: opts.port },
      hub: { host: opts.host, port: await freeTcpPort(opts.host) },
      logging: { host: opts.host, port: await freeTcpPort(opts.host) },
      ui: { enabled: false },
    },
  };
  const configFile = path.join(opts.workDir, 'firebase.json');
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));

  const args = ['emulators:start', '--only', 'auth', '--project', opts.projectId, '--config', configFile, '--non-interactive'];
  if (opts.persistDir) {
    fs.mkdirSync(opts.persistDir, { recursive: true });
    if (fs.existsSync(path.join(opts.persistDir, 'firebase-export-metadata.json'))) {
      args.push('--import', opts.persistDir);
    }
    args.push('--export-on-exit', opts.persistDir);
  }
  const configHome = path.join(stateDir, 'firebase-config');
  fs.mkdirSync(configHome, { recursive: true });
  // The CLI finds its own running hub (for --export-on-exit) through a locator file named after the
  // project in the temp folder; a private temp folder keeps other emulators of the same project out.
  const tempDir = path.join(opts.workDir, 'tmp');
  fs.mkdirSync(tempDir, { recursive: true });
  const child = spawnChild({
    name: 'identity',
    command: firebaseBinary,
    args,
    cwd: opts.workDir,
    env: {
      ...process.env,
      // No update checks, no prompts, no usage reporting, and no writes to the user's own config.
      NO_UPDATE_NOTIFIER: '1',
      CI: '1',
      FIREBASE_CLI_DISABLE_TELEMETRY: '1',
      XDG_CONFIG_HOME: configHome,
      TMPDIR: tempDir,
      ...(process.stdout.isTTY ? {} : { NO_COLOR: '1' }),
    },
    log: opts.log,
  });
  await waitUntil('identity emulator', () => probe(`http://${opts.host}:${opts.port}/`), { child, timeoutMs: 120_000 });
  return child;
}
