// End to end through the whole stack: two verified accounts, a room created and joined with the
// client's own writes, voice tokens from the backend, and two LiveKit participants meeting.
// Runs against TOLVANE_STACK_ENV when set, otherwise against a stack it starts itself.
// `devstack/bin/stack smoke` runs the same check against the run-mode stack.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { runSmoke } from '../src/stack/smoke.js';
import { startStack, type RunningStack, type StackEnv } from '../src/stack/stack.js';

let stack: RunningStack | null = null;
let env: StackEnv;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-smoke-'));
const logFile = path.join(dir, 'stack.log');

before(async () => {
  if (process.env.TOLVANE_STACK_ENV) {
    env = JSON.parse(fs.readFileSync(process.env.TOLVANE_STACK_ENV, 'utf8')) as StackEnv;
    return;
  }
  const out = fs.createWriteStream(logFile);
  stack = await startStack({
    mode: 'fixture',
    dataDir: path.join(dir, 'data'),
    workDir: path.join(dir, 'work'),
    logger: (name) => (line) => out.write(`[${name}] ${line}\n`),
  });
  env = stack.env;
});

after(async () => {
  await stack?.close();
  const rtc = await import('@livekit/rtc-node');
  await rtc.dispose();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('two users meet in a voice room through every service of the stack', async () => {
  const { uids, seen } = await runSmoke(env, () => {});
  const [a, b] = uids;
  assert.notEqual(a, b);
  // Participant identities are the users' ids, and each saw exactly the other.
  assert.deepEqual(Object.fromEntries(seen), { [a]: [b], [b]: [a] });
});
