// Local document database: REST (https) for reads and batch commits, gRPC Listen (TLS) for live
// documents and collections, the schema's access rules, persistence and fault injection.

import * as grpc from '@grpc/grpc-js';
import * as protoLoader from '@grpc/proto-loader';
import { createServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { IdentityVerifier } from '../shared/identity.js';
import { IdTokenChecker, TokenLifetimes } from '../shared/id_tokens.js';
import { Authenticator } from './auth.js';
import { Faults } from './faults.js';
import { ListenService } from './listen.js';
import { Names } from './paths.js';
import { restHandler, type ControlHandler } from './rest.js';
import { Store } from './store.js';

export interface FirestoreOptions {
  host: string;
  restPort: number;
  grpcPort: number;
  tls: { key: Buffer; cert: Buffer };
  projectId: string;
  identity: IdentityVerifier;
  serviceToken: string;
  dataFile?: string;
  /** Shortens every ID token's life to this many seconds after it was issued (tests). */
  tokenLifetimeSeconds?: number;
  /** Token lifetimes shared with the other services of the stack (instead of `tokenLifetimeSeconds`). */
  lifetimes?: TokenLifetimes;
  /** Further control endpoints under `/control/` (the stack's own), behind the same service token. */
  control?: ControlHandler;
}

/** The real front end's limit of concurrent streams on one HTTP/2 connection; more wait in line. */
export const kMaxStreamsPerConnection = 100;

export interface FirestoreHandle {
  restPort: number;
  grpcPort: number;
  close(): Promise<void>;
}

/** The .proto files shared with the client (repository folder proto/). */
export const kProtoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../../proto');

export function loadFirestoreProto(): grpc.GrpcObject {
  const definition = protoLoader.loadSync('google/firestore/v1/firestore.proto', {
    includeDirs: [kProtoRoot],
    keepCase: true,
    longs: String,
    enums: String,
    bytes: Buffer,
    defaults: false,
    oneofs: true,
  });
  return grpc.loadPackageDefinition(definition);
}

export async function startFirestore(opts: FirestoreOptions): Promise<FirestoreHandle> {
  if (!opts.serviceToken || opts.serviceToken.length < 16) throw new Error('startFirestore: the service token must be a random secret of 16+ characters');
  const names = new Names(opts.projectId);
  const store = new Store(names.root, opts.dataFile);
  const lifetimes = opts.lifetimes ?? new TokenLifetimes(opts.tokenLifetimeSeconds);
  const auth = new Authenticator(new IdTokenChecker(opts.identity, lifetimes), opts.serviceToken);
  const faults = new Faults();
  const listen = new ListenService(store, names, auth, faults);

  const https = createServer({ key: opts.tls.key, cert: opts.tls.cert }, restHandler({ store, names, auth, faults, listen, control: opts.control }));
  https.headersTimeout = 20_000;
  https.requestTimeout = 60_000;
  // Idle connections live well past the backend's reuse limit: a connection the server closes
  // just as a loaded client reuses it would fail that request with a reset.
  https.keepAliveTimeout = 65_000;
  await new Promise<void>((done, fail) => {
    https.once('error', fail);
    https.listen(opts.restPort, opts.host, () => {
      https.off('error', fail);
      done();
    });
  });

  const proto = loadFirestoreProto() as unknown as {
    google: { firestore: { v1: { Firestore: { service: grpc.ServiceDefinition } } } };
  };
  const grpcServer = new grpc.Server({
    'grpc.max_receive_message_length': 4 * 1024 * 1024,
    'grpc.max_concurrent_streams': kMaxStreamsPerConnection,
  });
  grpcServer.addService(proto.google.firestore.v1.Firestore.service, {
    Listen: listen.handle as unknown as grpc.handleBidiStreamingCall<unknown, unknown>,
  });
  const credentials = grpc.ServerCredentials.createSsl(null, [{ private_key: opts.tls.key, cert_chain: opts.tls.cert }], false);
  const hostPart = opts.host.includes(':') ? `[${opts.host}]` : opts.host;
  let grpcPort: number;
  try {
    grpcPort = await new Promise<number>((done, fail) =>
      grpcServer.bindAsync(`${hostPart}:${opts.grpcPort}`, credentials, (err, port) => (err ? fail(err) : done(port))),
    );
  } catch (e) {
    https.close();
    throw e;
  }

  let closed: Promise<void> | undefined;
  return {
    restPort: (https.address() as AddressInfo).port,
    grpcPort,
    close(): Promise<void> {
      closed ??= (async () => {
        listen.closeAll();
        await new Promise<void>((done) => {
          const timer = setTimeout(() => {
            grpcServer.forceShutdown();
            done();
          }, 2000);
          grpcServer.tryShutdown(() => {
            clearTimeout(timer);
            done();
          });
        });
        await new Promise<void>((done) => {
          https.close(() => done());
          https.closeAllConnections();
        });
        await store.flush();
      })();
      return closed;
    },
  };
}
