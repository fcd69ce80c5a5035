// The product's backend API: HTTPS, every endpoint a POST with a JSON object body.
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import type { IncomingMessage, ServerResponse } from 'node:http';

import { RoomServiceClient } from 'livekit-server-sdk';

import { bearerToken, IdentityUnavailableError, type IdentityVerifier, type VerifiedUser } from '../shared/identity.js';
import { IdTokenChecker, TokenLifetimes } from '../shared/id_tokens.js';
import { chess, friends } from './activities.js';
import type { Call, LivekitOptions, Services } from './context.js';
import { Documents, DocumentsError } from './documents.js';
import {
  depositHandoff, isChallenge, isSealedSession, isVerifier, kHandoffIdPattern, redeemHandoff, startHandoff,
} from './handoff.js';
import { ApiError, badRequest, type JsonObject, readJsonObject, sendError, sendJson, str } from './http.js';
import { TokenBucket } from './rate_limit.js';
import { deleteRoom, moderate, presence, voiceToken } from './rooms.js';
import { Store } from './store.js';

export interface BackendOptions {
  host: string;
  port: number;
  tls: { key: Buffer; cert: Buffer };
  identity: IdentityVerifier;
  /** Token lifetimes shared with the document database, so tokens expire alike at both. */
  lifetimes?: TokenLifetimes;
  firestore: { restUrl: string; projectId: string; serviceToken: string; caCert: Buffer };
  livekit: LivekitOptions;
  inviteSiteUrl: string;
  dataFile?: string;
}

type Reply = JsonObject | { status: number; body: JsonObject };

interface Route {
  /** none: the two calls the app makes before anyone is signed in; any: a signed-in account,
   * verified or not (the browser sign-in); verified: everything else */
  auth: 'none' | 'any' | 'verified';
  handle(services: Services, call: Call, req: IncomingMessage): Promise<Reply>;
}

export const kDepositPath = '/api/desktop/auth/deposit';

const routes: Record<string, Route> = {
  '/api/voice/token': { auth: 'verified', handle: voiceToken },
  '/api/rooms/delete': { auth: 'verified', handle: deleteRoom },
  '/api/rooms/presence': { auth: 'verified', handle: presence },
  '/api/rooms/chess': { auth: 'verified', handle: chess },
  '/api/rooms/moderate': { auth: 'verified', handle: moderate },
  '/api/friends': { auth: 'verified', handle: friends },
  '/api/desktop/auth/start': {
    auth: 'none',
    async handle(services, { body }) {
      const challenge = str(body, 'challenge');
      if (!isChallenge(challenge)) throw badRequest('That sign-in request is not valid.');
      return { id: startHandoff(services.store, challenge, services.now()) };
    },
  },
  '/api/desktop/auth/redeem': {
    auth: 'none',
    async handle(services, { body }) {
      const id = str(body, 'id', kHandoffIdPattern, 'That sign-in request is not valid.');
      const verifier = str(body, 'verifier');
      if (!isVerifier(verifier)) throw badRequest('That sign-in request is not valid.');
      const sealed = redeemHandoff(services.store, id, verifier, services.now());
      return sealed === null ? { status: 202, body: { ready: false } } : { ciphertext: sealed };
    },
  },
  // Called by the sign-in page of the invite site (another origin) with the ID token it just got.
  [kDepositPath]: {
    auth: 'any',
    async handle(services, { body }) {
      const id = str(body, 'id', kHandoffIdPattern, 'This sign-in link is not valid. Start again from the app.');
      const sealed = str(body, 'ciphertext');
      if (!isSealedSession(sealed)) throw badRequest('The sealed sign-in was not valid.');
      depositHandoff(services.store, id, sealed, services.now());
      return { deposited: true };
    },
  },
};

const kUnavailable = 'The service is not available right now. Please try again shortly.';

// Like the real backend, which verifies ID tokens with the identity service's admin library: a
// refused or expired token is the caller's 401; failing to check it at all is our own outage.
async function authenticate(tokens: IdTokenChecker, req: IncomingMessage, requireVerified: boolean): Promise<VerifiedUser> {
  const token = bearerToken(req.headers.authorization);
  let checked;
  try {
    checked = token ? await tokens.check(token) : null;
  } catch (error) {
    if (!(error instanceof IdentityUnavailableError)) throw error;
    console.error(`backend: identity service unavailable (${error.message})`);
    throw new ApiError(503, kUnavailable);
  }
  if (!checked) throw new ApiError(401, 'Your sign-in expired. Sign in again.');
  if (requireVerified && !checked.user.emailVerified) throw new ApiError(403, 'Verify your e-mail address before continuing.');
  return checked.user;
}

export async function startBackend(opts: BackendOptions): Promise<{ port: number; close(): Promise<void> }> {
  const docs = new Documents(opts.firestore);
  const store = new Store(opts.dataFile);
  const tokens = new IdTokenChecker(opts.identity, opts.lifetimes ?? new TokenLifetimes());
  const services: Services = {
    docs,
    store,
    identity: opts.identity,
    rooms: new RoomServiceClient(opts.livekit.apiUrl, opts.livekit.apiKey, opts.livekit.apiSecret, { requestTimeout: 10, failover: false }),
    livekit: opts.livekit,
    voiceBucket: new TokenBucket(store, 20, 60_000),
    now: () => Date.now(),
  };
  const siteOrigin = new URL(opts.inviteSiteUrl).origin;

  const handle = async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const path = (req.url ?? '/').split('?')[0];
    const route = Object.hasOwn(routes, path) ? routes[path] : undefined;
    const cors: Record<string, string> =
      path === kDepositPath && req.headers.origin === siteOrigin ? { 'Access-Control-Allow-Origin': siteOrigin, Vary: 'Origin' } : {};
    if (!route) throw new ApiError(404, 'That service address does not exist.');
    if (req.method === 'OPTIONS' && path === kDepositPath) {
      res.writeHead(204, {
        ...cors,
        ...(cors['Access-Control-Allow-Origin']
          ? { 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Authorization, Content-Type', 'Access-Control-Max-Age': '600' }
          : {}),
      });
      res.end();
      return;
    }
    try {
      if (req.method !== 'POST') throw new ApiError(405, 'That service only accepts POST requests.', { Allow: 'POST' });
      // Read the body first so its size and shape are refused before any other work.
      const body = await readJsonObject(req);
      const user = route.auth === 'none' ? ({} as VerifiedUser) : await authenticate(tokens, req, route.auth === 'verified');
      const reply = await route.handle(services, { user, body }, req);
      if ('status' in reply && typeof reply.status === 'number' && typeof reply.body === 'object') {
        sendJson(res, reply.status, reply.body as JsonObject, cors);
      } else {
        sendJson(res, 200, reply as JsonObject, cors);
      }
    } catch (error) {
      if (error instanceof ApiError) {
        sendJson(res, error.status, { error: error.message }, { ...error.headers, ...cors });
        return;
      }
      throw Object.assign(error as Error, { cors });
    }
  };

  const server = https.createServer({ key: opts.tls.key, cert: opts.tls.cert }, (req, res) => {
    handle(req, res).catch((error: unknown) => {
      if (error instanceof ApiError) {
        sendError(res, error);
        return;
      }
      const cors = (error as { cors?: Record<string, string> })?.cors ?? {};
      const upstream = error instanceof DocumentsError || (error as NodeJS.ErrnoException)?.code !== undefined;
      if (!upstream) console.error('backend: unexpected failure', error);
      sendJson(res, 503, { error: kUnavailable }, cors);
    });
  });
  server.headersTimeout = 20_000;
  server.requestTimeout = 60_000;

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, opts.host, () => {
      server.off('error', reject);
      resolve();
    });
  });

  return {
    port: (server.address() as AddressInfo).port,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
        docs.close();
      }),
  };
}
