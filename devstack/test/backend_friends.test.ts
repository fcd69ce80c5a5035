import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  acceptRequest, cancelRequest, claimUsername, declineRequest, listFriends, lookupUsername, removeFriend, sendRequest,
} from '../src/backend/friends.js';
import { ApiError } from '../src/backend/http.js';
import { Store } from '../src/backend/store.js';

function refused(store: Store, status: number, run: () => unknown): void {
  const before = JSON.stringify(store.data);
  assert.throws(run, (e: unknown) => e instanceof ApiError && e.status === status && /\.$/.test(e.message));
  assert.equal(JSON.stringify(store.data), before, 'a refused request changes nothing');
}

function people(...names: string[]): Store {
  const store = new Store();
  for (const name of names) claimUsername(store, name, name);
  return store;
}

describe('usernames', () => {
  it('accepts names by the rules and refuses the rest with a sentence', () => {
    const cases: Array<[string, number | string]> = [
      ['alice', 'alice'],
      ['  @Bob_99 ', 'bob_99'],
      ['abc', 'abc'],
      ['a2345678901234567890', 'a2345678901234567890'],
      ['ab', 400],
      ['a23456789012345678901', 400],
      ['9lives', 400],
      ['with space', 400],
      ['émile', 400],
      ['', 400],
      ['@', 400],
    ];
    for (const [typed, expected] of cases) {
      const store = new Store();
      if (typeof expected === 'string') {
        claimUsername(store, 'u1', typed);
        assert.equal(listFriends(store, 'u1').username, expected, typed);
      } else {
        refused(store, expected, () => claimUsername(store, 'u1', typed));
      }
    }
  });

  it('keeps names unique regardless of case and permanent once claimed', () => {
    const store = people('alice');
    refused(store, 409, () => claimUsername(store, 'other', 'ALICE'));
    refused(store, 409, () => claimUsername(store, 'alice', 'alice2'));
    claimUsername(store, 'alice', '@Alice'); // the same name again changes nothing
    assert.deepEqual(lookupUsername(store, '@ALICE'), { id: 'alice', username: 'alice' });
    assert.equal(lookupUsername(store, 'nobody'), null);
    assert.equal(listFriends(store, 'fresh').username, null);
  });
});

describe('friend requests', () => {
  it('runs request, accept, remove and keeps both sides in step', () => {
    const store = people('alice', 'bob');
    sendRequest(store, 'alice', 'bob');
    sendRequest(store, 'alice', 'bob'); // repeat is harmless
    assert.deepEqual(listFriends(store, 'alice'), { username: 'alice', friends: [], incoming: [], outgoing: ['bob'], more: false });
    assert.deepEqual(listFriends(store, 'bob').incoming, ['alice']);
    refused(store, 404, () => acceptRequest(store, 'alice', 'bob'));
    acceptRequest(store, 'bob', 'alice');
    assert.deepEqual(listFriends(store, 'alice').friends, ['bob']);
    assert.deepEqual(listFriends(store, 'bob'), { username: 'bob', friends: ['alice'], incoming: [], outgoing: [], more: false });
    refused(store, 409, () => sendRequest(store, 'bob', 'alice'));
    removeFriend(store, 'bob', 'alice');
    assert.deepEqual(listFriends(store, 'alice').friends, []);
    refused(store, 404, () => removeFriend(store, 'bob', 'alice'));
  });

  it('declines, cancels, and treats asking back as accepting', () => {
    const store = people('alice', 'bob', 'carol');
    sendRequest(store, 'alice', 'bob');
    declineRequest(store, 'bob', 'alice');
    assert.deepEqual(listFriends(store, 'alice').outgoing, []);
    refused(store, 404, () => declineRequest(store, 'bob', 'alice'));
    sendRequest(store, 'alice', 'carol');
    cancelRequest(store, 'alice', 'carol');
    assert.deepEqual(listFriends(store, 'carol').incoming, []);
    refused(store, 404, () => cancelRequest(store, 'alice', 'carol'));
    sendRequest(store, 'carol', 'bob');
    sendRequest(store, 'bob', 'carol');
    assert.deepEqual(listFriends(store, 'bob').friends, ['carol']);
    assert.deepEqual(listFriends(store, 'carol').outgoing, []);
  });

  it('refuses requests to oneself and to people without a username', () => {
    const store = people('alice');
    refused(store, 400, () => sendRequest(store, 'alice', 'alice'));
    refused(store, 404, () => sendRequest(store, 'alice', 'ghost'));
  });

  it('cuts every list to its first 200 entries and says so', () => {
    const store = people('star');
    for (let i = 0; i < 205; i++) {
      claimUsername(store, `fan${i}`, `fan${i}`);
      sendRequest(store, `fan${i}`, 'star');
    }
    const list = listFriends(store, 'star');
    assert.equal((list.incoming as string[]).length, 200);
    assert.equal((list.incoming as string[])[0], 'fan0');
    assert.equal(list.more, true);
    assert.equal(listFriends(store, 'fan0').more, false);
  });
});
