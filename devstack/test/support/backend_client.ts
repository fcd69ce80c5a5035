// Test support: raw HTTPS requests against the backend and the invite site, trusting the test CA.
import https from 'node:https';

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  json: any;
}

export function request(
  url: string,
  ca: Buffer,
  opts: { method?: string; body?: string | Buffer; headers?: Record<string, string> } = {},
): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: opts.method ?? 'GET', ca, headers: opts.headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json: any = undefined;
        try {
          json = JSON.parse(text);
        } catch {
          /* not JSON */
        }
        resolve({ status: res.statusCode ?? 0, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(opts.body);
  });
}

/** POST of a JSON body (an object, or raw text to send as it is) with an optional bearer token. */
export function post(base: string, ca: Buffer, path: string, body: unknown, token?: string, headers: Record<string, string> = {}): Promise<Answer> {
  return request(base + path, ca, {
    method: 'POST',
    body: typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
  });
}

/** Asserts the shape every refusal has: a JSON object whose "error" is one finished sentence. */
export function isRefusal(answer: Answer, status: number): boolean {
  return (
    answer.status === status &&
    answer.json !== null &&
    typeof answer.json === 'object' &&
    typeof answer.json.error === 'string' &&
    /^[A-Z].*[.!?]$/.test(answer.json.error)
  );
}
