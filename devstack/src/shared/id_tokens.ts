// ID token checks shared by the document database and the backend, as the real services make
// them: the identity service vouches for the token, and the token stops being accepted at its
// "exp" claim, or sooner when tests shorten the lifetime (per account or for everyone) so that
// expiry can be seen in seconds. One `TokenLifetimes` serves every service of a stack, so a
// shortened lifetime applies to all of them at once.

import type { IdentityVerifier, VerifiedUser } from './identity.js';

const kCacheMs = 30_000;
const kCacheLimit = 2_000;
const kLifetimeLimit = 10_000;

export class TooManyLifetimesError extends Error {}

export class TokenLifetimes {
  /** Shortened token lifetimes in seconds: uid -> seconds, '' for every account. */
  private lifetimes = new Map<string, number>();

  constructor(private readonly defaultSeconds?: number) {
    if (defaultSeconds !== undefined) this.lifetimes.set('', defaultSeconds);
  }

  /** Tokens of `uid` ('' = everyone) live `seconds` after they were issued; null restores the claims' own expiry. */
  set(uid: string, seconds: number | null): void {
    if (seconds === null) this.lifetimes.delete(uid);
    else {
      if (!this.lifetimes.has(uid) && this.lifetimes.size >= kLifetimeLimit) throw new TooManyLifetimesError('Too many lifetimes.');
      this.lifetimes.set(uid, seconds);
    }
  }

  /**
   * Restores the configured lifetime for everyone; `perAccount` also forgets the accounts' own.
   * Suites share one stack and clear their faults while others run: an account's lifetime belongs
   * to the suite that made that account, so only a full reset takes it away.
   */
  clear(perAccount: boolean): void {
    if (perAccount) this.lifetimes.clear();
    else this.lifetimes.delete('');
    if (this.defaultSeconds !== undefined) this.lifetimes.set('', this.defaultSeconds);
  }

  /**
   * When `token` of `uid` stops being accepted (ms since the epoch), or null when the token carries
   * no readable times. The identity service has already vouched for the token; its times only ever
   * make it expire sooner, never later.
   */
  expiresAt(token: string, uid: string): number | null {
    const claims = readClaims(token);
    if (!claims) return null;
    let at = typeof claims.exp === 'number' ? claims.exp * 1000 : Infinity;
    const lifetime = this.lifetimes.get(uid) ?? this.lifetimes.get('');
    if (lifetime !== undefined && typeof claims.iat === 'number') at = Math.min(at, (claims.iat + lifetime) * 1000);
    return Number.isFinite(at) ? at : null;
  }
}

export interface CheckedToken {
  user: VerifiedUser;
  /** ms since the epoch; null when the token carries no readable times */
  expiresAt: number | null;
}

export class IdTokenChecker {
  private cache = new Map<string, { user: VerifiedUser; until: number }>();

  constructor(
    private readonly identity: IdentityVerifier,
    readonly lifetimes: TokenLifetimes,
  ) {}

  /**
   * The account behind `token` and when the token expires, or null when the identity service
   * refuses it or it has expired. Throws `IdentityUnavailableError` when the identity service
   * cannot be asked: that is the checking service's own outage, not the caller's fault.
   */
  async check(token: string): Promise<CheckedToken | null> {
    const now = Date.now();
    const hit = this.cache.get(token);
    let user = hit && hit.until > now ? hit.user : null;
    if (!user) {
      this.cache.delete(token);
      user = await this.identity.verify(token);
      if (!user) return null;
      // Only positive answers are kept, briefly, so a revoked account is not trusted for long.
      if (this.cache.size >= kCacheLimit) this.cache.delete(this.cache.keys().next().value!);
      this.cache.set(token, { user, until: now + kCacheMs });
    }
    const expiresAt = this.lifetimes.expiresAt(token, user.uid);
    if (expiresAt !== null && expiresAt <= Date.now()) return null;
    return { user, expiresAt };
  }
}

/** The payload of a JWT, unverified; null when it is not one. */
export function readClaims(token: string): { iat?: unknown; exp?: unknown; user_id?: unknown; sub?: unknown } | null {
  const parts = token.split('.');
  if (parts.length !== 3 || parts[1].length > 8192) return null;
  try {
    const claims: unknown = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    return typeof claims === 'object' && claims !== null && !Array.isArray(claims) ? claims : null;
  } catch {
    return null;
  }
}
