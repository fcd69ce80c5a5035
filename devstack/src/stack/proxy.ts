// TLS terminating reverse proxy in front of a plain loopback service: requests and WebSocket
// upgrades arriving over https/wss are forwarded unchanged to http://<target>.
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import type { Duplex } from 'node:stream';
import type { Logger } from './log.js';

/** Keeps chosen answers back: those of requests it `applies` to are read whole, then `wait`ed on. */
export interface AnswerGate {
  applies(path: string): boolean;
  wait(status: number, body: Buffer): Promise<void>;
}

export interface TlsProxyOptions {
  host: string;
  port: number;
  tls: { key: Buffer; cert: Buffer };
  target: { host: string; port: number };
  log: Logger;
  gate?: AnswerGate;
}

export interface TlsProxy {
  port: number;
  close(): Promise<void>;
}

// Hop-by-hop headers describe one connection and are not forwarded (RFC 9110 section 7.6.1).
const hopByHop = new Set([
  'connection',
  'keep-alive',
  'proxy-connection',
  'transfer-encoding',
  'te',
  'trailer',
  'upgrade',
]);

function forwardHeaders(headers: http.IncomingHttpHeaders, remote: string | undefined): http.OutgoingHttpHeaders {
  const out: http.OutgoingHttpHeaders = {};
  for (const [name, value] of Object.entries(headers)) {
    if (value !== undefined && !hopByHop.has(name)) out[name] = value;
  }
  out['x-forwarded-proto'] = 'https';
  if (remote) out['x-forwarded-for'] = remote;
  return out;
}

export async function startTlsProxy(opts: TlsProxyOptions): Promise<TlsProxy> {
  const tunnels = new Set<Duplex>();
  // One upstream connection per request: a kept-alive connection that the target closes as it is
  // reused would reset the request (seen with the identity emulator on a loaded machine).
  const upstreamAgent = new http.Agent({ keepAlive: false });

  const server = https.createServer({ key: opts.tls.key, cert: opts.tls.cert }, (req, res) => {
    const upstream = http.request(
      {
        host: opts.target.host,
        port: opts.target.port,
        agent: upstreamAgent,
        method: req.method,
        path: req.url,
        headers: forwardHeaders(req.headers, req.socket.remoteAddress),
      },
      (answer) => {
        const headers: http.OutgoingHttpHeaders = {};
        for (const [name, value] of Object.entries(answer.headers)) {
          if (value !== undefined && !hopByHop.has(name)) headers[name] = value;
        }
        answer.on('error', () => res.destroy());
        const gate = opts.gate;
        if (!gate?.applies(req.url ?? '')) {
          res.writeHead(answer.statusCode ?? 502, answer.statusMessage, headers);
          answer.pipe(res);
          return;
        }
        const chunks: Buffer[] = [];
        answer.on('data', (chunk: Buffer) => chunks.push(chunk));
        answer.on('end', () => {
          const body = Buffer.concat(chunks);
          void gate.wait(answer.statusCode ?? 502, body).then(() => {
            if (res.destroyed) return;
            res.writeHead(answer.statusCode ?? 502, answer.statusMessage, headers);
            res.end(body);
          });
        });
      },
    );
    upstream.on('error', (error) => {
      opts.log(`${req.method} ${req.url}: upstream failed: ${error.message}`);
      if (!res.headersSent) {
        res.writeHead(502, { 'content-type': 'text/plain' });
        res.end('upstream unavailable\n');
      } else {
        res.destroy();
      }
    });
    req.pipe(upstream);
  });

  // WebSocket (and any other) upgrade: replay the request head to the target, then splice bytes.
  server.on('upgrade', (req: http.IncomingMessage, socket: Duplex, head: Buffer) => {
    const upstream = net.connect(opts.target.port, opts.target.host);
    tunnels.add(socket);
    tunnels.add(upstream);
    const drop = () => {
      socket.destroy();
      upstream.destroy();
      tunnels.delete(socket);
      tunnels.delete(upstream);
    };
    socket.on('error', drop);
    socket.on('close', drop);
    upstream.on('error', (error) => {
      opts.log(`upgrade ${req.url}: upstream failed: ${error.message}`);
      drop();
    });
    upstream.on('close', drop);
    upstream.once('connect', () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      lines.push(`X-Forwarded-Proto: https`);
      if (req.socket.remoteAddress) lines.push(`X-Forwarded-For: ${req.socket.remoteAddress}`);
      upstream.write(lines.join('\r\n') + '\r\n\r\n');
      if (head.length > 0) upstream.write(head);
      socket.pipe(upstream);
      upstream.pipe(socket);
    });
  });
  server.on('tlsClientError', () => {
    // A client that rejects our certificate or speaks plain http; nothing to forward.
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, opts.host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const port = (server.address() as net.AddressInfo).port;

  return {
    port,
    close: () =>
      new Promise<void>((resolve) => {
        for (const tunnel of tunnels) tunnel.destroy();
        tunnels.clear();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
