// End-to-end smoke check of a running stack, driven the way the desktop client drives it: accounts
// over https through the identity proxy, room documents through the document database's REST API
// with the client's exact writes, voice tokens from the backend, and two real LiveKit participants
// meeting over wss. Every TLS connection is verified against the stack's CA.
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { StackError } from './errors.js';
import type { Logger } from './log.js';
import { tlsDir } from './paths.js';
import { apiKey, host, projectId, runPorts, type StackEnv } from './stack.js';

/** The endpoints of run mode (fixed ports). Secrets are not known from outside and stay empty. */
export function runModeEnv(): StackEnv {
  const https = (port: number) => `https://${host}:${port}`;
  return {
    identityUrl: `${https(runPorts.identity)}/identitytoolkit.googleapis.com`,
    tokenUrl: `${https(runPorts.identity)}/securetoken.googleapis.com`,
    authEmulatorUrl: `http://${host}:${runPorts.identityEmulator}`,
    backendUrl: https(runPorts.backend),
    inviteSiteUrl: https(runPorts.inviteSite),
    firestoreRestUrl: https(runPorts.firestoreRest),
    firestoreGrpcTarget: `${host}:${runPorts.firestoreGrpc}`,
    firestoreControlUrl: `${https(runPorts.firestoreRest)}/control`,
    serviceToken: '',
    livekitUrl: `wss://${host}:${runPorts.livekit}`,
    livekitApiUrl: `http://${host}:${runPorts.livekitServer}`,
    livekitApiKey: '',
    livekitApiSecret: '',
    projectId,
    apiKey,
    caFile: path.resolve(tlsDir, 'ca.pem'),
  };
}

export interface JsonResponse {
  status: number;
  body: unknown;
}

/** One https request verified against `ca`; the body is parsed as JSON when it is JSON. */
export function httpsRequest(
  url: string,
  opts: { ca: Buffer; method?: string; headers?: Record<string, string>; body?: string },
): Promise<JsonResponse> {
  return new Promise((resolve, reject) => {
    const req = https.request(
      new URL(url),
      { method: opts.method ?? 'GET', headers: opts.headers, ca: opts.ca, timeout: 20_000 },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (chunk: Buffer) => chunks.push(chunk));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let body: unknown = text;
          try {
            body = JSON.parse(text);
          } catch {
            // not JSON; keep the text
          }
          resolve({ status: res.statusCode ?? 0, body });
        });
        res.on('error', reject);
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${url}: timed out`)));
    req.on('error', reject);
    req.end(opts.body);
  });
}

async function postJson(url: string, ca: Buffer, body: unknown, idToken?: string): Promise<JsonResponse> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (idToken) headers.Authorization = `Bearer ${idToken}`;
  return httpsRequest(url, { ca, method: 'POST', headers, body: JSON.stringify(body) });
}

function expectStatus(what: string, response: JsonResponse, status = 200): Record<string, any> {
  if (response.status !== status) {
    throw new StackError(`${what}: expected ${status}, got ${response.status}: ${JSON.stringify(response.body)}`);
  }
  return response.body as Record<string, any>;
}

export interface TestUser {
  uid: string;
  email: string;
  idToken: string;
  refreshToken: string;
}

/**
 * Registers an account, verifies its address the way a person would (the verification link's code,
 * read from the emulator's own out-of-band code list) and returns a fresh ID token.
 */
export async function registerVerifiedUser(env: StackEnv, ca: Buffer, email: string, password: string): Promise<TestUser> {
  const key = `key=${encodeURIComponent(env.apiKey)}`;
  const signUp = expectStatus(
    `sign-up ${email}`,
    await postJson(`${env.identityUrl}/v1/accounts:signUp?${key}`, ca, { email, password, returnSecureToken: true }),
  );
  expectStatus(
    `verification mail ${email}`,
    await postJson(`${env.identityUrl}/v1/accounts:sendOobCode?${key}`, ca, { requestType: 'VERIFY_EMAIL', idToken: signUp.idToken }),
  );
  const codes = await fetch(`${env.authEmulatorUrl}/emulator/v1/projects/${env.projectId}/oobCodes`);
  const list = ((await codes.json()) as { oobCodes: Array<{ email: string; oobCode: string; requestType: string }> }).oobCodes;
  const code = list.filter((entry) => entry.email === email && entry.requestType === 'VERIFY_EMAIL').at(-1);
  if (!code) throw new StackError(`no verification code for ${email}`);
  const applied = expectStatus(
    `verify ${email}`,
    await postJson(`${env.identityUrl}/v1/accounts:update?${key}`, ca, { oobCode: code.oobCode }),
  );
  if (applied.emailVerified !== true) throw new StackError(`${email} is not verified after applying the code`);
  // A new ID token through the token exchange, as the client renews its session.
  const renewed = await httpsRequest(`${env.tokenUrl}/v1/token?${key}`, {
    ca,
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: signUp.refreshToken }).toString(),
  });
  const token = expectStatus(`token exchange ${email}`, renewed);
  const lookup = expectStatus(
    `lookup ${email}`,
    await postJson(`${env.identityUrl}/v1/accounts:lookup?${key}`, ca, { idToken: token.id_token }),
  );
  if (lookup.users?.[0]?.emailVerified !== true) throw new StackError(`${email}: lookup does not show a verified account`);
  return { uid: signUp.localId, email, idToken: token.id_token, refreshToken: token.refresh_token };
}

const roomAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const codeAlphabet = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';
const randomFrom = (alphabet: string, length: number) =>
  Array.from({ length }, () => alphabet[crypto.randomInt(alphabet.length)]).join('');

/** The document client's write shapes: whole-document update, one server timestamp, create guard. */
export function documentWrites(env: StackEnv) {
  const root = `projects/${env.projectId}/databases/(default)/documents`;
  const strings = (fields: Record<string, string>) =>
    Object.fromEntries(Object.entries(fields).map(([name, value]) => [name, { stringValue: value }]));
  return {
    root,
    create: (relative: string, fields: Record<string, string>, timestampField: string) => ({
      update: { name: `${root}/${relative}`, fields: strings(fields) },
      updateTransforms: [{ fieldPath: timestampField, setToServerValue: 'REQUEST_TIME' }],
      currentDocument: { exists: false },
    }),
  };
}

async function commit(env: StackEnv, ca: Buffer, user: TestUser, writes: unknown[]): Promise<JsonResponse> {
  return postJson(`${env.firestoreRestUrl}/v1/projects/${env.projectId}/databases/(default)/documents:commit`, ca, { writes }, user.idToken);
}

async function getDocument(env: StackEnv, ca: Buffer, user: TestUser, relative: string): Promise<JsonResponse> {
  const name = `projects/${env.projectId}/databases/(default)/documents/${relative}`;
  return httpsRequest(`${env.firestoreRestUrl}/v1/${name}`, { ca, headers: { Authorization: `Bearer ${user.idToken}` } });
}

/** Owner creates a room: the four create writes of one commit. Returns room id and invite code. */
export async function createRoom(env: StackEnv, ca: Buffer, owner: TestUser, name: string) {
  const roomId = randomFrom(roomAlphabet, 20);
  const inviteCode = randomFrom(codeAlphabet, 16);
  const { create } = documentWrites(env);
  expectStatus(
    'create room commit',
    await commit(env, ca, owner, [
      create(`rooms/${roomId}`, { name, ownerId: owner.uid, inviteCode }, 'createdAt'),
      create(`invites/${inviteCode}`, { roomId, createdBy: owner.uid }, 'createdAt'),
      create(`rooms/${roomId}/members/${owner.uid}`, { userId: owner.uid, roomId, inviteCode }, 'joinedAt'),
      create(`users/${owner.uid}/rooms/${roomId}`, { roomId }, 'joinedAt'),
    ]),
  );
  return { roomId, inviteCode };
}

/** A user joins by invite code: read the invite, check membership, two create writes, load. */
export async function joinRoom(env: StackEnv, ca: Buffer, user: TestUser, inviteCode: string): Promise<string> {
  const invite = expectStatus('read invite', await getDocument(env, ca, user, `invites/${inviteCode}`));
  const roomId = invite.fields?.roomId?.stringValue as string;
  if (!/^[A-Za-z0-9]{20}$/.test(roomId ?? '')) throw new StackError(`invite ${inviteCode} has no valid roomId`);
  const member = await getDocument(env, ca, user, `rooms/${roomId}/members/${user.uid}`);
  if (member.status === 404) {
    const { create } = documentWrites(env);
    expectStatus(
      'join room commit',
      await commit(env, ca, user, [
        create(`rooms/${roomId}/members/${user.uid}`, { userId: user.uid, roomId, inviteCode }, 'joinedAt'),
        create(`users/${user.uid}/rooms/${roomId}`, { roomId }, 'joinedAt'),
      ]),
    );
  } else {
    expectStatus('read own member document', member);
  }
  expectStatus('load joined room', await getDocument(env, ca, user, `rooms/${roomId}`));
  expectStatus('load own room index entry', await getDocument(env, ca, user, `users/${user.uid}/rooms/${roomId}`));
  return roomId;
}

export async function voiceToken(env: StackEnv, ca: Buffer, user: TestUser, roomId: string) {
  const body = expectStatus(
    'voice token',
    await postJson(`${env.backendUrl}/api/voice/token`, ca, { roomId, protocol: 2 }, user.idToken),
  );
  if (typeof body.serverUrl !== 'string' || !body.serverUrl.startsWith('wss://') || typeof body.participantToken !== 'string') {
    throw new StackError(`voice token: unexpected answer ${JSON.stringify(body)}`);
  }
  return { serverUrl: body.serverUrl as string, participantToken: body.participantToken as string };
}

/**
 * Connects one real LiveKit participant per token (the native client of @livekit/rtc-node) and
 * waits until every participant sees all the others. Returns the identities each one saw.
 */
export async function meetInLivekit(
  caFile: string,
  joins: Array<{ serverUrl: string; participantToken: string; identity: string }>,
  timeoutMs = 30_000,
): Promise<Map<string, string[]>> {
  // The native client verifies TLS against the certificate file named here, i.e. our CA only.
  process.env.SSL_CERT_FILE = caFile;
  const rtc = await import('@livekit/rtc-node');
  const rooms = joins.map(() => new rtc.Room());
  try {
    await Promise.all(
      rooms.map((room, i) => room.connect(joins[i].serverUrl, joins[i].participantToken, { autoSubscribe: false, dynacast: false })),
    );
    const deadline = Date.now() + timeoutMs;
    const seen = () =>
      new Map(rooms.map((room, i) => [joins[i].identity, [...room.remoteParticipants.values()].map((p) => p.identity).sort()]));
    for (;;) {
      const current = seen();
      const complete = joins.every(({ identity }) =>
        joins.every((other) => other.identity === identity || current.get(identity)!.includes(other.identity)),
      );
      if (complete) return current;
      if (Date.now() > deadline) {
        throw new StackError(`LiveKit participants did not see each other: ${JSON.stringify([...current])}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  } finally {
    await Promise.all(rooms.map((room) => room.disconnect().catch(() => undefined)));
  }
}

export interface SmokeResult {
  uids: [string, string];
  roomId: string;
  /** Identity -> the remote identities that participant saw in the LiveKit room. */
  seen: Map<string, string[]>;
}

export async function runSmoke(env: StackEnv, log: Logger): Promise<SmokeResult> {
  const ca = fs.readFileSync(env.caFile);
  const stamp = `${Date.now()}-${crypto.randomBytes(3).toString('hex')}`;
  const password = crypto.randomBytes(12).toString('base64url');
  const [alice, bob] = await Promise.all([
    registerVerifiedUser(env, ca, `smoke-a-${stamp}@example.test`, password),
    registerVerifiedUser(env, ca, `smoke-b-${stamp}@example.test`, password),
  ]);
  log(`registered and verified ${alice.uid} and ${bob.uid}`);
  const { roomId, inviteCode } = await createRoom(env, ca, alice, 'Smoke room');
  log(`room ${roomId} created with invite ${inviteCode}`);
  const joined = await joinRoom(env, ca, bob, inviteCode);
  if (joined !== roomId) throw new StackError(`joined ${joined}, expected ${roomId}`);
  log('second user joined by invite');
  const [tokenA, tokenB] = await Promise.all([voiceToken(env, ca, alice, roomId), voiceToken(env, ca, bob, roomId)]);
  log(`voice tokens issued for ${tokenA.serverUrl}`);
  const seen = await meetInLivekit(env.caFile, [
    { ...tokenA, identity: alice.uid },
    { ...tokenB, identity: bob.uid },
  ]);
  log(`LiveKit: ${[...seen].map(([who, others]) => `${who} sees ${others.join(',')}`).join('; ')}`);
  log('smoke check passed');
  return { uids: [alice.uid, bob.uid], roomId, seen };
}
