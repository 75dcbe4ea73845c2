// Decodes a base64 wire transaction with @solana/web3.js, as an independent
// reader of what the core builds.
//   node tests/vectors/decode_transaction.mjs <base64>
import { VersionedTransaction } from '@solana/web3.js';

const tx = VersionedTransaction.deserialize(Buffer.from(process.argv[2], 'base64'));
const m = tx.message;
process.stdout.write(`${JSON.stringify({
  version: m.version,
  signatures: tx.signatures.map((s) => Buffer.from(s).toString('hex')),
  header: m.header,
  accountKeys: m.staticAccountKeys.map((k) => k.toBase58()),
  recentBlockhash: m.recentBlockhash,
  instructions: m.compiledInstructions.map((ix) => ({
    programIdIndex: ix.programIdIndex,
    accounts: ix.accountKeyIndexes,
    data: Buffer.from(ix.data).toString('hex'),
  })),
  addressTableLookups: m.addressTableLookups.length,
})}\n`);
