// The TLS front door: https and wss in, plain http and ws to the loopback service behind it.
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import { after, before, describe, test } from 'node:test';
import WebSocket, { WebSocketServer } from 'ws';
import { startTlsProxy, type TlsProxy } from '../src/stack/proxy.js';
import { loadTls } from '../src/stack/tls.js';

const tls = loadTls();
const quiet = () => {};

function request(url: string, opts: https.RequestOptions & { body?: string }): Promise<{ status: number; headers: http.IncomingHttpHeaders; body: string }> {
  return new Promise((resolve, reject) => {
    const req = https.request(url, opts, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end(opts.body);
  });
}

describe('TLS proxy', () => {
  let upstream: http.Server;
  let sockets: WebSocketServer;
  let proxy: TlsProxy;
  let origin: string;

  before(async () => {
    // A plain service that echoes what reached it, plus a WebSocket endpoint.
    upstream = http.createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        res.writeHead(req.url === '/missing' ? 404 : 200, { 'content-type': 'application/json', 'x-upstream': 'yes' });
        res.end(JSON.stringify({ method: req.method, url: req.url, body, proto: req.headers['x-forwarded-proto'], auth: req.headers.authorization }));
      });
    });
    sockets = new WebSocketServer({ server: upstream, path: '/rtc' });
    sockets.on('connection', (socket, req) => {
      socket.send(`hello ${new URL(req.url!, 'http://x').searchParams.get('access_token')}`);
      socket.on('message', (data) => socket.send(`echo ${data.toString()}`));
    });
    await new Promise<void>((resolve) => upstream.listen(0, '127.0.0.1', resolve));
    const target = { host: '127.0.0.1', port: (upstream.address() as AddressInfo).port };
    proxy = await startTlsProxy({ host: '127.0.0.1', port: 0, tls, target, log: quiet });
    origin = `https://127.0.0.1:${proxy.port}`;
  });

  after(async () => {
    await proxy.close();
    sockets.close();
    await new Promise<void>((resolve) => upstream.close(() => resolve()));
  });

  test('forwards method, path with query, headers, body and status', async () => {
    const cases = [
      { method: 'POST', path: '/v1/accounts:signUp?key=abc', body: '{"email":"a@b.test"}', status: 200 },
      { method: 'GET', path: '/missing', body: '', status: 404 },
    ];
    for (const c of cases) {
      const res = await request(`${origin}${c.path}`, {
        method: c.method,
        ca: tls.ca,
        headers: { authorization: 'Bearer t0k', 'content-type': 'application/json' },
        body: c.body || undefined,
      });
      assert.equal(res.status, c.status);
      assert.equal(res.headers['x-upstream'], 'yes');
      assert.deepEqual(JSON.parse(res.body), { method: c.method, url: c.path, body: c.body, proto: 'https', auth: 'Bearer t0k' });
    }
  });

  test('carries a WebSocket upgrade over wss in both directions', async () => {
    const socket = new WebSocket(`wss://127.0.0.1:${proxy.port}/rtc?access_token=abc`, { ca: tls.ca });
    const messages: string[] = [];
    await new Promise<void>((resolve, reject) => {
      socket.on('message', (data) => {
        messages.push(data.toString());
        if (messages.length === 1) socket.send('ping');
        if (messages.length === 2) resolve();
      });
      socket.on('error', reject);
    });
    socket.close();
    assert.deepEqual(messages, ['hello abc', 'echo ping']);
  });

  test('is refused by a client that does not trust the local CA', async () => {
    await assert.rejects(request(`${origin}/`, { method: 'GET' }), /self[- ]signed|unable to (get|verify)/i);
  });

  test('answers 502 when the service behind it is down', async () => {
    const closed = http.createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const dead = await startTlsProxy({ host: '127.0.0.1', port: 0, tls, target: { host: '127.0.0.1', port }, log: quiet });
    try {
      const res = await request(`https://127.0.0.1:${dead.port}/x`, { method: 'GET', ca: tls.ca });
      assert.equal(res.status, 502);
    } finally {
      await dead.close();
    }
  });
});
