// Transactions signed by @solana/web3.js land on the cluster, are visible
// in balances and history, and are refused the way a real node refuses them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  AddressLookupTableProgram,
  ComputeBudgetProgram,
  Connection,
  Keypair,
  LAMPORTS_PER_SOL,
  PublicKey,
  SystemProgram,
  Transaction,
  TransactionInstruction,
  TransactionMessage,
  VersionedTransaction,
} from '@solana/web3.js';
import {
  ASSOCIATED_TOKEN_PROGRAM_ID,
  MINT_SIZE,
  TOKEN_PROGRAM_ID,
  createAssociatedTokenAccountIdempotentInstruction,
  createAssociatedTokenAccountInstruction,
  createInitializeMint2Instruction,
  createMintToInstruction,
  createTransferCheckedInstruction,
  createTransferInstruction,
  getAssociatedTokenAddressSync,
} from '@solana/spl-token';
import { startCluster, waitForStatus } from './test_support.mjs';

const MEMO_PROGRAM = new PublicKey('Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo');

let cluster;
let connection;

before(async () => {
  cluster = await startCluster({ endpoints: 2 });
  connection = new Connection(cluster.url(0), { commitment: 'confirmed', disableRetryOnRateLimit: true });
});
after(() => cluster.stop());

async function funded(lamports = 10 * LAMPORTS_PER_SOL) {
  const keypair = Keypair.generate();
  const signature = await connection.requestAirdrop(keypair.publicKey, lamports);
  const status = await waitForStatus(cluster, signature);
  assert.equal(status.err, null);
  return keypair;
}

async function signed(payer, instructions, signers = []) {
  const { blockhash } = await connection.getLatestBlockhash();
  const tx = new Transaction({ feePayer: payer.publicKey, recentBlockhash: blockhash }).add(...instructions);
  tx.sign(payer, ...signers);
  return tx;
}

async function sendAndWait(tx) {
  const signature = await connection.sendRawTransaction(tx.serialize());
  const status = await waitForStatus(cluster, signature);
  return { signature, status };
}

function rawBase64(tx) {
  return tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString('base64');
}

describe('SOL transfer', () => {
  test('lands, moves the lamports and pays 5000 per signature', async () => {
    const from = await funded();
    const to = Keypair.generate();
    assert.equal(await connection.getBalance(from.publicKey), 10 * LAMPORTS_PER_SOL);
    const tx = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: to.publicKey, lamports: 1_000_000 })]);
    const { signature, status } = await sendAndWait(tx);
    assert.equal(status.confirmationStatus, 'finalized');
    assert.deepEqual(status.status, { Ok: null });

    assert.equal(await connection.getBalance(to.publicKey), 1_000_000);
    assert.equal(await connection.getBalance(from.publicKey), 10 * LAMPORTS_PER_SOL - 1_000_000 - 5000);

    const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0, commitment: 'finalized' });
    assert.equal(got.meta.fee, 5000);
    assert.equal(got.meta.err, null);
    assert.deepEqual(got.meta.preBalances, [10 * LAMPORTS_PER_SOL, 0, 1]);
    assert.deepEqual(got.meta.postBalances, [10 * LAMPORTS_PER_SOL - 1_005_000, 1_000_000, 1]);
    assert.equal(got.slot, status.slot);
    assert.ok(Math.abs(got.blockTime - Date.now() / 1000) < 60);
    assert.equal(got.version, 'legacy');
    assert.equal(got.transaction.signatures[0], signature);
    assert.ok(got.meta.logMessages.includes('Program 11111111111111111111111111111111 success'));

    // The wire bytes come back unchanged.
    const raw = await cluster.call(1, 'getTransaction', [signature, { encoding: 'base64' }]);
    assert.equal(raw.transaction[0], tx.serialize().toString('base64'));
    assert.equal(raw.version, undefined, 'no version member unless the client names one');

    const history = await connection.getSignaturesForAddress(to.publicKey);
    assert.deepEqual(history.map((h) => h.signature), [signature]);
    assert.equal(history[0].slot, status.slot);
  });

  test('history lists newest first and reads memos', async () => {
    const from = await funded();
    const memo = new TransactionInstruction({ programId: MEMO_PROGRAM, keys: [], data: Buffer.from('hello') });
    const first = await sendAndWait(await signed(from, [memo]));
    const second = await sendAndWait(
      await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: LAMPORTS_PER_SOL })]),
    );
    const list = await cluster.call(0, 'getSignaturesForAddress', [from.publicKey.toBase58(), { limit: 10 }]);
    assert.deepEqual(list.map((e) => e.signature).slice(0, 2), [second.signature, first.signature]);
    assert.equal(list[1].memo, '[5] hello');
    assert.equal(list[0].memo, null);
    assert.deepEqual(Object.keys(list[0]), ['blockTime', 'confirmationStatus', 'err', 'memo', 'signature', 'slot']);
    const before = await cluster.call(0, 'getSignaturesForAddress', [from.publicKey.toBase58(), { before: second.signature }]);
    assert.equal(before[0].signature, first.signature);
  });

  test('a compute-unit price is charged as getFeeForMessage says and shows in prioritization fees', async () => {
    const from = await funded();
    const to = Keypair.generate();
    const tx = await signed(from, [
      ComputeBudgetProgram.setComputeUnitLimit({ units: 10_000 }),
      ComputeBudgetProgram.setComputeUnitPrice({ microLamports: 1_000_000 }),
      SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: to.publicKey, lamports: LAMPORTS_PER_SOL }),
    ]);
    const quoted = await connection.getFeeForMessage(tx.compileMessage());
    assert.equal(quoted.value, 15000);
    const { signature } = await sendAndWait(tx);
    const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0 });
    assert.equal(got.meta.fee, 15000);
    const fees = await connection.getRecentPrioritizationFees({ lockedWritableAccounts: [to.publicKey] });
    assert.ok(fees.some((f) => f.slot === got.slot && f.prioritizationFee === 1_000_000));
  });

  test('a price without a limit is charged for the default limit', async () => {
    const from = await funded();
    const transfer = () => SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: LAMPORTS_PER_SOL });
    const memo = () => new TransactionInstruction({ programId: MEMO_PROGRAM, keys: [], data: Buffer.from('m') });
    // Builtins reserve 3000 units each, other programs 200,000.
    const cases = [
      { name: 'builtins only', instructions: [transfer()], fee: 5000 + 6 },
      { name: 'with a program', instructions: [transfer(), memo()], fee: 5000 + 206 },
    ];
    for (const c of cases) {
      const tx = await signed(from, [ComputeBudgetProgram.setComputeUnitPrice({ microLamports: 1000 }), ...c.instructions]);
      const quoted = await connection.getFeeForMessage(tx.compileMessage());
      const { signature } = await sendAndWait(tx);
      const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0 });
      assert.equal(got.meta.fee, c.fee, c.name);
      assert.equal(quoted.value, c.fee, c.name);
    }
  });

  test('a version 0 transaction needs maxSupportedTransactionVersion to be read back', async () => {
    const from = await funded();
    const { blockhash } = await connection.getLatestBlockhash();
    const message = new TransactionMessage({
      payerKey: from.publicKey,
      recentBlockhash: blockhash,
      instructions: [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: LAMPORTS_PER_SOL })],
    }).compileToV0Message();
    const tx = new VersionedTransaction(message);
    tx.sign([from]);
    const signature = await connection.sendRawTransaction(tx.serialize());
    await waitForStatus(cluster, signature);
    const refused = await cluster.rpc(0, 'getTransaction', [signature]);
    assert.deepEqual(refused.json.error, {
      code: -32015,
      message:
        'Transaction version (0) is not supported by the requesting client. Please try the request again with the following configuration parameter: "maxSupportedTransactionVersion": 0',
    });
    const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0 });
    assert.equal(got.version, 0);
    assert.equal(got.meta.fee, 5000);
  });
});

test('a version 0 transfer through a lookup table lists the loaded addresses', async () => {
  const payer = await funded();
  const dest = Keypair.generate().publicKey;
  const recentSlot = (await connection.getSlot()) - 1;
  const [create, table] = AddressLookupTableProgram.createLookupTable({ authority: payer.publicKey, payer: payer.publicKey, recentSlot });
  const extend = AddressLookupTableProgram.extendLookupTable({ payer: payer.publicKey, authority: payer.publicKey, lookupTable: table, addresses: [dest] });
  assert.equal((await sendAndWait(await signed(payer, [create, extend]))).status.err, null);
  const lookup = (await connection.getAddressLookupTable(table)).value;
  assert.deepEqual(lookup.state.addresses.map(String), [dest.toBase58()]);

  const { blockhash } = await connection.getLatestBlockhash();
  const message = new TransactionMessage({
    payerKey: payer.publicKey,
    recentBlockhash: blockhash,
    instructions: [SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: dest, lamports: LAMPORTS_PER_SOL })],
  }).compileToV0Message([lookup]);
  const tx = new VersionedTransaction(message);
  tx.sign([payer]);
  const signature = await connection.sendRawTransaction(tx.serialize());
  assert.equal((await waitForStatus(cluster, signature)).err, null);
  assert.equal(await connection.getBalance(dest), LAMPORTS_PER_SOL);
  const got = await cluster.call(0, 'getTransaction', [signature, { maxSupportedTransactionVersion: 0 }]);
  assert.deepEqual(got.meta.loadedAddresses, { readonly: [], writable: [dest.toBase58()] });
  assert.deepEqual(got.transaction.message.addressTableLookups, [{ accountKey: table.toBase58(), readonlyIndexes: [], writableIndexes: [0] }]);
  // Static keys (payer, System), then the loaded one.
  assert.deepEqual(got.meta.postBalances.slice(1), [1, LAMPORTS_PER_SOL]);
  assert.deepEqual((await connection.getSignaturesForAddress(dest)).map((e) => e.signature), [signature]);
});

describe('SPL token transfer', () => {
  test('mint, transfer and read the token accounts back', async () => {
    const payer = await funded();
    const mint = Keypair.generate();
    const recipient = Keypair.generate();
    const rent = await connection.getMinimumBalanceForRentExemption(MINT_SIZE);
    const payerAta = getAssociatedTokenAddressSync(mint.publicKey, payer.publicKey);
    const recipientAta = getAssociatedTokenAddressSync(mint.publicKey, recipient.publicKey);
    const setup = await signed(
      payer,
      [
        SystemProgram.createAccount({ fromPubkey: payer.publicKey, newAccountPubkey: mint.publicKey, lamports: rent, space: MINT_SIZE, programId: TOKEN_PROGRAM_ID }),
        createInitializeMint2Instruction(mint.publicKey, 6, payer.publicKey, null),
        createAssociatedTokenAccountInstruction(payer.publicKey, payerAta, payer.publicKey, mint.publicKey),
        createAssociatedTokenAccountInstruction(payer.publicKey, recipientAta, recipient.publicKey, mint.publicKey),
        createMintToInstruction(mint.publicKey, payerAta, payer.publicKey, 5_000_000n),
      ],
      [mint],
    );
    const made = await sendAndWait(setup);
    assert.equal(made.status.err, null);

    const transfer = await signed(payer, [createTransferInstruction(payerAta, recipientAta, payer.publicKey, 1_500_000n)]);
    const { signature, status } = await sendAndWait(transfer);
    assert.equal(status.err, null);

    const balance = await connection.getTokenAccountBalance(recipientAta);
    assert.equal(balance.value.amount, '1500000');
    assert.equal(balance.value.uiAmountString, '1.5');

    const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0 });
    // Key order depends on the random addresses: index the balances by key.
    const keys = got.transaction.message.accountKeys.map((k) => k.toBase58());
    const byKey = (list) => Object.fromEntries(list.map((b) => [keys[b.accountIndex], [b.uiTokenAmount.amount, b.owner, b.mint]]));
    const payerEntry = (amount) => [amount, payer.publicKey.toBase58(), mint.publicKey.toBase58()];
    const recipientEntry = (amount) => [amount, recipient.publicKey.toBase58(), mint.publicKey.toBase58()];
    assert.deepEqual(byKey(got.meta.preTokenBalances), { [payerAta.toBase58()]: payerEntry('5000000'), [recipientAta.toBase58()]: recipientEntry('0') });
    assert.deepEqual(byKey(got.meta.postTokenBalances), { [payerAta.toBase58()]: payerEntry('3500000'), [recipientAta.toBase58()]: recipientEntry('1500000') });
    const raw = await cluster.rpc(0, 'getTransaction', [signature]);
    assert.match(raw.text, /"uiAmount":0\.0,/, 'a zero amount is written as a float');

    const accounts = await connection.getTokenAccountsByOwner(recipient.publicKey, { mint: mint.publicKey });
    assert.equal(accounts.value.length, 1);
    assert.ok(accounts.value[0].pubkey.equals(recipientAta));
    assert.equal(Buffer.from(accounts.value[0].account.data).readBigUInt64LE(64), 1_500_000n);

    const parsed = await connection.getParsedTokenAccountsByOwner(recipient.publicKey, { programId: TOKEN_PROGRAM_ID });
    assert.equal(parsed.value[0].account.data.parsed.info.tokenAmount.uiAmount, 1.5);
    assert.equal(parsed.value[0].account.data.program, 'spl-token');

    const byProgram = await cluster.rpc(0, 'getTokenAccountsByOwner', [recipient.publicKey.toBase58(), { programId: ASSOCIATED_TOKEN_PROGRAM_ID.toBase58() }, { encoding: 'base64' }]);
    assert.deepEqual(byProgram.json.error, { code: -32602, message: 'Invalid param: unrecognized Token program id' });
  });
});

describe('jsonParsed history', () => {
  test('a token send that creates the account reads as web3.js parses it', async () => {
    const payer = await funded();
    const recipient = Keypair.generate().publicKey;
    const { mint } = await cluster.call(0, 'vorlen_createMint', [{ program: TOKEN_PROGRAM_ID.toBase58(), decimals: 6 }]);
    const mintKey = new PublicKey(mint);
    const { account } = await cluster.call(0, 'vorlen_createTokenAccount', [{ program: TOKEN_PROGRAM_ID.toBase58(), mint, owner: payer.publicKey.toBase58(), amount: '5000000' }]);
    const source = new PublicKey(account);
    const destination = getAssociatedTokenAddressSync(mintKey, recipient);
    const tx = await signed(payer, [
      ComputeBudgetProgram.setComputeUnitLimit({ units: 100_000 }),
      SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: recipient, lamports: 1_000_000 }),
      createAssociatedTokenAccountIdempotentInstruction(payer.publicKey, destination, recipient, mintKey),
      createTransferCheckedInstruction(source, mintKey, destination, payer.publicKey, 1_500_000n, 6),
    ]);
    const { signature, status } = await sendAndWait(tx);
    assert.equal(status.err, null);

    const got = await connection.getParsedTransaction(signature, { maxSupportedTransactionVersion: 0 });
    const keys = got.transaction.message.accountKeys;
    assert.deepEqual(keys[0], { pubkey: payer.publicKey, signer: true, writable: true, source: 'transaction' });
    const [budget, sol, create, transfer] = got.transaction.message.instructions;
    assert.ok(budget.programId.equals(ComputeBudgetProgram.programId));
    assert.equal(typeof budget.data, 'string');
    assert.deepEqual(sol.parsed, { info: { destination: recipient.toBase58(), lamports: 1_000_000, source: payer.publicKey.toBase58() }, type: "transfer" });
    assert.equal(sol.program, 'system');
    assert.equal(create.program, 'spl-associated-token-account');
    assert.equal(create.parsed.type, 'createIdempotent');
    assert.equal(create.parsed.info.wallet, recipient.toBase58());
    assert.equal(transfer.program, 'spl-token');
    assert.deepEqual(transfer.parsed, {
      info: {
        authority: payer.publicKey.toBase58(),
        destination: destination.toBase58(),
        mint,
        source: account,
        tokenAmount: { amount: '1500000', decimals: 6, uiAmount: 1.5, uiAmountString: '1.5' },
      },
      type: 'transferChecked',
    });
    // The account creation runs inside the associated token program.
    const inner = got.meta.innerInstructions.find((i) => i.index === 2).instructions;
    assert.deepEqual(inner.map((i) => i.parsed?.type), ['getAccountDataSize', 'createAccount', 'initializeImmutableOwner', 'initializeAccount3']);
    assert.equal(inner[1].parsed.info.newAccount, destination.toBase58());
    assert.equal(inner[1].stackHeight, 2);
    const owners = got.meta.postTokenBalances.map((b) => [keys[b.accountIndex].pubkey.toBase58(), b.owner, b.uiTokenAmount.amount]);
    assert.deepEqual(owners.sort(), [[account, payer.publicKey.toBase58(), '3500000'], [destination.toBase58(), recipient.toBase58(), '1500000']].sort());
  });

  test('the cluster counts the requests it is answering at once', async () => {
    await cluster.call(0, 'vorlen_clearRequests', []);
    await cluster.call(0, 'vorlen_setFault', [{ index: 0, mode: 'delay', ms: 200, method: 'getSlot' }]);
    await Promise.all([1, 2, 3].map(() => cluster.call(0, 'getSlot', [])));
    assert.deepEqual(await cluster.call(0, 'vorlen_openRequests', [{ index: 0 }]), { open: 0, peak: 3 });
    await cluster.call(0, 'vorlen_setFault', [{ index: 0, mode: 'none' }]);
    await cluster.call(0, 'vorlen_clearRequests', []);
    assert.deepEqual(await cluster.call(0, 'vorlen_openRequests', [{ index: 0 }]), { open: 0, peak: 0 });
  });
});

describe('refusals', () => {
  test('a bad signature is refused as a node refuses it, and never lands', async () => {
    const from = await funded();
    const tx = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 1_000_000 })]);
    const wire = tx.serialize();
    wire[1 + 10] ^= 0xff;
    const encoded = wire.toString('base64');

    const refused = await cluster.rpc(0, 'sendTransaction', [encoded, { encoding: 'base64' }]);
    assert.deepEqual(refused.json.error, { code: -32003, message: 'Transaction signature verification failure' });
    await assert.rejects(connection.sendRawTransaction(wire), /signature verification failure/);

    const sim = await cluster.call(0, 'simulateTransaction', [encoded, { encoding: 'base64', sigVerify: true }]);
    assert.equal(sim.value.err, 'SignatureFailure');
    assert.deepEqual(sim.value.logs, []);
    assert.equal(sim.value.unitsConsumed, 0);

    // Without preflight a node takes it and drops it: a signature, no status.
    const signature = await cluster.call(1, 'sendTransaction', [encoded, { encoding: 'base64', skipPreflight: true }]);
    const statuses = await cluster.call(0, 'getSignatureStatuses', [[signature]]);
    assert.deepEqual(statuses.value, [null]);
    assert.equal(await connection.getBalance(from.publicKey), 10 * LAMPORTS_PER_SOL);
  });

  test('without preflight a failing transaction lands, pays its fee and records its error', async () => {
    const from = await funded(LAMPORTS_PER_SOL);
    const tx = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 2 * LAMPORTS_PER_SOL })]);
    const signature = await connection.sendRawTransaction(tx.serialize(), { skipPreflight: true });
    const status = await waitForStatus(cluster, signature);
    const err = { InstructionError: [0, { Custom: 1 }] };
    assert.deepEqual(status.err, err);
    assert.deepEqual(status.status, { Err: err });
    assert.equal(await connection.getBalance(from.publicKey), LAMPORTS_PER_SOL - 5000);
    const got = await connection.getTransaction(signature, { maxSupportedTransactionVersion: 0 });
    assert.deepEqual(got.meta.err, err);
    assert.equal(got.meta.fee, 5000);
    const history = await connection.getSignaturesForAddress(from.publicKey, { limit: 1 });
    assert.deepEqual(history[0].err, err);
  });

  test('preflight failures carry the simulation', async () => {
    const from = await funded(LAMPORTS_PER_SOL);
    const overdraft = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 2 * LAMPORTS_PER_SOL })]);
    const refused = await cluster.rpc(0, 'sendTransaction', [rawBase64(overdraft), { encoding: 'base64' }]);
    assert.equal(refused.json.error.code, -32002);
    assert.equal(refused.json.error.message, 'Transaction simulation failed: Error processing Instruction 0: custom program error: 0x1');
    const data = refused.json.error.data;
    assert.deepEqual(data.err, { InstructionError: [0, { Custom: 1 }] });
    assert.ok(data.logs.some((l) => l.startsWith('Transfer: insufficient lamports')));
    assert.deepEqual(Object.keys(data), ['accounts', 'err', 'innerInstructions', 'logs', 'replacementBlockhash', 'returnData', 'unitsConsumed']);
    assert.equal(await connection.getBalance(from.publicKey), LAMPORTS_PER_SOL, 'a refused transaction pays no fee');

    const ok = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 1000000 })]);
    await sendAndWait(ok);
    const again = await cluster.rpc(1, 'sendTransaction', [rawBase64(ok), { encoding: 'base64' }]);
    assert.equal(again.json.error.message, 'Transaction simulation failed: This transaction has already been processed');
    assert.equal(again.json.error.data.err, 'AlreadyProcessed');

    const rentless = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 1000 })]);
    const rent = await cluster.rpc(0, 'sendTransaction', [rawBase64(rentless), { encoding: 'base64' }]);
    assert.deepEqual(rent.json.error.data.err, { InsufficientFundsForRent: { account_index: 1 } });
    assert.equal(rent.json.error.message, 'Transaction simulation failed: Transaction results in an account (1) with insufficient funds for rent');
  });

  test('a blockhash is good for 150 blocks, then BlockhashNotFound', async () => {
    const from = await funded();
    const { blockhash, lastValidBlockHeight } = await connection.getLatestBlockhash();
    const height = await connection.getBlockHeight();
    assert.equal(lastValidBlockHeight, height + 150);
    const slot = await connection.getSlot();
    assert.ok(height < slot);
    const tx = new Transaction({ feePayer: from.publicKey, recentBlockhash: blockhash }).add(
      SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: Keypair.generate().publicKey, lamports: 1_000_000 }),
    );
    tx.sign(from);
    await cluster.call(0, 'vorlen_advanceSlot', [{ slots: 150 }]);
    assert.equal((await connection.isBlockhashValid(blockhash)).value, true);
    await cluster.call(0, 'vorlen_advanceSlot', [{ slots: 1 }]);
    assert.equal((await connection.isBlockhashValid(blockhash)).value, false);
    const refused = await cluster.rpc(0, 'sendTransaction', [tx.serialize().toString('base64'), { encoding: 'base64' }]);
    assert.equal(refused.json.error.code, -32002);
    assert.equal(refused.json.error.message, 'Transaction simulation failed: Blockhash not found');
    assert.equal(refused.json.error.data.err, 'BlockhashNotFound');
    const fee = await connection.getFeeForMessage(tx.compileMessage());
    assert.equal(fee.value, null);
  });

  test('undecodable and oversized transactions are invalid params', async () => {
    const cases = [
      { name: 'truncated', tx: Buffer.from([1, 2, 3]).toString('base64'), message: /^failed to deserialize solana_transaction::versioned::VersionedTransaction: / },
      { name: 'too long', tx: Buffer.alloc(1300).toString('base64'), message: /^base64 encoded solana_transaction::versioned::VersionedTransaction too large: 1736 bytes \(max: encoded\/raw 1644\/1232\)$/ },
      { name: 'not base64', tx: '!!!!', message: /^invalid base64 encoding/ },
    ];
    for (const c of cases) {
      const res = await cluster.rpc(0, 'sendTransaction', [c.tx, { encoding: 'base64' }]);
      assert.equal(res.json.error.code, -32602, c.name);
      assert.match(res.json.error.message, c.message, c.name);
    }
  });

  test('simulation reports logs, units and post-simulation accounts without landing', async () => {
    const from = await funded();
    const to = Keypair.generate();
    const tx = await signed(from, [SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: to.publicKey, lamports: LAMPORTS_PER_SOL })]);
    const sim = await cluster.call(0, 'simulateTransaction', [
      rawBase64(tx),
      { encoding: 'base64', accounts: { addresses: [to.publicKey.toBase58()], encoding: 'base64' } },
    ]);
    assert.equal(sim.value.err, null);
    assert.equal(sim.value.unitsConsumed, 150);
    assert.equal(sim.value.accounts[0].lamports, LAMPORTS_PER_SOL);
    assert.equal(sim.value.replacementBlockhash, null);
    assert.equal(await connection.getBalance(to.publicKey), 0);

    const both = await cluster.rpc(0, 'simulateTransaction', [rawBase64(tx), { encoding: 'base64', sigVerify: true, replaceRecentBlockhash: true }]);
    assert.deepEqual(both.json.error, { code: -32602, message: 'sigVerify may not be used with replaceRecentBlockhash' });

    const replaced = await cluster.call(0, 'simulateTransaction', [rawBase64(tx), { encoding: 'base64', replaceRecentBlockhash: true }]);
    assert.deepEqual(replaced.value.replacementBlockhash, (await connection.getLatestBlockhash()));
  });
});
