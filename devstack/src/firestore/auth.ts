// Who is calling: the privileged service token, a verified ID token, or nobody.

import { timingSafeEqual } from 'node:crypto';
import type { IdentityVerifier, VerifiedUser } from '../shared/identity.js';
import { ApiError } from './errors.js';
import type { Caller } from './rules.js';

const kCacheMs = 30_000;
const kCacheLimit = 2_000;

export class Authenticator {
  private cache = new Map<string, { user: VerifiedUser; until: number }>();
  private readonly service: Buffer;

  constructor(
    private readonly identity: IdentityVerifier,
    serviceToken: string,
  ) {
    this.service = Buffer.from(serviceToken, 'utf8');
  }

  isServiceToken(token: string): boolean {
    const given = Buffer.from(token, 'utf8');
    return this.service.length > 0 && given.length === this.service.length && timingSafeEqual(given, this.service);
  }

  /**
   * Resolves a bearer token ('' when none was sent). A token that the identity service does not
   * accept is UNAUTHENTICATED; no token at all is an anonymous caller whom the rules refuse.
   */
  async resolve(token: string): Promise<Caller> {
    if (!token) return { kind: 'anonymous' };
    if (this.isServiceToken(token)) return { kind: 'service' };
    const now = Date.now();
    const hit = this.cache.get(token);
    let user = hit && hit.until > now ? hit.user : null;
    if (!user) {
      this.cache.delete(token);
      user = await this.identity.verify(token);
      if (!user) throw new ApiError('UNAUTHENTICATED', 'Request had invalid authentication credentials.');
      // Only positive answers are kept, briefly, so a revoked account is not trusted for long.
      if (this.cache.size >= kCacheLimit) this.cache.delete(this.cache.keys().next().value!);
      this.cache.set(token, { user, until: now + kCacheMs });
    }
    return { kind: 'user', uid: user.uid, emailVerified: user.emailVerified };
  }
}
