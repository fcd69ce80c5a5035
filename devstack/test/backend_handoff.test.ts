import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';

import { challengeOf, depositHandoff, isSealedSession, kHandoffLifetimeMs, redeemHandoff, startHandoff } from '../src/backend/handoff.js';
import { ApiError } from '../src/backend/http.js';
import { Store } from '../src/backend/store.js';

function verifier(): { verifier: string; challenge: string } {
  const key = crypto.randomBytes(32);
  return { verifier: key.toString('base64url'), challenge: crypto.createHash('sha256').update(key).digest('base64url') };
}

const sealed = Buffer.alloc(40, 7).toString('base64');

function refusedWith(status: number, run: () => unknown): void {
  assert.throws(run, (e: unknown) => e instanceof ApiError && e.status === status && /\.$/.test(e.message));
}

describe('sign-in handoff', () => {
  it('answers pending until the deposit, then hands the sealed session out exactly once', () => {
    const store = new Store();
    const v = verifier();
    assert.equal(challengeOf(v.verifier), v.challenge);
    const id = startHandoff(store, v.challenge, 0);
    assert.match(id, /^[a-f0-9]{64}$/);
    assert.equal(redeemHandoff(store, id, v.verifier, 1_000), null);
    depositHandoff(store, id, sealed, 2_000);
    refusedWith(409, () => depositHandoff(store, id, sealed, 2_500));
    // Someone without the verifier learns nothing and does not use the handoff up.
    refusedWith(403, () => redeemHandoff(store, id, verifier().verifier, 3_000));
    assert.equal(redeemHandoff(store, id, v.verifier, 3_000), sealed);
    refusedWith(410, () => redeemHandoff(store, id, v.verifier, 3_500));
    refusedWith(404, () => redeemHandoff(store, 'f'.repeat(64), v.verifier, 3_500));
  });

  it('expires five minutes after the start', () => {
    const store = new Store();
    const v = verifier();
    const id = startHandoff(store, v.challenge, 0);
    refusedWith(410, () => depositHandoff(store, id, sealed, kHandoffLifetimeMs));
    const other = startHandoff(store, v.challenge, 0);
    depositHandoff(store, other, sealed, kHandoffLifetimeMs - 1);
    refusedWith(410, () => redeemHandoff(store, other, v.verifier, kHandoffLifetimeMs));
    // Long after, the handoff is forgotten entirely.
    startHandoff(store, v.challenge, 10 * kHandoffLifetimeMs);
    refusedWith(404, () => redeemHandoff(store, id, v.verifier, 10 * kHandoffLifetimeMs));
  });

  it('accepts only well-formed sealed sessions', () => {
    assert.equal(isSealedSession(sealed), true);
    assert.equal(isSealedSession(Buffer.alloc(29).toString('base64')), false);
    assert.equal(isSealedSession('not base64!'), false);
    assert.equal(isSealedSession(Buffer.alloc(40).toString('base64url')), false);
    assert.equal(isSealedSession('A'.repeat(16_388)), false);
  });

  it('survives a restart through the data file', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-store-'));
    try {
      const file = path.join(dir, 'backend.json');
      const v = verifier();
      const first = new Store(file);
      const id = startHandoff(first, v.challenge, 0);
      depositHandoff(first, id, sealed, 1);
      const second = new Store(file);
      assert.equal(redeemHandoff(second, id, v.verifier, 2), sealed);
      assert.deepEqual(fs.readdirSync(dir), ['backend.json'], 'no temporary file is left behind');
      fs.writeFileSync(file, '{"broken');
      assert.throws(() => new Store(file));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
