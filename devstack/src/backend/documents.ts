// The backend's only way into room data: the document database's public REST API, called with
// the privileged service token, over TLS verified against the local CA.
import https from 'node:https';

export interface DocumentsOptions {
  restUrl: string;
  projectId: string;
  serviceToken: string;
  caCert: Buffer;
}

/** Raw Firestore field values ({"stringValue": ...}), kept as received so they can be written back. */
export type Fields = Record<string, Record<string, unknown>>;

export interface StoredDocument {
  /** Path relative to the database root, e.g. "rooms/abc". */
  path: string;
  fields: Fields;
}

export type Write = Record<string, unknown>;

/** The document service answered with something other than success. */
export class DocumentsError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

const kTimeoutMs = 20_000;
const kIdleMs = 30_000;
const kMaxResponse = 8 * 1024 * 1024;

export class Documents {
  private readonly origin: URL;
  private readonly root: string;
  private readonly agent: https.Agent;

  constructor(private readonly opts: DocumentsOptions) {
    // Accept the origin with or without a trailing "/v1".
    this.origin = new URL(opts.restUrl.replace(/\/+$/, '').replace(/\/v1$/, '') + '/');
    if (this.origin.protocol !== 'https:') throw new Error('the document service must be reached over https');
    this.root = `projects/${opts.projectId}/databases/(default)/documents`;
    // Idle connections are dropped after 30 s, well before the document service closes them: reusing
    // one the server is closing resets the request, which happens on a loaded machine.
    this.agent = new https.Agent({ ca: opts.caCert, keepAlive: true, maxSockets: 16, timeout: kIdleMs });
  }

  name(path: string): string {
    return `${this.root}/${path}`;
  }

  close(): void {
    this.agent.destroy();
  }

  async get(path: string): Promise<StoredDocument | null> {
    const { status, body } = await this.request('GET', `/v1/${this.name(path)}`);
    if (status === 404) return null;
    if (status !== 200) throw new DocumentsError(status, `document read failed with ${status}`);
    return this.decode(body);
  }

  /** One page of a collection, ordered by document id. */
  async list(collectionPath: string, pageSize: number, pageToken?: string): Promise<{ documents: StoredDocument[]; nextPageToken?: string }> {
    const query = new URLSearchParams({ pageSize: String(pageSize) });
    if (pageToken) query.set('pageToken', pageToken);
    const { status, body } = await this.request('GET', `/v1/${this.name(collectionPath)}?${query}`);
    if (status === 404) return { documents: [] };
    if (status !== 200) throw new DocumentsError(status, `collection list failed with ${status}`);
    const docs = Array.isArray(body?.documents) ? (body.documents as unknown[]) : [];
    const next = typeof body?.nextPageToken === 'string' && body.nextPageToken ? body.nextPageToken : undefined;
    return { documents: docs.map((d) => this.decode(d)), nextPageToken: next };
  }

  /** Up to `limit` documents of a collection, following pages as needed. */
  async listUpTo(collectionPath: string, limit: number): Promise<StoredDocument[]> {
    const out: StoredDocument[] = [];
    let token: string | undefined;
    do {
      const page = await this.list(collectionPath, limit - out.length, token);
      out.push(...page.documents.slice(0, limit - out.length));
      token = page.nextPageToken;
    } while (token && out.length < limit);
    return out;
  }

  async commit(writes: Write[]): Promise<void> {
    if (writes.length === 0) return;
    const { status } = await this.request('POST', `/v1/${this.root}:commit`, { writes });
    if (status !== 200) throw new DocumentsError(status, `commit failed with ${status}`);
  }

  // Write builders in the shape the client uses: whole-document replacement plus one server timestamp.
  update(path: string, fields: Fields, timestampField?: string, precondition?: { exists: boolean }): Write {
    const write: Write = { update: { name: this.name(path), fields } };
    if (timestampField) write.updateTransforms = [{ fieldPath: timestampField, setToServerValue: 'REQUEST_TIME' }];
    if (precondition) write.currentDocument = precondition;
    return write;
  }

  remove(path: string): Write {
    return { delete: this.name(path) };
  }

  private decode(raw: unknown): StoredDocument {
    const doc = (raw ?? {}) as { name?: unknown; fields?: unknown };
    const name = typeof doc.name === 'string' ? doc.name : '';
    const prefix = `${this.root}/`;
    const path = name.startsWith(prefix) ? name.slice(prefix.length) : name;
    const fields = doc.fields && typeof doc.fields === 'object' ? (doc.fields as Fields) : {};
    return { path, fields };
  }

  private request(method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
    const url = new URL(path, this.origin);
    const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const req = https.request(
        url,
        {
          method,
          agent: this.agent,
          timeout: kTimeoutMs,
          headers: {
            Authorization: `Bearer ${this.opts.serviceToken}`,
            Accept: 'application/json',
            ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
          },
        },
        (res) => {
          const chunks: Buffer[] = [];
          let size = 0;
          res.on('data', (chunk: Buffer) => {
            size += chunk.length;
            if (size > kMaxResponse) {
              req.destroy(new Error('document service answer too large'));
              return;
            }
            chunks.push(chunk);
          });
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            let parsed: unknown = null;
            try {
              parsed = text ? JSON.parse(text) : null;
            } catch {
              parsed = null;
            }
            resolve({ status: res.statusCode ?? 0, body: parsed });
          });
          res.on('error', reject);
        },
      );
      req.on('timeout', () => req.destroy(new Error('document service timed out')));
      req.on('error', reject);
      req.end(payload);
    });
  }
}

export function stringField(fields: Fields | undefined, key: string): string | undefined {
  const value = fields?.[key]?.stringValue;
  return typeof value === 'string' ? value : undefined;
}

export function s(value: string): Record<string, unknown> {
  return { stringValue: value };
}
