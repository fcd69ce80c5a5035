// The streaming Listen call: targets over documents and collections, initial state, CURRENT,
// live changes, resume tokens, RESET, existence filters and removal when access is lost.

import * as grpc from '@grpc/grpc-js';
import { bearerToken } from '../shared/identity.js';
import { kExpiredMessage, type Authenticator } from './auth.js';
import { ApiError, kDeniedMessage } from './errors.js';
import { matchesPrefix, type Faults } from './faults.js';
import type { Names } from './paths.js';
import { evaluate, inScope, isFiltered, parseTarget, targetPath, type TargetSpec } from './query.js';
import { canRead, type Caller } from './rules.js';
import type { Store, StoredDoc } from './store.js';
import { fieldsToProto, timestampToProto } from './values.js';

type Obj = Record<string, unknown>;
type Call = grpc.ServerDuplexStream<Obj, Obj>;

const enum ChangeType {
  NoChange = 'NO_CHANGE',
  Add = 'ADD',
  Remove = 'REMOVE',
  Current = 'CURRENT',
  Reset = 'RESET',
}

interface ActiveTarget {
  id: number;
  targetSpec: TargetSpec;
  path: string;
  /** What the client holds: document path -> version sent. */
  sent: Map<string, number>;
}

export class ListenService {
  private streams = new Set<ListenStream>();

  constructor(
    readonly store: Store,
    readonly names: Names,
    readonly auth: Authenticator,
    readonly faults: Faults,
  ) {
    store.onChange((changed) => {
      for (const s of [...this.streams]) {
        try {
          s.onCommit(changed);
        } catch (e) {
          // One broken stream must not fail the commit that triggered it.
          console.error('firestore: listen stream failed', e);
          s.fail(13, 'Internal error.');
        }
      }
    });
  }

  handle = (call: Call): void => {
    const stream = new ListenStream(this, call, () => this.streams.delete(stream));
    this.streams.add(stream);
    stream.start();
  };

  /** Ends matching streams with UNAVAILABLE. */
  drop(prefix: string): number {
    let n = 0;
    for (const s of [...this.streams]) {
      if (s.matches(prefix)) {
        s.fail(14, 'The service is currently unavailable.');
        n++;
      }
    }
    return n;
  }

  resetTargets(prefix: string): number {
    let n = 0;
    for (const s of this.streams) n += s.resetTargets(prefix);
    return n;
  }

  sendFilter(prefix: string, count?: number): number {
    let n = 0;
    for (const s of this.streams) n += s.sendFilter(prefix, count);
    return n;
  }

  describe(): Array<{ targetId: number; path: string; uid: string | null }> {
    return [...this.streams].flatMap((s) => s.describe());
  }

  closeAll(): void {
    for (const s of [...this.streams]) s.fail(14, 'The service is shutting down.');
  }

  token(): Buffer {
    return Buffer.from(`${this.store.epoch}.${this.store.version}`, 'utf8');
  }

  /** The version a token names, or null when it is not one of this data set's tokens. */
  parseToken(token: Buffer): number | null {
    const m = /^([0-9a-f]+)\.(\d{1,15})$/.exec(token.toString('utf8'));
    if (!m || m[1] !== this.store.epoch) return null;
    const version = Number(m[2]);
    return this.store.canResumeFrom(version) ? version : null;
  }
}

class ListenStream {
  private caller: Caller | null = null;
  private targets = new Map<number, ActiveTarget>();
  private incoming: Promise<void> = Promise.resolve();
  private outgoing: Promise<void> = Promise.resolve();
  private closed = false;
  private expiry: NodeJS.Timeout | null = null;

  constructor(
    private readonly svc: ListenService,
    private readonly call: Call,
    private readonly onClosed: () => void,
  ) {}

  start(): void {
    const md = this.call.metadata;
    const prefix = md.get('google-cloud-resource-prefix')[0];
    const authorization = md.get('authorization')[0];
    this.call.on('cancelled', () => this.cleanup());
    this.call.on('error', () => this.cleanup());
    this.call.on('end', () => {
      // The client half-closed: nothing more will be asked, so finish the call.
      this.incoming = this.incoming.then(() => this.finish());
    });
    this.call.on('data', (request: Obj) => {
      this.incoming = this.incoming.then(() => this.onRequest(request));
    });
    if (prefix !== undefined && String(prefix) !== this.svc.names.database) {
      this.fail(3, `google-cloud-resource-prefix must be ${this.svc.names.database}.`);
      return;
    }
    const token = bearerToken(typeof authorization === 'string' ? authorization : undefined);
    // Requests queue behind authentication, so they are handled in order once it is known.
    this.incoming = this.incoming.then(async () => {
      if (!token) {
        this.fail(16, 'Missing bearer token in the authorization metadata.');
        return;
      }
      try {
        const { caller, expiresAt } = await this.svc.auth.resolveWithExpiry(token);
        this.caller = caller;
        // Like the real service: the stream lives no longer than the token it was opened with.
        if (expiresAt !== null && !this.closed) {
          this.expiry = setTimeout(() => this.fail(16, kExpiredMessage), Math.max(0, expiresAt - Date.now()));
          this.expiry.unref();
        }
      } catch (e) {
        this.fail(e instanceof ApiError ? e.grpcCode : 16, e instanceof Error ? e.message : 'Unauthenticated.');
      }
    });
  }

  matches(prefix: string): boolean {
    if (prefix === '') return true;
    return [...this.targets.values()].some((t) => matchesPrefix(t.path, prefix));
  }

  describe(): Array<{ targetId: number; path: string; uid: string | null }> {
    const uid = this.caller?.kind === 'user' ? this.caller.uid : null;
    return [...this.targets.values()].map((t) => ({ targetId: t.id, path: t.path, uid }));
  }

  fail(code: number, details: string): void {
    if (this.closed) return;
    this.closed = true;
    this.stopExpiry();
    this.onClosed();
    this.call.emit('error', { code, details });
  }

  private finish(): void {
    if (this.closed) return;
    this.closed = true;
    this.stopExpiry();
    this.onClosed();
    this.call.end();
  }

  private stopExpiry(): void {
    if (this.expiry) clearTimeout(this.expiry);
    this.expiry = null;
  }

  private cleanup(): void {
    this.closed = true;
    this.stopExpiry();
    this.targets.clear();
    this.onClosed();
  }

  private send(message: Obj): void {
    if (this.closed) return;
    const delay = this.svc.faults.listenDelayMs;
    this.outgoing = this.outgoing.then(async () => {
      if (delay > 0) await new Promise((r) => setTimeout(r, delay));
      if (!this.closed) this.call.write(message);
    });
  }

  private onRequest(request: Obj): void {
    if (this.closed || !this.caller) return;
    if (request.database !== this.svc.names.database) {
      this.fail(3, `database must be ${this.svc.names.database}.`);
      return;
    }
    if (request.target_change === 'add_target' && typeof request.add_target === 'object' && request.add_target) {
      this.addTarget(request.add_target as Obj);
    } else if (request.target_change === 'remove_target') {
      const id = Number(request.remove_target);
      if (this.targets.delete(id)) this.targetChange(ChangeType.Remove, [id]);
    }
  }

  private allowed(targetSpec: TargetSpec): boolean {
    const get = (p: string): StoredDoc | undefined => this.svc.store.get(p);
    if (targetSpec.kind === 'docs') return targetSpec.paths.every((p) => canRead(this.caller!, p, 'get', get));
    return canRead(this.caller!, targetSpec.collection, 'list', get);
  }

  private addTarget(target: Obj): void {
    const id = Number(target.target_id ?? 0);
    if (!Number.isInteger(id) || id <= 0) {
      this.fail(3, 'target_id must be a positive number.');
      return;
    }
    if (this.targets.has(id)) {
      this.fail(3, `Target id ${id} is already in use on this stream.`);
      return;
    }
    let targetSpec: TargetSpec;
    try {
      targetSpec = parseTarget(target, this.svc.names);
    } catch (e) {
      this.fail(3, e instanceof Error ? e.message : 'Invalid target.');
      return;
    }
    if (!this.allowed(targetSpec)) {
      this.targetChange(ChangeType.Remove, [id], { code: 7, message: kDeniedMessage });
      return;
    }
    const active: ActiveTarget = { id, targetSpec, path: targetPath(targetSpec), sent: new Map() };
    this.targets.set(id, active);
    this.targetChange(ChangeType.Add, [id]);
    const results = this.results(targetSpec);
    const token = Buffer.isBuffer(target.resume_token) ? target.resume_token : Buffer.alloc(0);
    const forcedReset = this.svc.faults.takeResetNext(active.path);
    const since = token.length > 0 && !forcedReset ? this.svc.parseToken(token) : null;
    if (since === null && (token.length > 0 || forcedReset || target.resume_type === 'read_time')) {
      // The token is unknown or too old: the client must drop what it holds and start over.
      this.targetChange(ChangeType.Reset, [id]);
    }
    for (const doc of results) if (since === null || doc.version > since) this.documentChange(doc, id);
    if (since !== null) {
      for (const path of this.svc.store.deletedSince(since)) if (inScope(targetSpec, path)) this.documentGone('delete', path, id);
      // Documents may have left a filtered query without being deleted; let the client check.
      if (isFiltered(targetSpec)) this.send({ filter: { target_id: id, count: results.length } });
    }
    active.sent = new Map(results.map((d) => [d.path, d.version]));
    this.snapshot(id);
    if (target.once === true) {
      this.targets.delete(id);
      this.targetChange(ChangeType.Remove, [id]);
    }
  }

  onCommit(changed: string[]): void {
    if (this.closed || !this.caller) return;
    let any = false;
    for (const target of [...this.targets.values()]) {
      if (!this.allowed(target.targetSpec)) {
        this.targets.delete(target.id);
        this.targetChange(ChangeType.Remove, [target.id], { code: 7, message: kDeniedMessage });
        continue;
      }
      if (!changed.some((p) => inScope(target.targetSpec, p))) continue;
      const results = this.results(target.targetSpec);
      const next = new Map(results.map((d) => [d.path, d.version]));
      for (const doc of results) {
        if (target.sent.get(doc.path) !== doc.version) {
          this.documentChange(doc, target.id);
          any = true;
        }
      }
      for (const path of target.sent.keys()) {
        if (!next.has(path)) {
          this.documentGone(this.svc.store.get(path) ? 'remove' : 'delete', path, target.id);
          any = true;
        }
      }
      target.sent = next;
    }
    if (any) this.targetChange(ChangeType.NoChange, [], undefined, true);
  }

  resetTargets(prefix: string): number {
    if (this.closed) return 0;
    let n = 0;
    for (const target of this.targets.values()) {
      if (!matchesPrefix(target.path, prefix)) continue;
      n++;
      this.targetChange(ChangeType.Reset, [target.id]);
      const results = this.results(target.targetSpec);
      for (const doc of results) this.documentChange(doc, target.id);
      target.sent = new Map(results.map((d) => [d.path, d.version]));
      this.snapshot(target.id);
    }
    return n;
  }

  sendFilter(prefix: string, count?: number): number {
    if (this.closed) return 0;
    let n = 0;
    for (const target of this.targets.values()) {
      if (!matchesPrefix(target.path, prefix)) continue;
      n++;
      this.send({ filter: { target_id: target.id, count: count ?? target.sent.size + 1 } });
    }
    return n;
  }

  private results(targetSpec: TargetSpec): StoredDoc[] {
    return evaluate(targetSpec, this.svc.store, (p) => this.svc.names.full(p));
  }

  /** CURRENT for the target, then a global consistent snapshot marker. */
  private snapshot(id: number): void {
    this.targetChange(ChangeType.Current, [id], undefined, true);
    this.targetChange(ChangeType.NoChange, [], undefined, true);
  }

  private targetChange(type: ChangeType, ids: number[], cause?: { code: number; message: string }, withToken = false): void {
    const change: Obj = { target_change_type: type, target_ids: ids };
    if (cause) change.cause = cause;
    if (withToken) {
      change.resume_token = this.svc.token();
      change.read_time = timestampToProto(this.svc.store.readTime);
    }
    this.send({ target_change: change });
  }

  private documentChange(doc: StoredDoc, id: number): void {
    this.send({ document_change: { document: this.documentProto(doc), target_ids: [id] } });
  }

  private documentProto(doc: StoredDoc): Obj {
    return {
      name: this.svc.names.full(doc.path),
      fields: fieldsToProto(doc.fields),
      create_time: timestampToProto(doc.createTime),
      update_time: timestampToProto(doc.updateTime),
    };
  }

  private documentGone(kind: 'delete' | 'remove', path: string, id: number): void {
    const readTime = timestampToProto(this.svc.store.readTime);
    const doc = kind === 'remove' ? this.svc.store.get(path) : undefined;
    if (doc) {
      // A document that still exists but left the target: the real service says so with a change
      // that lists the target under removed_target_ids, not with a DocumentRemove.
      this.send({ document_change: { document: this.documentProto(doc), target_ids: [], removed_target_ids: [id] } });
      return;
    }
    this.send({ document_delete: { document: this.svc.names.full(path), removed_target_ids: [id], read_time: readTime } });
  }
}
