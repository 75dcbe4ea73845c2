// Every per-port fault, shown against a healthy twin on the same chain.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { startCluster } from './test_support.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'example.json');
const SITE_ACCOUNT = '9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin';
const RICH_ACCOUNT = '4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T';
const HEALTH = JSON.stringify({ jsonrpc: '2.0', id: 5, method: 'getHealth' });

let cluster;

before(async () => {
  // The third port starts with a fault from the command line.
  const faults = JSON.stringify([null, null, { mode: 'status', status: 503, count: 1 }]);
  cluster = await startCluster({ endpoints: 3, args: ['--fixtures', FIXTURES, '--faults', faults] });
});
after(() => cluster.stop());
afterEach(async () => {
  for (let i = 0; i < cluster.ports.length; i++) await cluster.call(0, 'vorlen_setFault', [{ index: i, mode: 'none' }]);
});

function setFault(index, fault) {
  return cluster.call(0, 'vorlen_setFault', [{ index, ...fault }]);
}

describe('transport faults', () => {
  test('a fault given at start applies to its port', async () => {
    const res = await cluster.post(2, HEALTH);
    assert.equal(res.status, 503);
    assert.equal(res.body.toString(), 'Service Unavailable\n');
    assert.equal((await cluster.post(2, HEALTH)).status, 200, 'count 1 is used up');
  });

  test('delay holds one port while its twin answers', async () => {
    // Judged by the order of the answers, not by how long a loaded machine
    // takes to give them.
    await setFault(1, { mode: 'delay', ms: 300 });
    const order = [];
    const slow = cluster.post(1, HEALTH).then(() => order.push('delayed'));
    const fast = cluster.post(0, HEALTH).then(() => order.push('twin'));
    await Promise.all([slow, fast]);
    assert.deepEqual(order, ['twin', 'delayed']);
  });

  test('an HTTP status with a chosen body', async () => {
    await setFault(1, { mode: 'status', status: 500, body: 'boom' });
    const res = await cluster.post(1, HEALTH);
    assert.equal(res.status, 500);
    assert.equal(res.body.toString(), 'boom');
  });

  test('a body that is not JSON', async () => {
    await setFault(0, { mode: 'notJson' });
    const res = await cluster.post(0, HEALTH);
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'text/html');
    assert.throws(() => JSON.parse(res.body));
  });

  test('a dropped connection', async () => {
    await setFault(1, { mode: 'drop' });
    await assert.rejects(cluster.post(1, HEALTH), (e) => e.code === 'ECONNRESET' || /socket hang up/.test(e.message));
    assert.equal((await cluster.post(0, HEALTH)).status, 200);
  });

  test('rate limiting as the public endpoints do it', async () => {
    await setFault(1, { mode: 'rateLimit', retryAfter: 2 });
    const res = await cluster.post(1, HEALTH);
    assert.equal(res.status, 429);
    assert.equal(res.headers['retry-after'], '2');
    assert.deepEqual(JSON.parse(res.body), {
      jsonrpc: '2.0',
      error: { code: 429, message: 'Too many requests for a specific RPC call, contact your app developer or support@rpcpool.com.' },
      id: 5,
    });
    await setFault(1, { mode: 'rateLimit', cut: true });
    await assert.rejects(cluster.post(1, HEALTH), (e) => e.code === 'ECONNRESET' || /aborted|socket hang up/.test(e.message));
    await setFault(1, { mode: 'rateLimit', status: 200, code: -32429, message: 'rate limited' });
    const inBody = await cluster.post(1, HEALTH);
    assert.equal(inBody.status, 200);
    assert.deepEqual(JSON.parse(inBody.body).error, { code: -32429, message: 'rate limited' });
  });

  test('a body over a size is still one JSON value', async () => {
    await setFault(0, { mode: 'oversize', bytes: 3 << 20 });
    const res = await cluster.post(0, HEALTH);
    assert.equal(res.body.length, 3 << 20);
    assert.equal(JSON.parse(res.body).result, 'ok');
  });

  test('by default the padded body is one byte over 256 MiB', async () => {
    await setFault(0, { mode: 'oversize', count: 1 });
    const size = await new Promise((resolve, reject) => {
      import('node:http').then(({ default: http }) => {
        const req = http.request({ host: '127.0.0.1', port: cluster.ports[0], method: 'POST', headers: { 'content-type': 'application/json' }, agent: false }, (res) => {
          let n = 0;
          res.on('data', (c) => (n += c.length));
          res.on('end', () => resolve(n));
        });
        req.on('error', reject);
        req.end(HEALTH);
      });
    });
    assert.equal(size, 256 * 1024 * 1024 + 1);
    // Each wait for the reader removes what it listened for.
    assert.doesNotMatch(cluster.stderr(), /MaxListenersExceededWarning/);
  });
});

describe('answer faults', () => {
  test('a wrong number of accounts', async () => {
    await setFault(1, { mode: 'wrongCount' });
    const keys = [SITE_ACCOUNT, RICH_ACCOUNT];
    assert.equal((await cluster.call(1, 'getMultipleAccounts', [keys])).value.length, 1);
    assert.equal((await cluster.call(0, 'getMultipleAccounts', [keys])).value.length, 2);
    await setFault(1, { mode: 'wrongCount', extra: true });
    assert.equal((await cluster.call(1, 'getMultipleAccounts', [keys])).value.length, 3);
    assert.equal(await cluster.call(1, 'getHealth'), 'ok', 'other methods are untouched');
  });

  test('skip lets the first matching requests through', async () => {
    await setFault(1, { mode: 'wrongCount', skip: 1, count: 1 });
    const keys = [SITE_ACCOUNT, RICH_ACCOUNT];
    assert.equal(await cluster.call(1, 'getHealth'), 'ok', 'other methods are not counted');
    assert.equal((await cluster.call(1, 'getMultipleAccounts', [keys])).value.length, 2);
    assert.equal((await cluster.call(1, 'getMultipleAccounts', [keys])).value.length, 1);
    assert.equal((await cluster.call(1, 'getMultipleAccounts', [keys])).value.length, 2, 'count 1 is used up');
    const { json } = await cluster.rpc(0, 'vorlen_setFault', [{ index: 1, mode: 'drop', skip: 0 }]);
    assert.equal(json.error.message, 'Invalid param: skip must be a positive integer');
  });

  test('an answer that differs from its twins', async () => {
    const params = [[SITE_ACCOUNT], { encoding: 'base64' }];
    const honest = (await cluster.call(0, 'getMultipleAccounts', params)).value[0];
    await setFault(1, { mode: 'divergent' });
    const lamports = (await cluster.call(1, 'getMultipleAccounts', params)).value[0];
    assert.equal(lamports.lamports, honest.lamports + 1);
    assert.equal((await cluster.call(1, 'getBalance', [SITE_ACCOUNT])).value, honest.lamports + 1);
    await setFault(1, { mode: 'divergent', field: 'data' });
    const data = (await cluster.call(1, 'getAccountInfo', [SITE_ACCOUNT, { encoding: 'base64' }])).value;
    assert.equal(data.lamports, honest.lamports);
    const honestBytes = Buffer.from(honest.data[0], 'base64');
    const flipped = Buffer.from(data.data[0], 'base64');
    assert.equal(flipped[0], honestBytes[0] ^ 0xff);
    assert.deepEqual(flipped.subarray(1), honestBytes.subarray(1));
  });

  test('an unhealthy node and a chosen JSON-RPC error', async () => {
    await setFault(0, { mode: 'unhealthy' });
    assert.deepEqual((await cluster.rpc(0, 'getHealth')).json.error, { code: -32005, message: 'Node is unhealthy', data: { numSlotsBehind: null } });
    const res = await fetch(`${cluster.url(0)}/health`);
    assert.equal(await res.text(), 'unknown');
    await setFault(0, { mode: 'rpcError', code: -32603, message: 'Internal error', method: 'getSlot' });
    assert.deepEqual((await cluster.rpc(0, 'getSlot')).json.error, { code: -32603, message: 'Internal error' });
    assert.equal(await cluster.call(0, 'getHealth'), 'ok');
  });

  test('a chosen answer', async () => {
    await setFault(0, { mode: 'answer', result: { value: 'lots' }, method: 'getBalance' });
    assert.deepEqual(await cluster.call(0, 'getBalance', [SITE_ACCOUNT]), { value: 'lots' });
    assert.equal(await cluster.call(0, 'getHealth'), 'ok');
  });
});

describe('limits of a fault', () => {
  test('count limits a fault to the next N requests', async () => {
    await setFault(1, { mode: 'status', status: 500, count: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await cluster.post(1, HEALTH)).status);
    assert.deepEqual(statuses, [500, 500, 200]);
  });

  test('method limits a fault to one method', async () => {
    await setFault(1, { mode: 'status', status: 502, method: 'getBalance' });
    assert.equal((await cluster.post(1, HEALTH)).status, 200);
    const res = await cluster.post(1, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'getBalance', params: [SITE_ACCOUNT] }));
    assert.equal(res.status, 502);
  });

  test('test-only methods pass every fault', async () => {
    await setFault(1, { mode: 'drop' });
    const info = await cluster.call(1, 'vorlen_info');
    assert.deepEqual(info.ports, cluster.ports);
    await assert.rejects(cluster.post(1, HEALTH));
  });

  test('a bad fault is refused', async () => {
    const res = await cluster.rpc(0, 'vorlen_setFault', [{ index: 0, mode: 'explode' }]);
    assert.equal(res.json.error.code, -32602);
    const noPort = await cluster.rpc(0, 'vorlen_setFault', [{ port: 1, mode: 'none' }]);
    assert.deepEqual(noPort.json.error, { code: -32602, message: 'Invalid param: no endpoint with that index or port' });
    const byPort = await cluster.call(0, 'vorlen_setFault', [{ port: cluster.ports[2], mode: 'delay', ms: 1 }]);
    assert.deepEqual(byPort, { port: cluster.ports[2], fault: { mode: 'delay', ms: 1 } });
  });
});
