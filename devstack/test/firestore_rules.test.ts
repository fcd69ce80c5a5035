// Access rules of the document schema, driven with the writes the desktop client sends and real
// ID tokens from the identity emulator.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import type { TestUser } from './support/identity.js';
import { createWrite, deleteWrite, Harness, kRoot, profileWrite, roomCreation, roomJoin, roomLeave } from './support/firestore_harness.js';

let h: Harness;
let owner: TestUser;
let friend: TestUser;
let stranger: TestUser;

before(async () => {
  h = await Harness.start();
  [owner, friend, stranger] = [await h.user(), await h.user(), await h.user()];
});
after(async () => {
  await h.close();
});

type Obj = Record<string, any>;

async function newRoom(by: TestUser = owner): Promise<{ room: string; code: string }> {
  const ids = h.roomIds();
  const r = await h.commit(roomCreation(by.uid, ids.room, ids.code), by.idToken);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return ids;
}

const str = (v: string) => ({ stringValue: v });

describe('rooms', () => {
  test('owner creates a room; a stranger can read the invite, not the room, until joining with the code', async () => {
    const { room, code } = await newRoom();
    assert.equal((await h.get(`rooms/${room}`, owner.idToken)).status, 200);
    assert.equal((await h.get(`rooms/${room}`, stranger.idToken)).status, 403);
    assert.equal((await h.get(`rooms/${room}/members`, stranger.idToken)).status, 403);
    assert.equal((await h.get(`rooms/${room}/members/${stranger.uid}`, stranger.idToken)).status, 404, 'own membership is readable before joining');
    const invite = await h.get(`invites/${code}`, stranger.idToken);
    assert.equal(invite.status, 200);
    assert.equal(invite.body.fields.roomId.stringValue, room);

    const join = await h.commit(roomJoin(stranger.uid, room, code), stranger.idToken);
    assert.equal(join.status, 200, JSON.stringify(join.body));
    assert.equal((await h.get(`rooms/${room}`, stranger.idToken)).status, 200);
    const members = await h.get(`rooms/${room}/members`, stranger.idToken);
    assert.deepEqual(members.body.documents.map((d: Obj) => d.name.split('/').pop()).sort(), [owner.uid, stranger.uid].sort());

    // Leaving is allowed for members, refused for the owner.
    assert.equal((await h.commit(roomLeave(stranger.uid, room), stranger.idToken)).status, 200);
    assert.equal((await h.get(`rooms/${room}`, stranger.idToken)).status, 403);
    assert.equal((await h.commit(roomLeave(owner.uid, room), owner.idToken)).status, 403);
  });

  test('room creations that break the schema are refused as a whole', async () => {
    const variants: Array<{ name: string; writes: (uid: string, room: string, code: string) => Obj[] }> = [
      { name: 'owner is someone else', writes: (uid, room, code) => roomCreation(uid, room, code).map((w, i) => (i === 0 ? withField(w, 'ownerId', str(friend.uid)) : w)) },
      { name: 'without the invite', writes: (uid, room, code) => roomCreation(uid, room, code).filter((_, i) => i !== 1) },
      { name: 'without the owner membership', writes: (uid, room, code) => roomCreation(uid, room, code).filter((_, i) => i !== 2) },
      { name: 'with an extra field', writes: (uid, room, code) => roomCreation(uid, room, code).map((w, i) => (i === 0 ? withField(w, 'admin', { booleanValue: true }) : w)) },
      { name: 'with a 61-character name', writes: (uid, room, code) => roomCreation(uid, room, code, 'x'.repeat(61)) },
      { name: 'with a malformed room id', writes: (uid, _room, code) => roomCreation(uid, 'short', code) },
      { name: 'with a client-chosen creation time', writes: (uid, room, code) => roomCreation(uid, room, code).map((w, i) => (i === 0 ? { ...withField(w, 'createdAt', { timestampValue: '2020-01-01T00:00:00Z' }), updateTransforms: [] } : w)) },
    ];
    for (const v of variants) {
      const { room, code } = h.roomIds();
      const r = await h.commit(v.writes(owner.uid, room, code), owner.idToken);
      assert.equal(r.status, 403, v.name);
      assert.equal(r.body.error.status, 'PERMISSION_DENIED', v.name);
      assert.equal((await h.get(`invites/${code}`, h.serviceToken)).status, 404, `${v.name}: nothing was written`);
    }
  });

  test('joins are refused without a matching invite, for deleted rooms, for blocked users and for others', async () => {
    const a = await newRoom();
    const b = await newRoom();
    const deleted = await newRoom();
    await h.commit([{ update: { name: `${kRoot}/rooms/${deleted.room}`, fields: { deletedAt: { nullValue: null } } }, updateMask: { fieldPaths: ['deletedAt'] } }], h.serviceToken);
    const blocked = await newRoom();
    await h.commit([createWrite(`rooms/${blocked.room}/blocked/${friend.uid}`, {}, 'blockedAt')], h.serviceToken);

    const cases: Array<{ name: string; writes: Obj[] }> = [
      { name: 'code of another room', writes: roomJoin(friend.uid, a.room, b.code) },
      { name: 'unknown code', writes: roomJoin(friend.uid, a.room, 'ABCDEFGHJKLMNPQR') },
      { name: 'room being deleted', writes: roomJoin(friend.uid, deleted.room, deleted.code) },
      { name: 'blocked user', writes: roomJoin(friend.uid, blocked.room, blocked.code) },
      { name: 'membership for someone else', writes: roomJoin(stranger.uid, a.room, a.code) },
      { name: 'membership without the room index entry', writes: roomJoin(friend.uid, a.room, a.code).slice(0, 1) },
      { name: 'index entry without membership', writes: roomJoin(friend.uid, a.room, a.code).slice(1) },
    ];
    for (const c of cases) {
      const r = await h.commit(c.writes, friend.idToken);
      assert.equal(r.status, 403, c.name);
    }
    assert.equal((await h.commit(roomJoin(friend.uid, a.room, a.code), friend.idToken)).status, 200, 'the proper join still works');
  });

  test('a second join of the same member is refused and leaves the first membership unchanged', async () => {
    const { room, code } = await newRoom();
    assert.equal((await h.commit(roomJoin(friend.uid, room, code), friend.idToken)).status, 200);
    const first = await h.get(`rooms/${room}/members/${friend.uid}`, friend.idToken);
    // The rules see an update of an existing membership, which nobody may make.
    const again = await h.commit(roomJoin(friend.uid, room, code), friend.idToken);
    assert.equal(again.status, 403);
    const still = await h.get(`rooms/${room}/members/${friend.uid}`, friend.idToken);
    assert.equal(still.body.updateTime, first.body.updateTime);
  });

  test('only the service may touch blocked entries, rooms after creation and other users\' indexes', async () => {
    const { room } = await newRoom();
    const cases: Array<{ name: string; writes: Obj[]; token: string }> = [
      { name: 'owner blocks directly', writes: [createWrite(`rooms/${room}/blocked/${friend.uid}`, {}, 'blockedAt')], token: owner.idToken },
      { name: 'owner renames the room', writes: [createWrite(`rooms/${room}`, { name: str('x') }, 'createdAt', false)], token: owner.idToken },
      { name: 'owner deletes the room', writes: [deleteWrite(`rooms/${room}`)], token: owner.idToken },
      { name: 'owner removes a member', writes: [deleteWrite(`rooms/${room}/members/${owner.uid}`)], token: friend.idToken },
      { name: 'writing into another index', writes: [deleteWrite(`users/${owner.uid}/rooms/${room}`)], token: friend.idToken },
      { name: 'unknown collection', writes: [createWrite('misc/x', {}, 't')], token: owner.idToken },
    ];
    for (const c of cases) assert.equal((await h.commit(c.writes, c.token)).status, 403, c.name);
    assert.equal((await h.get(`users/${owner.uid}/rooms`, friend.idToken)).status, 403);
    assert.equal((await h.get(`users/${owner.uid}/rooms`, owner.idToken)).status, 200);
    assert.equal((await h.commit([createWrite(`rooms/${room}/blocked/${friend.uid}`, {}, 'blockedAt')], h.serviceToken)).status, 200);
  });
});

describe('profiles', () => {
  test('own profile within limits is accepted; readable by any verified account', async () => {
    assert.equal((await h.commit([profileWrite(friend.uid, {}, true)], friend.idToken)).status, 200);
    const full = await h.commit([profileWrite(friend.uid, { name: 'Ada', frame: 'crown', photo: jpegShaped(65_536) })], friend.idToken);
    assert.equal(full.status, 200);
    const seen = await h.get(`profiles/${friend.uid}`, stranger.idToken);
    assert.equal(seen.status, 200);
    assert.equal(Buffer.from(seen.body.fields.photo.bytesValue, 'base64').length, 65_536);
  });

  test('profiles outside the limits, or of someone else, are refused', async () => {
    const cases = [
      { name: 'picture one byte too large', write: profileWrite(stranger.uid, { photo: jpegShaped(65_537) }) },
      { name: 'PNG picture', write: profileWrite(stranger.uid, { photo: Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(64)]) }) },
      { name: 'SVG picture', write: profileWrite(stranger.uid, { photo: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg'/>") }) },
      { name: 'JPEG start without its end', write: profileWrite(stranger.uid, { photo: jpegShaped(100).subarray(0, 98) }) },
      { name: 'unknown frame', write: profileWrite(stranger.uid, { frame: 'gold' }) },
      { name: '51-character name', write: profileWrite(stranger.uid, { name: 'n'.repeat(51) }) },
      { name: 'blank name', write: profileWrite(stranger.uid, { name: '   ' }) },
      { name: 'someone else\'s profile', write: profileWrite(owner.uid) },
      { name: 'deleting a profile', write: deleteWrite(`profiles/${stranger.uid}`) },
    ];
    for (const c of cases) assert.equal((await h.commit([c.write], stranger.idToken)).status, 403, c.name);
    assert.equal((await h.commit([profileWrite(stranger.uid, { name: 'n'.repeat(50) })], stranger.idToken)).status, 200);
  });
});

test('an unverified account can neither create rooms nor read profiles', async () => {
  const unverified = await h.user({ verified: false });
  const { room, code } = h.roomIds();
  assert.equal((await h.commit(roomCreation(unverified.uid, room, code), unverified.idToken)).status, 403);
  assert.equal((await h.get(`profiles/${owner.uid}`, unverified.idToken)).status, 403);
});

// Bytes with a JPEG's start and end markers.
function jpegShaped(length: number): Buffer {
  const bytes = Buffer.alloc(length, 7);
  bytes.set([0xff, 0xd8, 0xff], 0);
  bytes.set([0xff, 0xd9], length - 2);
  return bytes;
}

function withField(write: Obj, name: string, value: Obj): Obj {
  return { ...write, update: { ...write.update, fields: { ...write.update.fields, [name]: value } } };
}
