// Document database over REST: reads, atomic commits, preconditions, transforms, listing,
// bad input, faults and persistence. Runs against the real identity emulator.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { createWrite, deleteWrite, Harness, kDatabase, kRoot, profileWrite } from './support/firestore_harness.js';

let h: Harness;
let service: string;

before(async () => {
  h = await Harness.start();
  service = h.serviceToken;
});
after(async () => {
  await h.close();
});

const allKinds = {
  s: { stringValue: 'héllo' },
  i: { integerValue: '-9007199254740993' },
  d: { doubleValue: 1.5 },
  b: { booleanValue: true },
  n: { nullValue: null },
  t: { timestampValue: '2024-02-29T12:34:56.123456Z' },
  y: { bytesValue: Buffer.from([0, 255, 1, 2]).toString('base64') },
  r: { referenceValue: `${kRoot}/rooms/x` },
  g: { geoPointValue: { latitude: 48.1, longitude: 11.5 } },
  a: { arrayValue: { values: [{ stringValue: 'x' }, { integerValue: '2' }] } },
  m: { mapValue: { fields: { inner: { mapValue: { fields: { deep: { booleanValue: false } } } } } } },
};

describe('reads and commits', () => {
  test('every value kind round-trips in the REST form, with create and update times', async () => {
    const put = await h.commit([{ update: { name: `${kRoot}/things/one`, fields: allKinds } }], service);
    assert.equal(put.status, 200, JSON.stringify(put.body));
    assert.match(put.body.commitTime, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
    const got = await h.get('things/one', service);
    assert.equal(got.status, 200);
    assert.equal(got.body.name, `${kRoot}/things/one`);
    assert.deepEqual(got.body.fields, allKinds);
    assert.equal(got.body.createTime, put.body.commitTime);
    assert.equal(got.body.updateTime, put.body.commitTime);

    const again = await h.commit([{ update: { name: `${kRoot}/things/one`, fields: { s: { stringValue: 'bye' } } } }], service);
    const updated = await h.get('things/one', service);
    assert.deepEqual(updated.body.fields, { s: { stringValue: 'bye' } }, 'a write without mask replaces the document');
    assert.equal(updated.body.createTime, got.body.createTime);
    assert.equal(updated.body.updateTime, again.body.commitTime);
  });

  test('a missing document is 404 NOT_FOUND in the error shape', async () => {
    const r = await h.get('things/missing', service);
    assert.equal(r.status, 404);
    assert.equal(r.body.error.status, 'NOT_FOUND');
    assert.equal(r.body.error.code, 404);
  });

  test('REQUEST_TIME transforms set the commit time and report it', async () => {
    const r = await h.commit([createWrite('things/stamped', { a: { stringValue: 'x' } }, 'createdAt')], service);
    assert.equal(r.status, 200);
    assert.deepEqual(r.body.writeResults[0].transformResults, [{ timestampValue: r.body.commitTime }]);
    const doc = await h.get('things/stamped', service);
    assert.deepEqual(doc.body.fields.createdAt, { timestampValue: r.body.commitTime });
  });

  test('an update mask merges only the named fields', async () => {
    await h.commit([{ update: { name: `${kRoot}/things/masked`, fields: { a: { stringValue: '1' }, b: { stringValue: '2' } } } }], service);
    const r = await h.commit(
      [{ update: { name: `${kRoot}/things/masked`, fields: { b: { stringValue: 'B' }, c: { stringValue: 'C' } } }, updateMask: { fieldPaths: ['b', 'gone'] } }],
      service,
    );
    assert.equal(r.status, 200);
    const doc = await h.get('things/masked', service);
    assert.deepEqual(doc.body.fields, { a: { stringValue: '1' }, b: { stringValue: 'B' } });
  });

  test('failed preconditions answer as the real service and apply nothing of the batch', async () => {
    await h.commit([{ update: { name: `${kRoot}/things/exists`, fields: {} } }], service);
    const cases = [
      { name: 'create over an existing document', write: createWrite('things/exists', {}, 't'), status: 409, code: 'ALREADY_EXISTS' },
      { name: 'update of a missing document', write: { update: { name: `${kRoot}/things/nope`, fields: {} }, currentDocument: { exists: true } }, status: 404, code: 'NOT_FOUND' },
      {
        name: 'stale update time',
        write: { update: { name: `${kRoot}/things/exists`, fields: {} }, currentDocument: { updateTime: '2001-01-01T00:00:00Z' } },
        status: 400,
        code: 'FAILED_PRECONDITION',
      },
    ];
    for (const c of cases) {
      const first = createWrite(`things/atomic-${c.code}`, { v: { stringValue: 'x' } }, 't');
      const r = await h.commit([first, c.write, deleteWrite('things/exists')], service);
      assert.equal(r.status, c.status, c.name);
      assert.equal(r.body.error.status, c.code, c.name);
      assert.equal((await h.get(`things/atomic-${c.code}`, service)).status, 404, `${c.name}: the earlier write was not applied`);
      assert.equal((await h.get('things/exists', service)).status, 200, `${c.name}: the later delete was not applied`);
    }
  });

  test('a collection lists in name order, in pages', async () => {
    const ids = ['e', 'b', 'd', 'a', 'c'];
    await h.commit(ids.map((id) => ({ update: { name: `${kRoot}/paged/${id}`, fields: { id: { stringValue: id } } } })), service);
    const seen: string[] = [];
    let token = '';
    let pages = 0;
    do {
      const r = await h.request('GET', `/v1/${kRoot}/paged?pageSize=2${token ? `&pageToken=${token}` : ''}`, { token: service });
      assert.equal(r.status, 200);
      seen.push(...r.body.documents.map((d: { name: string }) => d.name.split('/').pop()));
      token = r.body.nextPageToken ?? '';
      pages++;
    } while (token);
    assert.deepEqual(seen, ['a', 'b', 'c', 'd', 'e']);
    assert.equal(pages, 3);
  });
});

describe('bad input', () => {
  const commitPath = `/v1/${kDatabase}/documents:commit`;
  const bad: Array<{ name: string; raw?: string; body?: unknown; status?: number }> = [
    { name: 'malformed JSON', raw: '{"writes": [' },
    { name: 'writes is not a list', body: { writes: 'x' } },
    { name: 'unknown member', body: { writes: [], extra: 1 } },
    { name: 'write with update and delete', body: { writes: [{ update: { name: `${kRoot}/a/b` }, delete: `${kRoot}/a/b` }] } },
    { name: 'value with two kinds', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { x: { stringValue: 'a', booleanValue: true } } } }] } },
    { name: 'integer that is not a number', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { x: { integerValue: '12abc' } } } }] } },
    { name: 'bytes that are not base64', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { x: { bytesValue: '***' } } } }] } },
    { name: 'array inside array', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { x: { arrayValue: { values: [{ arrayValue: {} }] } } } } }] } },
    { name: 'bad timestamp', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { x: { timestampValue: '2024-13-01T00:00:00Z' } } } }] } },
    { name: 'reserved field name', body: { writes: [{ update: { name: `${kRoot}/a/b`, fields: { __x__: { nullValue: null } } } }] } },
    { name: 'collection instead of document', body: { writes: [{ update: { name: `${kRoot}/a`, fields: {} } }] } },
    { name: 'document of another project', body: { writes: [{ delete: 'projects/other/databases/(default)/documents/a/b' }] } },
    { name: 'path escaping the database', body: { writes: [{ delete: `${kRoot}/a/..` }] } },
    { name: 'unsupported transform', body: { writes: [{ update: { name: `${kRoot}/a/b` }, updateTransforms: [{ fieldPath: 'n', increment: { integerValue: '1' } }] }] } },
    { name: 'oversized body', raw: JSON.stringify({ writes: [], pad: 'x'.repeat(1024 * 1024) }), status: 413 },
  ];
  for (const c of bad) {
    test(`commit rejects ${c.name} with an error JSON`, async () => {
      const r = await h.request('POST', commitPath, { token: service, body: c.body, raw: c.raw });
      assert.equal(r.status, c.status ?? 400, JSON.stringify(r.body));
      assert.equal(typeof r.body.error?.message, 'string');
      assert.equal(r.body.error.code, c.status ?? 400);
    });
  }

  test('unknown paths, other projects and bad encodings answer 404/400 and the service keeps serving', async () => {
    assert.equal((await h.request('GET', '/nope', { token: service })).status, 404);
    assert.equal((await h.request('GET', `/v1/projects/other/databases/(default)/documents/a/b`, { token: service })).status, 404);
    assert.equal((await h.request('DELETE', `/v1/${kRoot}/a/b`, { token: service })).status, 404);
    assert.equal((await h.request('GET', `/v1/${kRoot}/a/%E0%A4%A`, { token: service })).status, 400);
    assert.equal((await h.request('GET', `/v1/${kRoot}/a/b%2Fc`, { token: service })).status, 400);
    const ok = await h.commit([{ update: { name: `${kRoot}/things/alive`, fields: {} } }], service);
    assert.equal(ok.status, 200);
  });
});

describe('credentials', () => {
  test('no token is refused by the rules, an unknown token is UNAUTHENTICATED, an unverified account is refused', async () => {
    const unverified = await h.user({ verified: false });
    const cases = [
      { token: '', status: 403, code: 'PERMISSION_DENIED' },
      { token: 'not-a-token', status: 401, code: 'UNAUTHENTICATED' },
      { token: unverified.idToken, status: 403, code: 'PERMISSION_DENIED' },
    ];
    for (const c of cases) {
      const r = await h.get(`profiles/${unverified.uid}`, c.token);
      assert.equal(r.status, c.status, c.code);
      assert.equal(r.body.error.status, c.code);
      const w = await h.commit([profileWrite(unverified.uid)], c.token);
      assert.equal(w.status, c.status, `commit: ${c.code}`);
    }
  });
});

describe('faults and control', () => {
  test('the control endpoints need the service token', async () => {
    const user = await h.user();
    for (const token of ['', user.idToken]) {
      const r = await h.request('POST', '/control/reset', { token, body: {} });
      assert.equal(r.status, 403);
    }
  });

  test('forced failures answer 503 for the next N requests, then the service recovers', async () => {
    await h.control('rest/fail', { count: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await h.get('things/one', service)).status);
    assert.deepEqual(statuses, [503, 503, 200]);
  });

  test('forced failures armed for a path leave requests elsewhere alone', async () => {
    await h.control('rest/fail', { count: 1, path: 'scoped/hit' });
    assert.equal((await h.get('scoped/miss', service)).status, 404);
    const elsewhere = await h.commit([{ update: { name: `${kRoot}/scoped/miss`, fields: {} } }], service);
    assert.equal(elsewhere.status, 200);
    const write = await h.commit([{ update: { name: `${kRoot}/scoped/hit`, fields: {} } }], service);
    assert.equal(write.status, 503);
    assert.equal((await h.get('scoped/hit', service)).status, 404, 'the failed write changed nothing');
  });

  test('reset wipes every document', async () => {
    await h.commit([{ update: { name: `${kRoot}/things/wiped`, fields: {} } }], service);
    await h.control('reset');
    assert.equal((await h.get('things/wiped', service)).status, 404);
  });
});

describe('persistence', () => {
  test('documents survive a restart with the same data file', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-fs-data-'));
    const dataFile = path.join(dir, 'firestore.json');
    const other = await Harness.start({ dataFile });
    try {
      const put = await other.commit([{ update: { name: `${kRoot}/kept/doc`, fields: allKinds } }], other.serviceToken);
      assert.equal(put.status, 200);
      await other.fs.close();
      assert.ok(fs.existsSync(dataFile));
      assert.deepEqual(fs.readdirSync(dir), ['firestore.json'], 'no temporary file is left behind');
      await other.startServer(dataFile);
      const got = await other.get('kept/doc', other.serviceToken);
      assert.equal(got.status, 200);
      assert.deepEqual(got.body.fields, allKinds);
      assert.equal(got.body.updateTime, put.body.commitTime);
    } finally {
      await other.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
