// Room endpoints: voice tokens, deletion, presence and the owner's moderation.
import { AccessToken } from 'livekit-server-sdk';

import { forgetRoomGame } from './chess.js';
import { type Call, isMember, isNotFound, ownedRoom, readRoom, roomIdOf, type Services } from './context.js';
import { s, stringField } from './documents.js';
import { ApiError, badRequest, type JsonObject, kRoomIdPattern, kUserIdPattern, str } from './http.js';

export const kVoiceProtocol = 2;
// Only long enough to join: the voice service refreshes the token of a connected participant, and a
// token kept after its holder was removed from the room stops working within the minute.
export const kTokenTtlSeconds = 60;
// Deletes per deletion call, so one call stays short whatever the size of the room.
export const kDeleteBudget = 20;
const kListCut = 200;

export async function voiceToken(services: Services, { user, body }: Call): Promise<JsonObject> {
  const roomId = roomIdOf(body);
  const protocol = body.protocol;
  if (typeof protocol !== 'number' || !Number.isSafeInteger(protocol)) throw badRequest();
  if (protocol !== kVoiceProtocol) throw new ApiError(426, 'Install the latest app update to join encrypted voice.');
  const ok = services.voiceBucket.take(user.uid, services.now());
  services.store.save();
  if (!ok) {
    throw new ApiError(429, 'Please wait a moment before joining voice again.', { 'Retry-After': '5' });
  }

  const [room, member, profile] = await Promise.all([
    readRoom(services, roomId),
    isMember(services, roomId, user.uid),
    services.docs.get(`profiles/${user.uid}`),
  ]);
  if (!room || room.deleted || !member) {
    throw new ApiError(403, 'Join this saved room before entering its voice call.');
  }
  const name = stringField(profile?.fields, 'name')?.trim() || user.displayName.trim();

  const token = new AccessToken(services.livekit.apiKey, services.livekit.apiSecret, {
    identity: user.uid,
    name,
    ttl: kTokenTtlSeconds,
  });
  // canUpdateOwnMetadata: in-call renames change the participant's own name and metadata.
  token.addGrant({ roomJoin: true, room: roomId, canPublish: true, canSubscribe: true, canPublishData: true, canUpdateOwnMetadata: true });
  return { serverUrl: services.livekit.url, participantToken: await token.toJwt() };
}

/**
 * Marks the room deleted first (members lose it at once and no new token is issued), then removes
 * memberships, index entries, blocks and the invite a bounded batch at a time. The marked room
 * document stays as the record that the deletion happened, which makes repeats answer "done".
 */
export async function deleteRoom(services: Services, { user, body }: Call): Promise<{ status: number; body: JsonObject }> {
  const roomId = roomIdOf(body);
  const { docs } = services;
  const room = await readRoom(services, roomId);
  if (!room) throw new ApiError(404, 'This room was not found.');
  if (room.ownerId !== user.uid) throw new ApiError(403, 'Only the owner can delete this room.');

  if (!room.deleted) {
    // An empty mask keeps every other field as it is and only adds the server's timestamp.
    const mark = docs.update(`rooms/${roomId}`, {}, 'deletedAt', { exists: true });
    mark.updateMask = { fieldPaths: [] };
    await docs.commit([mark]);
  }
  forgetRoomGame(services.store, roomId);
  await endVoiceRoom(services, roomId);

  let budget = kDeleteBudget;
  const pending = () => ({ status: 202, body: { deleted: false } });

  while (budget >= 2) {
    const page = await docs.list(`rooms/${roomId}/members`, Math.floor(budget / 2));
    if (page.documents.length === 0) break;
    const writes = page.documents.flatMap((doc) => {
      const uid = doc.path.split('/').pop()!;
      return [docs.remove(`rooms/${roomId}/members/${uid}`), docs.remove(`users/${uid}/rooms/${roomId}`)];
    });
    await docs.commit(writes);
    budget -= writes.length;
  }
  if (budget < 2) return pending();

  while (budget >= 1) {
    const page = await docs.list(`rooms/${roomId}/blocked`, budget);
    if (page.documents.length === 0) break;
    await docs.commit(page.documents.map((doc) => docs.remove(doc.path)));
    budget -= page.documents.length;
  }
  if (budget < 1) return pending();

  if (room.inviteCode) {
    const invite = await docs.get(`invites/${room.inviteCode}`);
    if (invite && stringField(invite.fields, 'roomId') === roomId) {
      await docs.commit([docs.remove(`invites/${room.inviteCode}`)]);
    }
  }
  return { status: 200, body: { deleted: true } };
}

// Disconnects everyone from the room's call. Best effort: the deletion goes on whatever the voice
// service answers (members lose access through the deletion mark as well), and every repeat of the
// deletion call tries again.
async function endVoiceRoom(services: Services, roomId: string): Promise<void> {
  try {
    await services.rooms.deleteRoom(roomId);
  } catch (error) {
    if (!isNotFound(error)) console.warn(`backend: could not end the call of deleted room ${roomId}: ${String(error)}`);
  }
}

export async function presence(services: Services, { user, body }: Call): Promise<JsonObject> {
  const ids = body.roomIds;
  if (!Array.isArray(ids) || ids.length < 1 || ids.length > 20 || !ids.every((id) => typeof id === 'string' && kRoomIdPattern.test(id))) {
    throw badRequest('Ask for the voice status of 1 to 20 rooms at a time.');
  }
  const rooms: JsonObject = {};
  await Promise.all(
    [...new Set(ids as string[])].map(async (roomId) => {
      const [room, member] = await Promise.all([readRoom(services, roomId), isMember(services, roomId, user.uid)]);
      // Rooms the caller does not belong to are left out: their status is not theirs to see.
      if (!room || !member) return;
      if (room.deleted) {
        rooms[roomId] = { ids: [] };
        return;
      }
      try {
        const participants = await services.rooms.listParticipants(roomId);
        rooms[roomId] = { ids: participants.map((p) => p.identity) };
      } catch (error) {
        if (isNotFound(error)) rooms[roomId] = { ids: [] };
        // Any other failure leaves the room out, which the app shows as "status unavailable".
      }
    }),
  );
  return { rooms };
}

export async function moderate(services: Services, { user, body }: Call): Promise<JsonObject> {
  const roomId = roomIdOf(body);
  const action = body.action;
  if (action !== 'list' && action !== 'remove' && action !== 'restore') {
    throw badRequest('That moderation action is not known. Please update the app.');
  }
  const target = action === 'list' ? undefined : str(body, 'userId', kUserIdPattern, 'Choose a member first.');
  const { docs } = services;
  const room = await ownedRoom(services, roomId, user.uid, 'Only the room owner can manage its members.');

  if (action === 'list') {
    const blocked = await docs.listUpTo(`rooms/${roomId}/blocked`, kListCut + 1);
    const users = blocked.map((doc) => doc.path.split('/').pop()!);
    return { users: users.slice(0, kListCut), more: users.length > kListCut };
  }
  if (target === user.uid) throw badRequest('You own this room, so you cannot remove yourself.');

  if (action === 'restore') {
    await docs.commit([docs.remove(`rooms/${roomId}/blocked/${target}`)]);
    return {};
  }

  // The block, the membership and the index entry change together, so the invite stops working
  // for them in the same instant they lose the room.
  await docs.commit([
    docs.update(`rooms/${roomId}/blocked/${target}`, { userId: s(target!), roomId: s(roomId), blockedBy: s(room.ownerId) }, 'blockedAt'),
    docs.remove(`rooms/${roomId}/members/${target}`),
    docs.remove(`users/${target}/rooms/${roomId}`),
  ]);
  try {
    await services.rooms.removeParticipant(roomId, target!);
  } catch (error) {
    if (!isNotFound(error)) {
      throw new ApiError(503, 'They were removed from the room, but their call could not be ended yet. Use Retry disconnect.');
    }
  }
  return {};
}
