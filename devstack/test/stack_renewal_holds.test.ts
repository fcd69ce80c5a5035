// Token renewal answers held back at the identity service's TLS proxy for chosen accounts.
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { startTlsProxy, type TlsProxy } from '../src/stack/proxy.js';
import { RenewalHolds, renewalControl } from '../src/stack/renewal_holds.js';
import { loadTls } from '../src/stack/tls.js';

const tls = loadTls();
const renewalPath = '/securetoken.googleapis.com/v1/token?key=abc';

function jwt(claims: object): string {
  const part = (value: object) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'none' })}.${part(claims)}.sig`;
}

function post(url: string, body: string): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: 'POST', ca: tls.ca }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Settles to 'pending' when `promise` has not settled within `ms`. */
function within<T>(promise: Promise<T>, ms: number): Promise<T | 'pending'> {
  return Promise.race([promise, new Promise<'pending'>((resolve) => setTimeout(() => resolve('pending'), ms))]);
}

describe('renewal holds', () => {
  let upstream: http.Server;
  let proxy: TlsProxy;
  let origin: string;
  const holds = new RenewalHolds();
  let answered = 0;

  before(async () => {
    // Renews for the account named in the request body ("uid=…"); "refuse" gets a 400.
    upstream = http.createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        answered++;
        const uid = new URLSearchParams(body).get('uid') ?? '';
        if (uid === 'refuse') {
          res.writeHead(400, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ error: { message: 'INVALID_REFRESH_TOKEN' } }));
          return;
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ id_token: jwt({ user_id: uid, sub: uid }), refresh_token: `r-${uid}`, expires_in: '3600' }));
      });
    });
    await new Promise<void>((resolve) => upstream.listen(0, '127.0.0.1', resolve));
    const target = { host: '127.0.0.1', port: (upstream.address() as AddressInfo).port };
    proxy = await startTlsProxy({ host: '127.0.0.1', port: 0, tls, target, log: () => {}, gate: holds });
    origin = `https://127.0.0.1:${proxy.port}`;
  });

  after(async () => {
    holds.release();
    await proxy.close();
    await new Promise<void>((resolve) => upstream.close(() => resolve()));
  });

  test('holds the held account\'s answer until released; others and other paths pass', async () => {
    holds.hold('ana');
    const before = answered;
    const held = post(`${origin}${renewalPath}`, 'uid=ana');
    const cases = [
      { path: renewalPath, body: 'uid=bo', status: 200 },
      { path: renewalPath, body: 'uid=refuse', status: 400 },
      { path: '/identitytoolkit.googleapis.com/v1/accounts:lookup', body: 'uid=ana', status: 200 },
    ];
    for (const c of cases) assert.equal((await post(`${origin}${c.path}`, c.body)).status, c.status);
    assert.equal(await within(held, 300), 'pending');
    // The identity service answered; only the answer waits.
    assert.equal(answered - before, 4);

    holds.release('ana');
    const released = await within(held, 5_000);
    assert.notEqual(released, 'pending');
    if (released === 'pending') return;
    assert.equal(released.status, 200);
    assert.equal(JSON.parse(released.body).refresh_token, 'r-ana');
    assert.equal((await post(`${origin}${renewalPath}`, 'uid=ana')).status, 200);
  });

  test('a hold ends by itself after its bound', async () => {
    holds.hold('cy', 200);
    const held = await within(post(`${origin}${renewalPath}`, 'uid=cy'), 5_000);
    assert.notEqual(held, 'pending');
  });

  test('the control checks its input; reset releases every hold', async () => {
    const control = renewalControl(holds);
    const refused = [
      ['/identity/hold', {}],
      ['/identity/hold', { uid: '' }],
      ['/identity/hold', { uid: 7 }],
      ['/identity/hold', { uid: 'x'.repeat(129) }],
      ['/identity/hold', { uid: 'dee', ms: 0 }],
      ['/identity/hold', { uid: 'dee', ms: 120_001 }],
      ['/identity/hold', { uid: 'dee', ms: 1.5 }],
      ['/identity/release', { uid: 5 }],
    ] as const;
    for (const [path, body] of refused) {
      await assert.rejects(control('POST', path, body), /uid|ms/, `${path} ${JSON.stringify(body)}`);
    }
    assert.equal(await control('GET', '/identity/hold', { uid: 'dee' }), undefined);
    assert.equal(await control('POST', '/livekit/stop', {}), undefined);

    assert.deepEqual(await control('POST', '/identity/hold', { uid: 'dee' }), {});
    const held = post(`${origin}${renewalPath}`, 'uid=dee');
    assert.equal(await within(held, 300), 'pending');
    // Passed on to the document database's own reset.
    assert.equal(await control('POST', '/reset', {}), undefined);
    assert.notEqual(await within(held, 5_000), 'pending');
  });
});
