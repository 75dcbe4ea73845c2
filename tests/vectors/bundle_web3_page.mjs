// Bundles @solana/web3.js (v1) and the Wallet Standard's app library into
// one script for the window tests' transaction pages: the page builds
// transfers from the connected account as a real dApp would, and hands them
// to the wallet it found through the standard.
//   node tests/vectors/bundle_web3_page.mjs > out.js
import { build } from 'esbuild';

const entry = `
import { getWallets } from '@wallet-standard/app';
import { PublicKey, SystemProgram, Transaction, TransactionInstruction } from '@solana/web3.js';
const MEMO_V1 = new PublicKey('Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo');
window.walletStandardWallet = (name) => getWallets().get().find((wallet) => wallet.name === name) ?? null;
// An unsigned transfer of each amount from the account, to an address of
// its own for each amount and salt, with a memo when asked.
window.vorlenTransfers = (from, amounts, blockhash, memo, salt) => amounts.map((lamports, i) => {
  const payer = new PublicKey(from);
  const tx = new Transaction({ feePayer: payer, recentBlockhash: blockhash });
  const to = new PublicKey(Uint8Array.from({ length: 32 }, (_, k) => (k * 7 + i * 13 + (salt ?? 0) * 31 + k * k * (salt ?? 0)) % 251 + 1));
  tx.add(SystemProgram.transfer({ fromPubkey: payer, toPubkey: to, lamports }));
  if (memo) tx.add(new TransactionInstruction({ programId: MEMO_V1, keys: [], data: new TextEncoder().encode(memo) }));
  return { to: to.toBase58(), bytes: tx.serialize({ requireAllSignatures: false, verifySignatures: false }) };
});
`;

const result = await build({
  stdin: { contents: entry, resolveDir: new URL('.', import.meta.url).pathname, loader: 'js' },
  bundle: true,
  format: 'iife',
  target: 'es2020',
  platform: 'browser',
  minify: true,
  write: false,
  legalComments: 'inline',
  define: { 'process.env.NODE_ENV': '"production"', global: 'window' },
});
process.stdout.write(result.outputFiles[0].text);
