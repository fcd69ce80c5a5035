// Document values: one internal form, converted from/to the REST JSON form and the protobuf
// object form used by the gRPC stream. Input is validated strictly; bad input is a 400.

import { invalid } from './errors.js';

export interface Timestamp {
  seconds: number;
  nanos: number;
}

export type Fields = Map<string, Value>;

export type Value =
  | { t: 'null' }
  | { t: 'bool'; v: boolean }
  | { t: 'int'; v: bigint }
  | { t: 'double'; v: number }
  | { t: 'ts'; v: Timestamp }
  | { t: 'str'; v: string }
  | { t: 'bytes'; v: Buffer }
  | { t: 'ref'; v: string }
  | { t: 'geo'; lat: number; lng: number }
  | { t: 'arr'; v: Value[] }
  | { t: 'map'; v: Fields };

type Json = unknown;

const kMaxDepth = 20;
const kMinSeconds = -62135596800; // 0001-01-01T00:00:00Z
const kMaxSeconds = 253402300799; // 9999-12-31T23:59:59Z
const kInt64Min = -(2n ** 63n);
const kInt64Max = 2n ** 63n - 1n;

// ---------------------------------------------------------------- timestamps

const kRfc3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?([Zz]|[+-]\d{2}:\d{2})$/;

export function parseTimestamp(text: string): Timestamp | null {
  const m = kRfc3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  // setUTCFullYear keeps years 0-99 literal (Date.UTC would map them to the 1900s).
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(hour, minute, second, 0);
  if (d.getUTCDate() !== day || d.getUTCMonth() !== month - 1) return null;
  let seconds = Math.floor(d.getTime() / 1000);
  const offset = m[8];
  if (offset !== 'Z' && offset !== 'z') {
    const sign = offset[0] === '-' ? -1 : 1;
    const oh = Number(offset.slice(1, 3));
    const om = Number(offset.slice(4, 6));
    if (oh > 23 || om > 59) return null;
    seconds -= sign * (oh * 3600 + om * 60);
  }
  const nanos = m[7] ? Number(m[7].padEnd(9, '0')) : 0;
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return null;
  return { seconds, nanos };
}

/** RFC 3339 in UTC with 0, 3, 6 or 9 fractional digits, as the JSON mapping of Timestamp does. */
export function formatTimestamp(ts: Timestamp): string {
  // Years 1-9999 always print with four digits here.
  const head = new Date(ts.seconds * 1000).toISOString().slice(0, 19);
  if (ts.nanos === 0) return `${head}Z`;
  const frac = String(ts.nanos).padStart(9, '0');
  if (ts.nanos % 1_000_000 === 0) return `${head}.${frac.slice(0, 3)}Z`;
  if (ts.nanos % 1_000 === 0) return `${head}.${frac.slice(0, 6)}Z`;
  return `${head}.${frac}Z`;
}

export function compareTimestamps(a: Timestamp, b: Timestamp): number {
  return a.seconds !== b.seconds ? a.seconds - b.seconds : a.nanos - b.nanos;
}

/** Stored values keep microsecond precision, as the real service does. */
function truncateToMicros(ts: Timestamp): Timestamp {
  return { seconds: ts.seconds, nanos: ts.nanos - (ts.nanos % 1000) };
}

// ---------------------------------------------------------------- names

export function checkFieldName(name: string, where: string): void {
  if (name.length === 0) throw invalid(`${where}: field names cannot be empty.`);
  if (Buffer.byteLength(name, 'utf8') > 1500) throw invalid(`${where}: field name is longer than 1500 bytes.`);
  if (/^__.*__$/.test(name)) throw invalid(`${where}: field name "${name}" is reserved.`);
}

// ---------------------------------------------------------------- REST JSON -> Value

const kValueKinds = [
  'nullValue',
  'booleanValue',
  'integerValue',
  'doubleValue',
  'timestampValue',
  'stringValue',
  'bytesValue',
  'referenceValue',
  'geoPointValue',
  'arrayValue',
  'mapValue',
] as const;

function isObject(x: Json): x is Record<string, Json> {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

const kBase64 = /^(?:[A-Za-z0-9+/_-]{4})*(?:[A-Za-z0-9+/_-]{2}(?:==)?|[A-Za-z0-9+/_-]{3}=?)?$/;

/** Parses the REST JSON form of a value. `isReference` validates reference values. */
export function valueFromRest(json: Json, isReference: (name: string) => boolean, where = 'value', depth = 0): Value {
  if (depth > kMaxDepth) throw invalid(`${where}: value nested more than ${kMaxDepth} levels.`);
  if (!isObject(json)) throw invalid(`${where}: a value must be a JSON object.`);
  const keys = Object.keys(json);
  const kinds = keys.filter((k) => (kValueKinds as readonly string[]).includes(k));
  if (kinds.length !== 1 || keys.length !== 1) {
    throw invalid(`${where}: a value must have exactly one of ${kValueKinds.join(', ')}.`);
  }
  const kind = kinds[0];
  const raw = json[kind];
  switch (kind) {
    case 'nullValue':
      if (raw !== null && raw !== 'NULL_VALUE' && raw !== 0) throw invalid(`${where}: invalid nullValue.`);
      return { t: 'null' };
    case 'booleanValue':
      if (typeof raw !== 'boolean') throw invalid(`${where}: booleanValue must be true or false.`);
      return { t: 'bool', v: raw };
    case 'integerValue': {
      let v: bigint;
      if (typeof raw === 'string' && /^-?\d{1,20}$/.test(raw)) v = BigInt(raw);
      else if (typeof raw === 'number' && Number.isSafeInteger(raw)) v = BigInt(raw);
      else throw invalid(`${where}: integerValue must be a decimal integer.`);
      if (v < kInt64Min || v > kInt64Max) throw invalid(`${where}: integerValue is out of the 64-bit range.`);
      return { t: 'int', v };
    }
    case 'doubleValue': {
      if (typeof raw === 'number') return { t: 'double', v: raw };
      if (raw === 'NaN') return { t: 'double', v: NaN };
      if (raw === 'Infinity') return { t: 'double', v: Infinity };
      if (raw === '-Infinity') return { t: 'double', v: -Infinity };
      if (typeof raw === 'string' && raw.trim() !== '' && Number.isFinite(Number(raw))) return { t: 'double', v: Number(raw) };
      throw invalid(`${where}: doubleValue must be a number.`);
    }
    case 'timestampValue': {
      const ts = typeof raw === 'string' ? parseTimestamp(raw) : null;
      if (!ts) throw invalid(`${where}: timestampValue must be an RFC 3339 time.`);
      return { t: 'ts', v: truncateToMicros(ts) };
    }
    case 'stringValue':
      if (typeof raw !== 'string') throw invalid(`${where}: stringValue must be a string.`);
      return { t: 'str', v: raw };
    case 'bytesValue':
      if (typeof raw !== 'string' || !kBase64.test(raw)) throw invalid(`${where}: bytesValue must be base64.`);
      return { t: 'bytes', v: Buffer.from(raw.replace(/-/g, '+').replace(/_/g, '/'), 'base64') };
    case 'referenceValue':
      if (typeof raw !== 'string' || !isReference(raw)) throw invalid(`${where}: referenceValue must name a document of this database.`);
      return { t: 'ref', v: raw };
    case 'geoPointValue': {
      if (!isObject(raw)) throw invalid(`${where}: geoPointValue must be an object.`);
      const lat = raw.latitude ?? 0;
      const lng = raw.longitude ?? 0;
      if (typeof lat !== 'number' || typeof lng !== 'number' || Math.abs(lat) > 90 || Math.abs(lng) > 180) {
        throw invalid(`${where}: geoPointValue needs a latitude in [-90, 90] and a longitude in [-180, 180].`);
      }
      for (const k of Object.keys(raw)) if (k !== 'latitude' && k !== 'longitude') throw invalid(`${where}: unknown member "${k}".`);
      return { t: 'geo', lat, lng };
    }
    case 'arrayValue': {
      if (!isObject(raw)) throw invalid(`${where}: arrayValue must be an object.`);
      for (const k of Object.keys(raw)) if (k !== 'values') throw invalid(`${where}: unknown member "${k}".`);
      const values = raw.values ?? [];
      if (!Array.isArray(values)) throw invalid(`${where}: arrayValue.values must be a list.`);
      const out = values.map((item, i) => valueFromRest(item, isReference, `${where}[${i}]`, depth + 1));
      if (out.some((v) => v.t === 'arr')) throw invalid(`${where}: an array cannot directly contain another array.`);
      return { t: 'arr', v: out };
    }
    case 'mapValue': {
      if (!isObject(raw)) throw invalid(`${where}: mapValue must be an object.`);
      for (const k of Object.keys(raw)) if (k !== 'fields') throw invalid(`${where}: unknown member "${k}".`);
      return { t: 'map', v: fieldsFromRest(raw.fields ?? {}, isReference, where, depth + 1) };
    }
  }
  throw invalid(`${where}: unsupported value.`);
}

export function fieldsFromRest(json: Json, isReference: (name: string) => boolean, where = 'fields', depth = 0): Fields {
  if (!isObject(json)) throw invalid(`${where}: fields must be a JSON object.`);
  const out: Fields = new Map();
  for (const [name, raw] of Object.entries(json)) {
    checkFieldName(name, where);
    out.set(name, valueFromRest(raw, isReference, `${where}.${name}`, depth));
  }
  return out;
}

// ---------------------------------------------------------------- Value -> REST JSON

export function valueToRest(v: Value): Record<string, unknown> {
  switch (v.t) {
    case 'null':
      return { nullValue: null };
    case 'bool':
      return { booleanValue: v.v };
    case 'int':
      return { integerValue: v.v.toString() };
    case 'double':
      return { doubleValue: Number.isFinite(v.v) ? v.v : Number.isNaN(v.v) ? 'NaN' : v.v > 0 ? 'Infinity' : '-Infinity' };
    case 'ts':
      return { timestampValue: formatTimestamp(v.v) };
    case 'str':
      return { stringValue: v.v };
    case 'bytes':
      return { bytesValue: v.v.toString('base64') };
    case 'ref':
      return { referenceValue: v.v };
    case 'geo':
      return { geoPointValue: { latitude: v.lat, longitude: v.lng } };
    case 'arr':
      return { arrayValue: v.v.length ? { values: v.v.map(valueToRest) } : {} };
    case 'map':
      return { mapValue: v.v.size ? { fields: fieldsToRest(v.v) } : {} };
  }
}

export function fieldsToRest(fields: Fields): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of fields) Object.defineProperty(out, k, { value: valueToRest(v), enumerable: true, writable: true, configurable: true });
  return out;
}

// ---------------------------------------------------------------- Value <-> protobuf objects (keepCase)

export function timestampToProto(ts: Timestamp): { seconds: string; nanos: number } {
  return { seconds: String(ts.seconds), nanos: ts.nanos };
}

export function valueToProto(v: Value): Record<string, unknown> {
  switch (v.t) {
    case 'null':
      return { null_value: 'NULL_VALUE' };
    case 'bool':
      return { boolean_value: v.v };
    case 'int':
      return { integer_value: v.v.toString() };
    case 'double':
      return { double_value: v.v };
    case 'ts':
      return { timestamp_value: timestampToProto(v.v) };
    case 'str':
      return { string_value: v.v };
    case 'bytes':
      return { bytes_value: v.v };
    case 'ref':
      return { reference_value: v.v };
    case 'geo':
      return { geo_point_value: { latitude: v.lat, longitude: v.lng } };
    case 'arr':
      return { array_value: { values: v.v.map(valueToProto) } };
    case 'map':
      return { map_value: { fields: fieldsToProto(v.v) } };
  }
}

export function fieldsToProto(fields: Fields): Record<string, unknown> {
  const out: Record<string, unknown> = Object.create(null);
  for (const [k, val] of fields) out[k] = valueToProto(val);
  return out;
}

/** Parses a protobuf Value object (as decoded by proto-loader with keepCase, longs as strings). */
export function valueFromProto(p: unknown, depth = 0): Value {
  if (depth > kMaxDepth || !isObject(p)) throw invalid('Invalid value in query.');
  if ('null_value' in p) return { t: 'null' };
  if ('boolean_value' in p) return { t: 'bool', v: p.boolean_value === true };
  if ('integer_value' in p) return { t: 'int', v: BigInt(String(p.integer_value)) };
  if ('double_value' in p) return { t: 'double', v: Number(p.double_value) };
  if ('timestamp_value' in p && isObject(p.timestamp_value)) {
    return { t: 'ts', v: truncateToMicros({ seconds: Number(p.timestamp_value.seconds ?? 0), nanos: Number(p.timestamp_value.nanos ?? 0) }) };
  }
  if ('string_value' in p) return { t: 'str', v: String(p.string_value) };
  if ('bytes_value' in p) return { t: 'bytes', v: Buffer.from(p.bytes_value as Uint8Array) };
  if ('reference_value' in p) return { t: 'ref', v: String(p.reference_value) };
  if ('geo_point_value' in p && isObject(p.geo_point_value)) {
    return { t: 'geo', lat: Number(p.geo_point_value.latitude ?? 0), lng: Number(p.geo_point_value.longitude ?? 0) };
  }
  if ('array_value' in p && isObject(p.array_value)) {
    const values = Array.isArray(p.array_value.values) ? p.array_value.values : [];
    return { t: 'arr', v: values.map((x) => valueFromProto(x, depth + 1)) };
  }
  if ('map_value' in p && isObject(p.map_value)) {
    const fields: Fields = new Map();
    const raw = isObject(p.map_value.fields) ? p.map_value.fields : {};
    for (const [k, x] of Object.entries(raw)) fields.set(k, valueFromProto(x, depth + 1));
    return { t: 'map', v: fields };
  }
  throw invalid('A query value must have a value set.');
}

// ---------------------------------------------------------------- ordering and equality

const kTypeOrder: Record<Value['t'], number> = {
  null: 0,
  bool: 1,
  int: 2,
  double: 2,
  ts: 3,
  str: 4,
  bytes: 5,
  ref: 6,
  geo: 7,
  arr: 8,
  map: 9,
};

function compareNumbers(a: Value & { t: 'int' | 'double' }, b: Value & { t: 'int' | 'double' }): number {
  if (a.t === 'int' && b.t === 'int') return a.v < b.v ? -1 : a.v > b.v ? 1 : 0;
  const x = Number(a.v);
  const y = Number(b.v);
  if (Number.isNaN(x)) return Number.isNaN(y) ? 0 : -1;
  if (Number.isNaN(y)) return 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

export function compareUtf8(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

/** Total order of values across types, as queries order them. */
export function compareValues(a: Value, b: Value): number {
  const ta = kTypeOrder[a.t];
  const tb = kTypeOrder[b.t];
  if (ta !== tb) return ta - tb;
  switch (a.t) {
    case 'null':
      return 0;
    case 'bool':
      return Number(a.v) - Number((b as typeof a).v);
    case 'int':
    case 'double':
      return compareNumbers(a, b as typeof a);
    case 'ts':
      return compareTimestamps(a.v, (b as typeof a).v);
    case 'str':
      return compareUtf8(a.v, (b as typeof a).v);
    case 'bytes':
      return Buffer.compare(a.v, (b as typeof a).v);
    case 'ref':
      return compareUtf8(a.v, (b as typeof a).v);
    case 'geo': {
      const o = b as typeof a;
      return a.lat !== o.lat ? a.lat - o.lat : a.lng - o.lng;
    }
    case 'arr': {
      const o = (b as typeof a).v;
      for (let i = 0; i < Math.min(a.v.length, o.length); i++) {
        const c = compareValues(a.v[i], o[i]);
        if (c !== 0) return c;
      }
      return a.v.length - o.length;
    }
    case 'map': {
      const ka = [...a.v.keys()].sort(compareUtf8);
      const o = (b as typeof a).v;
      const kb = [...o.keys()].sort(compareUtf8);
      for (let i = 0; i < Math.min(ka.length, kb.length); i++) {
        const c = compareUtf8(ka[i], kb[i]) || compareValues(a.v.get(ka[i])!, o.get(kb[i])!);
        if (c !== 0) return c;
      }
      return ka.length - kb.length;
    }
  }
}

export function valuesEqual(a: Value, b: Value): boolean {
  if (a.t !== b.t) return false;
  if (a.t === 'double' && Number.isNaN(a.v)) return Number.isNaN((b as typeof a).v);
  return compareValues(a, b) === 0;
}

export function fieldsEqual(a: Fields, b: Fields): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) {
    const o = b.get(k);
    if (!o || !valuesEqual(v, o)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- field paths

/** Splits a field path into segments; supports simple names and `quoted` segments. */
export function parseFieldPath(path: string): string[] {
  if (typeof path !== 'string' || path.length === 0) throw invalid('A field path cannot be empty.');
  const out: string[] = [];
  let i = 0;
  while (i < path.length) {
    let segment = '';
    if (path[i] === '`') {
      i++;
      while (i < path.length && path[i] !== '`') {
        if (path[i] === '\\' && i + 1 < path.length) i++;
        segment += path[i++];
      }
      if (path[i] !== '`') throw invalid(`Invalid field path "${path}".`);
      i++;
    } else {
      while (i < path.length && path[i] !== '.') segment += path[i++];
      if (!/^[A-Za-z_][A-Za-z_0-9]*$/.test(segment)) throw invalid(`Invalid field path "${path}".`);
    }
    checkFieldName(segment, 'fieldPath');
    out.push(segment);
    if (i < path.length) {
      if (path[i] !== '.' || i === path.length - 1) throw invalid(`Invalid field path "${path}".`);
      i++;
    }
  }
  return out;
}
