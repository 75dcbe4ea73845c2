// SLIP-0010 ed25519 vectors from the ed25519-hd-key package, and the
// Solana accounts (m/44'/501'/i'/0') of a few phrases, whose addresses come
// from @solana/web3.js.
//   node tests/vectors/gen_slip10.mjs > core/tests/data/slip10.json
import { createRequire } from 'node:module';
import bip39 from 'bip39';
import { Keypair } from '@solana/web3.js';

const require = createRequire(import.meta.url);
const { derivePath, getMasterKeyFromSeed, getPublicKey } = require('ed25519-hd-key');

const seeds = [
  // The two seeds of the published SLIP-0010 test vectors.
  '000102030405060708090a0b0c0d0e0f',
  'fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542',
  bip39.mnemonicToSeedSync('legal winner thank year wave sausage worth useful legal winner thank yellow').toString('hex'),
];
const paths = [
  [],
  [0],
  [0, 1],
  [0, 1, 2],
  [0, 1, 2, 2],
  [0, 1, 2, 2, 1000000000],
  [0, 2147483647, 1, 2147483646, 2],
  [44, 501, 0, 0],
  [44, 501, 7, 0],
];

const derivations = [];
for (const seed of seeds) {
  for (const path of paths) {
    const text = ['m', ...path.map((i) => `${i}'`)].join('/');
    const { key, chainCode } = path.length ? derivePath(text, seed) : getMasterKeyFromSeed(seed);
    derivations.push({
      seed,
      path,
      chainCode: chainCode.toString('hex'),
      key: key.toString('hex'),
      publicKey: getPublicKey(key, false).toString('hex'),
    });
  }
}

const phrases = [
  'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
  'letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless',
];
const accounts = [];
for (const phrase of phrases) {
  const seed = bip39.mnemonicToSeedSync(phrase).toString('hex');
  for (const index of [0, 1, 2, 5, 2147483647]) {
    const { key } = derivePath(`m/44'/501'/${index}'/0'`, seed);
    accounts.push({ phrase, index, address: Keypair.fromSeed(key).publicKey.toBase58() });
  }
}

process.stdout.write(JSON.stringify({ derivations, accounts }, null, 2) + '\n');
