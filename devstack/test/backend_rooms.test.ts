// Room endpoints against the real identity emulator, the document emulator and livekit-server.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { Documents, type Fields } from '../src/backend/documents.js';
import { startBackend } from '../src/backend/index.js';
import { startFirestore } from '../src/firestore/index.js';
import { isRefusal, post } from './support/backend_client.js';
import { joinSignal, livekitInstalled, startTestLivekit, type TestLivekit } from './support/backend_livekit.js';
import { testTls } from './support/backend_tls.js';
import { kProjectId, startIdentityEmulator, type IdentityEmulator, type TestUser } from './support/identity.js';

const tls = testTls();
const serviceToken = crypto.randomBytes(24).toString('hex');
let identity: IdentityEmulator;
let firestore: { restPort: number; grpcPort: number; close(): Promise<void> };
let livekit: TestLivekit | null;
let backend: { port: number; close(): Promise<void> };
let docs: Documents;
let api: string;
const kServerUrl = 'wss://127.0.0.1:47106';

before(async () => {
  identity = await startIdentityEmulator();
  firestore = await startFirestore({
    host: '127.0.0.1', restPort: 0, grpcPort: 0, tls, projectId: kProjectId, identity: identity.verifier, serviceToken,
  });
  livekit = await startTestLivekit();
  const restUrl = `https://127.0.0.1:${firestore.restPort}`;
  backend = await startBackend({
    host: '127.0.0.1', port: 0, tls, identity: identity.verifier,
    firestore: { restUrl, projectId: kProjectId, serviceToken, caCert: tls.ca },
    livekit: livekit
      ? { url: kServerUrl, apiUrl: livekit.apiUrl, apiKey: livekit.apiKey, apiSecret: livekit.apiSecret }
      : { url: kServerUrl, apiUrl: 'http://127.0.0.1:1', apiKey: 'APIunused', apiSecret: 'unused-secret-unused-secret-unused' },
    inviteSiteUrl: 'https://127.0.0.1:47103',
  });
  api = `https://127.0.0.1:${backend.port}`;
  docs = new Documents({ restUrl, projectId: kProjectId, serviceToken, caCert: tls.ca });
});

after(async () => {
  docs?.close();
  await backend?.close();
  await livekit?.close();
  await firestore?.close();
  await identity?.close();
});

const call = (path: string, user: TestUser | null, body: unknown) => post(api, tls.ca, path, body, user?.idToken);

function randomId(length: number, alphabet: string): string {
  return Array.from({ length }, () => alphabet[crypto.randomInt(alphabet.length)]).join('');
}

interface TestRoom {
  roomId: string;
  inviteCode: string;
}

const str = (value: string) => ({ stringValue: value });

/** Writes a room the way the app creates and joins one (with the service token, to set up quickly). */
async function makeRoom(owner: string, members: string[] = [], blocked: string[] = []): Promise<TestRoom> {
  const roomId = randomId(20, 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789');
  const inviteCode = randomId(16, '23456789ABCDEFGHJKLMNPQRSTUVWXYZ');
  const writes = [
    docs.update(`rooms/${roomId}`, { name: str('Game night'), ownerId: str(owner), inviteCode: str(inviteCode) }, 'createdAt', { exists: false }),
    docs.update(`invites/${inviteCode}`, { roomId: str(roomId), createdBy: str(owner) }, 'createdAt', { exists: false }),
  ];
  for (const uid of [owner, ...members]) {
    writes.push(docs.update(`rooms/${roomId}/members/${uid}`, { userId: str(uid), roomId: str(roomId), inviteCode: str(inviteCode) }, 'joinedAt'));
    writes.push(docs.update(`users/${uid}/rooms/${roomId}`, { roomId: str(roomId) }, 'joinedAt'));
  }
  for (const uid of blocked) writes.push(docs.update(`rooms/${roomId}/blocked/${uid}`, { userId: str(uid) }, 'blockedAt'));
  for (let i = 0; i < writes.length; i += 100) await docs.commit(writes.slice(i, i + 100));
  return { roomId, inviteCode };
}

async function fields(path: string): Promise<Fields | null> {
  return (await docs.get(path))?.fields ?? null;
}

function jwtClaims(token: string): any {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

describe('voice token', () => {
  it('issues a participant token for members that the voice service accepts', async () => {
    const owner = await identity.createUser({ displayName: 'Account Name' });
    const room = await makeRoom(owner.uid);
    const fallback = await call('/api/voice/token', owner, { roomId: room.roomId, protocol: 2 });
    assert.equal(fallback.status, 200, fallback.text);
    assert.equal(jwtClaims(fallback.json.participantToken).name, 'Account Name');

    await docs.commit([docs.update(`profiles/${owner.uid}`, { name: str('Profile Name'), frame: str('none'), photo: { nullValue: null } }, 'updatedAt')]);
    const answer = await call('/api/voice/token', owner, { roomId: room.roomId, protocol: 2 });
    assert.equal(answer.status, 200);
    assert.equal(answer.json.serverUrl, kServerUrl);
    const claims = jwtClaims(answer.json.participantToken);
    assert.equal(claims.sub, owner.uid);
    assert.equal(claims.name, 'Profile Name');
    assert.deepEqual(
      [claims.video.room, claims.video.roomJoin, claims.video.canPublish, claims.video.canSubscribe, claims.video.canPublishData, claims.video.canUpdateOwnMetadata],
      [room.roomId, true, true, true, true, true],
    );
    // Short-lived: a token kept after a removal is of no use a minute later.
    assert.ok(claims.exp - Math.floor(Date.now() / 1000) <= 60);
    if (livekit) {
      const joined = await joinSignal(livekit, answer.json.participantToken);
      joined.close();
    }
  });

  it('refuses outsiders, deleted rooms, old apps, bad input and bursts', async () => {
    const owner = await identity.createUser();
    const stranger = await identity.createUser();
    const room = await makeRoom(owner.uid);
    const cases: Array<[TestUser, unknown, number]> = [
      [stranger, { roomId: room.roomId, protocol: 2 }, 403],
      [owner, { roomId: 'A'.repeat(20), protocol: 2 }, 403],
      [owner, { roomId: room.roomId, protocol: 1 }, 426],
      [owner, { roomId: room.roomId, protocol: 3 }, 426],
      [owner, { roomId: room.roomId, protocol: '2' }, 400],
      [owner, { roomId: room.roomId }, 400],
      [owner, { roomId: 'short', protocol: 2 }, 400],
      [owner, { protocol: 2 }, 400],
    ];
    for (const [user, body, status] of cases) {
      const answer = await call('/api/voice/token', user, body);
      assert.ok(isRefusal(answer, status), `${JSON.stringify(body)} -> ${answer.status} ${answer.text}`);
    }
    const burst = [];
    for (let i = 0; i < 25; i++) burst.push((await call('/api/voice/token', owner, { roomId: room.roomId, protocol: 2 })).status);
    assert.ok(burst.includes(429), `no 429 in ${burst}`);
  });
});

describe('room deletion', () => {
  it('marks the room first, then cleans up in bounded steps until done', async () => {
    const owner = await identity.createUser();
    const member = await identity.createUser();
    const others = Array.from({ length: 24 }, (_, i) => `member${i}x${crypto.randomBytes(4).toString('hex')}`);
    const room = await makeRoom(owner.uid, [member.uid, ...others], ['gone1', 'gone2', 'gone3']);
    let session: Awaited<ReturnType<typeof joinSignal>> | undefined;
    if (livekit) {
      const token = (await call('/api/voice/token', member, { roomId: room.roomId, protocol: 2 })).json.participantToken;
      session = await joinSignal(livekit, token);
    }

    assert.ok(isRefusal(await call('/api/rooms/delete', member, { roomId: room.roomId }), 403));
    assert.ok(isRefusal(await call('/api/rooms/delete', owner, { roomId: 'Z'.repeat(20) }), 404));
    assert.ok(isRefusal(await call('/api/rooms/delete', owner, { roomId: 42 }), 400));
    assert.equal((await fields(`rooms/${room.roomId}`))?.deletedAt, undefined, 'refusals change nothing');

    const first = await call('/api/rooms/delete', owner, { roomId: room.roomId });
    assert.deepEqual([first.status, first.json], [202, { deleted: false }]);
    const marked = await fields(`rooms/${room.roomId}`);
    assert.ok(marked?.deletedAt?.timestampValue, 'deletion mark is a server timestamp');
    assert.equal(marked?.name?.stringValue, 'Game night', 'the rest of the room document stays');
    assert.ok(isRefusal(await call('/api/voice/token', member, { roomId: room.roomId, protocol: 2 }), 403), 'no voice once marked');
    if (session) {
      const ended = await Promise.race([session.closed, new Promise((r) => setTimeout(() => r('still connected'), 10_000))]);
      assert.equal(typeof ended, 'number', 'the call ends with the room');
    }

    let steps = 1;
    let answer = first;
    while (answer.status === 202 && steps < 20) {
      answer = await call('/api/rooms/delete', owner, { roomId: room.roomId });
      steps += 1;
    }
    assert.deepEqual([answer.status, answer.json], [200, { deleted: true }]);
    assert.ok(steps >= 3, `26 members take several steps, took ${steps}`);
    assert.deepEqual((await docs.list(`rooms/${room.roomId}/members`, 100)).documents, []);
    assert.deepEqual((await docs.list(`rooms/${room.roomId}/blocked`, 100)).documents, []);
    for (const uid of [owner.uid, member.uid, others[0]]) assert.equal(await fields(`users/${uid}/rooms/${room.roomId}`), null);
    assert.equal(await fields(`invites/${room.inviteCode}`), null);

    const again = await call('/api/rooms/delete', owner, { roomId: room.roomId });
    assert.deepEqual([again.status, again.json], [200, { deleted: true }]);
  });
});

describe('friends and rooms', () => {
  it('runs the friend flow over HTTP and adds a friend to an owned room', async () => {
    const [alice, bob, carol] = [await identity.createUser(), await identity.createUser(), await identity.createUser()];
    const tag = crypto.randomBytes(3).toString('hex');
    assert.deepEqual((await call('/api/friends', alice, { action: 'list' })).json, { username: null, friends: [], incoming: [], outgoing: [], more: false });
    assert.equal((await call('/api/friends', alice, { action: 'claim', username: `Alice_${tag}` })).status, 200);
    assert.equal((await call('/api/friends', bob, { action: 'claim', username: `bob_${tag}` })).status, 200);
    const found = await call('/api/friends', alice, { action: 'lookup', username: `@BOB_${tag}` });
    assert.deepEqual(found.json, { user: { id: bob.uid, username: `bob_${tag}` } });
    assert.deepEqual((await call('/api/friends', alice, { action: 'lookup', username: 'nobody_here' })).json, { user: null });
    assert.equal((await call('/api/friends', alice, { action: 'request', userId: bob.uid })).status, 200);
    assert.equal((await call('/api/friends', bob, { action: 'accept', userId: alice.uid })).status, 200);
    assert.deepEqual((await call('/api/friends', alice, { action: 'list' })).json.friends, [bob.uid]);

    const room = await makeRoom(alice.uid);
    const bobsRoom = await makeRoom(bob.uid);
    const refusals: Array<[TestUser, unknown, number]> = [
      [alice, { action: 'addToRoom', roomId: room.roomId, userId: carol.uid }, 403],
      [alice, { action: 'addToRoom', roomId: bobsRoom.roomId, userId: bob.uid }, 403],
      [alice, { action: 'addToRoom', roomId: 'Q'.repeat(20), userId: bob.uid }, 404],
      [alice, { action: 'addToRoom', roomId: room.roomId }, 400],
      [alice, { action: 'fly' }, 400],
      [alice, { action: 'claim', username: 7 }, 400],
      [alice, { action: 'claim', username: 'x' }, 400],
      [alice, { action: 'request', userId: '' }, 400],
      [alice, {}, 400],
    ];
    for (const [user, body, status] of refusals) {
      const answer = await call('/api/friends', user, body);
      assert.ok(isRefusal(answer, status), `${JSON.stringify(body)} -> ${answer.status} ${answer.text}`);
    }
    assert.equal(await fields(`rooms/${room.roomId}/members/${carol.uid}`), null);

    for (let i = 0; i < 2; i++) {
      const added = await call('/api/friends', alice, { action: 'addToRoom', roomId: room.roomId, userId: bob.uid });
      assert.equal(added.status, 200, added.text);
    }
    const member = await fields(`rooms/${room.roomId}/members/${bob.uid}`);
    assert.deepEqual([member?.userId, member?.roomId, member?.inviteCode], [str(bob.uid), str(room.roomId), str(room.inviteCode)]);
    assert.ok(member?.joinedAt?.timestampValue);
    assert.deepEqual((await fields(`users/${bob.uid}/rooms/${room.roomId}`))?.roomId, str(room.roomId));

    // A removed member comes back only once the owner allows it.
    assert.equal((await call('/api/rooms/moderate', alice, { roomId: room.roomId, action: 'remove', userId: bob.uid })).status, livekit ? 200 : 503);
    assert.ok(isRefusal(await call('/api/friends', alice, { action: 'addToRoom', roomId: room.roomId, userId: bob.uid }), 409));
  });
});

describe('chess in a room', () => {
  it('plays between members and refuses outsiders and stale revisions', async () => {
    const [white, black, outsider] = [await identity.createUser(), await identity.createUser(), await identity.createUser()];
    const room = await makeRoom(white.uid, [black.uid]);
    const chess = (user: TestUser, body: object) => call('/api/rooms/chess', user, { roomId: room.roomId, ...body });

    assert.deepEqual((await chess(white, { action: 'state' })).json, { game: null });
    assert.ok(isRefusal(await chess(outsider, { action: 'state' }), 403));
    assert.ok(isRefusal(await chess(white, { action: 'challenge', opponent: outsider.uid }), 403));
    assert.ok(isRefusal(await chess(white, { action: 'castle' }), 400));
    assert.ok(isRefusal(await call('/api/rooms/chess', white, { action: 'state' }), 400));
    assert.deepEqual((await chess(white, { action: 'state' })).json, { game: null }, 'refusals change nothing');

    let game = (await chess(white, { action: 'challenge', opponent: black.uid })).json.game;
    assert.equal(game.status, 'pending');
    game = (await chess(black, { action: 'accept', gameId: game.gameId, revision: game.revision })).json.game;
    assert.equal(game.status, 'playing');
    const mover = game.white === white.uid ? white : black;
    const first = game.legalMoves.find((m: any) => m.from === 'e2' && m.to === 'e4');
    const moved = await chess(mover, { action: 'move', gameId: game.gameId, revision: game.revision, ...first });
    assert.equal(moved.status, 200, moved.text);
    assert.equal(moved.json.game.turn, 'b');
    assert.ok(isRefusal(await chess(mover, { action: 'resign', gameId: game.gameId, revision: game.revision }), 409), 'stale revision');
    assert.deepEqual((await chess(white, { action: 'state' })).json.game, moved.json.game, 'both players see the same record');
  });
});

describe('moderation and presence', () => {
  it('lets the owner remove, list and restore members', async () => {
    const [owner, member, other] = [await identity.createUser(), await identity.createUser(), await identity.createUser()];
    const room = await makeRoom(owner.uid, [member.uid, other.uid]);
    let session: Awaited<ReturnType<typeof joinSignal>> | undefined;
    if (livekit) {
      const token = (await call('/api/voice/token', member, { roomId: room.roomId, protocol: 2 })).json.participantToken;
      session = await joinSignal(livekit, token);
    }
    const moderate = (user: TestUser, body: object) => call('/api/rooms/moderate', user, { roomId: room.roomId, ...body });
    const refusals: Array<[TestUser, object, number]> = [
      [member, { action: 'remove', userId: other.uid }, 403],
      [member, { action: 'list' }, 403],
      [owner, { action: 'remove', userId: owner.uid }, 400],
      [owner, { action: 'remove' }, 400],
      [owner, { action: 'ban', userId: member.uid }, 400],
      [owner, { action: 'remove', userId: 'bad/id' }, 400],
    ];
    for (const [user, body, status] of refusals) {
      const answer = await moderate(user, body);
      assert.ok(isRefusal(answer, status), `${JSON.stringify(body)} -> ${answer.status} ${answer.text}`);
    }
    assert.ok(isRefusal(await call('/api/rooms/moderate', owner, { roomId: 'N'.repeat(20), action: 'list' }), 404));
    assert.deepEqual((await moderate(owner, { action: 'list' })).json, { users: [], more: false });

    const removed = await moderate(owner, { action: 'remove', userId: member.uid });
    if (livekit) assert.deepEqual([removed.status, removed.json], [200, {}]);
    // Without a voice service the removal still holds and the answer asks for a retry of the disconnect.
    else assert.ok(isRefusal(removed, 503));
    assert.equal(await fields(`rooms/${room.roomId}/members/${member.uid}`), null);
    assert.equal(await fields(`users/${member.uid}/rooms/${room.roomId}`), null);
    assert.ok(await fields(`rooms/${room.roomId}/blocked/${member.uid}`));
    if (session) assert.ok(typeof (await session.closed) === 'number', 'their call session ends');
    assert.ok(isRefusal(await call('/api/voice/token', member, { roomId: room.roomId, protocol: 2 }), 403));
    assert.deepEqual((await moderate(owner, { action: 'list' })).json, { users: [member.uid], more: false });

    assert.equal((await moderate(owner, { action: 'restore', userId: member.uid })).status, 200);
    assert.deepEqual((await moderate(owner, { action: 'list' })).json, { users: [], more: false });
    assert.equal(await fields(`rooms/${room.roomId}/blocked/${member.uid}`), null);
  });

  it('reports who is in voice, for the caller\'s rooms only', { skip: livekitInstalled() ? false : 'livekit-server is not installed' }, async () => {
    const [owner, member, stranger] = [await identity.createUser(), await identity.createUser(), await identity.createUser()];
    const busy = await makeRoom(owner.uid, [member.uid]);
    const quiet = await makeRoom(owner.uid);
    const foreign = await makeRoom(stranger.uid);
    const token = (await call('/api/voice/token', member, { roomId: busy.roomId, protocol: 2 })).json.participantToken;
    const session = await joinSignal(livekit!, token);
    try {
      const answer = await call('/api/rooms/presence', owner, { roomIds: [busy.roomId, quiet.roomId, foreign.roomId] });
      assert.equal(answer.status, 200, answer.text);
      assert.deepEqual(answer.json, { rooms: { [busy.roomId]: { ids: [member.uid] }, [quiet.roomId]: { ids: [] } } });
    } finally {
      session.close();
    }
    for (const body of [{}, { roomIds: [] }, { roomIds: Array(21).fill(busy.roomId) }, { roomIds: ['bad'] }, { roomIds: busy.roomId }]) {
      assert.ok(isRefusal(await call('/api/rooms/presence', owner, body), 400), JSON.stringify(body));
    }
  });
});
