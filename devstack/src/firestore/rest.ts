// The REST side: GET a document or a collection page, POST ":commit", and the fault-injection
// control endpoints under /control (service token only).

import type { IncomingMessage, ServerResponse } from 'node:http';
import { bearerToken } from '../shared/identity.js';
import type { Authenticator } from './auth.js';
import { ApiError, denied, invalid } from './errors.js';
import type { Faults } from './faults.js';
import type { ListenService } from './listen.js';
import { isDocumentPath, validSegment, type Names } from './paths.js';
import { canCommit, canRead, type Caller } from './rules.js';
import type { Store, StoredDoc, WriteOp } from './store.js';
import { fieldsToRest, formatTimestamp } from './values.js';
import { parseCommit } from './writes.js';

export const kMaxBodyBytes = 1024 * 1024;
const kDefaultPageSize = 300;
const kMaxPageSize = 1000;

export interface RestContext {
  store: Store;
  names: Names;
  auth: Authenticator;
  faults: Faults;
  listen: ListenService;
  /** Control endpoints of the rest of the stack, tried first; `undefined` means not theirs. */
  control?: ControlHandler;
}

type Json = Record<string, unknown>;

export type ControlHandler = (method: string, path: string, body: Json) => Promise<Json | undefined>;

export function restHandler(ctx: RestContext) {
  return (req: IncomingMessage, res: ServerResponse): void => {
    handle(ctx, req, res).catch((e: unknown) => {
      const err = e instanceof ApiError ? e : new ApiError('INTERNAL', 'Internal error.');
      if (!(e instanceof ApiError)) console.error('firestore: unexpected error', e);
      reply(res, err.http, err.toJson());
    });
  };
}

async function handle(ctx: RestContext, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? '/', 'https://localhost');
  const method = req.method ?? 'GET';
  const body = method === 'POST' || method === 'PUT' || method === 'PATCH' ? await readBody(req) : undefined;
  const token = bearerToken(req.headers.authorization);

  if (url.pathname === '/control' || url.pathname.startsWith('/control/')) {
    if (!token || !ctx.auth.isServiceToken(token)) throw denied();
    const path = url.pathname.slice('/control'.length);
    const parsed = body === undefined ? {} : parseJson(body);
    const object = (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? parsed : {}) as Json;
    reply(res, 200, (await ctx.control?.(method, path, object)) ?? control(ctx, method, path, object));
    return;
  }

  if (ctx.faults.restDelayMs > 0) await new Promise((r) => setTimeout(r, ctx.faults.restDelayMs));

  const segments = splitPath(url.pathname);
  const prefix = ['v1', 'projects', ctx.names.projectId, 'databases', '(default)'];
  if (segments[0] !== 'v1' || segments[1] !== 'projects' || segments[3] !== 'databases' || segments.length < 6) throw notFound();
  if (segments[2] !== ctx.names.projectId || segments[4] !== '(default)') {
    throw new ApiError('NOT_FOUND', `The database ${segments[4]} does not exist for project ${segments[2]}.`);
  }
  const rest = segments.slice(prefix.length);

  if (method === 'POST' && rest.length === 1 && rest[0] === 'documents:commit') {
    const caller = await ctx.auth.resolve(token);
    const ops = parseCommit(parseJson(body!), ctx.names);
    if (forcedFailure(ctx, res, ops.map((op) => op.path))) return;
    reply(res, 200, commit(ctx, caller, ops));
    return;
  }
  if (method === 'GET' && rest[0] === 'documents' && rest.length >= 2) {
    const path = rest.slice(1);
    if (!path.every(validSegment)) throw invalid('Invalid document or collection path.');
    const rel = path.join('/');
    if (forcedFailure(ctx, res, [rel])) return;
    const caller = await ctx.auth.resolve(token);
    if (isDocumentPath(rel)) reply(res, 200, getDocument(ctx, caller, rel));
    else reply(res, 200, listCollection(ctx, caller, rel, url.searchParams));
    return;
  }
  throw notFound();
}

/** Answers an armed forced failure for a request touching `paths`; true when it did. */
function forcedFailure(ctx: RestContext, res: ServerResponse, paths: readonly string[]): boolean {
  const forced = ctx.faults.takeRestFailure(paths);
  if (forced === null) return false;
  reply(res, forced, { error: { code: forced, message: 'The service is currently unavailable.', status: forced === 503 ? 'UNAVAILABLE' : 'INTERNAL' } });
  return true;
}

function notFound(): ApiError {
  return new ApiError('NOT_FOUND', 'The requested URL was not found on this server.');
}

function splitPath(pathname: string): string[] {
  return pathname
    .split('/')
    .filter((s, i) => i > 0 || s !== '')
    .map((s) => {
      let decoded: string;
      try {
        decoded = decodeURIComponent(s);
      } catch {
        throw invalid('Malformed percent-encoding in the path.');
      }
      if (decoded.includes('/')) throw invalid('Path segments cannot contain "/".');
      return decoded;
    });
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0);
    const tooLarge = (): ApiError => new ApiError('INVALID_ARGUMENT', `Request payload size exceeds the limit: ${kMaxBodyBytes} bytes.`, 413);
    if (declared > kMaxBodyBytes) {
      req.resume();
      reject(tooLarge());
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk: Buffer) => {
      if (failed) return;
      size += chunk.length;
      if (size > kMaxBodyBytes) {
        failed = true;
        reject(tooLarge());
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (failed) return;
      const buf = Buffer.concat(chunks);
      const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
      try {
        resolve(text.decode(buf));
      } catch {
        reject(invalid('The request body is not valid UTF-8.'));
      }
    });
    req.on('error', reject);
  });
}

function parseJson(text: string): unknown {
  if (text.trim() === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    throw invalid('Invalid JSON payload received.');
  }
}

export function reply(res: ServerResponse, status: number, body: unknown): void {
  if (res.headersSent) return;
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=UTF-8', 'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store' });
  res.end(text);
}

function documentJson(ctx: RestContext, doc: StoredDoc): Json {
  const out: Json = { name: ctx.names.full(doc.path) };
  if (doc.fields.size) out.fields = fieldsToRest(doc.fields);
  out.createTime = formatTimestamp(doc.createTime);
  out.updateTime = formatTimestamp(doc.updateTime);
  return out;
}

function getDocument(ctx: RestContext, caller: Caller, path: string): Json {
  const get = (p: string): StoredDoc | undefined => ctx.store.get(p);
  if (!canRead(caller, path, 'get', get)) throw denied();
  const doc = get(path);
  if (!doc) throw new ApiError('NOT_FOUND', `Document "${ctx.names.full(path)}" not found.`);
  return documentJson(ctx, doc);
}

function listCollection(ctx: RestContext, caller: Caller, collection: string, params: URLSearchParams): Json {
  if (!canRead(caller, collection, 'list', (p) => ctx.store.get(p))) throw denied();
  const sizeText = params.get('pageSize');
  let pageSize = kDefaultPageSize;
  if (sizeText !== null) {
    if (!/^\d{1,9}$/.test(sizeText)) throw invalid('pageSize must be a non-negative integer.');
    pageSize = Math.min(Number(sizeText), kMaxPageSize) || kDefaultPageSize;
  }
  const pageToken = params.get('pageToken') ?? '';
  let after = '';
  if (pageToken) {
    after = Buffer.from(pageToken, 'base64url').toString('utf8');
    if (!after.startsWith(`${collection}/`)) throw invalid('Invalid pageToken.');
  }
  const all = ctx.store.children(collection);
  const start = after ? all.findIndex((d) => Buffer.compare(Buffer.from(d.path), Buffer.from(after)) > 0) : 0;
  const page = start < 0 ? [] : all.slice(start, start + pageSize);
  const out: Json = { documents: page.map((d) => documentJson(ctx, d)) };
  if (start >= 0 && start + pageSize < all.length) out.nextPageToken = Buffer.from(page[page.length - 1].path, 'utf8').toString('base64url');
  return out;
}

function commit(ctx: RestContext, caller: Caller, ops: WriteOp[]): Json {
  const plan = ctx.store.plan(ops);
  // Access is judged before preconditions, so a refused caller learns nothing about the data.
  if (!canCommit(caller, plan, (p) => ctx.store.get(p))) throw denied();
  const result = ctx.store.apply(plan);
  const commitTime = formatTimestamp(result.commitTime);
  return {
    writeResults: result.writeResults.map((w) => {
      const out: Json = {};
      if (w.updateTime) out.updateTime = formatTimestamp(w.updateTime);
      if (w.transformTimes) out.transformResults = Array.from({ length: w.transformTimes }, () => ({ timestampValue: commitTime }));
      return out;
    }),
    commitTime,
  };
}

// ---------------------------------------------------------------- control

function control(ctx: RestContext, method: string, path: string, body: unknown): Json {
  const b = (typeof body === 'object' && body !== null && !Array.isArray(body) ? body : {}) as Json;
  const prefix = typeof b.path === 'string' ? b.path : '';
  const count = (key: string, min: number, max: number): number | undefined => {
    const v = b[key];
    if (v === undefined) return undefined;
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) throw invalid(`${key} must be an integer in [${min}, ${max}].`);
    return v;
  };
  if (method === 'GET' && path === '/listen') return { targets: ctx.listen.describe() };
  if (method !== 'POST') throw notFound();
  switch (path) {
    case '/listen/drop':
      return { affected: ctx.listen.drop(prefix) };
    case '/listen/reset':
      if (b.when === 'next') {
        ctx.faults.armResetNext(prefix);
        return { affected: 0 };
      }
      return { affected: ctx.listen.resetTargets(prefix) };
    case '/listen/filter':
      return { affected: ctx.listen.sendFilter(prefix, count('count', 0, 1_000_000)) };
    case '/rest/fail': {
      // Scoped by `path` ('' = every document) so parallel users of one stack do not collide.
      const failures = count('count', 0, 1000) ?? 1;
      ctx.faults.armRestFailures(prefix, failures, count('status', 500, 599) ?? 503);
      return { affected: failures };
    }
    case '/delay':
      ctx.faults.restDelayMs = count('restMs', 0, 60_000) ?? ctx.faults.restDelayMs;
      ctx.faults.listenDelayMs = count('listenMs', 0, 60_000) ?? ctx.faults.listenDelayMs;
      return { restMs: ctx.faults.restDelayMs, listenMs: ctx.faults.listenDelayMs };
    case '/auth/lifetime': {
      // Tokens of `uid` (every account when absent) expire `seconds` after they were issued;
      // `seconds: null` restores the tokens' own expiry. Applies to streams opened from now on.
      if (b.uid !== undefined && (typeof b.uid !== 'string' || !/^[A-Za-z0-9_-]{1,128}$/.test(b.uid))) throw invalid('uid must be a user id.');
      const seconds = b.seconds === null ? null : count('seconds', 1, 86_400);
      if (seconds === undefined) throw invalid('seconds is required.');
      ctx.auth.setLifetime((b.uid as string | undefined) ?? '', seconds);
      return { affected: 0 };
    }
    case '/clear':
      ctx.faults.clear();
      ctx.auth.clearLifetimes(false);
      return { affected: 0 };
    case '/reset':
      ctx.faults.clear();
      ctx.auth.clearLifetimes(true);
      ctx.store.reset();
      return { affected: 0 };
  }
  throw notFound();
}
