// Access rules of the document schema. Deny by default; only verified accounts get anywhere.
// Writes are judged against the state after the whole commit (so a room, its invite and the
// owner's membership can be created together) and, where it matters, the state before it.

import type { PlannedCommit, StoredDoc } from './store.js';
import { compareTimestamps, type Fields, type Timestamp, type Value } from './values.js';

export type Caller =
  | { kind: 'service' }
  | { kind: 'user'; uid: string; emailVerified: boolean }
  | { kind: 'anonymous' };

type Lookup = (path: string) => StoredDoc | undefined;

const kRoomId = /^[A-Za-z0-9]{20}$/;
const kInviteCode = /^[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{16}$/;
const kFrames = new Set(['none', 'orbit', 'aurora', 'ember', 'crown']);
export const kMaxPhotoBytes = 65_536;
const kMaxRoomName = 60;
const kMaxProfileName = 50;

function verifiedUid(caller: Caller): string | null {
  return caller.kind === 'user' && caller.emailVerified ? caller.uid : null;
}

function isMember(room: string, uid: string, get: Lookup): boolean {
  return get(`rooms/${room}/members/${uid}`) !== undefined;
}

/** May `caller` read the document (`get`) or list the collection (`list`) at `path`? */
export function canRead(caller: Caller, path: string, kind: 'get' | 'list', get: Lookup): boolean {
  if (caller.kind === 'service') return true;
  const uid = verifiedUid(caller);
  if (!uid) return false;
  const s = path.split('/');
  if (kind === 'list') {
    if (s.length === 3 && s[0] === 'rooms' && s[2] === 'members') return isMember(s[1], uid, get);
    if (s.length === 3 && s[0] === 'users' && s[2] === 'rooms') return s[1] === uid;
    return false;
  }
  if (s.length === 2 && s[0] === 'rooms') return isMember(s[1], uid, get) || str(get(path)?.fields, 'ownerId') === uid;
  // A user may read their own membership before joining (to tell whether a join is needed).
  if (s.length === 4 && s[0] === 'rooms' && s[2] === 'members') return s[3] === uid || isMember(s[1], uid, get);
  if (s.length === 2 && s[0] === 'invites') return true;
  if (s.length === 4 && s[0] === 'users' && s[2] === 'rooms') return s[1] === uid;
  if (s.length === 2 && s[0] === 'profiles') return true;
  return false;
}

/** May `caller` commit `plan`? Every write of the batch must be allowed. */
export function canCommit(caller: Caller, plan: PlannedCommit, before: Lookup): boolean {
  if (caller.kind === 'service') return true;
  const uid = verifiedUid(caller);
  if (!uid) return false;
  const after: Lookup = (p) => (plan.after.has(p) ? plan.after.get(p) : before(p));
  return plan.steps.every((step) => {
    const action = step.op.kind === 'delete' ? 'delete' : step.before ? 'update' : 'create';
    return canWrite(uid, step.op.path, action, step.after?.fields, { before, after, time: plan.commitTime });
  });
}

interface Context {
  before: Lookup;
  after: Lookup;
  time: Timestamp;
}

function canWrite(uid: string, path: string, action: 'create' | 'update' | 'delete', data: Fields | undefined, ctx: Context): boolean {
  const s = path.split('/');
  if (s.length === 2 && s[0] === 'rooms') return action === 'create' && roomCreate(uid, s[1], data!, ctx);
  if (s.length === 2 && s[0] === 'invites') return action === 'create' && inviteCreate(uid, s[1], data!, ctx);
  if (s.length === 4 && s[0] === 'rooms' && s[2] === 'members') {
    if (action === 'create') return memberCreate(uid, s[1], s[3], data!, ctx);
    if (action === 'delete') return memberDelete(uid, s[1], s[3], ctx);
    return false;
  }
  if (s.length === 4 && s[0] === 'users' && s[2] === 'rooms') {
    if (s[1] !== uid) return false;
    if (action === 'delete') return true;
    return (
      hasOnly(data!, ['roomId', 'joinedAt'], ['roomId', 'joinedAt']) &&
      str(data, 'roomId') === s[3] &&
      isRequestTime(data!.get('joinedAt'), ctx.time) &&
      ctx.after(`rooms/${s[3]}/members/${uid}`) !== undefined
    );
  }
  if (s.length === 2 && s[0] === 'profiles') return action !== 'delete' && s[1] === uid && validProfile(data!, ctx.time);
  return false;
}

function roomCreate(uid: string, room: string, data: Fields, ctx: Context): boolean {
  const code = str(data, 'inviteCode');
  const invite = code ? ctx.after(`invites/${code}`) : undefined;
  return (
    kRoomId.test(room) &&
    hasOnly(data, ['name', 'ownerId', 'inviteCode', 'createdAt'], ['name', 'ownerId', 'inviteCode', 'createdAt']) &&
    validName(str(data, 'name'), kMaxRoomName) &&
    str(data, 'ownerId') === uid &&
    code !== undefined &&
    kInviteCode.test(code) &&
    isRequestTime(data.get('createdAt'), ctx.time) &&
    invite !== undefined &&
    str(invite.fields, 'roomId') === room &&
    ctx.after(`rooms/${room}/members/${uid}`) !== undefined
  );
}

function inviteCreate(uid: string, code: string, data: Fields, ctx: Context): boolean {
  const room = str(data, 'roomId');
  const roomDoc = room ? ctx.after(`rooms/${room}`) : undefined;
  return (
    kInviteCode.test(code) &&
    hasOnly(data, ['roomId', 'createdBy', 'createdAt'], ['roomId', 'createdBy', 'createdAt']) &&
    str(data, 'createdBy') === uid &&
    isRequestTime(data.get('createdAt'), ctx.time) &&
    roomDoc !== undefined &&
    // Only in the commit that creates the room.
    ctx.before(`rooms/${room}`) === undefined &&
    str(roomDoc.fields, 'ownerId') === uid &&
    str(roomDoc.fields, 'inviteCode') === code
  );
}

function memberCreate(uid: string, room: string, member: string, data: Fields, ctx: Context): boolean {
  if (member !== uid) return false;
  if (!hasOnly(data, ['userId', 'roomId', 'inviteCode', 'joinedAt'], ['userId', 'roomId', 'inviteCode', 'joinedAt'])) return false;
  const code = str(data, 'inviteCode');
  if (str(data, 'userId') !== uid || str(data, 'roomId') !== room || !code || !isRequestTime(data.get('joinedAt'), ctx.time)) return false;
  const roomDoc = ctx.after(`rooms/${room}`);
  if (!roomDoc || roomDoc.fields.has('deletedAt')) return false;
  // The user's room index is written in the same commit, so both lists agree.
  if (ctx.after(`users/${uid}/rooms/${room}`) === undefined) return false;
  if (str(roomDoc.fields, 'ownerId') === uid) return str(roomDoc.fields, 'inviteCode') === code;
  if (ctx.after(`rooms/${room}/blocked/${uid}`) !== undefined) return false;
  const invite = ctx.after(`invites/${code}`);
  return invite !== undefined && str(invite.fields, 'roomId') === room;
}

function memberDelete(uid: string, room: string, member: string, ctx: Context): boolean {
  // Leaving: only oneself, and never the owner (owners delete the room through the backend).
  if (member !== uid) return false;
  const roomDoc = ctx.before(`rooms/${room}`);
  return !roomDoc || str(roomDoc.fields, 'ownerId') !== uid;
}

function validProfile(data: Fields, time: Timestamp): boolean {
  if (!hasOnly(data, ['name', 'frame', 'photo', 'updatedAt'], ['name', 'frame', 'updatedAt'])) return false;
  const frame = str(data, 'frame');
  const photo = data.get('photo');
  return (
    validName(str(data, 'name'), kMaxProfileName) &&
    frame !== undefined &&
    kFrames.has(frame) &&
    (photo === undefined || photo.t === 'null' || (photo.t === 'bytes' && validPhoto(photo.v))) &&
    isRequestTime(data.get('updatedAt'), time)
  );
}

// A profile picture is read by everyone who sees the person: a JPEG (start and end of image markers)
// of at most 64 KiB, nothing else.
function validPhoto(bytes: Buffer): boolean {
  return (
    bytes.length >= 5 &&
    bytes.length <= kMaxPhotoBytes &&
    bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff &&
    bytes[bytes.length - 2] === 0xff && bytes[bytes.length - 1] === 0xd9
  );
}

function validName(name: string | undefined, max: number): boolean {
  return name !== undefined && name.trim().length > 0 && [...name].length <= max;
}

function str(fields: Fields | undefined, key: string): string | undefined {
  const v = fields?.get(key);
  return v?.t === 'str' ? v.v : undefined;
}

function isRequestTime(v: Value | undefined, time: Timestamp): boolean {
  return v?.t === 'ts' && compareTimestamps(v.v, time) === 0;
}

function hasOnly(data: Fields, allowed: string[], required: string[]): boolean {
  for (const k of data.keys()) if (!allowed.includes(k)) return false;
  return required.every((k) => data.has(k));
}
