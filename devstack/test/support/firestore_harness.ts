// Test support for the document database: starts it against the real identity emulator with a
// throwaway certificate, and gives tests a REST helper, a Listen client built from the shared
// .proto files, and builders for the writes the desktop client sends.
import * as grpc from '@grpc/grpc-js';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import { loadFirestoreProto, startFirestore, type FirestoreHandle } from '../../src/firestore/index.js';
import { startIdentityEmulator, type IdentityEmulator, type TestUser } from './identity.js';

export const kProject = 'demo-tolvane';
export const kDatabase = `projects/${kProject}/databases/(default)`;
export const kRoot = `${kDatabase}/documents`;

type Obj = Record<string, any>;
let protoCache: grpc.GrpcObject | undefined;

export function throwawayTls(): { key: Buffer; cert: Buffer; ca: Buffer } {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-fs-tls-'));
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  try {
    run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca-key.pem', '-out', 'ca.pem',
      '-days', '2', '-subj', '/CN=firestore test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
    run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'key.pem', '-out', 'req.csr', '-subj', '/CN=localhost');
    fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
    run('x509', '-req', '-in', 'req.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-CAcreateserial', '-out', 'cert.pem', '-days', '2', '-extfile', 'ext.cnf');
    const read = (f: string) => fs.readFileSync(path.join(dir, f));
    return { key: read('key.pem'), cert: read('cert.pem'), ca: read('ca.pem') };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export interface RestReply {
  status: number;
  body: any;
}

export class Harness {
  fs!: FirestoreHandle;
  readonly tls = throwawayTls();
  readonly serviceToken = randomBytes(24).toString('base64url');
  private clients: grpc.Client[] = [];
  private sessions: ListenSession[] = [];
  private sharedClient: grpc.Client | undefined;
  private ids = 0;

  private constructor(readonly identity: IdentityEmulator) {}

  static async start(opts: { dataFile?: string } = {}): Promise<Harness> {
    const h = new Harness(await startIdentityEmulator());
    await h.startServer(opts.dataFile);
    return h;
  }

  async startServer(dataFile?: string, tokenLifetimeSeconds?: number): Promise<void> {
    this.fs = await startFirestore({
      host: '127.0.0.1',
      restPort: 0,
      grpcPort: 0,
      tls: { key: this.tls.key, cert: this.tls.cert },
      projectId: kProject,
      identity: this.identity.verifier,
      serviceToken: this.serviceToken,
      dataFile,
      tokenLifetimeSeconds,
    });
  }

  async close(): Promise<void> {
    for (const s of this.sessions) s.close();
    for (const c of this.clients) c.close();
    await this.fs?.close();
    await this.identity.close();
  }

  user(opts?: { verified?: boolean }): Promise<TestUser> {
    return this.identity.createUser(opts);
  }

  /** A room id and invite code in the client's alphabets, unique per call. */
  roomIds(): { room: string; code: string } {
    const n = ++this.ids;
    const room = `Room${String(n).padStart(4, '0')}${randomBytes(9).toString('hex').slice(0, 12)}`.slice(0, 20);
    const alphabet = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';
    const code = Array.from(randomBytes(16), (b) => alphabet[b % 32]).join('');
    return { room, code };
  }

  request(method: string, urlPath: string, opts: { token?: string; body?: unknown; raw?: string | Buffer } = {}): Promise<RestReply> {
    const payload = opts.raw !== undefined ? Buffer.from(opts.raw) : opts.body !== undefined ? Buffer.from(JSON.stringify(opts.body)) : undefined;
    return new Promise((resolve, reject) => {
      const req = https.request(
        { host: '127.0.0.1', port: this.fs.restPort, method, path: urlPath, ca: this.tls.ca, headers: {
          ...(opts.token ? { Authorization: `Bearer ${opts.token}` } : {}),
          ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
        } },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            let body: any = text;
            try {
              body = JSON.parse(text);
            } catch {
              /* keep text */
            }
            resolve({ status: res.statusCode ?? 0, body });
          });
        },
      );
      req.on('error', reject);
      req.end(payload);
    });
  }

  get(relPath: string, token: string): Promise<RestReply> {
    return this.request('GET', `/v1/${kRoot}/${relPath}`, { token });
  }

  commit(writes: Obj[], token: string): Promise<RestReply> {
    return this.request('POST', `/v1/${kDatabase}/documents:commit`, { token, body: { writes } });
  }

  async control(what: string, body: Obj = {}): Promise<any> {
    const r = await this.request('POST', `/control/${what}`, { token: this.serviceToken, body });
    if (r.status !== 200) throw new Error(`control ${what}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  }

  /**
   * A Listen call as the desktop client opens it (metadata and one add_target), on a connection of
   * its own, or with `shared` on one connection that every such call uses.
   */
  listen(token: string | null, target: Obj, metadata: Record<string, string> = {}, shared = false): ListenSession {
    protoCache ??= loadFirestoreProto();
    const proto = protoCache as any;
    const newClient = (): grpc.Client => {
      const made: grpc.Client = new proto.google.firestore.v1.Firestore(`127.0.0.1:${this.fs.grpcPort}`, grpc.credentials.createSsl(this.tls.ca), {
        // The certificate names localhost too; TLS name indication cannot carry an IP address.
        'grpc.ssl_target_name_override': 'localhost',
        'grpc.default_authority': 'localhost',
      });
      this.clients.push(made);
      return made;
    };
    const client = shared ? (this.sharedClient ??= newClient()) : newClient();
    const md = new grpc.Metadata();
    if (token !== null) md.set('authorization', `Bearer ${token}`);
    md.set('google-cloud-resource-prefix', kDatabase);
    for (const [k, v] of Object.entries(metadata)) md.set(k, v);
    const session = new ListenSession((client as any).Listen(md));
    this.sessions.push(session);
    session.send({ database: kDatabase, add_target: { target_id: 2, ...target } });
    return session;
  }
}

export const docTarget = (relPath: string, resumeToken?: Buffer): Obj => ({
  documents: { documents: [`${kRoot}/${relPath}`] },
  ...(resumeToken?.length ? { resume_token: resumeToken } : {}),
});

export const collectionTarget = (relPath: string, resumeToken?: Buffer): Obj => {
  const cut = relPath.lastIndexOf('/');
  const parent = cut < 0 ? kRoot : `${kRoot}/${relPath.slice(0, cut)}`;
  return {
    query: { parent, structured_query: { from: [{ collection_id: relPath.slice(cut + 1) }] } },
    ...(resumeToken?.length ? { resume_token: resumeToken } : {}),
  };
};

/**
 * One Listen call. Keeps every response and a cache built the way the desktop client builds it
 * (changes replace, deletes/removes drop, RESET clears, resume token remembered).
 */
export class ListenSession {
  readonly messages: Obj[] = [];
  readonly cache = new Map<string, Obj>();
  resumeToken = Buffer.alloc(0);
  status: { code: number; details: string } | null = null;
  private cursor = 0;
  private wake: (() => void) | null = null;

  constructor(private readonly call: grpc.ClientDuplexStream<Obj, Obj>) {
    call.on('data', (m: Obj) => {
      this.messages.push(m);
      this.apply(m);
      this.wake?.();
    });
    call.on('error', (e: grpc.ServiceError) => {
      this.status = { code: e.code, details: e.details };
      this.wake?.();
    });
    call.on('status', (s: grpc.StatusObject) => {
      this.status ??= { code: s.code, details: s.details };
      this.wake?.();
    });
  }

  send(request: Obj): void {
    this.call.write(request);
  }

  close(): void {
    this.call.cancel();
  }

  /** Names of the cached documents relative to the root, in arrival order. */
  names(): string[] {
    return [...this.cache.keys()].map((n) => n.slice(kRoot.length + 1));
  }

  private apply(m: Obj): void {
    if (m.document_change?.removed_target_ids?.length) this.cache.delete(m.document_change.document.name);
    else if (m.document_change) this.cache.set(m.document_change.document.name, m.document_change.document);
    else if (m.document_delete) this.cache.delete(m.document_delete.document);
    else if (m.document_remove) this.cache.delete(m.document_remove.document);
    else if (m.target_change) {
      if (m.target_change.target_change_type === 'RESET') this.cache.clear();
      if (m.target_change.resume_token?.length) this.resumeToken = m.target_change.resume_token;
    }
  }

  /** Messages since the last call up to and including the first one matching `match`. */
  async until(match: (m: Obj) => boolean, timeoutMs = 10_000): Promise<Obj[]> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const i = this.messages.slice(this.cursor).findIndex(match);
      if (i >= 0) {
        const out = this.messages.slice(this.cursor, this.cursor + i + 1);
        this.cursor += i + 1;
        return out;
      }
      if (this.status || Date.now() > deadline) {
        throw new Error(`no matching message; status ${JSON.stringify(this.status)}; got ${JSON.stringify(this.messages.slice(this.cursor)).slice(0, 2000)}`);
      }
      await new Promise<void>((r) => {
        const t = setTimeout(r, Math.max(1, deadline - Date.now()));
        this.wake = () => {
          clearTimeout(t);
          r();
        };
      });
    }
  }

  /** Waits for the call to end and returns its status. */
  async ended(timeoutMs = 10_000): Promise<{ code: number; details: string }> {
    const deadline = Date.now() + timeoutMs;
    while (!this.status) {
      if (Date.now() > deadline) throw new Error('the call did not end');
      await new Promise<void>((r) => {
        const t = setTimeout(r, 50);
        this.wake = () => {
          clearTimeout(t);
          r();
        };
      });
    }
    return this.status;
  }
}

export const isType = (type: string, ids?: number[]) => (m: Obj): boolean =>
  m.target_change?.target_change_type === type && (ids === undefined || JSON.stringify(m.target_change.target_ids ?? []) === JSON.stringify(ids));
export const isCurrent = isType('CURRENT', [2]);
/** The global snapshot marker that follows every batch of changes. */
export const isSnapshot = isType('NO_CHANGE', []);

// ------------------------------------------------------------------ the client's writes

const str = (v: string) => ({ stringValue: v });
const stamp = (field: string) => [{ fieldPath: field, setToServerValue: 'REQUEST_TIME' }];

export function createWrite(relPath: string, fields: Obj, timestampField: string, create = true): Obj {
  return {
    update: { name: `${kRoot}/${relPath}`, fields },
    updateTransforms: stamp(timestampField),
    ...(create ? { currentDocument: { exists: false } } : {}),
  };
}

export const deleteWrite = (relPath: string): Obj => ({ delete: `${kRoot}/${relPath}` });

/** The four creates of a new room, in the client's order. */
export function roomCreation(uid: string, room: string, code: string, name = 'Game night'): Obj[] {
  return [
    createWrite(`rooms/${room}`, { name: str(name), ownerId: str(uid), inviteCode: str(code) }, 'createdAt'),
    createWrite(`invites/${code}`, { roomId: str(room), createdBy: str(uid) }, 'createdAt'),
    createWrite(`rooms/${room}/members/${uid}`, { userId: str(uid), roomId: str(room), inviteCode: str(code) }, 'joinedAt'),
    createWrite(`users/${uid}/rooms/${room}`, { roomId: str(room) }, 'joinedAt'),
  ];
}

/** The two creates of a join by invite code. */
export function roomJoin(uid: string, room: string, code: string): Obj[] {
  return [
    createWrite(`rooms/${room}/members/${uid}`, { userId: str(uid), roomId: str(room), inviteCode: str(code) }, 'joinedAt'),
    createWrite(`users/${uid}/rooms/${room}`, { roomId: str(room) }, 'joinedAt'),
  ];
}

export function roomLeave(uid: string, room: string): Obj[] {
  return [deleteWrite(`rooms/${room}/members/${uid}`), deleteWrite(`users/${uid}/rooms/${room}`)];
}

export function profileWrite(uid: string, opts: { name?: string; frame?: string; photo?: Buffer | null } = {}, create = false): Obj {
  return createWrite(
    `profiles/${uid}`,
    {
      name: str(opts.name ?? 'Room member'),
      frame: str(opts.frame ?? 'none'),
      photo: opts.photo ? { bytesValue: opts.photo.toString('base64') } : { nullValue: null },
    },
    'updatedAt',
    create,
  );
}
