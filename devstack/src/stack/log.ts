// Prefixed, line-oriented logging so the output of several services stays readable.
import readline from 'node:readline';
import type { Readable } from 'node:stream';

export type Logger = (line: string) => void;

const colours = [36, 35, 33, 32, 34, 31, 96, 95];
const assigned = new Map<string, number>();

/** A logger that writes "[name] line" to stdout, coloured when stdout is a terminal. */
export function prefixedLogger(name: string, out: NodeJS.WritableStream = process.stdout): Logger {
  const tty = (out as NodeJS.WriteStream).isTTY === true;
  if (!assigned.has(name)) assigned.set(name, colours[assigned.size % colours.length]);
  const label = `[${name}]`.padEnd(12);
  const prefix = tty ? `\x1b[${assigned.get(name)}m${label}\x1b[0m` : label;
  return (line: string) => {
    out.write(`${prefix} ${line}\n`);
  };
}

export function pipeLines(stream: Readable | null, log: Logger): void {
  if (!stream) return;
  readline.createInterface({ input: stream, crlfDelay: Infinity }).on('line', (line) => {
    if (line.trim() !== '') log(line);
  });
}
