// Port checks for run mode (fixed ports) and free-port picking for fixture mode.
import dgram from 'node:dgram';
import net from 'node:net';
import { StackError } from './errors.js';

function listenTcp(port: number, host: string): Promise<net.Server> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen({ port, host, exclusive: true }, () => resolve(server));
  });
}

function closeTcp(server: net.Server): Promise<void> {
  return new Promise((resolve) => server.close(() => resolve()));
}

function bindUdp(port: number, host: string): Promise<dgram.Socket> {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', (error) => {
      socket.close();
      reject(error);
    });
    socket.bind({ port, address: host, exclusive: true }, () => resolve(socket));
  });
}

/** A TCP port that was free a moment ago (for child processes that need a number up front). */
export async function freeTcpPort(host: string): Promise<number> {
  const server = await listenTcp(0, host);
  const port = (server.address() as net.AddressInfo).port;
  await closeTcp(server);
  return port;
}

export async function isTcpPortFree(port: number, host: string): Promise<boolean> {
  try {
    await closeTcp(await listenTcp(port, host));
    return true;
  } catch {
    return false;
  }
}

async function isUdpRangeFree(start: number, end: number, host: string): Promise<boolean> {
  const sockets: dgram.Socket[] = [];
  try {
    for (let port = start; port <= end; port++) sockets.push(await bindUdp(port, host));
    return true;
  } catch {
    return false;
  } finally {
    for (const socket of sockets) socket.close();
  }
}

/** Fails with one line naming the first fixed port that something else already holds. */
export async function requireFreePorts(
  tcp: Array<{ port: number; what: string }>,
  udp: { start: number; end: number },
  host: string,
): Promise<void> {
  for (const { port, what } of tcp) {
    if (!(await isTcpPortFree(port, host))) {
      throw new StackError(`port ${port} (${what}) is already in use; is another stack running?`);
    }
  }
  if (!(await isUdpRangeFree(udp.start, udp.end, host))) {
    throw new StackError(`UDP ports ${udp.start}-${udp.end} (LiveKit media) are not all free; is another stack running?`);
  }
}

/** A small free UDP range for LiveKit media in fixture mode. */
export async function freeUdpRange(size: number, host: string): Promise<{ start: number; end: number }> {
  for (let attempt = 0; attempt < 50; attempt++) {
    const start = 20000 + Math.floor(Math.random() * 30000);
    if (await isUdpRangeFree(start, start + size - 1, host)) return { start, end: start + size - 1 };
  }
  throw new StackError(`no free range of ${size} UDP ports found`);
}
