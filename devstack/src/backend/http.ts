// Request plumbing shared by every endpoint: bounded JSON bodies, typed member access and
// answers whose "error" member is always a finished sentence the client may show unchanged.
import type { IncomingMessage, ServerResponse } from 'node:http';

export const kBodyLimit = 64 * 1024;

/** A refusal with the status and the sentence the client shows. */
export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
  }
}

export function badRequest(message = 'That request was not understood. Please update the app and try again.'): ApiError {
  return new ApiError(400, message);
}

export type JsonObject = Record<string, unknown>;

export async function readJsonObject(req: IncomingMessage): Promise<JsonObject> {
  const declared = Number(req.headers['content-length'] ?? '0');
  if (Number.isFinite(declared) && declared > kBodyLimit) {
    throw new ApiError(413, 'That request is too large.');
  }
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req as AsyncIterable<Buffer>) {
    size += chunk.length;
    if (size > kBodyLimit) throw new ApiError(413, 'That request is too large.');
    chunks.push(chunk);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(Buffer.concat(chunks)));
  } catch {
    throw badRequest('That request was not valid JSON.');
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw badRequest('That request was not a JSON object.');
  }
  return parsed as JsonObject;
}

export function sendJson(res: ServerResponse, status: number, body: JsonObject, headers: Record<string, string> = {}): void {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...headers,
  });
  res.end(text);
}

export function sendError(res: ServerResponse, error: ApiError): void {
  sendJson(res, error.status, { error: error.message }, error.headers);
}

// Member readers: a missing member or one of the wrong type is a 400 with one sentence.

export function str(body: JsonObject, key: string, pattern?: RegExp, message?: string): string {
  const value = body[key];
  if (typeof value !== 'string' || (pattern && !pattern.test(value))) throw badRequest(message);
  return value;
}

export const kRoomIdPattern = /^[A-Za-z0-9]{20}$/;
// Identity-service user ids: letters, digits, and at most 128 characters.
export const kUserIdPattern = /^[A-Za-z0-9_-]{1,128}$/;
