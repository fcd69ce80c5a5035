// The browser half of the desktop sign-in: sign in with e-mail and password, seal the session
// with the key from the link and hand it to the backend for the waiting app.
import { parseFragment, sealSession } from './seal.js';

const config = document.body.dataset;
const form = document.getElementById('signin');
const status = document.getElementById('status');
const button = document.getElementById('submit');

const link = parseFragment(location.hash);
// The key must not linger in the address bar or the history.
history.replaceState(null, '', location.pathname);

function show(text, kind) {
  status.textContent = text;
  status.className = kind;
}

const kIdentityErrors = {
  EMAIL_NOT_FOUND: 'That e-mail and password do not match an account.',
  INVALID_PASSWORD: 'That e-mail and password do not match an account.',
  INVALID_LOGIN_CREDENTIALS: 'That e-mail and password do not match an account.',
  INVALID_EMAIL: 'Enter a valid e-mail address.',
  MISSING_PASSWORD: 'Enter your password.',
  USER_DISABLED: 'This account is disabled.',
  TOO_MANY_ATTEMPTS_TRY_LATER: 'Too many attempts. Please wait and try again.',
};

async function signIn(email, password) {
  const url = `${config.identity}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=${encodeURIComponent(config.apiKey)}`;
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, returnSecureToken: true }),
  });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) {
    const code = String(body?.error?.message ?? '').split(' ')[0].split(':')[0];
    throw new Error(kIdentityErrors[code] ?? 'Could not sign in. Please try again.');
  }
  if (typeof body.idToken !== 'string' || typeof body.refreshToken !== 'string') {
    throw new Error('Could not sign in. Please try again.');
  }
  return { idToken: body.idToken, refreshToken: body.refreshToken };
}

async function deposit(id, ciphertext, idToken) {
  const response = await fetch(`${config.backend}/api/desktop/auth/deposit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${idToken}` },
    body: JSON.stringify({ id, ciphertext }),
  });
  if (response.ok) return;
  const body = await response.json().catch(() => ({}));
  throw new Error(typeof body.error === 'string' ? body.error : 'Could not finish signing in. Please try again.');
}

if (!link) {
  show('This sign-in link is not valid. Start the sign-in again from the Tolvane app.', 'error');
  button.disabled = true;
} else {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    show('Signing in…', 'info');
    try {
      const session = await signIn(form.email.value.trim(), form.password.value);
      const sealed = await sealSession(link.key, link.id, session);
      await deposit(link.id, sealed, session.idToken);
      form.password.value = '';
      form.hidden = true;
      show('You are signed in. Return to the Tolvane app; you can close this tab.', 'done');
    } catch (error) {
      show(error instanceof Error && error.message ? error.message : 'Could not sign in. Please try again.', 'error');
      button.disabled = false;
    }
  });
}
