// Transactions built by @solana/web3.js, the reference client library, for
// fixed keys, blockhash and instructions. The C++ tests compile the same
// instructions and parse and re-serialise these bytes.
//
//   node tests/vectors/gen_transactions.mjs > core/tests/data/transactions.json
import {
  AddressLookupTableAccount,
  ComputeBudgetProgram,
  Keypair,
  MessageV0,
  PublicKey,
  SystemProgram,
  Transaction,
  TransactionInstruction,
  TransactionMessage,
  VersionedTransaction,
} from '@solana/web3.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// Keypair n: the seed of 32 bytes all equal to n.
const keypair = (n) => Keypair.fromSeed(new Uint8Array(32).fill(n));
// Addresses without a private key (accounts, programs, table entries).
const address = (n) => new PublicKey(new Uint8Array(32).fill(n));

const blockhash = new PublicKey(Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff)).toBase58();

// The order web3.js's Transaction gives keys of one role class.
const web3Order = (keys) =>
  [...keys].sort((x, y) =>
    x.toBase58().localeCompare(y.toBase58(), 'en', {
      localeMatcher: 'best fit',
      usage: 'sort',
      sensitivity: 'variant',
      ignorePunctuation: false,
      numeric: false,
      caseFirst: 'lower',
    }),
  );

const meta = (pubkey, isSigner, isWritable) => ({ pubkey, isSigner, isWritable });
const ix = (programId, keys, data) => new TransactionInstruction({ programId, keys, data: Buffer.from(data) });

const instructionJson = (i) => ({
  programId: i.programId.toBase58(),
  accounts: i.keys.map((k) => ({ pubkey: k.pubkey.toBase58(), isSigner: k.isSigner, isWritable: k.isWritable })),
  data: hex(i.data),
});

// web3.js's own reading of a compiled message, to compare with ours.
const messageJson = (message) => ({
  header: [
    message.header.numRequiredSignatures,
    message.header.numReadonlySignedAccounts,
    message.header.numReadonlyUnsignedAccounts,
  ],
  accountKeys: message.staticAccountKeys.map((k) => k.toBase58()),
  instructions: message.compiledInstructions.map((c) => ({
    programIdIndex: c.programIdIndex,
    accounts: [...c.accountKeyIndexes],
    data: hex(c.data),
  })),
  addressTableLookups: message.addressTableLookups.map((l) => ({
    accountKey: l.accountKey.toBase58(),
    writableIndexes: [...l.writableIndexes],
    readonlyIndexes: [...l.readonlyIndexes],
  })),
});

// One built form: the message, the unsigned transaction (zero signatures)
// and the transaction signed by every signer.
const build = (builder, message, signers, sameOrder) => {
  const unsigned = new VersionedTransaction(message);
  const signed = new VersionedTransaction(message);
  signed.sign(signers);
  return {
    builder,
    // true where the case is arranged so that web3.js orders keys within a
    // role class as they first appear; null where nothing is arranged.
    sameOrder,
    message: b64(message.serialize()),
    decoded: messageJson(message),
    unsigned: b64(unsigned.serialize()),
    signed: b64(signed.serialize()),
  };
};

const legacyCase = (name, payer, signers, instructions, sameOrder) => {
  const tx = new Transaction({ feePayer: payer.publicKey, recentBlockhash: blockhash });
  if (instructions.length > 0) tx.add(...instructions);
  const legacyFromTransaction = tx.compileMessage();
  const legacyFromMessage = new TransactionMessage({
    payerKey: payer.publicKey,
    recentBlockhash: blockhash,
    instructions,
  }).compileToLegacyMessage();
  tx.sign(...signers);
  const viaTransaction = build('Transaction', legacyFromTransaction, signers, sameOrder.transaction);
  // Transaction.serialize is the path most wallets' callers take.
  viaTransaction.transactionSerialize = b64(tx.serialize());
  return {
    name,
    versioned: false,
    payer: payer.publicKey.toBase58(),
    blockhash,
    instructions: instructions.map(instructionJson),
    builds: [viaTransaction, build('TransactionMessage', legacyFromMessage, signers, sameOrder.message)],
  };
};

const v0Case = (name, payer, signers, instructions, tables) => {
  const message = MessageV0.compile({
    payerKey: payer.publicKey,
    instructions,
    recentBlockhash: blockhash,
    addressLookupTableAccounts: tables,
  });
  return {
    name,
    versioned: true,
    payer: payer.publicKey.toBase58(),
    blockhash,
    instructions: instructions.map(instructionJson),
    lookupTables: tables.map((t) => ({ key: t.key.toBase58(), addresses: t.state.addresses.map((a) => a.toBase58()) })),
    builds: [build('MessageV0', message, signers, null)],
  };
};

const table = (key, addresses) =>
  new AddressLookupTableAccount({
    key,
    state: {
      deactivationSlot: BigInt('0xffffffffffffffff'),
      lastExtendedSlot: 0,
      lastExtendedSlotStartIndex: 0,
      authority: undefined,
      addresses,
    },
  });

const payer = keypair(1);
const alice = keypair(2);
const bob = keypair(3);
const carol = keypair(4);
const recipient = address(10);
const program = address(11);

const transfer = SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: recipient, lamports: 1_500_000_000 });
const budget = [
  ComputeBudgetProgram.setComputeUnitLimit({ units: 200_000 }),
  ComputeBudgetProgram.setComputeUnitPrice({ microLamports: 5_000 }),
];

const cases = [];

// Budget instructions first, as the wallet sends them. The two read-only
// programs appear as the compute budget program, then the system program.
// Transaction sorts them by text ("1…" first); TransactionMessage keeps
// first appearance, programs before their accounts.
cases.push(legacyCase('sol transfer behind compute budget', payer, [payer], [...budget, transfer], {
  transaction: false,
  message: true,
}));

cases.push(legacyCase('no instructions', payer, [payer], [], { transaction: true, message: true }));

// Every role class arranged in Transaction's text order, the program last
// among the read-only keys, so that first appearance gives the same order.
{
  const signersWritable = web3Order([alice.publicKey, bob.publicKey]);
  const readonlyClass = web3Order([address(20), address(21), address(22)]);
  const writableClass = web3Order([address(23), address(24)]);
  const theProgram = readonlyClass[2];
  const instruction = ix(
    theProgram,
    [
      meta(signersWritable[0], true, true),
      meta(signersWritable[1], true, true),
      meta(carol.publicKey, true, false),
      meta(writableClass[0], false, true),
      meta(writableClass[1], false, true),
      meta(readonlyClass[0], false, false),
      meta(readonlyClass[1], false, false),
    ],
    [1, 2, 3, 4],
  );
  cases.push(legacyCase('several signers in every role class', payer, [payer, alice, bob, carol], [instruction], {
    transaction: true,
    message: false,
  }));
}

// One key with different roles in different instructions, the fee payer
// named read-only, a program id that is also a writable account.
{
  const a = address(30);
  const first = ix(program, [meta(a, false, false), meta(payer.publicKey, false, false), meta(bob.publicKey, false, false)], [9]);
  const second = ix(address(31), [meta(a, false, true), meta(bob.publicKey, true, false), meta(program, false, true)], []);
  const third = ix(program, [meta(alice.publicKey, true, false), meta(alice.publicKey, false, true)], [7, 7]);
  cases.push(legacyCase('duplicate keys with differing roles', payer, [payer, alice, bob], [first, second, third], {
    transaction: null,
    message: null,
  }));
}

// Version 0 with two lookup tables: table keys that are neither signers
// nor programs load from the tables; the rest stay static.
{
  const tableA = table(address(40), [address(41), address(42), address(43), recipient]);
  const tableB = table(address(50), [address(51), address(52), program]);
  const swap = ix(
    program,
    [
      meta(alice.publicKey, true, true),
      meta(address(41), false, true),
      meta(address(43), false, false),
      meta(address(52), false, true),
      meta(address(51), false, false),
      meta(address(60), false, false),
    ],
    [0xde, 0xad, 0xbe, 0xef],
  );
  cases.push(v0Case('version 0 with lookup tables', payer, [payer, alice], [...budget, transfer, swap], [tableA, tableB]));
  cases.push(v0Case('version 0 without lookups', payer, [payer], [...budget, transfer], []));
}

const computeBudget = {
  limits: [0, 1, 200_000, 1_400_000, 4_294_967_295].map((units) => ({
    units,
    data: hex(ComputeBudgetProgram.setComputeUnitLimit({ units }).data),
  })),
  prices: ['1', '5000', '18446744073709551615'].map((microLamports) => ({
    microLamports,
    data: hex(ComputeBudgetProgram.setComputeUnitPrice({ microLamports: BigInt(microLamports) }).data),
  })),
};

process.stdout.write(
  JSON.stringify({ generator: 'tests/vectors/gen_transactions.mjs', web3: '1.99.0', computeBudget, cases }, null, 2) + '\n',
);
