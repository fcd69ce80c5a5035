// How the backend checks the caller's ID token: expiry shared with the document database (one
// shortened lifetime makes both refuse the token), and its own outage, when the identity service
// gives no verdict, answered as 503 rather than blamed on the caller.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before, describe, it, type TestContext } from 'node:test';

import { startBackend } from '../src/backend/index.js';
import { startFirestore } from '../src/firestore/index.js';
import { identityVerifier, type IdentityVerifier } from '../src/shared/identity.js';
import { TokenLifetimes } from '../src/shared/id_tokens.js';
import { isRefusal, post, request } from './support/backend_client.js';
import { testTls } from './support/backend_tls.js';
import { freePort, kApiKey, kProjectId, startIdentityEmulator, type IdentityEmulator } from './support/identity.js';

const tls = testTls();
const serviceToken = crypto.randomBytes(24).toString('hex');
let identity: IdentityEmulator;
let firestore: { restPort: number; close(): Promise<void> };
let backend: { port: number; close(): Promise<void> };
let api: string;
let store: string;

// These calls never reach LiveKit.
const kLivekit = { url: 'wss://127.0.0.1:1', apiUrl: 'http://127.0.0.1:1', apiKey: 'key', apiSecret: 'secret'.repeat(6) };

function backendWith(verifier: IdentityVerifier, lifetimes?: TokenLifetimes, restUrl = 'https://127.0.0.1:1') {
  return startBackend({
    host: '127.0.0.1', port: 0, tls, identity: verifier, lifetimes,
    firestore: { restUrl, projectId: kProjectId, serviceToken, caCert: tls.ca },
    livekit: kLivekit,
    inviteSiteUrl: 'https://127.0.0.1:47103',
  });
}

before(async () => {
  identity = await startIdentityEmulator();
  const lifetimes = new TokenLifetimes();
  firestore = await startFirestore({
    host: '127.0.0.1', restPort: 0, grpcPort: 0, tls, projectId: kProjectId, identity: identity.verifier, serviceToken, lifetimes,
  });
  store = `https://127.0.0.1:${firestore.restPort}`;
  backend = await backendWith(identity.verifier, lifetimes, store);
  api = `https://127.0.0.1:${backend.port}`;
});

after(async () => {
  await backend?.close();
  await firestore?.close();
  await identity?.close();
});

const friends = (base: string, token: string) => post(base, tls.ca, '/api/friends', { action: 'list' }, token);
const profile = (uid: string, token: string) =>
  request(`${store}/v1/projects/${kProjectId}/databases/(default)/documents/profiles/${uid}`, tls.ca, {
    headers: { Authorization: `Bearer ${token}` },
  });
const control = (path: string, body: unknown) =>
  post(store, tls.ca, `/control/${path}`, body, serviceToken);

describe('token expiry', () => {
  it('a shortened lifetime makes the backend and the document database refuse the token alike', async () => {
    const [alice, bob] = [await identity.createUser(), await identity.createUser()];
    assert.equal((await control('auth/lifetime', { uid: alice.uid, seconds: 2 })).status, 200);
    try {
      const session = await identity.signIn(alice.email, alice.password);
      const issued = Date.now();
      assert.equal((await friends(api, session.idToken)).status, 200);
      assert.equal((await profile(alice.uid, session.idToken)).status, 404);

      // Past its shortened life (the claims count whole seconds).
      await new Promise((r) => setTimeout(r, Math.max(0, issued + 3_100 - Date.now())));
      const refused = await friends(api, session.idToken);
      assert.ok(isRefusal(refused, 401), JSON.stringify(refused.json));
      assert.equal(refused.json.error, 'Your sign-in expired. Sign in again.');
      assert.equal((await profile(alice.uid, session.idToken)).status, 401);
      assert.equal((await friends(api, bob.idToken)).status, 200, 'other accounts keep their own lifetime');

      // A renewed token is accepted again.
      const renewed = await identity.signIn(alice.email, alice.password);
      assert.equal((await friends(api, renewed.idToken)).status, 200);
    } finally {
      await control('auth/lifetime', { uid: alice.uid, seconds: null });
    }
  });

  it('a token the identity service refuses is the caller\'s 401', async () => {
    const refused = await friends(api, 'not.a.token');
    assert.ok(isRefusal(refused, 401), JSON.stringify(refused.json));
  });
});

describe('identity service outage', () => {
  // Stand-ins for failures the emulator cannot show; `null` is a port nobody listens on.
  const cases: Array<{ name: string; answer: ((res: http.ServerResponse) => void) | null; logged: RegExp }> = [
    { name: 'connection refused', answer: null, logged: /ECONNREFUSED/ },
    { name: 'status 500', answer: (res) => res.writeHead(500, { 'Content-Type': 'application/json' }).end('{"error":{}}'), logged: /500/ },
    { name: 'status 429', answer: (res) => res.writeHead(429).end('slow down'), logged: /429/ },
    { name: '200 without JSON', answer: (res) => res.writeHead(200).end('<html>'), logged: /200 without JSON/ },
  ];
  for (const { name, answer, logged } of cases) {
    it(`${name}: the backend answers 503 and logs the cause, never the token`, async (t: TestContext) => {
      let origin: string;
      let server: http.Server | null = null;
      if (answer) {
        server = http.createServer((req, res) => req.resume().on('end', () => answer(res)));
        await new Promise<void>((r) => server!.listen(0, '127.0.0.1', r));
        origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
      } else {
        origin = `http://127.0.0.1:${await freePort()}`;
      }
      const isolated = await backendWith(identityVerifier(origin, kApiKey));
      const errors = t.mock.method(console, 'error', () => {});
      try {
        const token = crypto.randomBytes(30).toString('base64url');
        const answered = await friends(`https://127.0.0.1:${isolated.port}`, token);
        assert.ok(isRefusal(answered, 503), JSON.stringify(answered.json));
        const lines = errors.mock.calls.map((c) => c.arguments.map(String).join(' '));
        assert.equal(lines.length, 1, lines.join('\n'));
        assert.match(lines[0], logged);
        assert.ok(!lines[0].includes(token), 'the token stays out of the log');
      } finally {
        errors.mock.restore();
        await isolated.close();
        server?.close();
      }
    });
  }
});
