// Chess and friends endpoints: reads of room data first, then every check and change of the
// backend's own state in one synchronous step, so no other request can interleave with it.
import { applyChess, challengeOpponent, gameRecord, parseChessAction } from './chess.js';
import { type Call, isMember, memberRoom, ownedRoom, roomIdOf, type Services } from './context.js';
import { s } from './documents.js';
import {
  acceptRequest, areFriends, cancelRequest, claimUsername, declineRequest, listFriends, lookupUsername, removeFriend, sendRequest,
} from './friends.js';
import { ApiError, badRequest, type JsonObject, kUserIdPattern, str } from './http.js';

export async function chess(services: Services, { user, body }: Call): Promise<JsonObject> {
  const roomId = roomIdOf(body);
  const action = parseChessAction(body);
  await memberRoom(services, roomId, user.uid, 'Join this room to play chess in it.');
  if (action === 'challenge') {
    const opponent = challengeOpponent(body, user.uid);
    if (!(await isMember(services, roomId, opponent))) {
      throw new ApiError(403, 'That person is not a member of this room.');
    }
  }
  const game = applyChess(services.store, roomId, user.uid, action, body, services.now());
  return { game: game ? gameRecord(game) : null };
}

const kFriendActions = ['list', 'claim', 'lookup', 'request', 'accept', 'decline', 'cancel', 'remove', 'addToRoom'];

export async function friends(services: Services, { user, body }: Call): Promise<JsonObject> {
  const { store } = services;
  const action = body.action;
  if (typeof action !== 'string' || !kFriendActions.includes(action)) {
    throw badRequest('That friends action is not known. Please update the app.');
  }
  const uid = user.uid;
  const other = () => str(body, 'userId', kUserIdPattern, 'Choose a person first.');
  switch (action) {
    case 'list':
      return listFriends(store, uid);
    case 'claim':
      claimUsername(store, uid, str(body, 'username'));
      return {};
    case 'lookup':
      return { user: lookupUsername(store, str(body, 'username')) };
    case 'request':
      sendRequest(store, uid, other());
      return {};
    case 'accept':
      acceptRequest(store, uid, other());
      return {};
    case 'decline':
      declineRequest(store, uid, other());
      return {};
    case 'cancel':
      cancelRequest(store, uid, other());
      return {};
    case 'remove':
      removeFriend(store, uid, other());
      return {};
    default:
      await addToRoom(services, uid, roomIdOf(body), other());
      return {};
  }
}

/** Adds an accepted friend to a room the caller owns, written like a join by invite. */
async function addToRoom(services: Services, uid: string, roomId: string, friend: string): Promise<void> {
  const { docs } = services;
  const room = await ownedRoom(services, roomId, uid, 'Only the room owner can add people to it.');
  if (!areFriends(services.store, uid, friend)) throw new ApiError(403, 'You can only add accepted friends.');
  const [member, blocked] = await Promise.all([
    docs.get(`rooms/${roomId}/members/${friend}`),
    docs.get(`rooms/${roomId}/blocked/${friend}`),
  ]);
  if (member) return;
  if (blocked) throw new ApiError(409, 'You removed this person from the room. Allow rejoining first.');
  // Friendship may have ended while the documents were read.
  if (!areFriends(services.store, uid, friend)) throw new ApiError(403, 'You can only add accepted friends.');
  try {
    await docs.commit([
      docs.update(`rooms/${roomId}/members/${friend}`, { userId: s(friend), roomId: s(roomId), inviteCode: s(room.inviteCode) }, 'joinedAt', { exists: false }),
      docs.update(`users/${friend}/rooms/${roomId}`, { roomId: s(roomId) }, 'joinedAt', { exists: false }),
    ]);
  } catch (error) {
    // Joined meanwhile on their own: the outcome is the same.
    if (await isMember(services, roomId, friend)) return;
    throw error;
  }
}
