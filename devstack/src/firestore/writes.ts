// Parses the JSON body of ":commit" into write operations, rejecting anything malformed.

import { invalid } from './errors.js';
import type { Names } from './paths.js';
import type { Precondition, WriteOp } from './store.js';
import { fieldsFromRest, parseFieldPath, parseTimestamp } from './values.js';

const kMaxWrites = 500;

function isObject(x: unknown): x is Record<string, unknown> {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

function onlyKeys(obj: Record<string, unknown>, allowed: string[], where: string): void {
  for (const k of Object.keys(obj)) {
    if (!allowed.includes(k)) throw invalid(`Invalid JSON payload received. Unknown name "${k}" at '${where}'.`);
  }
}

export function parseCommit(body: unknown, names: Names): WriteOp[] {
  if (!isObject(body)) throw invalid('Invalid JSON payload received. The body must be a JSON object.');
  onlyKeys(body, ['writes', 'transaction'], 'request');
  if (body.transaction !== undefined) throw invalid('Transactions are not supported by this service.');
  const writes = body.writes ?? [];
  if (!Array.isArray(writes)) throw invalid('writes must be a list.');
  if (writes.length > kMaxWrites) throw invalid(`A commit can contain at most ${kMaxWrites} writes.`);
  return writes.map((w, i) => parseWrite(w, names, `writes[${i}]`));
}

function parseWrite(w: unknown, names: Names, where: string): WriteOp {
  if (!isObject(w)) throw invalid(`${where} must be an object.`);
  onlyKeys(w, ['update', 'delete', 'updateMask', 'updateTransforms', 'currentDocument'], where);
  const precondition = w.currentDocument === undefined ? undefined : parsePrecondition(w.currentDocument, `${where}.currentDocument`);
  if ((w.update === undefined) === (w.delete === undefined)) throw invalid(`${where} must have exactly one of update or delete.`);
  if (w.delete !== undefined) {
    if (w.updateMask !== undefined || w.updateTransforms !== undefined) {
      throw invalid(`${where}: a delete cannot carry updateMask or updateTransforms.`);
    }
    return { kind: 'delete', path: names.documentPath(w.delete, `${where}.delete`), precondition };
  }
  const update = w.update;
  if (!isObject(update)) throw invalid(`${where}.update must be an object.`);
  onlyKeys(update, ['name', 'fields', 'createTime', 'updateTime'], `${where}.update`);
  const path = names.documentPath(update.name, `${where}.update.name`);
  const fields = fieldsFromRest(update.fields ?? {}, names.isDocumentName, `${where}.update.fields`);
  let mask: string[][] | undefined;
  if (w.updateMask !== undefined) {
    if (!isObject(w.updateMask)) throw invalid(`${where}.updateMask must be an object.`);
    onlyKeys(w.updateMask, ['fieldPaths'], `${where}.updateMask`);
    const paths = w.updateMask.fieldPaths ?? [];
    if (!Array.isArray(paths) || paths.some((p) => typeof p !== 'string')) throw invalid(`${where}.updateMask.fieldPaths must be a list of strings.`);
    mask = paths.map((p) => parseFieldPath(p as string));
  }
  const serverTimes: string[][] = [];
  if (w.updateTransforms !== undefined) {
    if (!Array.isArray(w.updateTransforms)) throw invalid(`${where}.updateTransforms must be a list.`);
    w.updateTransforms.forEach((t, i) => {
      const at = `${where}.updateTransforms[${i}]`;
      if (!isObject(t)) throw invalid(`${at} must be an object.`);
      if (t.setToServerValue === undefined) throw invalid(`${at}: only setToServerValue transforms are supported.`);
      onlyKeys(t, ['fieldPath', 'setToServerValue'], at);
      if (t.setToServerValue !== 'REQUEST_TIME') throw invalid(`${at}: setToServerValue must be REQUEST_TIME.`);
      if (typeof t.fieldPath !== 'string') throw invalid(`${at}: fieldPath must be a string.`);
      serverTimes.push(parseFieldPath(t.fieldPath));
    });
  }
  return { kind: 'update', path, fields, mask, serverTimes, precondition };
}

function parsePrecondition(p: unknown, where: string): Precondition {
  if (!isObject(p)) throw invalid(`${where} must be an object.`);
  onlyKeys(p, ['exists', 'updateTime'], where);
  if ((p.exists === undefined) === (p.updateTime === undefined)) throw invalid(`${where} must have exactly one of exists or updateTime.`);
  if (p.exists !== undefined) {
    if (typeof p.exists !== 'boolean') throw invalid(`${where}.exists must be true or false.`);
    return { exists: p.exists };
  }
  const ts = typeof p.updateTime === 'string' ? parseTimestamp(p.updateTime) : null;
  if (!ts) throw invalid(`${where}.updateTime must be an RFC 3339 time.`);
  return { updateTime: ts };
}
