// The invite web site: "/join/{code}" hands an invite to the desktop app through its URL scheme,
// "/desktop-signin.html" is the browser half of the desktop sign-in handoff, and (local stack only)
// "/mailbox" lists the mails the identity emulator "sent", with their links.
import fs from 'node:fs';
import https from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface InviteSiteOptions {
  host: string;
  port: number;
  tls: { key: Buffer; cert: Buffer };
  backendUrl: string;
  /** https base the page calls: <identityUrl>/identitytoolkit.googleapis.com/v1/... */
  identityUrl: string;
  apiKey: string;
  urlScheme: string;
  /** Plain http origin of the identity emulator; enables "/mailbox". */
  authEmulatorUrl?: string;
  projectId?: string;
}

/** How many of the newest mails the mailbox lists. */
export const kMailboxLimit = 50;

interface EmulatorMail {
  email?: unknown;
  requestType?: unknown;
  oobLink?: unknown;
}

const kMailKinds: Record<string, string> = {
  VERIFY_EMAIL: 'Verify email address',
  PASSWORD_RESET: 'Reset password',
  VERIFY_AND_CHANGE_EMAIL: 'Change email address',
  EMAIL_SIGNIN: 'Sign in by link',
};

/** The emulator's mails as an HTML list, newest first; links only to the emulator itself. */
export function mailboxMain(mails: EmulatorMail[], emulatorOrigin: string): string {
  const items = mails
    .slice(-kMailboxLimit)
    .reverse()
    .map((mail) => {
      const email = typeof mail.email === 'string' ? mail.email : '(no address)';
      const kind = typeof mail.requestType === 'string' ? kMailKinds[mail.requestType] ?? mail.requestType : 'Mail';
      let link = '<span class="muted">no link</span>';
      if (typeof mail.oobLink === 'string') {
        try {
          if (new URL(mail.oobLink).origin === emulatorOrigin) link = `<a class="button" href="${escapeHtml(mail.oobLink)}">Open link</a>`;
        } catch {
          // not a URL: shown without a link
        }
      }
      return `<li><strong>${escapeHtml(email)}</strong> · ${escapeHtml(kind)}<br>${link}</li>`;
    });
  return [
    '<h1>Local mailbox</h1>',
    '<p>Mails the local identity service sent (newest first). Open a link to verify an address or reset a password, then return to the app.</p>',
    items.length ? `<ul id="mails">${items.join('\n')}</ul>` : '<p id="empty">No mail yet.</p>',
  ].join('\n');
}

export const kInviteCodePattern = /^[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{16}$/;

const kStatic: Record<string, { file: string; type: string }> = {
  '/desktop-signin.js': { file: 'desktop-signin.js', type: 'text/javascript; charset=utf-8' },
  '/seal.js': { file: 'seal.js', type: 'text/javascript; charset=utf-8' },
  '/join.js': { file: 'join.js', type: 'text/javascript; charset=utf-8' },
  '/site.css': { file: 'site.css', type: 'text/css; charset=utf-8' },
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(title: string, main: string, script?: string, bodyAttributes = ''): string {
  return [
    '<!doctype html>',
    '<html lang="en"><head><meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<title>${escapeHtml(title)}</title>`,
    '<link rel="stylesheet" href="/site.css">',
    script ? `<script type="module" src="${script}"></script>` : '',
    `</head><body${bodyAttributes}><main>${main}</main></body></html>`,
  ].join('\n');
}

function origin(url: string): string {
  const parsed = new URL(url);
  if (parsed.protocol !== 'https:') throw new Error(`${url} must be https`);
  return parsed.origin;
}

export async function startInviteSite(opts: InviteSiteOptions): Promise<{ port: number; close(): Promise<void> }> {
  if (!/^[a-z][a-z0-9+.-]*$/.test(opts.urlScheme)) throw new Error('invalid URL scheme');
  const backend = origin(opts.backendUrl);
  // Accept the base with or without the service path.
  const identityBase = opts.identityUrl.replace(/\/+$/, '').replace(/\/identitytoolkit\.googleapis\.com$/, '');
  const identity = origin(identityBase);
  const emulatorOrigin = opts.authEmulatorUrl ? new URL(opts.authEmulatorUrl).origin : '';
  const mailboxSource = opts.authEmulatorUrl
    ? `${emulatorOrigin}/emulator/v1/projects/${encodeURIComponent(opts.projectId ?? 'demo-tolvane')}/oobCodes`
    : '';
  const staticDir = new URL('./static/', import.meta.url);
  const files = new Map(Object.entries(kStatic).map(([path, { file, type }]) => [path, { body: fs.readFileSync(new URL(file, staticDir)), type }]));

  const csp = [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    `connect-src ${identity} ${backend}`,
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
  const common = {
    'Content-Security-Policy': csp,
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'X-Frame-Options': 'DENY',
    'Cache-Control': 'no-store',
  };

  const signInPage = page(
    'Sign in to Tolvane',
    [
      '<h1>Sign in to Tolvane</h1>',
      '<p>Sign in here to finish signing in to the desktop app.</p>',
      '<form id="signin" novalidate>',
      '<label for="email">E-mail</label><input id="email" name="email" type="email" autocomplete="username" required>',
      '<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password" required>',
      '<button id="submit" type="submit">Sign in</button>',
      '</form>',
      '<p id="status" role="status" aria-live="polite"></p>',
    ].join('\n'),
    '/desktop-signin.js',
    ` data-identity="${escapeHtml(identityBase)}" data-backend="${escapeHtml(backend)}" data-api-key="${escapeHtml(opts.apiKey)}"`,
  );
  const notFound = page('Not found', '<h1>This link does not work</h1><p>Check the invite link and try again, or ask for a new one.</p>');

  const send = (res: ServerResponse, status: number, type: string, body: string | Buffer, extra: Record<string, string> = {}) => {
    res.writeHead(status, { ...common, 'Content-Type': type, 'Content-Length': Buffer.byteLength(body), ...extra });
    res.end(res.req.method === 'HEAD' ? undefined : body);
  };
  const html = 'text/html; charset=utf-8';

  const handle = (req: IncomingMessage, res: ServerResponse) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      send(res, 405, 'text/plain; charset=utf-8', 'Method not allowed', { Allow: 'GET, HEAD' });
      return;
    }
    const path = (req.url ?? '/').split('?')[0];
    const file = files.get(path);
    if (file) {
      send(res, 200, file.type, file.body);
      return;
    }
    if (path === '/desktop-signin.html') {
      send(res, 200, html, signInPage);
      return;
    }
    if (path === '/mailbox' && mailboxSource) {
      void fetch(mailboxSource)
        .then(async (answer) => {
          if (!answer.ok) throw new Error(`the identity emulator answered ${answer.status}`);
          const body = (await answer.json()) as { oobCodes?: unknown };
          const mails = Array.isArray(body.oobCodes) ? (body.oobCodes as EmulatorMail[]) : [];
          send(res, 200, html, page('Local mailbox', mailboxMain(mails, emulatorOrigin)));
        })
        .catch(() => {
          if (!res.headersSent) send(res, 502, html, page('Local mailbox', '<h1>Local mailbox</h1><p>The identity service did not answer. Is the stack running?</p>'));
        });
      return;
    }
    const join = /^\/join\/([^/]*)$/.exec(path);
    if (join && kInviteCodePattern.test(join[1])) {
      const code = join[1];
      const link = escapeHtml(`${opts.urlScheme}://join/${code}`);
      send(
        res,
        200,
        html,
        page(
          'Join a room on Tolvane',
          [
            '<h1>You are invited to a room</h1>',
            '<p>Opening the Tolvane app… If nothing happens, use the button below.</p>',
            `<a id="open" class="button" href="${link}">Open in Tolvane</a>`,
            `<p>Or paste this invite code in the app: <code>${escapeHtml(code)}</code></p>`,
          ].join('\n'),
          '/join.js',
        ),
      );
      return;
    }
    send(res, 404, html, notFound);
  };

  const server = https.createServer({ key: opts.tls.key, cert: opts.tls.cert }, (req, res) => {
    try {
      handle(req, res);
    } catch {
      if (!res.headersSent) send(res, 500, 'text/plain; charset=utf-8', 'Something went wrong.');
      else res.destroy();
    }
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, opts.host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  return {
    port: (server.address() as AddressInfo).port,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
