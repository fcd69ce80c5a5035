// Verifies ID tokens by asking the identity service itself. The local identity emulator signs
// nothing (its tokens use alg "none"), so the claims inside a token are never trusted on their own;
// their times only ever shorten a token's life (see id_tokens.ts).

export interface VerifiedUser {
  uid: string;
  email: string;
  emailVerified: boolean;
  displayName: string;
}

/** The identity service could not be asked (unreachable, timed out, or an answer that is no verdict on the token). */
export class IdentityUnavailableError extends Error {}

export interface IdentityVerifier {
  /**
   * The account behind a bearer ID token, or null when the token is missing or the identity
   * service refuses it. Throws `IdentityUnavailableError` when the service gives no verdict.
   */
  verify(idToken: string): Promise<VerifiedUser | null>;
}

/** `origin` is the identity service's plain origin, e.g. http://127.0.0.1:47111 */
export function identityVerifier(origin: string, apiKey: string): IdentityVerifier {
  return {
    async verify(idToken: string): Promise<VerifiedUser | null> {
      if (!idToken || idToken.length > 8192) return null;
      const url = `${origin}/identitytoolkit.googleapis.com/v1/accounts:lookup?key=${encodeURIComponent(apiKey)}`;
      let response: Response;
      try {
        response = await fetch(url, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ idToken }),
          signal: AbortSignal.timeout(10_000),
        });
      } catch (error) {
        throw new IdentityUnavailableError(`lookup failed: ${describeCause(error)}`);
      }
      const body = (await response.json().catch(() => null)) as { users?: Array<Record<string, unknown>> } | null;
      // The service refuses a token it does not accept (malformed, expired, revoked, account
      // gone) with 400; any other failure is no verdict on the token.
      if (response.status === 400) return null;
      if (response.status !== 200 || body === null || typeof body !== 'object') {
        throw new IdentityUnavailableError(`lookup answered ${response.status}${body === null ? ' without JSON' : ''}`);
      }
      const user = body.users?.[0];
      if (!user || typeof user.localId !== 'string') return null;
      return {
        uid: user.localId,
        email: typeof user.email === 'string' ? user.email : '',
        emailVerified: user.emailVerified === true,
        displayName: typeof user.displayName === 'string' ? user.displayName : '',
      };
    },
  };
}

/** A failure's kind and message, and its cause's (fetch wraps the socket error), on one line. */
function describeCause(error: unknown): string {
  const parts: string[] = [];
  for (let e: unknown = error, depth = 0; e && depth < 3; e = (e as { cause?: unknown }).cause, depth++) {
    const err = e as { name?: unknown; code?: unknown; message?: unknown };
    const text = [err.code ?? err.name, err.message].filter((v) => typeof v === 'string' && v !== '').join(': ');
    if (text) parts.push(text);
  }
  return (parts.join(' <- ') || String(error)).replace(/\s+/g, ' ');
}

/** Reads "Authorization: Bearer <token>"; returns '' when absent or malformed. */
export function bearerToken(header: string | string[] | undefined): string {
  const value = Array.isArray(header) ? header[0] : header;
  if (!value) return '';
  const match = /^Bearer ([A-Za-z0-9._~+/=-]+)$/.exec(value.trim());
  return match ? match[1] : '';
}
