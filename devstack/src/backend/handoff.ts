// One-time browser sign-in handoffs. The app registers the SHA-256 challenge of a secret verifier;
// the sign-in page deposits the session it sealed with that verifier as the key; only whoever
// proves the verifier can collect it, once, within five minutes. The sealed session stays opaque.
import crypto from 'node:crypto';

import { ApiError } from './http.js';
import type { Store } from './store.js';

export interface Handoff {
  challenge: string;
  expiresAt: number;
  ciphertext?: string;
  redeemed?: boolean;
}

export const kHandoffLifetimeMs = 300_000;
// Finished or expired handoffs are kept this much longer so a late poll learns "expired" (410)
// rather than "unknown" (404).
const kTombstoneMs = 300_000;
const kMaxHandoffs = 2_000;
export const kMaxSealedChars = 16_384;

export const kHandoffIdPattern = /^[a-f0-9]{64}$/;
const kUrlBase64Of32 = /^[A-Za-z0-9_-]{43}$/;
const kBase64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
// nonce (12) + tag (16) + at least a two-byte JSON object
const kMinSealedBytes = 12 + 16 + 2;

const gone = () => new ApiError(410, 'This sign-in has expired. Start again from the app.');
const unknown = () => new ApiError(404, 'This sign-in was not found. Start again from the app.');

export function isChallenge(value: string): boolean {
  return kUrlBase64Of32.test(value);
}

export function isVerifier(value: string): boolean {
  return kUrlBase64Of32.test(value);
}

export function isSealedSession(value: string): boolean {
  if (value.length > kMaxSealedChars || !kBase64.test(value)) return false;
  return Buffer.from(value, 'base64').length >= kMinSealedBytes;
}

export function challengeOf(verifier: string): string {
  return crypto.createHash('sha256').update(Buffer.from(verifier, 'base64url')).digest('base64url');
}

function prune(store: Store, now: number): void {
  for (const [id, handoff] of Object.entries(store.data.handoffs)) {
    if (now >= handoff.expiresAt + kTombstoneMs) delete store.data.handoffs[id];
  }
}

export function startHandoff(store: Store, challenge: string, now: number): string {
  prune(store, now);
  if (Object.keys(store.data.handoffs).length >= kMaxHandoffs) {
    throw new ApiError(503, 'Browser sign-in is busy right now. Please try again in a few minutes.');
  }
  const id = crypto.randomBytes(32).toString('hex');
  store.data.handoffs[id] = { challenge, expiresAt: now + kHandoffLifetimeMs };
  store.save();
  return id;
}

export function depositHandoff(store: Store, id: string, ciphertext: string, now: number): void {
  const handoff = store.data.handoffs[id];
  if (!handoff) throw unknown();
  if (handoff.redeemed || now >= handoff.expiresAt) throw gone();
  if (handoff.ciphertext !== undefined) {
    throw new ApiError(409, 'This sign-in was already completed. Return to the app.');
  }
  handoff.ciphertext = ciphertext;
  store.save();
}

/** The sealed session once deposited (and the handoff is then used up), or null while pending. */
export function redeemHandoff(store: Store, id: string, verifier: string, now: number): string | null {
  const handoff = store.data.handoffs[id];
  if (!handoff) throw unknown();
  if (handoff.redeemed || now >= handoff.expiresAt) throw gone();
  const expected = Buffer.from(handoff.challenge);
  const actual = Buffer.from(challengeOf(verifier));
  if (expected.length !== actual.length || !crypto.timingSafeEqual(expected, actual)) {
    throw new ApiError(403, 'This sign-in belongs to another request.');
  }
  if (handoff.ciphertext === undefined) return null;
  const sealed = handoff.ciphertext;
  // Keep only the tombstone: the sealed session is handed out exactly once.
  delete handoff.ciphertext;
  handoff.redeemed = true;
  store.save();
  return sealed;
}
