// In-memory documents with a global version per commit, deletion tombstones (so that listen
// streams can resume from a token), atomic batch application and debounced JSON persistence.

import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { renameSync, writeFileSync } from 'node:fs';
import { rename, writeFile } from 'node:fs/promises';
import { ApiError } from './errors.js';
import { parentCollection } from './paths.js';
import {
  compareTimestamps,
  compareUtf8,
  fieldsEqual,
  fieldsFromRest,
  fieldsToRest,
  formatTimestamp,
  parseTimestamp,
  type Fields,
  type Timestamp,
} from './values.js';

export interface StoredDoc {
  path: string;
  fields: Fields;
  createTime: Timestamp;
  updateTime: Timestamp;
  /** Version of the commit that last changed it. */
  version: number;
}

export type Precondition = { exists: boolean } | { updateTime: Timestamp };

export type WriteOp =
  | {
      kind: 'update';
      path: string;
      fields: Fields;
      /** Top-level or nested field paths; when set, only these are replaced. */
      mask?: string[][];
      /** Field paths set to the commit time. */
      serverTimes: string[][];
      precondition?: Precondition;
    }
  | { kind: 'delete'; path: string; precondition?: Precondition };

/** What a commit would do, before it is applied: used by the access rules. */
export interface PlannedCommit {
  commitTime: Timestamp;
  /** Per op: the document before this op (in commit order) and the resulting document. */
  steps: Array<{ op: WriteOp; before: StoredDoc | undefined; after: StoredDoc | undefined }>;
  /** State of every touched path after the whole commit. */
  after: Map<string, StoredDoc | undefined>;
  /** The first failed precondition, if any. */
  failure?: ApiError;
}

export interface CommitResult {
  commitTime: Timestamp;
  writeResults: Array<{ updateTime?: Timestamp; transformTimes: number }>;
  changed: string[];
}

const kTombstoneLimit = 20_000;

export class Store {
  private docs = new Map<string, StoredDoc>();
  private tombstones = new Map<string, number>();
  /** Resume tokens from before this version cannot be served (their deletions were forgotten). */
  private horizon = 0;
  private lastCommit: Timestamp;
  private saveTimer?: NodeJS.Timeout;
  private saving: Promise<void> = Promise.resolve();
  private listeners = new Set<(changed: string[]) => void>();
  epoch: string;
  version = 0;

  constructor(
    /** Full name prefix used in error messages ("projects/p/databases/(default)/documents"). */
    private readonly root: string,
    private readonly dataFile?: string,
  ) {
    this.epoch = randomBytes(6).toString('hex');
    this.lastCommit = nowTimestamp();
    if (dataFile) this.load(dataFile);
  }

  onChange(listener: (changed: string[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get(path: string): StoredDoc | undefined {
    return this.docs.get(path);
  }

  /** Direct children of a collection, ordered by name. */
  children(collection: string): StoredDoc[] {
    const out: StoredDoc[] = [];
    for (const doc of this.docs.values()) if (parentCollection(doc.path) === collection) out.push(doc);
    return out.sort((a, b) => compareUtf8(a.path, b.path));
  }

  /** Paths deleted after `version` (for resuming listeners). */
  deletedSince(version: number): string[] {
    const out: string[] = [];
    for (const [path, v] of this.tombstones) if (v > version) out.push(path);
    return out;
  }

  canResumeFrom(version: number): boolean {
    return version >= this.horizon && version <= this.version;
  }

  get readTime(): Timestamp {
    return this.lastCommit;
  }

  /** Computes the result of a batch without applying it. */
  plan(ops: WriteOp[]): PlannedCommit {
    const commitTime = this.nextCommitTime();
    const after = new Map<string, StoredDoc | undefined>();
    const view = (p: string): StoredDoc | undefined => (after.has(p) ? after.get(p) : this.docs.get(p));
    const steps: PlannedCommit['steps'] = [];
    let failure: ApiError | undefined;
    for (const op of ops) {
      const before = view(op.path);
      failure ??= checkPrecondition(op, before, this.nameOf(op.path));
      let result: StoredDoc | undefined;
      if (op.kind === 'delete') {
        result = undefined;
      } else {
        const fields = op.mask ? mergeMasked(before?.fields, op.fields, op.mask) : new Map(op.fields);
        for (const segments of op.serverTimes) setNested(fields, segments, { t: 'ts', v: commitTime });
        const unchanged = before !== undefined && fieldsEqual(before.fields, fields);
        result = {
          path: op.path,
          fields,
          createTime: before ? before.createTime : commitTime,
          updateTime: unchanged ? before.updateTime : commitTime,
          version: unchanged ? before.version : -1,
        };
      }
      after.set(op.path, result);
      steps.push({ op, before, after: result });
    }
    return { commitTime, steps, after, failure };
  }

  /** Applies a planned batch atomically (all writes or none). */
  apply(planned: PlannedCommit): CommitResult {
    if (planned.failure) throw planned.failure;
    const version = this.version + 1;
    const changed: string[] = [];
    for (const [path, doc] of planned.after) {
      const old = this.docs.get(path);
      if (doc === undefined) {
        if (old) {
          this.docs.delete(path);
          this.tombstones.set(path, version);
          changed.push(path);
        }
      } else if (doc.version === -1 || !old) {
        doc.version = version;
        this.docs.set(path, doc);
        this.tombstones.delete(path);
        changed.push(path);
      }
    }
    this.version = version;
    this.lastCommit = planned.commitTime;
    this.pruneTombstones();
    const writeResults = planned.steps.map((s) =>
      s.op.kind === 'delete'
        ? { transformTimes: 0 }
        : { updateTime: planned.after.get(s.op.path)?.updateTime ?? planned.commitTime, transformTimes: s.op.serverTimes.length },
    );
    if (changed.length) {
      this.scheduleSave();
      for (const listener of this.listeners) listener(changed);
    }
    return { commitTime: planned.commitTime, writeResults, changed };
  }

  /** Wipes all data; old resume tokens become unknown. */
  reset(): void {
    const changed = [...this.docs.keys()];
    this.docs.clear();
    this.tombstones.clear();
    this.epoch = randomBytes(6).toString('hex');
    this.version = 0;
    this.horizon = 0;
    this.scheduleSave();
    if (changed.length) for (const listener of this.listeners) listener(changed);
  }

  private nameOf(path: string): string {
    return `${this.root}/${path}`;
  }

  private nextCommitTime(): Timestamp {
    const now = nowTimestamp();
    if (compareTimestamps(now, this.lastCommit) > 0) return now;
    const nanos = this.lastCommit.nanos + 1000;
    return nanos >= 1e9 ? { seconds: this.lastCommit.seconds + 1, nanos: nanos - 1e9 } : { seconds: this.lastCommit.seconds, nanos };
  }

  private pruneTombstones(): void {
    if (this.tombstones.size <= kTombstoneLimit) return;
    const sorted = [...this.tombstones.entries()].sort((a, b) => a[1] - b[1]);
    const drop = sorted.slice(0, sorted.length - kTombstoneLimit / 2);
    for (const [path] of drop) this.tombstones.delete(path);
    this.horizon = drop[drop.length - 1][1];
  }

  // ------------------------------------------------------------ persistence

  private load(file: string): void {
    let text: string;
    try {
      text = readFileSync(file, 'utf8');
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code === 'ENOENT') return;
      throw e;
    }
    const data = JSON.parse(text) as {
      format: number;
      epoch: string;
      version: number;
      lastCommit: string;
      docs: Array<{ path: string; fields: unknown; createTime: string; updateTime: string; version: number }>;
    };
    if (data.format !== 1) throw new Error(`${file}: unknown data format ${String(data.format)}`);
    for (const d of data.docs) {
      const createTime = parseTimestamp(d.createTime);
      const updateTime = parseTimestamp(d.updateTime);
      if (!createTime || !updateTime) throw new Error(`${file}: bad times for ${d.path}`);
      this.docs.set(d.path, { path: d.path, fields: fieldsFromRest(d.fields, () => true), createTime, updateTime, version: d.version });
    }
    this.epoch = data.epoch;
    this.version = data.version;
    // Deletions before the restart are not remembered, so older tokens must start over.
    this.horizon = data.version;
    this.lastCommit = parseTimestamp(data.lastCommit) ?? this.lastCommit;
  }

  private serialize(): string {
    return JSON.stringify({
      format: 1,
      epoch: this.epoch,
      version: this.version,
      lastCommit: formatTimestamp(this.lastCommit),
      docs: [...this.docs.values()].map((d) => ({
        path: d.path,
        fields: fieldsToRest(d.fields),
        createTime: formatTimestamp(d.createTime),
        updateTime: formatTimestamp(d.updateTime),
        version: d.version,
      })),
    });
  }

  private scheduleSave(): void {
    if (!this.dataFile || this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      const file = this.dataFile!;
      const text = this.serialize();
      this.saving = this.saving
        .then(async () => {
          const tmp = `${file}.${process.pid}.tmp`;
          await writeFile(tmp, text, { mode: 0o600 });
          await rename(tmp, file);
        })
        .catch((e: unknown) => console.error(`firestore: could not save ${file}:`, e));
    }, 100);
  }

  /** Writes pending state now (on close). */
  async flush(): Promise<void> {
    await this.saving;
    if (!this.dataFile || !this.saveTimer) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
    const tmp = `${this.dataFile}.${process.pid}.tmp`;
    writeFileSync(tmp, this.serialize(), { mode: 0o600 });
    renameSync(tmp, this.dataFile);
  }
}

export function nowTimestamp(): Timestamp {
  const ms = Date.now();
  return { seconds: Math.floor(ms / 1000), nanos: (ms % 1000) * 1_000_000 };
}

function checkPrecondition(op: WriteOp, before: StoredDoc | undefined, path: string): ApiError | undefined {
  const pre = op.precondition;
  if (!pre) {
    // An update without precondition upserts; a delete of a missing document succeeds.
    return undefined;
  }
  if ('exists' in pre) {
    if (pre.exists && !before) return new ApiError('NOT_FOUND', `No document to update: ${path}`);
    if (!pre.exists && before) return new ApiError('ALREADY_EXISTS', `Document already exists: ${path}`);
    return undefined;
  }
  if (!before || compareTimestamps(before.updateTime, pre.updateTime) !== 0) {
    return new ApiError('FAILED_PRECONDITION', `The document's update time does not match the precondition: ${path}`);
  }
  return undefined;
}

function mergeMasked(base: Fields | undefined, given: Fields, mask: string[][]): Fields {
  const out = cloneDeepMaps(base ?? new Map());
  for (const segments of mask) {
    let value: ReturnType<Fields['get']> = given.get(segments[0]);
    for (const s of segments.slice(1)) value = value && value.t === 'map' ? value.v.get(s) : undefined;
    setNested(out, segments, value);
  }
  return out;
}

function cloneDeepMaps(fields: Fields): Fields {
  const out: Fields = new Map();
  for (const [k, v] of fields) out.set(k, v.t === 'map' ? { t: 'map', v: cloneDeepMaps(v.v) } : v);
  return out;
}

function setNested(fields: Fields, segments: string[], value: ReturnType<Fields['get']>): void {
  let target = fields;
  for (const s of segments.slice(0, -1)) {
    let next = target.get(s);
    if (!next || next.t !== 'map') {
      if (value === undefined) return;
      next = { t: 'map', v: new Map() };
      target.set(s, next);
    } else {
      next = { t: 'map', v: new Map(next.v) };
      target.set(s, next);
    }
    target = next.v;
  }
  const last = segments[segments.length - 1];
  if (value === undefined) target.delete(last);
  else target.set(last, value);
}
