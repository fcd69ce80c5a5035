// The TLS material that bin/setup.sh generates: one local CA and a server certificate for
// localhost, 127.0.0.1 and ::1.
import fs from 'node:fs';
import path from 'node:path';
import { StackError } from './errors.js';
import { tlsDir } from './paths.js';

export interface TlsMaterial {
  key: Buffer;
  cert: Buffer;
  ca: Buffer;
  /** Absolute path of the CA certificate that clients trust. */
  caFile: string;
}

export function loadTls(dir: string = tlsDir): TlsMaterial {
  const file = (name: string) => path.join(dir, name);
  for (const name of ['ca.pem', 'server.pem', 'server-key.pem']) {
    if (!fs.existsSync(file(name))) {
      throw new StackError(`TLS material missing (${file(name)}); run devstack/bin/setup.sh first`);
    }
  }
  return {
    key: fs.readFileSync(file('server-key.pem')),
    cert: fs.readFileSync(file('server.pem')),
    ca: fs.readFileSync(file('ca.pem')),
    caFile: path.resolve(file('ca.pem')),
  };
}
