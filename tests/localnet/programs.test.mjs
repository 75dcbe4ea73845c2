// Programs written by the hand-made ELF generator run in the cluster's VM,
// and the chain-facts methods the sidebar reads answer in a node's shapes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Keypair, PublicKey, TransactionInstruction, TransactionMessage, VersionedTransaction } from '@solana/web3.js';
import { programElf, routeResponse } from '../vectors/sbpf_elf.mjs';
import { startCluster } from './test_support.mjs';

const LOADER_V2 = 'BPFLoader2111111111111111111111111111111111';
let cluster;
let payer;

before(async () => {
  cluster = await startCluster();
  payer = Keypair.generate();
  await cluster.call(0, 'requestAirdrop', [payer.publicKey.toBase58(), 1_000_000_000]);
});
after(() => cluster.stop());

async function deploy(elf) {
  const id = Keypair.generate().publicKey;
  await cluster.call(0, 'vorlen_setAccount', [{ pubkey: id.toBase58(), lamports: 10_000_000, owner: LOADER_V2, executable: true, data: elf.toString('base64') }]);
  return id;
}

async function simulate(programId) {
  const message = new TransactionMessage({
    payerKey: payer.publicKey,
    recentBlockhash: new PublicKey(new Uint8Array(32)).toBase58(),
    instructions: [new TransactionInstruction({ programId, keys: [], data: Buffer.from('route') })],
  }).compileToV0Message();
  const wire = Buffer.from(new VersionedTransaction(message).serialize()).toString('base64');
  return cluster.call(0, 'simulateTransaction', [wire, { encoding: 'base64', sigVerify: false, replaceRecentBlockhash: true }]);
}

describe('generated programs', () => {
  test('return data, silence and failure come from the real VM', async () => {
    const page = await deploy(programElf({ returnData: routeResponse(201, 'text/plain', 'hi') }));
    const silent = await deploy(programElf({}));
    const fails = await deploy(programElf({ log: 'broken', exitCode: 2 }));

    const ok = (await simulate(page)).value;
    assert.equal(ok.err, null);
    assert.deepEqual(ok.returnData, { data: [routeResponse(201, 'text/plain', 'hi').toString('base64'), 'base64'], programId: page.toBase58() });
    assert.ok(ok.unitsConsumed > 0);

    assert.equal((await simulate(silent)).value.returnData, null);

    const failed = (await simulate(fails)).value;
    assert.deepEqual(failed.err, { InstructionError: [0, { Custom: 2 }] });
    assert.deepEqual(failed.logs.slice(1, 2), ['Program log: broken']);
    assert.match(failed.logs.at(-1), /failed: custom program error: 0x2$/);
  });

  test('the returnFrom fault names another program as the data\'s source', async () => {
    const page = await deploy(programElf({ returnData: Buffer.from([0, 2, 0]) }));
    const other = Keypair.generate().publicKey.toBase58();
    await cluster.call(0, 'vorlen_setFault', [{ index: 0, mode: 'returnFrom', program: other, count: 1 }]);
    assert.equal((await simulate(page)).value.returnData.programId, other);
    assert.equal((await simulate(page)).value.returnData.programId, page.toBase58());
  });
});

describe('chain facts', () => {
  test('performance samples cover 60 slots each, newest first', async () => {
    await cluster.call(0, 'vorlen_advanceSlot', [{ slots: 150 }]);
    const samples = await cluster.call(0, 'getRecentPerformanceSamples', [30]);
    assert.ok(samples.length >= 2);
    assert.deepEqual(Object.keys(samples[0]), ['numNonVoteTransactions', 'numSlots', 'numTransactions', 'samplePeriodSecs', 'slot']);
    assert.equal(samples[0].slot - samples[1].slot, 60);
    assert.equal(samples[0].samplePeriodSecs, 60);
    assert.equal((await cluster.call(0, 'getRecentPerformanceSamples', [1])).length, 1);
    // The payer's airdrop landed in the first minute of the chain.
    assert.equal(samples.at(-1).numTransactions, 1);
  });

  test('the answer fault replaces one method\'s result', async () => {
    const odd = [{ numSlots: 5, numTransactions: 1, samplePeriodSecs: 0, slot: 1 }];
    await cluster.call(0, 'vorlen_setFault', [{ index: 0, mode: 'answer', method: 'getRecentPerformanceSamples', result: odd }]);
    assert.deepEqual(await cluster.call(0, 'getRecentPerformanceSamples', [30]), odd);
    assert.equal(typeof (await cluster.call(0, 'getSlot', [])), 'number');
    await cluster.call(0, 'vorlen_setFault', [{ index: 0, mode: 'none' }]);
  });

  test('the request log keeps the members in the order the client wrote them', async () => {
    await cluster.call(0, 'vorlen_clearRequests', []);
    await cluster.rpc(0, 'getBalance', [payer.publicKey.toBase58(), { minContextSlot: 1, commitment: 'confirmed' }]);
    const { text } = await cluster.rpc(0, 'vorlen_requests', [{ index: 0 }]);
    assert.match(text, /"params":\["[1-9A-HJ-NP-Za-km-z]+",\{"minContextSlot":1,"commitment":"confirmed"\}\]/);
  });
});
