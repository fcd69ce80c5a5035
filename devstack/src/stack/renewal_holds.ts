// Holds the identity service's token renewal answers of chosen accounts, so a client can be seen
// waiting for a slow renewal. The request reaches the identity service and is answered as usual;
// only the answer is kept back at the TLS proxy until it is released (or a bound passes, so a
// suite that dies holding one leaves no answer pending for ever).
import { ApiError, invalid } from '../firestore/errors.js';
import type { ControlHandler } from '../firestore/rest.js';
import { readClaims } from '../shared/id_tokens.js';
import type { AnswerGate } from './proxy.js';

const kRenewalPath = '/securetoken.googleapis.com/v1/token';
const kMaxHoldMs = 120_000;
const kMaxHeldAccounts = 1_000;

class TooManyHoldsError extends Error {}

interface Hold {
  released: Promise<void>;
  release: () => void;
  timer: NodeJS.Timeout;
}

export class RenewalHolds implements AnswerGate {
  private holds = new Map<string, Hold>();

  /** Renewal answers for `uid` wait from now on until `release(uid)`, at most `ms`. */
  hold(uid: string, ms = kMaxHoldMs): void {
    if (this.holds.has(uid)) return;
    if (this.holds.size >= kMaxHeldAccounts) throw new TooManyHoldsError('Too many held accounts.');
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    const timer = setTimeout(() => this.release(uid), ms);
    timer.unref();
    this.holds.set(uid, { released, release, timer });
  }

  /** Lets the held answers of `uid` go, or of everyone when `uid` is undefined. */
  release(uid?: string): void {
    for (const key of uid === undefined ? [...this.holds.keys()] : [uid]) {
      const hold = this.holds.get(key);
      if (!hold) continue;
      this.holds.delete(key);
      clearTimeout(hold.timer);
      hold.release();
    }
  }

  applies(path: string): boolean {
    return this.holds.size > 0 && path.split('?')[0] === kRenewalPath;
  }

  /** Resolves when an answer with this body may go out: at once unless it renews a held account. */
  async wait(status: number, body: Buffer): Promise<void> {
    if (status !== 200) return;
    const uid = renewedAccount(body);
    const hold = uid === null ? undefined : this.holds.get(uid);
    if (hold) await hold.released;
  }
}

/** The account whose ID token a renewal answer carries, or null. */
function renewedAccount(body: Buffer): string | null {
  try {
    const answer: unknown = JSON.parse(body.toString('utf8'));
    if (typeof answer !== 'object' || answer === null) return null;
    const token = (answer as { id_token?: unknown }).id_token;
    if (typeof token !== 'string') return null;
    const claims = readClaims(token);
    const uid = claims?.user_id ?? claims?.sub;
    return typeof uid === 'string' ? uid : null;
  } catch {
    return null;
  }
}

/**
 * `POST /identity/hold {uid, ms?}` keeps the identity service's token renewal answers for `uid`
 * back until `POST /identity/release {uid?}` (everyone without `uid`) or `ms` (at most 120000)
 * pass; `POST /reset` releases every hold too, then goes on to the document database's reset.
 */
export function renewalControl(holds: RenewalHolds): ControlHandler {
  return async (method, path, body) => {
    if (method !== 'POST') return undefined;
    if (path === '/reset') {
      holds.release();
      return undefined;
    }
    if (path !== '/identity/hold' && path !== '/identity/release') return undefined;
    const uid = body.uid;
    if (uid !== undefined && (typeof uid !== 'string' || uid === '' || uid.length > 128)) {
      throw invalid('uid must be a non-empty string of at most 128 characters.');
    }
    if (path === '/identity/release') {
      holds.release(uid);
      return {};
    }
    if (uid === undefined) throw invalid('uid is required.');
    const ms = body.ms ?? kMaxHoldMs;
    if (typeof ms !== 'number' || !Number.isInteger(ms) || ms < 1 || ms > kMaxHoldMs) {
      throw invalid(`ms must be an integer in [1, ${kMaxHoldMs}].`);
    }
    try {
      holds.hold(uid, ms);
    } catch (error) {
      if (error instanceof TooManyHoldsError) throw new ApiError('RESOURCE_EXHAUSTED', error.message);
      throw error;
    }
    return {};
  };
}
