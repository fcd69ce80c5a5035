// The stack's command line in fixture mode (what CTest runs) and its refusals.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { RoomServiceClient } from 'livekit-server-sdk';
import { probe } from '../src/stack/wait.js';
import type { StackEnv } from '../src/stack/stack.js';
import { post, request } from './support/backend_client.js';

const stackCli = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'bin', 'stack');

function cli(...args: string[]): Promise<{ code: number | null; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    const child = spawn(stackCli, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

function readPids(dir: string): { pid: number; children: Array<{ name: string; pid: number }> } {
  return JSON.parse(fs.readFileSync(path.join(dir, 'stack.pid'), 'utf8'));
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

describe('fixture-start / fixture-stop', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-fixture-'));
  let env: StackEnv;
  let pids: number[];

  before(async () => {
    const started = await cli('fixture-start', dir);
    assert.equal(started.code, 0, started.stderr);
    env = JSON.parse(fs.readFileSync(path.join(dir, 'env.json'), 'utf8')) as StackEnv;
    const pidFile = JSON.parse(fs.readFileSync(path.join(dir, 'stack.pid'), 'utf8')) as { pid: number; children: Array<{ pid: number }> };
    pids = [pidFile.pid, ...pidFile.children.map((child) => child.pid)];
  });

  after(async () => {
    await cli('fixture-stop', dir);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('writes an env file whose every endpoint answers over TLS trusted through the CA', async () => {
    const ca = fs.readFileSync(env.caFile);
    assert.ok(path.isAbsolute(env.caFile));
    assert.equal(env.projectId, 'demo-tolvane');
    assert.equal(env.apiKey, 'AIzaSyD-tolvane-local-stack-key-0000000');
    assert.match(env.identityUrl, /^https:\/\/127\.0\.0\.1:\d+\/identitytoolkit\.googleapis\.com$/);
    assert.match(env.tokenUrl, /^https:\/\/127\.0\.0\.1:\d+\/securetoken\.googleapis\.com$/);
    assert.match(env.authEmulatorUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(env.livekitUrl, /^wss:\/\/127\.0\.0\.1:\d+$/);
    assert.match(env.livekitApiUrl, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.match(env.firestoreGrpcTarget, /^127\.0\.0\.1:\d+$/);
    assert.equal(env.firestoreControlUrl, `${env.firestoreRestUrl}/control`);
    assert.ok(env.serviceToken.length >= 32 && env.livekitApiKey && env.livekitApiSecret.length >= 32);
    for (const url of [env.backendUrl, env.inviteSiteUrl, env.firestoreRestUrl]) {
      assert.match(url, /^https:\/\/127\.0\.0\.1:\d+$/);
    }
    for (const url of [env.identityUrl, env.tokenUrl, env.backendUrl, env.inviteSiteUrl, env.firestoreRestUrl, env.livekitUrl.replace('wss:', 'https:')]) {
      assert.ok((await probe(url, ca)) > 0, url);
    }
    // The secrets are for this user only.
    assert.equal(fs.statSync(path.join(dir, 'env.json')).mode & 0o077, 0);
  });

  test('a second start in the same folder is refused with one line', async () => {
    const again = await cli('fixture-start', dir);
    assert.notEqual(again.code, 0);
    assert.match(again.stderr.trim(), /^stack: a devstack fixture is already running in .* \(pid \d+\); run fixture-stop first$/);
    assert.ok(fs.existsSync(path.join(dir, 'env.json')), 'the running fixture is left alone');
  });

  test('livekit-server can be killed and started again on the same port with the same keys', async () => {
    const ca = fs.readFileSync(env.caFile);
    const control = (what: string, body: unknown = {}) => post(env.firestoreControlUrl, ca, `/livekit${what}`, body, env.serviceToken);
    const state = async () => (await request(`${env.firestoreControlUrl}/livekit`, ca, { headers: { Authorization: `Bearer ${env.serviceToken}` } })).json;
    const livekitPid = () => readPids(dir).children.find((child) => child.name === 'livekit')?.pid;
    const rooms = new RoomServiceClient(env.livekitApiUrl, env.livekitApiKey, env.livekitApiSecret, { requestTimeout: 5, failover: false });
    const wss = env.livekitUrl.replace('wss:', 'https:');
    const first = livekitPid();
    assert.ok(first && alive(first));
    assert.deepEqual(await state(), { running: true, pid: first, restartPending: false });
    assert.equal((await post(env.firestoreControlUrl, ca, '/livekit/stop', {})).status, 403, 'the service token is required');
    assert.equal((await control('/stop', { restartAfterMs: -1 })).status, 400);
    assert.ok(alive(first));

    // Killed: gone at once, its ports closed, the rest of the stack (and the daemon) still up.
    const stopped = await control('/stop');
    assert.equal(stopped.status, 200, stopped.text);
    assert.deepEqual(stopped.json, { running: false, pid: null, restartPending: false });
    assert.ok(!alive(first));
    await assert.rejects(probe(`${env.livekitApiUrl}/`));
    assert.equal(await probe(`${wss}/`, ca), 502);
    assert.ok((await probe(`${env.backendUrl}/`, ca)) > 0);
    assert.ok(alive(readPids(dir).pid));

    // Started again (what CTest's safety net runs): a new process, the same port and keys; the pid
    // file names the new one only.
    const started = await cli('livekit-start', dir);
    assert.equal(started.code, 0, started.stderr);
    const second = livekitPid();
    assert.ok(second && second !== first && alive(second));
    assert.deepEqual(await state(), { running: true, pid: second, restartPending: false });
    const again = await control('/start');
    assert.equal(again.status, 200, again.text);
    assert.equal(again.json.pid, second, 'a second start leaves the running server alone');
    await rooms.createRoom({ name: 'restart-check' });
    assert.deepEqual((await rooms.listRooms()).map((room) => room.name), ['restart-check']);
    assert.notEqual(await probe(`${wss}/`, ca), 502);

    // Killed with a restart armed: down now, back by itself shortly after.
    const armed = await control('/stop', { restartAfterMs: 300 });
    assert.deepEqual(armed.json, { running: false, pid: null, restartPending: true });
    assert.ok(!alive(second));
    const deadline = Date.now() + 30_000;
    while (!(await state()).running && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    const third = livekitPid();
    assert.ok(third && third !== second && alive(third));
    await rooms.listRooms();
  });

  test('fixture-stop ends the daemon and every child, and a second stop is harmless', async () => {
    // Restarted children included: the pid file as it is now.
    pids = [readPids(dir).pid, ...readPids(dir).children.map((child) => child.pid)];
    assert.ok(pids.length >= 3 && pids.every(alive));
    const stopped = await cli('fixture-stop', dir);
    assert.equal(stopped.code, 0, stopped.stderr);
    assert.deepEqual(pids.filter(alive), []);
    assert.ok(!fs.existsSync(path.join(dir, 'env.json')));
    const again = await cli('fixture-stop', dir);
    assert.equal(again.code, 0);
    assert.match(again.stdout, /no devstack fixture running/);
  });
});

test('a daemon killed outright takes its child processes with it', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-fixture-'));
  try {
    const started = await cli('fixture-start', dir);
    assert.equal(started.code, 0, started.stderr);
    const pidFile = JSON.parse(fs.readFileSync(path.join(dir, 'stack.pid'), 'utf8')) as { pid: number; children: Array<{ pid: number }> };
    const children = pidFile.children.map((child) => child.pid);
    assert.ok(children.length >= 2 && children.every(alive));
    process.kill(pidFile.pid, 'SIGKILL');
    const deadline = Date.now() + 15_000;
    while (children.some(alive) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual(children.filter(alive), []);
  } finally {
    await cli('fixture-stop', dir);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

describe('run mode', () => {
  test('refuses to start when one of its fixed ports is taken', async (t) => {
    const holder = net.createServer();
    const taken = await new Promise<boolean>((resolve) => {
      holder.once('error', () => resolve(false));
      holder.listen(47101, '127.0.0.1', () => resolve(true));
    });
    if (!taken) {
      t.skip('port 47101 is in use here (a run-mode stack is probably up)');
      return;
    }
    try {
      const run = await cli('run');
      assert.notEqual(run.code, 0);
      assert.equal(run.stderr.trim(), 'stack: port 47101 (identity https) is already in use; is another stack running?');
    } finally {
      holder.close();
    }
  });
});
