// Listen targets: a set of named documents, or a query over the direct children of one
// collection (optional field filters, order and limit). Evaluated against the current store.

import { invalid } from './errors.js';
import { isDocumentPath, parentCollection, validSegment, type Names } from './paths.js';
import type { Store, StoredDoc } from './store.js';
import { compareUtf8, compareValues, parseFieldPath, valueFromProto, valuesEqual, type Value } from './values.js';

type Filter =
  | { kind: 'and' | 'or'; filters: Filter[] }
  | { kind: 'field'; path: string[]; op: string; value: Value }
  | { kind: 'unary'; path: string[]; op: string };

interface Order {
  path: string[];
  descending: boolean;
}

export type TargetSpec =
  | { kind: 'docs'; paths: string[] }
  | { kind: 'query'; collection: string; where?: Filter; orderBy: Order[]; limit?: number };

type Obj = Record<string, unknown>;
const isObj = (x: unknown): x is Obj => typeof x === 'object' && x !== null && !Array.isArray(x);

/** Parses a protobuf `Target` (proto-loader object, keepCase, enums as strings). */
export function parseTarget(target: Obj, names: Names): TargetSpec {
  if (isObj(target.documents)) {
    const docs = Array.isArray(target.documents.documents) ? target.documents.documents : [];
    if (docs.length === 0) throw invalid('A documents target needs at least one document.');
    const paths = [...new Set(docs.map((d) => names.documentPath(d, 'documents')))];
    return { kind: 'docs', paths };
  }
  if (isObj(target.query)) {
    const parentName = target.query.parent;
    let parent: string | null = null;
    if (parentName === names.root) parent = '';
    else if (typeof parentName === 'string') parent = names.relative(parentName);
    if (parent === null || (parent !== '' && !isDocumentPath(parent))) throw invalid(`Invalid query parent "${String(parentName)}".`);
    const q = target.query.structured_query;
    if (!isObj(q)) throw invalid('A query target needs a structured query.');
    const from = Array.isArray(q.from) ? q.from : [];
    if (from.length !== 1 || !isObj(from[0])) throw invalid('A query must select exactly one collection.');
    const selector = from[0];
    if (selector.all_descendants === true) throw invalid('Collection group queries are not supported by this service.');
    const id = selector.collection_id;
    if (typeof id !== 'string' || !validSegment(id)) throw invalid('Invalid collection id.');
    const orderBy = (Array.isArray(q.order_by) ? q.order_by : []).map(parseOrder);
    let limit: number | undefined;
    if (isObj(q.limit)) {
      limit = Number(q.limit.value ?? 0);
      if (!Number.isInteger(limit) || limit < 0) throw invalid('limit must be a non-negative integer.');
    }
    const where = isObj(q.where) ? parseFilter(q.where, 0) : undefined;
    return { kind: 'query', collection: parent ? `${parent}/${id}` : id, where, orderBy, limit };
  }
  throw invalid('A target needs a query or documents.');
}

function parseOrder(o: unknown): Order {
  if (!isObj(o) || !isObj(o.field) || typeof o.field.field_path !== 'string') throw invalid('Invalid order_by.');
  return { path: parseFieldPath(o.field.field_path), descending: o.direction === 'DESCENDING' };
}

function parseFilter(f: Obj, depth: number): Filter {
  if (depth > 10) throw invalid('Filters are nested too deeply.');
  if (isObj(f.composite_filter)) {
    const op = f.composite_filter.op === 'OR' ? 'or' : 'and';
    const list = Array.isArray(f.composite_filter.filters) ? f.composite_filter.filters : [];
    return { kind: op, filters: list.map((x) => (isObj(x) ? parseFilter(x, depth + 1) : invalidFilter())) };
  }
  if (isObj(f.field_filter)) {
    const ff = f.field_filter;
    if (!isObj(ff.field) || typeof ff.field.field_path !== 'string' || typeof ff.op !== 'string' || ff.op === 'OPERATOR_UNSPECIFIED') {
      return invalidFilter();
    }
    return { kind: 'field', path: parseFieldPath(ff.field.field_path), op: ff.op, value: valueFromProto(ff.value) };
  }
  if (isObj(f.unary_filter)) {
    const uf = f.unary_filter;
    if (!isObj(uf.field) || typeof uf.field.field_path !== 'string' || typeof uf.op !== 'string') return invalidFilter();
    return { kind: 'unary', path: parseFieldPath(uf.field.field_path), op: uf.op };
  }
  return invalidFilter();
}

function invalidFilter(): never {
  throw invalid('Invalid query filter.');
}

/** The collection path or document path a target watches (used to pick targets for faults). */
export function targetPath(targetSpec: TargetSpec): string {
  return targetSpec.kind === 'docs' ? targetSpec.paths.join(',') : targetSpec.collection;
}

/** Whether a change at `docPath` can affect the target's result. */
export function inScope(targetSpec: TargetSpec, docPath: string): boolean {
  return targetSpec.kind === 'docs' ? targetSpec.paths.includes(docPath) : parentCollection(docPath) === targetSpec.collection;
}

/** Whether the target may lose documents in ways a resume cannot tell (filters, limits). */
export function isFiltered(targetSpec: TargetSpec): boolean {
  return targetSpec.kind === 'query' && (targetSpec.where !== undefined || targetSpec.limit !== undefined);
}

export function evaluate(targetSpec: TargetSpec, store: Store, fullName: (p: string) => string): StoredDoc[] {
  if (targetSpec.kind === 'docs') return targetSpec.paths.map((p) => store.get(p)).filter((d): d is StoredDoc => d !== undefined);
  const nameValue = (d: StoredDoc): Value => ({ t: 'ref', v: fullName(d.path) });
  const field = (d: StoredDoc, path: string[]): Value | undefined => {
    if (path.length === 1 && path[0] === '__name__') return nameValue(d);
    let v: Value | undefined = d.fields.get(path[0]);
    for (const s of path.slice(1)) v = v?.t === 'map' ? v.v.get(s) : undefined;
    return v;
  };
  let docs = store.children(targetSpec.collection).filter((d) => !targetSpec.where || matches(targetSpec.where, (p) => field(d, p)));
  const orders = targetSpec.orderBy.filter((o) => !(o.path.length === 1 && o.path[0] === '__name__'));
  // Documents without an ordered field are not part of the result, as in the real service.
  docs = docs.filter((d) => orders.every((o) => field(d, o.path) !== undefined));
  const nameOrder = targetSpec.orderBy.find((o) => o.path.length === 1 && o.path[0] === '__name__');
  const nameDescending = nameOrder ? nameOrder.descending : orders.length ? orders[orders.length - 1].descending : false;
  docs.sort((a, b) => {
    for (const o of orders) {
      const c = compareValues(field(a, o.path)!, field(b, o.path)!);
      if (c !== 0) return o.descending ? -c : c;
    }
    const c = compareUtf8(a.path, b.path);
    return nameDescending ? -c : c;
  });
  return targetSpec.limit !== undefined ? docs.slice(0, targetSpec.limit) : docs;
}

function sameClass(a: Value, b: Value): boolean {
  const num = (v: Value): boolean => v.t === 'int' || v.t === 'double';
  return a.t === b.t || (num(a) && num(b));
}

function matches(filter: Filter, field: (path: string[]) => Value | undefined): boolean {
  switch (filter.kind) {
    case 'and':
      return filter.filters.every((f) => matches(f, field));
    case 'or':
      return filter.filters.some((f) => matches(f, field));
    case 'unary': {
      const v = field(filter.path);
      const isNaN = v?.t === 'double' && Number.isNaN(v.v);
      if (filter.op === 'IS_NULL') return v?.t === 'null';
      if (filter.op === 'IS_NOT_NULL') return v !== undefined && v.t !== 'null';
      if (filter.op === 'IS_NAN') return isNaN;
      if (filter.op === 'IS_NOT_NAN') return v !== undefined && v.t !== 'null' && !isNaN;
      return invalidFilter();
    }
    case 'field': {
      const v = field(filter.path);
      if (v === undefined) return false;
      const want = filter.value;
      const list = want.t === 'arr' ? want.v : [];
      switch (filter.op) {
        case 'EQUAL':
          return valuesEqual(v, want) || (sameClass(v, want) && compareValues(v, want) === 0);
        case 'NOT_EQUAL':
          return v.t !== 'null' && !(sameClass(v, want) && compareValues(v, want) === 0);
        case 'LESS_THAN':
          return sameClass(v, want) && compareValues(v, want) < 0;
        case 'LESS_THAN_OR_EQUAL':
          return sameClass(v, want) && compareValues(v, want) <= 0;
        case 'GREATER_THAN':
          return sameClass(v, want) && compareValues(v, want) > 0;
        case 'GREATER_THAN_OR_EQUAL':
          return sameClass(v, want) && compareValues(v, want) >= 0;
        case 'ARRAY_CONTAINS':
          return v.t === 'arr' && v.v.some((x) => sameClass(x, want) && compareValues(x, want) === 0);
        case 'IN':
          return list.some((x) => sameClass(v, x) && compareValues(v, x) === 0);
        case 'NOT_IN':
          return v.t !== 'null' && !list.some((x) => sameClass(v, x) && compareValues(v, x) === 0);
        case 'ARRAY_CONTAINS_ANY':
          return v.t === 'arr' && v.v.some((x) => list.some((y) => sameClass(x, y) && compareValues(x, y) === 0));
      }
      return invalidFilter();
    }
  }
}
