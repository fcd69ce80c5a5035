// Friends found by a unique, permanent username; requests in both directions; the lists are cut
// to their first 200 entries in answers.
import { ApiError, badRequest, type JsonObject } from './http.js';
import type { Store } from './store.js';

export const kListCut = 200;
// Bounds that keep one account from growing the store without limit.
const kMaxFriends = 1_000;
const kMaxOutgoing = 500;
const kMaxIncoming = 1_000;

const kUsername = /^[a-z][a-z0-9_]{2,19}$/;
const kUsernameRule = 'Use 3 to 20 letters, digits or underscores, starting with a letter.';

/** Usernames are case-insensitive; a leading "@" and surrounding spaces are not part of them. */
export function normalizeUsername(text: string): string {
  return text.trim().replace(/^@/, '').toLowerCase();
}

export function claimUsername(store: Store, uid: string, text: string): void {
  const name = normalizeUsername(text);
  if (!name) throw badRequest('Enter a username.');
  if (!kUsername.test(name)) throw badRequest(kUsernameRule);
  const user = store.data.users[uid];
  if (user?.username === name) return;
  if (user?.username) throw new ApiError(409, 'Your username is permanent and cannot be changed.');
  if (store.data.usernames[name] !== undefined) throw new ApiError(409, 'That username is taken. Try another one.');
  store.user(uid).username = name;
  store.data.usernames[name] = uid;
  store.save();
}

export function lookupUsername(store: Store, text: string): { id: string; username: string } | null {
  const name = normalizeUsername(text);
  if (!name) throw badRequest('Enter a username to search for.');
  const id = store.data.usernames[name];
  return id === undefined ? null : { id, username: name };
}

export function listFriends(store: Store, uid: string): JsonObject {
  const user = store.data.users[uid];
  const cut = (list: string[] | undefined) => (list ?? []).slice(0, kListCut);
  const more = !!user && [user.friends, user.incoming, user.outgoing].some((list) => list.length > kListCut);
  return {
    username: user?.username ?? null,
    friends: cut(user?.friends),
    incoming: cut(user?.incoming),
    outgoing: cut(user?.outgoing),
    more,
  };
}

function drop(list: string[], id: string): boolean {
  const at = list.indexOf(id);
  if (at < 0) return false;
  list.splice(at, 1);
  return true;
}

export function areFriends(store: Store, a: string, b: string): boolean {
  return store.data.users[a]?.friends.includes(b) ?? false;
}

export function sendRequest(store: Store, uid: string, target: string): void {
  if (target === uid) throw badRequest('You cannot send a friend request to yourself.');
  if (!store.data.users[target]?.username) throw new ApiError(404, 'That person was not found.');
  const me = store.user(uid);
  const them = store.user(target);
  if (me.friends.includes(target)) throw new ApiError(409, 'You are already friends.');
  if (me.outgoing.includes(target)) return;
  if (me.incoming.includes(target)) {
    // They asked first: asking back is the same as accepting.
    befriend(store, uid, target);
    store.save();
    return;
  }
  if (me.outgoing.length >= kMaxOutgoing) throw new ApiError(409, 'You have too many open friend requests. Cancel some first.');
  if (them.incoming.length >= kMaxIncoming) throw new ApiError(409, 'That person cannot take more friend requests right now.');
  me.outgoing.push(target);
  them.incoming.push(uid);
  store.save();
}

function befriend(store: Store, uid: string, other: string): void {
  const me = store.user(uid);
  const them = store.user(other);
  if (me.friends.length >= kMaxFriends || them.friends.length >= kMaxFriends) {
    throw new ApiError(409, 'The friends list is full.');
  }
  drop(me.incoming, other);
  drop(me.outgoing, other);
  drop(them.incoming, uid);
  drop(them.outgoing, uid);
  me.friends.push(other);
  them.friends.push(uid);
}

export function acceptRequest(store: Store, uid: string, requester: string): void {
  if (!store.data.users[uid]?.incoming.includes(requester)) {
    throw new ApiError(404, 'That friend request is no longer open.');
  }
  befriend(store, uid, requester);
  store.save();
}

export function declineRequest(store: Store, uid: string, requester: string): void {
  const me = store.data.users[uid];
  if (!me || !drop(me.incoming, requester)) throw new ApiError(404, 'That friend request is no longer open.');
  drop(store.user(requester).outgoing, uid);
  store.save();
}

export function cancelRequest(store: Store, uid: string, target: string): void {
  const me = store.data.users[uid];
  if (!me || !drop(me.outgoing, target)) throw new ApiError(404, 'That friend request is no longer open.');
  drop(store.user(target).incoming, uid);
  store.save();
}

export function removeFriend(store: Store, uid: string, friend: string): void {
  const me = store.data.users[uid];
  if (!me || !drop(me.friends, friend)) throw new ApiError(404, 'You are not friends with this person.');
  drop(store.user(friend).friends, uid);
  store.save();
}
