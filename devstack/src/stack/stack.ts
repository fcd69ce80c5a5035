// Starts the whole local service stack in this process: the identity emulator and livekit-server
// as children, TLS proxies in front of them, and the document database, backend and invite site
// in-process.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startBackend } from '../backend/index.js';
import { ApiError, invalid } from '../firestore/errors.js';
import { startFirestore } from '../firestore/index.js';
import type { ControlHandler } from '../firestore/rest.js';
import { identityVerifier } from '../shared/identity.js';
import { TokenLifetimes } from '../shared/id_tokens.js';
import { startInviteSite } from '../site/index.js';
import type { Child } from './child.js';
import { startAuthEmulator } from './identity_emulator.js';
import { startLivekit, type Livekit } from './livekit.js';
import { prefixedLogger, type Logger } from './log.js';
import { freeTcpPort, freeUdpRange, requireFreePorts } from './ports.js';
import { startTlsProxy } from './proxy.js';
import { RenewalHolds, renewalControl } from './renewal_holds.js';
import { loadTls, type TlsMaterial } from './tls.js';
import { probe, probeTls, waitUntil } from './wait.js';

export const projectId = 'demo-tolvane';
export const apiKey = 'AIzaSyD-tolvane-local-stack-key-0000000';
export const urlScheme = 'tolvane';
export const host = '127.0.0.1';

/** What tests read through TOLVANE_STACK_ENV. */
export interface StackEnv {
  identityUrl: string;
  tokenUrl: string;
  authEmulatorUrl: string;
  backendUrl: string;
  inviteSiteUrl: string;
  firestoreRestUrl: string;
  firestoreGrpcTarget: string;
  firestoreControlUrl: string;
  serviceToken: string;
  livekitUrl: string;
  livekitApiUrl: string;
  livekitApiKey: string;
  livekitApiSecret: string;
  projectId: string;
  apiKey: string;
  caFile: string;
}

export interface StackPorts {
  identity: number;
  identityEmulator: number;
  backend: number;
  inviteSite: number;
  firestoreRest: number;
  firestoreGrpc: number;
  livekit: number;
  livekitServer: number;
  livekitUdp: { start: number; end: number };
}

/** The fixed ports of run mode; the client's default build settings point here. */
export const runPorts: StackPorts = {
  identity: 47101,
  identityEmulator: 47111,
  backend: 47102,
  inviteSite: 47103,
  firestoreRest: 47104,
  firestoreGrpc: 47105,
  livekit: 47106,
  livekitServer: 47116,
  livekitUdp: { start: 47200, end: 47299 },
};

export interface StackOptions {
  mode: 'run' | 'fixture';
  /** Persistent data (documents, backend store, accounts). */
  dataDir: string;
  /** Generated configuration files. */
  workDir: string;
  tls?: TlsMaterial;
  /** Log sink per service name; defaults to prefixed stdout. */
  logger?: (name: string) => Logger;
  /** Called with every child process as soon as it exists (for the fixture's pid file). */
  onChild?: (child: Child) => void;
}

export interface RunningStack {
  env: StackEnv;
  /** livekit-server's supervisor (also driven through the control endpoints). */
  livekit: Livekit;
  /** Resolves when a child process exits on its own (the stack is then broken). */
  childExited: Promise<{ name: string; code: number | string }>;
  close(): Promise<void>;
}

interface Closer {
  name: string;
  close(): Promise<void>;
}

async function fixturePorts(): Promise<StackPorts> {
  // Servers of this process listen on port 0; children need their numbers up front.
  return {
    identity: 0,
    identityEmulator: await freeTcpPort(host),
    backend: 0,
    inviteSite: 0,
    firestoreRest: 0,
    firestoreGrpc: 0,
    livekit: 0,
    livekitServer: await freeTcpPort(host),
    livekitUdp: await freeUdpRange(20, host),
  };
}

function describePorts(ports: StackPorts): Array<{ port: number; what: string }> {
  return [
    { port: ports.identity, what: 'identity https' },
    { port: ports.identityEmulator, what: 'identity emulator' },
    { port: ports.backend, what: 'backend https' },
    { port: ports.inviteSite, what: 'invite site https' },
    { port: ports.firestoreRest, what: 'document database REST' },
    { port: ports.firestoreGrpc, what: 'document database gRPC' },
    { port: ports.livekit, what: 'LiveKit wss' },
    { port: ports.livekitServer, what: 'livekit-server' },
  ];
}

export async function startStack(opts: StackOptions): Promise<RunningStack> {
  const logger = opts.logger ?? ((name: string) => prefixedLogger(name));
  const log = logger('stack');
  const ports = opts.mode === 'run' ? runPorts : await fixturePorts();
  if (opts.mode === 'run') await requireFreePorts(describePorts(ports), ports.livekitUdp, host);
  const tls = opts.tls ?? loadTls();
  fs.mkdirSync(opts.dataDir, { recursive: true });
  fs.mkdirSync(opts.workDir, { recursive: true });

  const closers: Closer[] = [];
  const children: Child[] = [];
  const track = (child: Child) => {
    children.push(child);
    opts.onChild?.(child);
    closers.push({ name: child.name, close: () => child.stop() });
    return child;
  };
  const closeAll = async () => {
    // Reverse order: front doors first, children last.
    for (const closer of closers.reverse()) {
      try {
        await closer.close();
      } catch (error) {
        log(`closing ${closer.name} failed: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
    closers.length = 0;
  };

  try {
    const serviceToken = crypto.randomBytes(32).toString('base64url');
    const [, livekit] = await Promise.all([
      startAuthEmulator({
        host,
        port: ports.identityEmulator,
        projectId,
        workDir: path.join(opts.workDir, 'identity'),
        persistDir: opts.mode === 'run' ? path.join(opts.dataDir, 'auth') : undefined,
        log: logger('identity'),
      }).then(track),
      startLivekit(
        {
          host,
          port: ports.livekitServer,
          udp: ports.livekitUdp,
          workDir: path.join(opts.workDir, 'livekit'),
          log: logger('livekit'),
        },
        (child) => opts.onChild?.(child),
      ).then((started) => {
        closers.push({ name: 'livekit', close: () => started.close() });
        return started;
      }),
    ]);

    const renewalHolds = new RenewalHolds();
    const identityProxy = await startTlsProxy({
      host,
      port: ports.identity,
      tls,
      target: { host, port: ports.identityEmulator },
      log: logger('identity'),
      gate: renewalHolds,
    });
    closers.push({ name: 'identity proxy', close: async () => {
      renewalHolds.release();
      await identityProxy.close();
    } });
    const livekitProxy = await startTlsProxy({
      host,
      port: ports.livekit,
      tls,
      target: { host, port: ports.livekitServer },
      log: logger('livekit'),
    });
    closers.push({ name: 'livekit proxy', close: livekitProxy.close });

    const authEmulatorUrl = `http://${host}:${ports.identityEmulator}`;
    const identity = identityVerifier(authEmulatorUrl, apiKey);
    // Shortened through the document database's control API; the backend honours them too.
    const lifetimes = new TokenLifetimes();
    const tlsPair = { key: tls.key, cert: tls.cert };

    const firestore = await startFirestore({
      host,
      restPort: ports.firestoreRest,
      grpcPort: ports.firestoreGrpc,
      tls: tlsPair,
      projectId,
      identity,
      lifetimes,
      serviceToken,
      dataFile: path.join(opts.dataDir, 'firestore.json'),
      control: stackControl([livekitControl(livekit), renewalControl(renewalHolds)]),
    });
    closers.push({ name: 'document database', close: firestore.close });
    const firestoreRestUrl = `https://${host}:${firestore.restPort}`;
    const livekitUrl = `wss://${host}:${livekitProxy.port}`;
    const livekitApiUrl = `http://${host}:${ports.livekitServer}`;

    // The invite site needs the backend's URL and the backend the site's, so the site's port is
    // fixed first.
    const inviteSitePort = ports.inviteSite || (await freeTcpPort(host));
    const inviteSiteUrl = `https://${host}:${inviteSitePort}`;
    const backend = await startBackend({
      host,
      port: ports.backend,
      tls: tlsPair,
      identity,
      lifetimes,
      firestore: { restUrl: firestoreRestUrl, projectId, serviceToken, caCert: tls.ca },
      livekit: { url: livekitUrl, apiUrl: livekitApiUrl, apiKey: livekit.apiKey, apiSecret: livekit.apiSecret },
      inviteSiteUrl,
      dataFile: path.join(opts.dataDir, 'backend.json'),
    });
    closers.push({ name: 'backend', close: backend.close });
    const backendUrl = `https://${host}:${backend.port}`;
    const identityUrl = `https://${host}:${identityProxy.port}/identitytoolkit.googleapis.com`;
    const site = await startInviteSite({
      host,
      port: inviteSitePort,
      tls: tlsPair,
      backendUrl,
      identityUrl: `https://${host}:${identityProxy.port}`,
      apiKey,
      urlScheme,
      authEmulatorUrl,
      projectId,
    });
    closers.push({ name: 'invite site', close: site.close });

    const env: StackEnv = {
      identityUrl,
      tokenUrl: `https://${host}:${identityProxy.port}/securetoken.googleapis.com`,
      authEmulatorUrl,
      backendUrl,
      inviteSiteUrl,
      firestoreRestUrl,
      firestoreGrpcTarget: `${host}:${firestore.grpcPort}`,
      firestoreControlUrl: `${firestoreRestUrl}/control`,
      serviceToken,
      livekitUrl,
      livekitApiUrl,
      livekitApiKey: livekit.apiKey,
      livekitApiSecret: livekit.apiSecret,
      projectId,
      apiKey,
      caFile: tls.caFile,
    };
    await waitForEverything(env, tls.ca);
    const childExited = Promise.race([
      ...children.map((child) => child.exited.then((code) => ({ name: child.name, code }))),
      livekit.unexpectedExit,
    ]);
    return { env, livekit, childExited, close: closeAll };
  } catch (error) {
    await closeAll();
    throw error;
  }
}

/**
 * The stack's own control endpoints beside the document database's (`/control/livekit…`):
 * `GET` tells whether livekit-server runs; `POST /stop` kills it (`{restartAfterMs?}` starts it
 * again that much later); `POST /start` starts it again and answers once it is up.
 */
function livekitControl(livekit: Livekit): ControlHandler {
  return async (method, path, body) => {
    const state = () => ({ running: livekit.running, pid: livekit.child?.pid ?? null, restartPending: livekit.pendingStart });
    if (method === 'GET' && path === '/livekit') return state();
    if (method !== 'POST') return undefined;
    if (path === '/livekit/stop') {
      const after = body.restartAfterMs;
      if (after !== undefined && (typeof after !== 'number' || !Number.isInteger(after) || after < 0 || after > 600_000)) {
        throw invalid('restartAfterMs must be an integer in [0, 600000].');
      }
      await livekit.kill();
      if (after !== undefined) livekit.startAfter(after);
      return state();
    }
    if (path === '/livekit/start') {
      try {
        await livekit.start();
      } catch (error) {
        throw new ApiError('UNAVAILABLE', error instanceof Error ? error.message : String(error));
      }
      return state();
    }
    return undefined;
  };
}

/** The first of `handlers` that takes a control request answers it. */
function stackControl(handlers: ControlHandler[]): ControlHandler {
  return async (method, path, body) => {
    for (const handler of handlers) {
      const answer = await handler(method, path, body);
      if (answer !== undefined) return answer;
    }
    return undefined;
  };
}

/** Every front door answers over TLS verified with the local CA. */
async function waitForEverything(env: StackEnv, ca: Buffer): Promise<void> {
  const https = [
    ['identity', `${env.identityUrl.replace(/\/identitytoolkit\.googleapis\.com$/, '')}/`],
    ['LiveKit', `${env.livekitUrl.replace(/^wss:/, 'https:')}/`],
    ['document database', `${env.firestoreRestUrl}/`],
    ['backend', `${env.backendUrl}/`],
    ['invite site', `${env.inviteSiteUrl}/`],
  ];
  await Promise.all(https.map(([what, url]) => waitUntil(what, () => probe(url, ca), { timeoutMs: 30_000 })));
  const [grpcHost, grpcPort] = env.firestoreGrpcTarget.split(':');
  await waitUntil('document database gRPC', () => probeTls(grpcHost, Number(grpcPort), ca), { timeoutMs: 30_000 });
}
