import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { escapeHtml, mailboxMain, startInviteSite } from '../src/site/index.js';
import { request } from './support/backend_client.js';
import { testTls } from './support/backend_tls.js';
import { freePort, kApiKey, kProjectId, startIdentityEmulator, type IdentityEmulator } from './support/identity.js';

describe('local mailbox on the invite site', () => {
  let identity: IdentityEmulator;
  let site: { port: number; close(): Promise<void> };
  const tls = testTls();

  before(async () => {
    identity = await startIdentityEmulator();
    site = await startInviteSite({
      host: '127.0.0.1',
      port: await freePort(),
      tls: { key: tls.key, cert: tls.cert },
      backendUrl: 'https://127.0.0.1:1',
      identityUrl: 'https://127.0.0.1:1',
      apiKey: kApiKey,
      urlScheme: 'tolvane',
      authEmulatorUrl: identity.origin,
      projectId: kProjectId,
    });
  });
  after(async () => {
    await site?.close();
    await identity?.close();
  });

  it('lists the verification mail with a link that verifies the address', async () => {
    const user = await identity.createUser({ verified: false });
    const rest = `${identity.origin}/identitytoolkit.googleapis.com/v1`;
    const sent = await fetch(`${rest}/accounts:sendOobCode?key=${kApiKey}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ requestType: 'VERIFY_EMAIL', idToken: user.idToken }),
    });
    assert.equal(sent.status, 200);

    const page = await request(`https://127.0.0.1:${site.port}/mailbox`, tls.ca);
    assert.equal(page.status, 200);
    assert.match(String(page.headers['content-type']), /^text\/html/);
    assert.match(page.text, new RegExp(`<strong>${escapeHtml(user.email).replace(/\./g, '\\.')}</strong> · Verify email address`));
    const link = /<a class="button" href="([^"]+)">Open link<\/a>/.exec(page.text);
    assert.ok(link, 'the mail has its link');
    const href = link[1].replace(/&#38;/g, '&');
    assert.equal(new URL(href).origin, identity.origin);

    // Following the link, as a person would in the browser, verifies the address.
    const followed = await fetch(href);
    assert.equal(followed.status, 200);
    const lookup = await fetch(`${rest}/accounts:lookup?key=${kApiKey}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ idToken: user.idToken }),
    });
    const account = ((await lookup.json()) as { users: Array<{ emailVerified: boolean }> }).users[0];
    assert.equal(account.emailVerified, true);
  });

  it('shows hostile fields as text and links only to the emulator', () => {
    const origin = 'http://127.0.0.1:9099';
    const main = mailboxMain(
      [
        { email: '<script>x</script>@example.com', requestType: 'PASSWORD_RESET', oobLink: `${origin}/emulator/action?mode=resetPassword&oobCode=a` },
        { email: 'b@example.com', requestType: 'VERIFY_EMAIL', oobLink: 'https://elsewhere.example/steal' },
        { email: 42, requestType: '"><img>', oobLink: 'javascript:alert(1)' },
      ],
      origin,
    );
    assert.doesNotMatch(main, /<script>|<img>/);
    assert.equal((main.match(/<a /g) ?? []).length, 1);
    assert.match(main, /Reset password/);
    assert.match(main, /b@example\.com/);
    assert.doesNotMatch(main, /elsewhere\.example/);
    // Newest first.
    assert.ok(main.indexOf('(no address)') < main.indexOf('b@example.com'));
  });

  it('says so when there is no mail', () => {
    assert.match(mailboxMain([], 'http://127.0.0.1:9099'), /No mail yet\./);
  });
});
