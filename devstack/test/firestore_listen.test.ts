// The Listen stream over gRPC/TLS with the shared .proto files: initial state, live changes,
// resume tokens, RESET, existence filters, access checks at add time and later, bad input.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import type { TestUser } from './support/identity.js';
import {
  collectionTarget,
  createWrite,
  deleteWrite,
  docTarget,
  Harness,
  isCurrent,
  isSnapshot,
  isType,
  kRoot,
  profileWrite,
  roomCreation,
  roomJoin,
} from './support/firestore_harness.js';

let h: Harness;
let alice: TestUser;
let bob: TestUser;
let carol: TestUser;

before(async () => {
  h = await Harness.start();
  [alice, bob, carol] = [await h.user(), await h.user(), await h.user()];
});
after(async () => {
  await h.close();
});

type Obj = Record<string, any>;
const kinds = (messages: Obj[]): string[] =>
  messages.map((m) => (m.target_change ? `${m.target_change.target_change_type}${JSON.stringify(m.target_change.target_ids ?? [])}` : Object.keys(m)[0]));

async function room(owner: TestUser, ...members: TestUser[]): Promise<{ room: string; code: string }> {
  const ids = h.roomIds();
  assert.equal((await h.commit(roomCreation(owner.uid, ids.room, ids.code), owner.idToken)).status, 200);
  for (const m of members) assert.equal((await h.commit(roomJoin(m.uid, ids.room, ids.code), m.idToken)).status, 200);
  return ids;
}

describe('initial state and changes', () => {
  test('a missing document is CURRENT with nothing, then its creation is pushed', async () => {
    const s = h.listen(alice.idToken, docTarget(`profiles/${alice.uid}`));
    const initial = await s.until(isSnapshot);
    assert.deepEqual(kinds(initial), ['ADD[2]', 'CURRENT[2]', 'NO_CHANGE[]']);
    const current = initial[1].target_change;
    assert.ok(current.resume_token.length > 0);
    assert.ok(Number(current.read_time.seconds) > 0);

    assert.equal((await h.commit([profileWrite(alice.uid, { name: 'Alice' }, true)], alice.idToken)).status, 200);
    const pushed = await s.until(isSnapshot);
    assert.deepEqual(kinds(pushed), ['document_change', 'NO_CHANGE[]']);
    const doc = pushed[0].document_change.document;
    assert.equal(doc.name, `${kRoot}/profiles/${alice.uid}`);
    assert.deepEqual(doc.fields.name, { string_value: 'Alice', value_type: 'string_value' });
    assert.deepEqual(pushed[0].document_change.target_ids, [2]);
    assert.ok(!pushed[1].target_change.resume_token.equals(current.resume_token), 'the token moves on');

    await h.commit([deleteWrite(`profiles/${alice.uid}`)], h.serviceToken);
    const gone = await s.until(isSnapshot);
    assert.deepEqual(kinds(gone), ['document_delete', 'NO_CHANGE[]']);
    assert.equal(s.cache.size, 0);
  });

  test('a collection target sends its documents in name order and follows changes', async () => {
    const index = `users/${alice.uid}/rooms`;
    for (const id of ['cc', 'aa', 'bb']) await h.commit([createWrite(`${index}/${id}`, { roomId: { stringValue: id } }, 'joinedAt')], h.serviceToken);
    const s = h.listen(alice.idToken, collectionTarget(index));
    const initial = await s.until(isSnapshot);
    assert.deepEqual(kinds(initial), ['ADD[2]', 'document_change', 'document_change', 'document_change', 'CURRENT[2]', 'NO_CHANGE[]']);
    assert.deepEqual(s.names(), [`${index}/aa`, `${index}/bb`, `${index}/cc`]);

    // Documents of other collections (even nested below this one) are not part of the target.
    await h.commit([createWrite(`${index}/aa/deeper/x`, {}, 't'), createWrite(`users/${bob.uid}/rooms/zz`, {}, 't')], h.serviceToken);
    await h.commit([deleteWrite(`${index}/bb`)], h.serviceToken);
    const later = await s.until(isSnapshot);
    assert.deepEqual(kinds(later), ['document_delete', 'NO_CHANGE[]']);
    assert.deepEqual(s.names(), [`${index}/aa`, `${index}/cc`]);
  });
});

test('a filtered query removes documents that stop matching, with messages delayed in order', async () => {
  const col = `users/${carol.uid}/filtered`;
  await h.commit([createWrite(`${col}/a`, { tag: { stringValue: 'on' } }, 't'), createWrite(`${col}/b`, { tag: { stringValue: 'off' } }, 't')], h.serviceToken);
  const where = { field_filter: { field: { field_path: 'tag' }, op: 'EQUAL', value: { string_value: 'on' } } };
  const target = collectionTarget(col);
  target.query.structured_query.where = where;
  const s = h.listen(h.serviceToken, target);
  await s.until(isSnapshot);
  assert.deepEqual(s.names(), [`${col}/a`]);
  await h.control('delay', { listenMs: 30 });
  try {
    await h.commit([createWrite(`${col}/a`, { tag: { stringValue: 'off' } }, 't', false), createWrite(`${col}/b`, { tag: { stringValue: 'on' } }, 't', false)], h.serviceToken);
    const changes = await s.until(isSnapshot);
    assert.deepEqual(kinds(changes), ['document_change', 'document_change', 'NO_CHANGE[]']);
    // The document that stopped matching still exists: it leaves through removed_target_ids.
    const left = changes.find((m) => m.document_change?.document.name.endsWith(`${col}/a`))!.document_change;
    assert.deepEqual([left.target_ids ?? [], left.removed_target_ids], [[], [2]]);
    assert.deepEqual(s.names(), [`${col}/b`]);
  } finally {
    await h.control('clear');
    s.close();
  }
});

describe('resume, reset and existence filter', () => {
  test('after a drop, resuming with the token sends only what changed meanwhile', async () => {
    const dave = await h.user();
    const col = `users/${dave.uid}/rooms`;
    for (const id of ['keep', 'edit', 'drop']) await h.commit([createWrite(`${col}/${id}`, { roomId: { stringValue: id } }, 'joinedAt')], h.serviceToken);
    const first = h.listen(dave.idToken, collectionTarget(col));
    await first.until(isSnapshot);
    assert.equal((await h.control('listen/drop', { path: col })).affected, 1);
    assert.equal((await first.ended()).code, 14, 'UNAVAILABLE');

    await h.commit([createWrite(`${col}/edit`, { roomId: { stringValue: 'edited' } }, 'joinedAt', false)], h.serviceToken);
    await h.commit([deleteWrite(`${col}/drop`), createWrite(`${col}/new`, { roomId: { stringValue: 'new' } }, 'joinedAt')], h.serviceToken);

    const resumed = h.listen(dave.idToken, collectionTarget(col, first.resumeToken));
    for (const [k, v] of first.cache) resumed.cache.set(k, v);
    const messages = await resumed.until(isSnapshot);
    assert.deepEqual(kinds(messages).sort(), ['ADD[2]', 'CURRENT[2]', 'NO_CHANGE[]', 'document_change', 'document_change', 'document_delete'].sort());
    assert.ok(!kinds(messages).includes('RESET[2]'));
    assert.deepEqual(resumed.names().sort(), [`${col}/edit`, `${col}/keep`, `${col}/new`]);
    assert.equal(resumed.cache.get(`${kRoot}/${col}/edit`)!.fields.roomId.string_value, 'edited');
  });

  test('an unknown or stale token gets RESET and the full state', async () => {
    const col = `users/${carol.uid}/rooms`;
    await h.commit([createWrite(`${col}/one`, {}, 'joinedAt')], h.serviceToken);
    for (const token of [Buffer.from('not a token'), Buffer.from('000000000000.1')]) {
      const s = h.listen(carol.idToken, collectionTarget(col, token));
      const messages = await s.until(isSnapshot);
      assert.deepEqual(kinds(messages), ['ADD[2]', 'RESET[2]', 'document_change', 'CURRENT[2]', 'NO_CHANGE[]']);
      s.close();
    }
  });

  test('RESET on demand: now on an active target, or on the next resume', async () => {
    const col = `users/${carol.uid}/rooms`;
    const s = h.listen(carol.idToken, collectionTarget(col));
    await s.until(isSnapshot);
    assert.equal((await h.control('listen/reset', { path: col })).affected, 1);
    const messages = await s.until(isSnapshot);
    assert.deepEqual(kinds(messages), ['RESET[2]', 'document_change', 'CURRENT[2]', 'NO_CHANGE[]']);
    assert.deepEqual(s.names(), [`${col}/one`]);

    await h.control('listen/reset', { path: col, when: 'next' });
    const next = h.listen(carol.idToken, collectionTarget(col, s.resumeToken));
    assert.ok((await next.until(isSnapshot)).some(isType('RESET', [2])), 'a valid token is reset when asked');
    s.close();
    next.close();
  });

  test('an existence filter with a wrong count is sent on request', async () => {
    const col = `users/${carol.uid}/rooms`;
    const s = h.listen(carol.idToken, collectionTarget(col));
    await s.until(isSnapshot);
    assert.equal((await h.control('listen/filter', { path: col })).affected, 1);
    const [filter] = await s.until((m) => m.filter !== undefined);
    assert.equal(filter.filter.target_id, 2);
    assert.notEqual(filter.filter.count ?? 0, s.cache.size);
  });
});

describe('access', () => {
  test('targets the caller may not read are removed with PERMISSION_DENIED', async () => {
    const mine = await room(alice);
    const theirs = await room(bob);
    const unverified = await h.user({ verified: false });
    const cases: Array<{ name: string; token: string; target: Obj }> = [
      { name: 'room of a stranger', token: carol.idToken, target: docTarget(`rooms/${mine.room}`) },
      { name: 'members of another room', token: alice.idToken, target: collectionTarget(`rooms/${theirs.room}/members`) },
      { name: 'another user\'s room index', token: alice.idToken, target: collectionTarget(`users/${bob.uid}/rooms`) },
      { name: 'unverified account, own profile', token: unverified.idToken, target: docTarget(`profiles/${unverified.uid}`) },
      { name: 'whole rooms collection', token: alice.idToken, target: collectionTarget('rooms') },
    ];
    for (const c of cases) {
      const s = h.listen(c.token, c.target);
      const [removed] = await s.until(isType('REMOVE', [2]));
      assert.equal(removed.target_change.cause?.code, 7, c.name);
      assert.equal(s.cache.size, 0, `${c.name}: nothing was sent`);
      s.close();
    }
  });

  test('a member removed while listening loses the room targets but sees their membership deleted', async () => {
    const { room: id } = await room(alice, bob);
    const members = h.listen(bob.idToken, collectionTarget(`rooms/${id}/members`));
    const roomDoc = h.listen(bob.idToken, docTarget(`rooms/${id}`));
    const ownMembership = h.listen(bob.idToken, docTarget(`rooms/${id}/members/${bob.uid}`));
    await members.until(isSnapshot);
    await roomDoc.until(isSnapshot);
    await ownMembership.until(isSnapshot);
    assert.deepEqual(members.names().sort(), [`rooms/${id}/members/${alice.uid}`, `rooms/${id}/members/${bob.uid}`].sort());

    // Moderation by the backend: membership and index entry go, the user is blocked.
    await h.commit(
      [deleteWrite(`rooms/${id}/members/${bob.uid}`), deleteWrite(`users/${bob.uid}/rooms/${id}`), createWrite(`rooms/${id}/blocked/${bob.uid}`, {}, 'blockedAt')],
      h.serviceToken,
    );
    for (const s of [members, roomDoc]) {
      const [removed] = await s.until(isType('REMOVE', [2]));
      assert.equal(removed.target_change.cause.code, 7);
    }
    const gone = await ownMembership.until(isSnapshot);
    assert.deepEqual(kinds(gone), ['document_delete', 'NO_CHANGE[]']);

    // Members who stay keep their stream and see the removal.
    const aliceView = h.listen(alice.idToken, collectionTarget(`rooms/${id}/members`));
    await aliceView.until(isSnapshot);
    assert.deepEqual(aliceView.names(), [`rooms/${id}/members/${alice.uid}`]);
  });

  test('a missing or unknown token ends the stream with UNAUTHENTICATED', async () => {
    for (const token of [null, 'forged.token.value']) {
      const s = h.listen(token, docTarget(`profiles/${alice.uid}`));
      assert.equal((await s.ended()).code, 16, String(token));
    }
  });
});

test('malformed requests end the stream with INVALID_ARGUMENT and the service keeps serving', async () => {
  const cases: Array<{ name: string; target?: Obj; metadata?: Record<string, string>; database?: string }> = [
    { name: 'documents target without documents', target: { documents: { documents: [] } } },
    { name: 'document of another project', target: { documents: { documents: ['projects/x/databases/(default)/documents/a/b'] } } },
    { name: 'target with neither query nor documents', target: {} },
    { name: 'collection group query', target: { query: { parent: kRoot, structured_query: { from: [{ collection_id: 'rooms', all_descendants: true }] } } } },
    { name: 'wrong resource prefix', target: docTarget('profiles/x'), metadata: { 'google-cloud-resource-prefix': 'projects/x/databases/(default)' } },
    { name: 'target id zero', target: { ...docTarget('profiles/x'), target_id: 0 } },
  ];
  for (const c of cases) {
    const s = h.listen(alice.idToken, c.target ?? {}, c.metadata);
    assert.equal((await s.ended()).code, 3, c.name);
  }
  const wrongDb = h.listen(alice.idToken, docTarget('profiles/x'));
  wrongDb.send({ database: 'projects/x/databases/(default)', remove_target: 2 });
  assert.equal((await wrongDb.ended()).code, 3, 'wrong database');

  const fine = h.listen(alice.idToken, docTarget(`profiles/${alice.uid}`));
  await fine.until(isCurrent);
});
