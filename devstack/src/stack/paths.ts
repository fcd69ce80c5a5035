// Where the stack keeps its state. Everything lives under devstack/.state (git-ignored).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const devstackRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const stateDir = path.join(devstackRoot, '.state');
export const tlsDir = path.join(stateDir, 'tls');
export const runDataDir = path.join(stateDir, 'data');
export const livekitBinary = path.join(stateDir, 'bin', 'livekit-server');
export const firebaseBinary = path.join(devstackRoot, 'node_modules', '.bin', 'firebase');
export const mainScript = path.join(devstackRoot, 'src', 'stack', 'main.ts');
