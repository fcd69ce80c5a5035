// Command line of the local service stack (see devstack/README.md):
//   stack run                    everything in the foreground on the fixed ports
//   stack fixture-start <dir>    daemonised on free ports, writes <dir>/env.json
//   stack fixture-stop <dir>     stops that daemon and everything it started
//   stack livekit-start <dir>    starts that daemon's livekit-server again if it was killed
//   stack smoke [env.json]       end-to-end check against a running stack (default: run mode)
import fs from 'node:fs';
import path from 'node:path';
import { StackError } from './errors.js';
import { fixtureDaemon, fixtureLivekitStart, fixtureStart, fixtureStop } from './fixture.js';
import { prefixedLogger } from './log.js';
import { runDataDir, stateDir } from './paths.js';
import { runModeEnv, runSmoke } from './smoke.js';
import { startStack, type StackEnv } from './stack.js';
import { probe } from './wait.js';

const usage = 'usage: stack run | fixture-start <dir> | fixture-stop <dir> | livekit-start <dir> | smoke [env.json]';

function printEndpoints(env: StackEnv): void {
  const rows: Array<[string, string]> = [
    ['identity (https)', env.identityUrl],
    ['token exchange', env.tokenUrl],
    ['identity emulator', env.authEmulatorUrl],
    ['backend', env.backendUrl],
    ['invite site', env.inviteSiteUrl],
    ['mailbox', `${env.inviteSiteUrl}/mailbox`],
    ['documents REST', env.firestoreRestUrl],
    ['documents gRPC', env.firestoreGrpcTarget],
    ['LiveKit', env.livekitUrl],
    ['LiveKit API', env.livekitApiUrl],
    ['project', env.projectId],
    ['web API key', env.apiKey],
    ['CA certificate', env.caFile],
  ];
  const log = prefixedLogger('stack');
  log('up:');
  for (const [name, value] of rows) log(`  ${name.padEnd(18)} ${value}`);
  log('Ctrl-C stops everything.');
}

async function run(): Promise<void> {
  const log = prefixedLogger('stack');
  let stopping = false;
  let stack: Awaited<ReturnType<typeof startStack>> | null = null;
  const stop = async (code: number) => {
    if (stopping) {
      // A second Ctrl-C: leave now; children die with this process (parent-death signal).
      process.exit(130);
    }
    stopping = true;
    log('stopping…');
    await stack?.close();
    log('stopped');
    process.exit(code);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) process.on(signal, () => void stop(0));
  stack = await startStack({ mode: 'run', dataDir: runDataDir, workDir: path.join(stateDir, 'run') });
  if (stopping) return;
  printEndpoints(stack.env);
  const exited = await stack.childExited;
  if (!stopping) {
    log(`${exited.name} exited unexpectedly (${exited.code}); stopping`);
    await stop(1);
  }
}

async function main(argv: string[]): Promise<number> {
  const [command, arg] = argv;
  switch (command) {
    case 'run':
      await run();
      return -1; // stop() ends the process once everything is down
    case 'fixture-start':
      if (!arg) throw new StackError(usage);
      await fixtureStart(arg);
      console.log(`devstack fixture up: ${path.resolve(arg, 'env.json')}`);
      return 0;
    case 'fixture-stop':
      if (!arg) throw new StackError(usage);
      console.log((await fixtureStop(arg)) ? `devstack fixture stopped (${path.resolve(arg)})` : `no devstack fixture running in ${path.resolve(arg)}`);
      return 0;
    case 'livekit-start':
      if (!arg) throw new StackError(usage);
      console.log((await fixtureLivekitStart(arg)) ? 'livekit-server is up' : `no devstack fixture running in ${path.resolve(arg)}`);
      return 0;
    case '__fixture-daemon':
      await fixtureDaemon(arg);
      return -1; // keeps running until stopped
    case 'smoke': {
      const env: StackEnv = arg ? (JSON.parse(fs.readFileSync(arg, 'utf8')) as StackEnv) : runModeEnv();
      const identityOrigin = new URL(env.identityUrl).origin;
      await probe(`${identityOrigin}/`, fs.readFileSync(env.caFile)).catch(() => {
        throw new StackError(`no stack answers at ${identityOrigin}; start one with \`devstack/bin/stack run\``);
      });
      await runSmoke(env, prefixedLogger('smoke'));
      return 0;
    }
    default:
      throw new StackError(usage);
  }
}

main(process.argv.slice(2)).then(
  (code) => {
    if (code >= 0) process.exit(code);
  },
  (error: unknown) => {
    if (error instanceof StackError) {
      console.error(`stack: ${error.message}`);
    } else {
      console.error('stack:', error);
    }
    process.exit(1);
  },
);
