// Who is calling: the privileged service token, a verified ID token, or nobody. ID tokens expire
// here as they do at the real service (see ../shared/id_tokens.ts for the shared lifetimes).

import { timingSafeEqual } from 'node:crypto';
import { IdentityUnavailableError } from '../shared/identity.js';
import { TooManyLifetimesError, type IdTokenChecker } from '../shared/id_tokens.js';
import { ApiError } from './errors.js';
import type { Caller } from './rules.js';

export const kExpiredMessage =
  'Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.';
const kUnavailableMessage = 'The service is currently unavailable.';

export class Authenticator {
  private readonly service: Buffer;

  constructor(
    private readonly tokens: IdTokenChecker,
    serviceToken: string,
  ) {
    this.service = Buffer.from(serviceToken, 'utf8');
  }

  isServiceToken(token: string): boolean {
    const given = Buffer.from(token, 'utf8');
    return this.service.length > 0 && given.length === this.service.length && timingSafeEqual(given, this.service);
  }

  /** Tokens of `uid` ('' = everyone) live `seconds` after they were issued; null restores the claims' own expiry. */
  setLifetime(uid: string, seconds: number | null): void {
    try {
      this.tokens.lifetimes.set(uid, seconds);
    } catch (error) {
      if (error instanceof TooManyLifetimesError) throw new ApiError('RESOURCE_EXHAUSTED', error.message);
      throw error;
    }
  }

  clearLifetimes(perAccount: boolean): void {
    this.tokens.lifetimes.clear(perAccount);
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
    let checked;
    try {
      checked = await this.tokens.check(token);
    } catch (error) {
      // Not the caller's fault: the token could not be checked at all.
      if (!(error instanceof IdentityUnavailableError)) throw error;
      console.error(`firestore: identity service unavailable (${error.message})`);
      throw new ApiError('UNAVAILABLE', kUnavailableMessage);
    }
    if (!checked) throw new ApiError('UNAUTHENTICATED', kExpiredMessage);
    const { user, expiresAt } = checked;
    return { caller: { kind: 'user', uid: user.uid, emailVerified: user.emailVerified }, expiresAt };
  }
}
