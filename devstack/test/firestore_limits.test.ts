// What the real service does that the client must live with: Listen streams and REST calls end
// with UNAUTHENTICATED when the ID token expires, and one connection carries at most 100
// concurrent streams (the rest wait in line).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kMaxStreamsPerConnection } from '../src/firestore/index.js';
import type { TestUser } from './support/identity.js';
import { docTarget, Harness, isCurrent, type ListenSession } from './support/firestore_harness.js';

let h: Harness;
let alice: TestUser;
let bob: TestUser;

before(async () => {
  h = await Harness.start();
  [alice, bob] = [await h.user(), await h.user()];
});
after(async () => {
  await h.close();
});

describe('token expiry', () => {
  test('a stream and REST calls end with UNAUTHENTICATED when the token expires; fresh tokens work', async () => {
    await h.control('auth/lifetime', { uid: alice.uid, seconds: 3 });
    try {
      // Issued now, so it lives three seconds from now.
      const fresh = await h.identity.signIn(alice.email, alice.password);
      const opened = Date.now();
      const s = h.listen(fresh.idToken, docTarget(`profiles/${alice.uid}`));
      await s.until(isCurrent);
      const others = h.listen(bob.idToken, docTarget(`profiles/${bob.uid}`));
      await others.until(isCurrent);

      const status = await s.ended(10_000);
      assert.equal(status.code, 16);
      assert.ok(Date.now() - opened >= 1500, 'not before the token expired');
      assert.equal((await h.get(`profiles/${alice.uid}`, fresh.idToken)).status, 401);
      assert.equal(others.status, null, 'other accounts keep their own lifetime');

      // An expired token cannot open a stream at all; a renewed one can.
      assert.equal((await h.listen(fresh.idToken, docTarget(`profiles/${alice.uid}`)).ended()).code, 16);
      const renewed = await h.identity.signIn(alice.email, alice.password);
      await h.listen(renewed.idToken, docTarget(`profiles/${alice.uid}`)).until(isCurrent);
      others.close();
    } finally {
      await h.control('clear');
    }
    // A clear leaves the account's own lifetime: other suites on the same stack clear their faults.
    assert.equal((await h.get(`profiles/${alice.uid}`, alice.idToken)).status, 401);
    // Restored: the token's own (hour-long) expiry applies again.
    await h.control('auth/lifetime', { uid: alice.uid, seconds: null });
    assert.equal((await h.get(`profiles/${alice.uid}`, alice.idToken)).status, 404);
  });

  test('the lifetime control checks its input and needs the service token', async () => {
    for (const body of [{ seconds: 0 }, { seconds: 'soon' }, {}, { uid: 'a/b', seconds: 5 }]) {
      const r = await h.request('POST', '/control/auth/lifetime', { token: h.serviceToken, body });
      assert.equal(r.status, 400, JSON.stringify(body));
    }
    assert.equal((await h.request('POST', '/control/auth/lifetime', { token: alice.idToken, body: { seconds: 5 } })).status, 403);
  });
});

describe('streams per connection', () => {
  test(`the ${kMaxStreamsPerConnection + 1}th stream on one connection waits until another ends`, async () => {
    const sessions: ListenSession[] = [];
    try {
      // The first call sets the connection up (its settings are known before the others start).
      sessions.push(h.listen(h.serviceToken, docTarget('limits/doc0'), {}, true));
      await sessions[0].until(isCurrent);
      for (let i = 1; i <= kMaxStreamsPerConnection; i++) sessions.push(h.listen(h.serviceToken, docTarget(`limits/doc${i}`), {}, true));
      const first = sessions.slice(0, kMaxStreamsPerConnection);
      await Promise.all(first.slice(1).map((s) => s.until(isCurrent)));
      const last = sessions[kMaxStreamsPerConnection];
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(last.messages.length, 0, 'queued, not refused');
      assert.equal(last.status, null);
      first[0].close();
      await last.until(isCurrent);
    } finally {
      for (const s of sessions) s.close();
    }
  });
});
