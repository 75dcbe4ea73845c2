// Answer shapes and refusals as an Agave node gives them, over two ports of
// one cluster with the example fixture accounts preloaded.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Keypair } from '@solana/web3.js';
import bs58 from 'bs58';
import { startCluster } from './test_support.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'example.json');
const SITE_ACCOUNT = '9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin';
const RICH_ACCOUNT = '4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T';
const SITE_PROGRAM = 'VorLenSites11111111111111111111111111111111';
const U64_MAX = '18446744073709551615';

let cluster;

before(async () => {
  cluster = await startCluster({ endpoints: 2, args: ['--fixtures', FIXTURES] });
});
after(() => cluster.stop());

function valueText(text) {
  // Everything after the context: the part twins must agree on.
  return text.slice(text.indexOf('"value"'), text.lastIndexOf(',"id":'));
}

describe('accounts', () => {
  test('two ports answer the same account identically', async () => {
    for (const [method, params] of [
      ['getAccountInfo', [SITE_ACCOUNT, { encoding: 'base64' }]],
      ['getMultipleAccounts', [[SITE_ACCOUNT, RICH_ACCOUNT, Keypair.generate().publicKey.toBase58()]]],
      ['getBalance', [SITE_ACCOUNT]],
    ]) {
      const a = await cluster.rpc(0, method, params);
      const b = await cluster.rpc(1, method, params);
      assert.equal(valueText(a.text), valueText(b.text), method);
    }
  });

  test('a fixture account comes back with its owner, data and u64 rent epoch as bare digits', async () => {
    const res = await cluster.rpc(0, 'getAccountInfo', [SITE_ACCOUNT, { encoding: 'base64' }]);
    const value = res.json.result.value;
    assert.deepEqual(Object.keys(value), ['data', 'executable', 'lamports', 'owner', 'rentEpoch', 'space']);
    assert.equal(value.owner, SITE_PROGRAM);
    assert.equal(value.lamports, 2282880);
    assert.equal(value.space, 200);
    assert.equal(Buffer.from(value.data[0], 'base64')[1], 10);
    assert.match(res.text, new RegExp(`"rentEpoch":${U64_MAX},`));
    assert.deepEqual(Object.keys(res.json.result.context), ['apiVersion', 'slot']);

    const rich = await cluster.rpc(1, 'getBalance', [RICH_ACCOUNT]);
    assert.match(rich.text, new RegExp(`"value":${U64_MAX}}`));
  });

  test('encodings and data slices', async () => {
    const cases = [
      { name: 'default binary over 128 bytes', params: [SITE_ACCOUNT], error: { code: -32600, message: 'Encoded binary (base 58) data should be less than 128 bytes, please use Base64 encoding.' } },
      { name: 'base58 slice too long', params: [SITE_ACCOUNT, { encoding: 'base58', dataSlice: { offset: 0, length: 129 } }], error: { code: -32602, message: 'Encoded binary (base 58) data should be less than 128 bytes, please use Base64 encoding.' } },
      { name: 'binary slice', params: [SITE_ACCOUNT, { dataSlice: { offset: 1, length: 2 } }], data: bs58.encode(Buffer.from([10, 17])) },
      { name: 'base64 slice keeps space', params: [SITE_ACCOUNT, { encoding: 'base64', dataSlice: { offset: 1, length: 2 } }], data: ['ChE=', 'base64'] },
      { name: 'slice past the end', params: [SITE_ACCOUNT, { encoding: 'base64', dataSlice: { offset: 500, length: 2 } }], data: ['', 'base64'] },
      { name: 'jsonParsed falls back to base64', params: [RICH_ACCOUNT, { encoding: 'jsonParsed' }], data: ['', 'base64'] },
    ];
    for (const c of cases) {
      const res = await cluster.rpc(0, 'getAccountInfo', c.params);
      if (c.error) {
        assert.deepEqual(res.json.error, c.error, c.name);
      } else {
        assert.deepEqual(res.json.result.value.data, c.data, c.name);
        if (c.params[0] === SITE_ACCOUNT) assert.equal(res.json.result.value.space, 200, c.name);
      }
    }
  });

  test('getMultipleAccounts: base64 by default, null for a missing key, at most 100 keys', async () => {
    const missing = Keypair.generate().publicKey.toBase58();
    const res = await cluster.call(1, 'getMultipleAccounts', [[missing, SITE_ACCOUNT]]);
    assert.equal(res.value[0], null);
    assert.equal(res.value[1].data[1], 'base64');
    const many = Array.from({ length: 101 }, () => missing);
    const refused = await cluster.rpc(0, 'getMultipleAccounts', [many]);
    assert.deepEqual(refused.json.error, { code: -32602, message: 'Too many inputs provided; max 100' });
    const hundred = await cluster.call(0, 'getMultipleAccounts', [many.slice(1)]);
    assert.equal(hundred.value.length, 100);
  });

  test('getProgramAccounts filters by size and bytes', async () => {
    const match = [{ dataSize: 200 }, { memcmp: { offset: 1, bytes: bs58.encode(Buffer.from([10, 17])) } }];
    const found = await cluster.call(0, 'getProgramAccounts', [SITE_PROGRAM, { encoding: 'base64', filters: match }]);
    assert.deepEqual(found.map((e) => e.pubkey), [SITE_ACCOUNT]);
    const none = await cluster.call(1, 'getProgramAccounts', [SITE_PROGRAM, { encoding: 'base64', filters: [{ dataSize: 199 }] }]);
    assert.deepEqual(none, []);
  });

  test('vorlen_setAccount writes an account every port then serves', async () => {
    const key = Keypair.generate().publicKey.toBase58();
    await cluster.call(0, 'vorlen_setAccount', [{ pubkey: key, lamports: 5000000, owner: SITE_PROGRAM, data: Buffer.from('hi').toString('base64') }]);
    const res = await cluster.call(1, 'getAccountInfo', [key, { encoding: 'base64' }]);
    assert.deepEqual(res.value.data, ['aGk=', 'base64']);
    assert.equal(res.value.owner, SITE_PROGRAM);
    const bad = await cluster.rpc(0, 'vorlen_setAccount', [{ pubkey: key, lamports: 1, data: 'not base64!' }]);
    assert.equal(bad.json.error.code, -32602);
    await cluster.call(0, 'vorlen_setAccount', [{ pubkey: key, lamports: 0 }]);
    assert.equal((await cluster.call(1, 'getAccountInfo', [key])).value, null, 'zero lamports deletes');
  });

  test('a node refuses bodies over 50 KiB; the test-only methods take larger accounts', async () => {
    const key = Keypair.generate().publicKey.toBase58();
    const data = Buffer.alloc(256 * 1024, 7).toString('base64');
    await cluster.call(0, 'vorlen_setAccount', [{ pubkey: key, lamports: 5000000, owner: SITE_PROGRAM, data }]);
    const read = await cluster.call(1, 'getAccountInfo', [key, { encoding: 'base64', dataSlice: { offset: 0, length: 2 } }]);
    assert.deepEqual(read.value.data, ['Bwc=', 'base64']);
    const padded = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'getSlot', params: [{ pad: 'x'.repeat(51 * 1024) }] });
    assert.equal((await cluster.post(0, padded)).status, 413);
  });
});

describe('requests', () => {
  test('protocol errors', async () => {
    const cases = [
      { name: 'malformed JSON', body: '{"jsonrpc":"2.0",', reply: { jsonrpc: '2.0', error: { code: -32700, message: 'Parse error' }, id: null } },
      { name: 'unknown method', body: '{"jsonrpc":"2.0","id":7,"method":"getNothing"}', reply: { jsonrpc: '2.0', error: { code: -32601, message: 'Method not found' }, id: 7 } },
      { name: 'no version', body: '{"id":8,"method":"getSlot"}', reply: { jsonrpc: '2.0', error: { code: -32600, message: 'Invalid request' }, id: 8 } },
      { name: 'empty batch', body: '[]', reply: { jsonrpc: '2.0', error: { code: -32600, message: 'Invalid request' }, id: null } },
      {
        name: 'missing params',
        body: '{"jsonrpc":"2.0","id":"a","method":"getBalance"}',
        reply: { jsonrpc: '2.0', error: { code: -32602, message: '`params` should have at least 1 argument(s)' }, id: 'a' },
      },
      { name: 'bad address', body: '{"jsonrpc":"2.0","id":1,"method":"getBalance","params":["0OIl"]}', reply: { jsonrpc: '2.0', error: { code: -32602, message: 'Invalid param: Invalid' }, id: 1 } },
      { name: 'short address', body: '{"jsonrpc":"2.0","id":1,"method":"getBalance","params":["abc"]}', reply: { jsonrpc: '2.0', error: { code: -32602, message: 'Invalid param: WrongSize' }, id: 1 } },
    ];
    for (const c of cases) {
      const res = await cluster.post(0, c.body);
      assert.equal(res.status, 200, c.name);
      assert.deepEqual(JSON.parse(res.body), c.reply, c.name);
    }
  });

  test('a batch answers each call; a notification gets nothing', async () => {
    const res = await cluster.post(1, JSON.stringify([
      { jsonrpc: '2.0', id: 1, method: 'getHealth' },
      { jsonrpc: '2.0', method: 'getSlot' },
      { jsonrpc: '2.0', id: 2, method: 'getVersion' },
    ]));
    const replies = JSON.parse(res.body);
    assert.deepEqual(replies.map((r) => r.id), [1, 2]);
    assert.equal(replies[0].result, 'ok');
    const single = await cluster.post(1, JSON.stringify({ jsonrpc: '2.0', method: 'getSlot' }));
    assert.equal(single.body.length, 0);
  });

  test('the envelope keeps jsonrpc, result, id in order', async () => {
    const res = await cluster.rpc(0, 'getVersion');
    assert.equal(res.text, `{"jsonrpc":"2.0","result":{"feature-set":3294202862,"solana-core":"2.3.0"},"id":${res.id}}`);
  });

  test('health over GET and over JSON-RPC; a request without JSON content type is refused', async () => {
    const res = await fetch(`${cluster.url(1)}/health`);
    assert.equal(await res.text(), 'ok');
    assert.equal(await cluster.call(0, 'getHealth'), 'ok');
    const plain = await cluster.post(0, '{"jsonrpc":"2.0","id":1,"method":"getHealth"}', { 'content-type': 'text/plain' });
    assert.equal(plain.status, 415);
  });

  test('a web page of any origin may call: its preflight is answered and the answer allows its origin', async () => {
    const preflight = await fetch(cluster.url(0), {
      method: 'OPTIONS',
      headers: { origin: 'sol://example.sol.localnet', 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
    });
    assert.equal(preflight.status, 200);
    assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
    assert.match(preflight.headers.get('access-control-allow-methods'), /\bPOST\b/);
    assert.equal(preflight.headers.get('access-control-allow-headers'), 'content-type');
    const call = await cluster.post(0, '{"jsonrpc":"2.0","id":1,"method":"getHealth"}',
      { 'content-type': 'application/json', origin: 'sol://example.sol.localnet' });
    assert.equal(call.headers['access-control-allow-origin'], '*');
    assert.deepEqual(JSON.parse(call.body), { jsonrpc: '2.0', result: 'ok', id: 1 });
  });
});

describe('chain', () => {
  test('slots, block heights and genesis', async () => {
    const slot = await cluster.call(0, 'getSlot');
    const height = await cluster.call(1, 'getBlockHeight');
    assert.ok(height < slot);
    const advanced = await cluster.call(1, 'vorlen_advanceSlot', [{ slots: 3 }]);
    assert.deepEqual(advanced, { blockHeight: height + 3, slot: slot + 3 });
    assert.equal(await cluster.call(0, 'getSlot'), slot + 3);
    assert.equal(await cluster.call(0, 'getGenesisHash'), await cluster.call(1, 'getGenesisHash'));
    const late = await cluster.rpc(0, 'getBalance', [SITE_ACCOUNT, { minContextSlot: slot + 100 }]);
    assert.deepEqual(late.json.error, { code: -32016, message: 'Minimum context slot has not been reached', data: { contextSlot: slot + 3 } });
    const blockTime = await cluster.call(0, 'getBlockTime', [slot]);
    assert.ok(Math.abs(blockTime - Date.now() / 1000) < 60);
    const future = await cluster.rpc(0, 'getBlockTime', [slot + 1000]);
    assert.deepEqual(future.json.error, { code: -32004, message: `Block not available for slot ${slot + 1000}` });
  });

  test('with --slot-ms the slot advances on its own', async () => {
    const timed = await startCluster({ args: ['--slot-ms', '20'] });
    try {
      const first = await timed.call(0, 'getSlot');
      await new Promise((r) => setTimeout(r, 200));
      assert.ok((await timed.call(0, 'getSlot')) > first);
    } finally {
      await timed.stop();
    }
  });

  test('rent exemption comes from the VM', async () => {
    const zero = await cluster.call(0, 'getMinimumBalanceForRentExemption', [0]);
    const token = await cluster.call(1, 'getMinimumBalanceForRentExemption', [165]);
    assert.ok(zero > 0 && token > zero);
  });

  test('unknown signatures have no status and no transaction', async () => {
    const signature = '1'.repeat(64);
    assert.deepEqual((await cluster.call(0, 'getSignatureStatuses', [[signature]])).value, [null]);
    assert.equal(await cluster.call(0, 'getTransaction', [signature]), null);
    const tooMany = await cluster.rpc(0, 'getSignatureStatuses', [Array(257).fill(signature)]);
    assert.deepEqual(tooMany.json.error, { code: -32602, message: 'Too many inputs provided; max 256' });
  });
});
