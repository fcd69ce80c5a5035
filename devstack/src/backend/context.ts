// What every endpoint handler gets: the verified caller, the parsed body and the shared services.
import type { RoomServiceClient } from 'livekit-server-sdk';

import type { IdentityVerifier, VerifiedUser } from '../shared/identity.js';
import { type Documents, type Fields, stringField } from './documents.js';
import { ApiError, kRoomIdPattern, str, type JsonObject } from './http.js';
import type { TokenBucket } from './rate_limit.js';
import type { Store } from './store.js';

export interface LivekitOptions {
  url: string;
  apiUrl: string;
  apiKey: string;
  apiSecret: string;
}

export interface Services {
  docs: Documents;
  store: Store;
  identity: IdentityVerifier;
  rooms: RoomServiceClient;
  livekit: LivekitOptions;
  voiceBucket: TokenBucket;
  now(): number;
}

export interface Call {
  user: VerifiedUser;
  body: JsonObject;
}

export interface Room {
  roomId: string;
  fields: Fields;
  ownerId: string;
  inviteCode: string;
  deleted: boolean;
}

export async function readRoom(services: Services, roomId: string): Promise<Room | null> {
  const doc = await services.docs.get(`rooms/${roomId}`);
  if (!doc) return null;
  return {
    roomId,
    fields: doc.fields,
    ownerId: stringField(doc.fields, 'ownerId') ?? '',
    inviteCode: stringField(doc.fields, 'inviteCode') ?? '',
    deleted: doc.fields.deletedAt !== undefined,
  };
}

export async function isMember(services: Services, roomId: string, uid: string): Promise<boolean> {
  return (await services.docs.get(`rooms/${roomId}/members/${uid}`)) !== null;
}

export function roomIdOf(body: JsonObject): string {
  return str(body, 'roomId', kRoomIdPattern, 'That room id is not valid.');
}

/** The room, which must exist without a deletion mark, and the caller's membership in it. */
export async function memberRoom(services: Services, roomId: string, uid: string, notMember: string): Promise<Room> {
  const [room, member] = await Promise.all([readRoom(services, roomId), isMember(services, roomId, uid)]);
  if (!room) throw new ApiError(404, 'This room no longer exists.');
  if (room.deleted) throw new ApiError(410, 'This room was deleted.');
  if (!member) throw new ApiError(403, notMember);
  return room;
}

/** The room, which must exist without a deletion mark and be owned by the caller. */
export async function ownedRoom(services: Services, roomId: string, uid: string, notOwner: string): Promise<Room> {
  const room = await readRoom(services, roomId);
  if (!room) throw new ApiError(404, 'This room no longer exists.');
  if (room.ownerId !== uid) throw new ApiError(403, notOwner);
  if (room.deleted) throw new ApiError(410, 'This room was deleted.');
  return room;
}

/** LiveKit's answer for a room that has no session right now. */
export function isNotFound(error: unknown): boolean {
  const e = error as { status?: unknown; code?: unknown };
  return e?.status === 404 || e?.code === 'not_found';
}
