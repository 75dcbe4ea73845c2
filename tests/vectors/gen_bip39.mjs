// BIP-39 vectors from the bip39 package: entropy -> words, and words -> seed
// both with the passphrase "TREZOR" (as in the published reference vectors)
// and with an empty one.
//   node tests/vectors/gen_bip39.mjs > core/tests/data/bip39.json
import { createHash } from 'node:crypto';
import bip39 from 'bip39';

const entropies = [];
for (const bytes of [16, 20, 24, 28, 32]) {
  for (const fill of [0x00, 0x7f, 0x80, 0xff]) entropies.push(Buffer.alloc(bytes, fill));
  // Deterministic but irregular entropy.
  for (let i = 0; i < 3; i++) {
    entropies.push(createHash('sha256').update(`vorlen bip39 ${bytes} ${i}`).digest().subarray(0, bytes));
  }
}

const cases = entropies.map((entropy) => {
  const mnemonic = bip39.entropyToMnemonic(entropy.toString('hex'));
  return {
    entropy: entropy.toString('hex'),
    mnemonic,
    seedTrezor: bip39.mnemonicToSeedSync(mnemonic, 'TREZOR').toString('hex'),
    seed: bip39.mnemonicToSeedSync(mnemonic).toString('hex'),
  };
});
process.stdout.write(JSON.stringify(cases, null, 2) + '\n');
