// The browser sign-in handoff end to end (app side, sign-in page side, backend), the request
// plumbing every endpoint shares, and the invite site.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, it } from 'node:test';

import { startBackend } from '../src/backend/index.js';
import { startInviteSite } from '../src/site/index.js';
import { parseFragment, sealSession } from '../src/site/static/seal.js';
import { isRefusal, post, request } from './support/backend_client.js';
import { testTls } from './support/backend_tls.js';
import { kApiKey, kProjectId, startIdentityEmulator, type IdentityEmulator } from './support/identity.js';

const tls = testTls();
let identity: IdentityEmulator;
let backend: { port: number; close(): Promise<void> };
let site: { port: number; close(): Promise<void> };
let api: string;
let web: string;

const kPaths = [
  '/api/voice/token', '/api/rooms/delete', '/api/rooms/presence', '/api/rooms/chess', '/api/rooms/moderate', '/api/friends',
  '/api/desktop/auth/start', '/api/desktop/auth/redeem', '/api/desktop/auth/deposit',
];
const kAuthed = kPaths.filter((p) => !p.endsWith('/start') && !p.endsWith('/redeem'));

before(async () => {
  identity = await startIdentityEmulator();
  // The site's origin must be known to the backend before either starts; reserve it first.
  site = await startInviteSite({
    host: '127.0.0.1', port: 0, tls, backendUrl: 'https://127.0.0.1:1', identityUrl: identity.origin.replace('http:', 'https:'),
    apiKey: kApiKey, urlScheme: 'tolvane',
  });
  web = `https://127.0.0.1:${site.port}`;
  backend = await startBackend({
    host: '127.0.0.1', port: 0, tls, identity: identity.verifier,
    // These endpoints never reach the document service.
    firestore: { restUrl: 'https://127.0.0.1:1', projectId: kProjectId, serviceToken: 'unused', caCert: tls.ca },
    livekit: { url: 'wss://127.0.0.1:1', apiUrl: 'http://127.0.0.1:1', apiKey: 'key', apiSecret: 'secret'.repeat(6) },
    inviteSiteUrl: web,
  });
  api = `https://127.0.0.1:${backend.port}`;
});

after(async () => {
  await backend?.close();
  await site?.close();
  await identity?.close();
});

function fresh(): { verifier: string; challenge: string; key: Buffer } {
  const key = crypto.randomBytes(32);
  return { key, verifier: key.toString('base64url'), challenge: crypto.createHash('sha256').update(key).digest('base64url') };
}

/** What the desktop app does with the sealed session. */
function open(sealedBase64: string, key: Buffer, id: string): unknown {
  const raw = Buffer.from(sealedBase64, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, raw.subarray(0, 12));
  decipher.setAAD(Buffer.from(id, 'utf8'));
  decipher.setAuthTag(raw.subarray(raw.length - 16));
  return JSON.parse(Buffer.concat([decipher.update(raw.subarray(12, raw.length - 16)), decipher.final()]).toString('utf8'));
}

describe('request plumbing', () => {
  it('refuses other methods, bad bodies and unknown paths with a sentence', async () => {
    for (const path of kPaths) {
      assert.ok(isRefusal(await request(api + path, tls.ca), 405), `GET ${path}`);
      for (const bad of ['{"roomId":', '[1,2]', '"text"', 'null', '', Buffer.from([0x7b, 0xff, 0x7d])]) {
        const answer = await post(api, tls.ca, path, bad);
        assert.ok(isRefusal(answer, 400), `${path} with ${String(bad)}: ${answer.status} ${answer.text}`);
      }
      assert.ok(isRefusal(await post(api, tls.ca, path, { pad: 'x'.repeat(70_000) }), 413), `${path} oversized`);
    }
    assert.ok(isRefusal(await post(api, tls.ca, '/api/nothing', {}), 404));
  });

  it('asks for a valid ID token, and a verified account where rooms are involved', async () => {
    const unverified = await identity.createUser({ verified: false });
    for (const path of kAuthed) {
      assert.ok(isRefusal(await post(api, tls.ca, path, {}), 401), `${path} without token`);
      assert.ok(isRefusal(await post(api, tls.ca, path, {}, 'not-a-token'), 401), `${path} with a bad token`);
      const asUnverified = await post(api, tls.ca, path, { action: 'list' }, unverified.idToken);
      if (path.endsWith('/deposit')) assert.ok(isRefusal(asUnverified, 400), 'deposit only needs a signed-in account');
      else assert.ok(isRefusal(asUnverified, 403), `${path} unverified`);
    }
  });
});

describe('browser sign-in handoff', () => {
  it('carries a sealed session from the sign-in page to the app exactly once', async () => {
    const user = await identity.createUser({ verified: false });
    const v = fresh();
    const started = await post(api, tls.ca, '/api/desktop/auth/start', { challenge: v.challenge });
    assert.equal(started.status, 200);
    const id = started.json.id as string;
    assert.match(id, /^[a-f0-9]{64}$/);
    assert.equal((await post(api, tls.ca, '/api/desktop/auth/redeem', { id, verifier: v.verifier })).status, 202);

    // The page: reads the fragment, signs in, seals, deposits.
    const link = parseFragment(`#id=${id}&key=${v.verifier}`);
    assert.deepEqual(link, { id, key: v.verifier });
    const session = await identity.signIn(user.email, user.password);
    const sealed = await sealSession(link!.key, link!.id, { idToken: session.idToken, refreshToken: session.refreshToken });
    assert.ok(isRefusal(await post(api, tls.ca, '/api/desktop/auth/deposit', { id, ciphertext: sealed }), 401));
    const deposited = await post(api, tls.ca, '/api/desktop/auth/deposit', { id, ciphertext: sealed }, session.idToken, { Origin: web });
    assert.equal(deposited.status, 200);
    assert.equal(deposited.headers['access-control-allow-origin'], web);
    assert.ok(isRefusal(await post(api, tls.ca, '/api/desktop/auth/deposit', { id, ciphertext: sealed }, session.idToken), 409));

    assert.ok(isRefusal(await post(api, tls.ca, '/api/desktop/auth/redeem', { id, verifier: fresh().verifier }), 403));
    const redeemed = await post(api, tls.ca, '/api/desktop/auth/redeem', { id, verifier: v.verifier });
    assert.equal(redeemed.status, 200);
    assert.deepEqual(open(redeemed.json.ciphertext, v.key, id), { idToken: session.idToken, refreshToken: session.refreshToken });
    // A single changed byte fails, as does the wrong handoff id as associated data.
    const tampered = Buffer.from(redeemed.json.ciphertext, 'base64');
    tampered[20] ^= 1;
    assert.throws(() => open(tampered.toString('base64'), v.key, id));
    assert.throws(() => open(redeemed.json.ciphertext, v.key, 'f'.repeat(64)));

    assert.ok(isRefusal(await post(api, tls.ca, '/api/desktop/auth/redeem', { id, verifier: v.verifier }), 410));
    assert.ok(isRefusal(await post(api, tls.ca, '/api/desktop/auth/redeem', { id: 'a'.repeat(64), verifier: v.verifier }), 404));
  });

  it('refuses malformed starts, redeems and deposits', async () => {
    const user = await identity.createUser();
    const id = (await post(api, tls.ca, '/api/desktop/auth/start', { challenge: fresh().challenge })).json.id;
    const cases: Array<[string, unknown]> = [
      ['/api/desktop/auth/start', {}],
      ['/api/desktop/auth/start', { challenge: 'short' }],
      ['/api/desktop/auth/start', { challenge: 42 }],
      ['/api/desktop/auth/redeem', { id: id.toUpperCase(), verifier: fresh().verifier }],
      ['/api/desktop/auth/redeem', { id, verifier: 'x' }],
      ['/api/desktop/auth/redeem', { id }],
      ['/api/desktop/auth/deposit', { id, ciphertext: 'not base64' }],
      ['/api/desktop/auth/deposit', { id, ciphertext: 'A'.repeat(20_000) }],
      ['/api/desktop/auth/deposit', { id: 'nope', ciphertext: Buffer.alloc(40).toString('base64') }],
    ];
    for (const [path, body] of cases) {
      assert.ok(isRefusal(await post(api, tls.ca, path, body, user.idToken), 400), `${path} ${JSON.stringify(body)}`);
    }
    assert.equal((await post(api, tls.ca, '/api/desktop/auth/deposit', { id: 'b'.repeat(64), ciphertext: Buffer.alloc(40).toString('base64') }, user.idToken)).status, 404);
  });

  it('answers the sign-in page preflight for its own origin only', async () => {
    const ask = (origin: string) =>
      request(`${api}/api/desktop/auth/deposit`, tls.ca, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
      });
    const own = await ask(web);
    assert.equal(own.status, 204);
    assert.equal(own.headers['access-control-allow-origin'], web);
    assert.match(String(own.headers['access-control-allow-headers']), /Authorization/);
    const other = await ask('https://evil.example');
    assert.equal(other.headers['access-control-allow-origin'], undefined);
  });
});

describe('invite site', () => {
  it('opens a valid invite in the app and gives everything else a plain 404', async () => {
    const code = '23456789ABCDEFGH';
    const page = await request(`${web}/join/${code}`, tls.ca);
    assert.equal(page.status, 200);
    assert.match(String(page.headers['content-type']), /^text\/html/);
    assert.ok(page.text.includes(`href="tolvane://join/${code}"`));
    assert.match(String(page.headers['content-security-policy']), /script-src 'self'/);
    for (const bad of ['23456789abcdefgh', '23456789ABCDEFG', '23456789ABCDEFGHJ', '1O456789ABCDEFGH', '%3Cscript%3Ealert(1)%3C%2Fscript%3E', '']) {
      const answer = await request(`${web}/join/${bad}`, tls.ca);
      assert.equal(answer.status, 404, bad);
      assert.ok(!answer.text.includes('script>alert') && !answer.text.includes(bad || '\0'), 'input is not reflected');
    }
    assert.equal((await request(`${web}/join/${code}`, tls.ca, { method: 'POST' })).status, 405);
  });

  it('serves the sign-in page under a strict policy with its configuration', async () => {
    const page = await request(`${web}/desktop-signin.html`, tls.ca);
    assert.equal(page.status, 200);
    const csp = String(page.headers['content-security-policy']);
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /script-src 'self'(;|$)/);
    assert.ok(csp.includes(`connect-src ${identity.origin.replace('http:', 'https:')} https://127.0.0.1:1`));
    assert.equal(page.headers['referrer-policy'], 'no-referrer');
    assert.ok(page.text.includes(`data-api-key="${kApiKey}"`));
    assert.ok(!/<script>/.test(page.text), 'no inline script');
    for (const asset of ['/desktop-signin.js', '/seal.js']) {
      const answer = await request(web + asset, tls.ca);
      assert.equal(answer.status, 200, asset);
      assert.match(String(answer.headers['content-type']), /^text\/javascript/);
    }
  });
});
