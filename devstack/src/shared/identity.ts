// Verifies ID tokens by asking the identity service itself. The local identity emulator signs
// nothing (its tokens use alg "none"), so the claims inside a token are never trusted on their own.

export interface VerifiedUser {
  uid: string;
  email: string;
  emailVerified: boolean;
  displayName: string;
}

export interface IdentityVerifier {
  /** The account behind a bearer ID token, or null when the token is missing, expired or unknown. */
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
      } catch {
        return null;
      }
      if (response.status !== 200) return null;
      const body = (await response.json().catch(() => null)) as { users?: Array<Record<string, unknown>> } | null;
      const user = body?.users?.[0];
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

/** Reads "Authorization: Bearer <token>"; returns '' when absent or malformed. */
export function bearerToken(header: string | string[] | undefined): string {
  const value = Array.isArray(header) ? header[0] : header;
  if (!value) return '';
  const match = /^Bearer ([A-Za-z0-9._~+/=-]+)$/.exec(value.trim());
  return match ? match[1] : '';
}
