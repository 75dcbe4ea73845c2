// The wallet's own transfers as the reference clients build them
// (@solana/web3.js and @solana/spl-token): a SOL transfer, and a token
// transfer to a wallet (its associated token account made if missing) or
// straight to a token account, for both token programs. The C++ transfer
// builder must produce the same programs, accounts and data.
//
//   node tests/vectors/gen_transfers.mjs > core/tests/data/transfers.json
import { PublicKey, SystemProgram } from '@solana/web3.js';
import {
  TOKEN_2022_PROGRAM_ID,
  TOKEN_PROGRAM_ID,
  createAssociatedTokenAccountIdempotentInstruction,
  createTransferCheckedInstruction,
  getAssociatedTokenAddressSync,
} from '@solana/spl-token';

const payer = new PublicKey('HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk');
const recipient = new PublicKey('3YqEpfo3c818GhvbQ1UmVY1nJxw16vtu4JB9peJXT94k');
const mint = new PublicKey('EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v');
const source = new PublicKey('VorLenDemo111111111111111111111111111111111');

const json = (ix) => ({
  program: ix.programId.toBase58(),
  accounts: ix.keys.map((k) => ({ pubkey: k.pubkey.toBase58(), signer: k.isSigner, writable: k.isWritable })),
  data: Buffer.from(ix.data).toString('hex'),
});

const cases = [];
for (const amount of [0n, 1_500n, 18_446_744_073_709_551_615n]) {
  cases.push({
    name: `SOL ${amount}`,
    payer: payer.toBase58(),
    recipient: recipient.toBase58(),
    amount: amount.toString(),
    token: null,
    direct: false,
    instructions: [json(SystemProgram.transfer({ fromPubkey: payer, toPubkey: recipient, lamports: amount }))],
  });
}
for (const program of [TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID]) {
  for (const direct of [false, true]) {
    const decimals = program === TOKEN_PROGRAM_ID ? 6 : 9;
    const amount = 2_000_000n;
    const destination = direct ? recipient : getAssociatedTokenAddressSync(mint, recipient, true, program);
    const instructions = [];
    if (!direct) instructions.push(createAssociatedTokenAccountIdempotentInstruction(payer, destination, recipient, mint, program));
    instructions.push(createTransferCheckedInstruction(source, mint, destination, payer, amount, decimals, [], program));
    cases.push({
      name: `${program.toBase58()} direct=${direct}`,
      payer: payer.toBase58(),
      recipient: recipient.toBase58(),
      amount: amount.toString(),
      token: { mint: mint.toBase58(), tokenProgram: program.toBase58(), source: source.toBase58(), decimals },
      direct,
      destination: destination.toBase58(),
      instructions: instructions.map(json),
    });
  }
}
process.stdout.write(`${JSON.stringify(cases, null, 2)}\n`);
