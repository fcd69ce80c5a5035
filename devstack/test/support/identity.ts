// Test support: the real identity emulator (firebase-tools auth emulator) on free loopback ports,
// and verified or unverified accounts made through its REST API.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { identityVerifier, type IdentityVerifier } from '../../src/shared/identity.js';

export const kProjectId = 'demo-tolvane';
export const kApiKey = 'AIzaSyD-tolvane-local-stack-key-0000000';

export interface TestUser {
  uid: string;
  email: string;
  password: string;
  idToken: string;
  refreshToken: string;
}

export interface IdentityEmulator {
  /** Plain http origin of the emulator, e.g. http://127.0.0.1:PORT */
  origin: string;
  verifier: IdentityVerifier;
  createUser(opts?: { verified?: boolean; displayName?: string; email?: string; password?: string }): Promise<TestUser>;
  /** Signs in again and returns fresh tokens. */
  signIn(email: string, password: string): Promise<{ idToken: string; refreshToken: string; uid: string }>;
  close(): Promise<void>;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

const devstackDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let counter = 0;

async function post(url: string, body: unknown, headers: Record<string, string> = {}): Promise<any> {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  const json = await response.json().catch(() => null);
  if (!response.ok) throw new Error(`${url} answered ${response.status}: ${JSON.stringify(json)}`);
  return json;
}

export async function startIdentityEmulator(): Promise<IdentityEmulator> {
  const host = '127.0.0.1';
  const [port, hub, logging] = [await freePort(), await freePort(), await freePort()];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-identity-'));
  const config = path.join(work, 'firebase.json');
  fs.writeFileSync(
    config,
    JSON.stringify({
      emulators: {
        singleProjectMode: true,
        auth: { host, port },
        hub: { host, port: hub },
        logging: { host, port: logging },
        ui: { enabled: false },
      },
    }),
  );
  const child: ChildProcess = spawn(
    path.join(devstackDir, 'node_modules', '.bin', 'firebase'),
    ['emulators:start', '--only', 'auth', '--project', kProjectId, '--config', config, '--non-interactive'],
    {
      cwd: work,
      env: { ...process.env, NO_UPDATE_NOTIFIER: '1', CI: '1', FIREBASE_CLI_DISABLE_TELEMETRY: '1', XDG_CONFIG_HOME: work },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    },
  );
  let output = '';
  child.stdout?.on('data', (d) => (output = (output + d).slice(-4000)));
  child.stderr?.on('data', (d) => (output = (output + d).slice(-4000)));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));

  const origin = `http://${host}:${port}`;
  const deadline = Date.now() + 120_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`identity emulator exited: ${output}`);
    try {
      await fetch(`${origin}/`);
      break;
    } catch {
      if (Date.now() > deadline) throw new Error(`identity emulator did not start: ${output}`);
      await new Promise((r) => setTimeout(r, 250));
    }
  }

  const rest = `${origin}/identitytoolkit.googleapis.com/v1`;
  const signIn = async (email: string, password: string) => {
    const r = await post(`${rest}/accounts:signInWithPassword?key=${kApiKey}`, { email, password, returnSecureToken: true });
    return { idToken: r.idToken as string, refreshToken: r.refreshToken as string, uid: r.localId as string };
  };

  return {
    origin,
    verifier: identityVerifier(origin, kApiKey),
    signIn,
    async createUser(opts = {}) {
      const email = opts.email ?? `user${Date.now()}${++counter}@example.com`;
      const password = opts.password ?? 'correct horse battery';
      const created = await post(`${rest}/accounts:signUp?key=${kApiKey}`, { email, password, returnSecureToken: true });
      const uid = created.localId as string;
      const update: Record<string, unknown> = { localId: uid, emailVerified: opts.verified ?? true };
      if (opts.displayName !== undefined) update.displayName = opts.displayName;
      // Privileged update through the emulator's admin route ("Bearer owner").
      await post(`${rest}/projects/${kProjectId}/accounts:update`, update, { Authorization: 'Bearer owner' });
      const session = await signIn(email, password);
      return { uid, email, password, idToken: session.idToken, refreshToken: session.refreshToken };
    },
    async close() {
      if (child.exitCode === null && child.pid) {
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch {
          /* already gone */
        }
        const timer = setTimeout(() => child.pid && process.kill(-child.pid, 'SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}
