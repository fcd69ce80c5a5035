// Drives the invite site's sign-in page in a headless Chromium over the DevTools protocol: waits
// for the page the app opened, fills e-mail and password, submits, and reports the page's outcome.
//
// Environment: TOLVANE_CDP_PROFILE (Chromium's --user-data-dir, where it writes DevToolsActivePort),
// TOLVANE_DEVSTACK_DIR (for its `ws` package), TOLVANE_SIGNIN_EMAIL, TOLVANE_SIGNIN_PASSWORD.
// Exit code 0 when the page says the sign-in was handed over; 1 otherwise, with the reason on stderr.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const env = process.env;
const WebSocket = createRequire(path.join(env.TOLVANE_DEVSTACK_DIR, 'package.json'))('ws');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, probe, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {
      // not there yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const port = await until('DevToolsActivePort', () =>
  fs.readFileSync(path.join(env.TOLVANE_CDP_PROFILE, 'DevToolsActivePort'), 'utf8').split('\n')[0].trim(),
);
const page = await until('the sign-in page', async () => {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  return targets.find((t) => t.type === 'page' && new URL(t.url).pathname === '/desktop-signin.html');
});

const socket = new WebSocket(page.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.once('open', resolve);
  socket.once('error', reject);
});
let nextId = 0;
const pending = new Map();
socket.on('message', (data) => {
  const message = JSON.parse(data.toString());
  if (message.id !== undefined && pending.has(message.id)) {
    pending.get(message.id)(message);
    pending.delete(message.id);
  }
});
const call = (method, params) =>
  new Promise((resolve) => {
    const id = ++nextId;
    pending.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });

// Runs inside the page: the same steps a person takes, then the page's own status line.
const script = `(async (email, password) => {
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const deadline = Date.now() + 60000;
  while (document.readyState !== 'complete') {
    if (Date.now() > deadline) return { kind: 'error', text: 'page did not load' };
    await wait(50);
  }
  const form = document.getElementById('signin');
  const status = document.getElementById('status');
  if (document.getElementById('submit').disabled) return { kind: status.className, text: status.textContent };
  form.email.value = email;
  form.password.value = password;
  form.requestSubmit();
  while (status.className !== 'done' && status.className !== 'error') {
    if (Date.now() > deadline) return { kind: 'timeout', text: status.textContent };
    await wait(100);
  }
  return { kind: status.className, text: status.textContent };
})(${JSON.stringify(env.TOLVANE_SIGNIN_EMAIL)}, ${JSON.stringify(env.TOLVANE_SIGNIN_PASSWORD)})`;

// The target can still show the document that precedes the page; wait until the page's own
// form is there and its scripts have run.
await until('the sign-in form', async () => {
  const probe = await call('Runtime.evaluate', {
    expression: "document.readyState === 'complete' && document.getElementById('signin') !== null",
    returnByValue: true,
  });
  return probe.result?.result?.value === true;
});
const reply = await call('Runtime.evaluate', { expression: script, awaitPromise: true, returnByValue: true });
socket.close();
const outcome = reply.result?.exceptionDetails ? undefined : reply.result?.result?.value;
if (outcome?.kind === 'done') {
  console.log(JSON.stringify(outcome));
  process.exit(0);
}
console.error(`sign-in page did not finish: ${JSON.stringify(reply)}`);
process.exit(1);
