// Who is calling: the privileged service token, a verified ID token, or nobody. ID tokens also
// expire here as they do at the real service: at their "exp" claim, or sooner when tests shorten
// the lifetime (per account or for everyone) so that expiry can be seen in seconds.

import { timingSafeEqual } from 'node:crypto';
import type { IdentityVerifier, VerifiedUser } from '../shared/identity.js';
import { ApiError } from './errors.js';
import type { Caller } from './rules.js';

const kCacheMs = 30_000;
const kCacheLimit = 2_000;
const kLifetimeLimit = 10_000;
export const kExpiredMessage =
  'Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.';

export class Authenticator {
  private cache = new Map<string, { user: VerifiedUser; until: number }>();
  private readonly service: Buffer;
  /** Shortened token lifetimes in seconds: uid -> seconds, '' for every account. */
  private lifetimes = new Map<string, number>();

  constructor(
    private readonly identity: IdentityVerifier,
    serviceToken: string,
    private readonly defaultLifetimeSeconds?: number,
  ) {
    this.service = Buffer.from(serviceToken, 'utf8');
    if (defaultLifetimeSeconds !== undefined) this.lifetimes.set('', defaultLifetimeSeconds);
  }

  isServiceToken(token: string): boolean {
    const given = Buffer.from(token, 'utf8');
    return this.service.length > 0 && given.length === this.service.length && timingSafeEqual(given, this.service);
  }

  /** Tokens of `uid` ('' = everyone) live `seconds` after they were issued; null restores the claims' own expiry. */
  setLifetime(uid: string, seconds: number | null): void {
    if (seconds === null) this.lifetimes.delete(uid);
    else {
      if (!this.lifetimes.has(uid) && this.lifetimes.size >= kLifetimeLimit) throw new ApiError('RESOURCE_EXHAUSTED', 'Too many lifetimes.');
      this.lifetimes.set(uid, seconds);
    }
  }

  /**
   * Restores the configured lifetime for everyone; `perAccount` also forgets the accounts' own.
   * Suites share one stack and clear their faults while others run: an account's lifetime belongs
   * to the suite that made that account, so only a full reset takes it away.
   */
  clearLifetimes(perAccount: boolean): void {
    if (perAccount) this.lifetimes.clear();
    else this.lifetimes.delete('');
    if (this.defaultLifetimeSeconds !== undefined) this.lifetimes.set('', this.defaultLifetimeSeconds);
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

  /**
   * Resolves a bearer token ('' when none was sent). A token that the identity service does not
   * accept, or that has expired, is UNAUTHENTICATED; no token at all is an anonymous caller whom
   * the rules refuse.
   */
  async resolve(token: string): Promise<Caller> {
    return (await this.resolveWithExpiry(token)).caller;
  }

  async resolveWithExpiry(token: string): Promise<{ caller: Caller; expiresAt: number | null }> {
    if (!token) return { caller: { kind: 'anonymous' }, expiresAt: null };
    if (this.isServiceToken(token)) return { caller: { kind: 'service' }, expiresAt: null };
    const now = Date.now();
    const hit = this.cache.get(token);
    let user = hit && hit.until > now ? hit.user : null;
    if (!user) {
      this.cache.delete(token);
      user = await this.identity.verify(token);
      if (!user) throw new ApiError('UNAUTHENTICATED', kExpiredMessage);
      // Only positive answers are kept, briefly, so a revoked account is not trusted for long.
      if (this.cache.size >= kCacheLimit) this.cache.delete(this.cache.keys().next().value!);
      this.cache.set(token, { user, until: now + kCacheMs });
    }
    const expiresAt = this.expiresAt(token, user.uid);
    if (expiresAt !== null && expiresAt <= Date.now()) throw new ApiError('UNAUTHENTICATED', kExpiredMessage);
    return { caller: { kind: 'user', uid: user.uid, emailVerified: user.emailVerified }, expiresAt };
  }
}

/** The payload of a JWT, unverified; null when it is not one. */
function readClaims(token: string): { iat?: unknown; exp?: unknown } | null {
  const parts = token.split('.');
  if (parts.length !== 3 || parts[1].length > 8192) return null;
  try {
    const claims: unknown = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    return typeof claims === 'object' && claims !== null && !Array.isArray(claims) ? claims : null;
  } catch {
    return null;
  }
}
