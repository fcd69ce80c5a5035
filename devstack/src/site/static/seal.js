// Seals the session for the desktop app: AES-256-GCM under the 32-byte key from the link,
// a random 12-byte nonce, the handoff id as associated data; the result is standard base64 of
// nonce || ciphertext || tag. Runs unchanged in browsers and in Node (WebCrypto).

const kHandoffId = /^[a-f0-9]{64}$/;
const kKey = /^[A-Za-z0-9_-]{43}$/;

/** Reads "id=<handoff id>&key=<verifier>" from a URL fragment; null when malformed. */
export function parseFragment(hash) {
  const params = new URLSearchParams(String(hash).replace(/^#/, ''));
  const id = params.get('id') ?? '';
  const key = params.get('key') ?? '';
  return kHandoffId.test(id) && kKey.test(key) ? { id, key } : null;
}

function fromUrlBase64(text) {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  const raw = atob(b64);
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

function toBase64(bytes) {
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(raw);
}

export async function sealSession(keyText, handoffId, session) {
  const keyBytes = fromUrlBase64(keyText);
  if (keyBytes.length !== 32) throw new Error('bad key');
  const key = await crypto.subtle.importKey('raw', keyBytes, { name: 'AES-GCM' }, false, ['encrypt']);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const encoder = new TextEncoder();
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv: nonce, additionalData: encoder.encode(handoffId), tagLength: 128 },
      key,
      encoder.encode(JSON.stringify(session)),
    ),
  );
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, nonce.length);
  return toBase64(out);
}
