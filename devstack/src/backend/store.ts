// The backend's own state (friends, usernames, chess games, sign-in handoffs, rate limits): kept in
// memory and, when a data file is given, saved after every change by writing a temporary file and
// renaming it over the old one, so a crash never leaves a half-written file.
import fs from 'node:fs';
import path from 'node:path';

import type { StoredGame } from './chess.js';
import type { Handoff } from './handoff.js';

export interface SocialUser {
  username?: string;
  friends: string[];
  incoming: string[];
  outgoing: string[];
}

export interface StoreData {
  version: 1;
  /** normalised username -> user id */
  usernames: Record<string, string>;
  users: Record<string, SocialUser>;
  /** room id -> the room's current game */
  games: Record<string, StoredGame>;
  /** handoff id -> handoff */
  handoffs: Record<string, Handoff>;
  /** user id -> token bucket of the voice token endpoint */
  buckets: Record<string, { tokens: number; at: number }>;
}

function empty(): StoreData {
  return { version: 1, usernames: {}, users: {}, games: {}, handoffs: {}, buckets: {} };
}

export class Store {
  readonly data: StoreData;

  constructor(private readonly file?: string) {
    this.data = file ? load(file) : empty();
  }

  /** Persists the current state; call after every change. */
  save(): void {
    if (!this.file) return;
    const temp = `${this.file}.${process.pid}.tmp`;
    const fd = fs.openSync(temp, 'w', 0o600);
    try {
      fs.writeSync(fd, JSON.stringify(this.data));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, this.file);
  }

  user(uid: string): SocialUser {
    let user = this.data.users[uid];
    if (!user) {
      user = { friends: [], incoming: [], outgoing: [] };
      this.data.users[uid] = user;
    }
    return user;
  }
}

function load(file: string): StoreData {
  let text: string;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === 'ENOENT') {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      return empty();
    }
    throw error;
  }
  // A damaged file stops start-up instead of being silently replaced by an empty state.
  const parsed = JSON.parse(text) as Partial<StoreData>;
  if (!parsed || typeof parsed !== 'object' || parsed.version !== 1) {
    throw new Error(`backend data file ${file} is not in the expected format`);
  }
  return { ...empty(), ...parsed } as StoreData;
}
