// Program-derived addresses and the on-curve test, computed by
// @solana/web3.js (v1), as an independent check of the C++ derivation.
//   node tests/vectors/gen_pda.mjs > core/tests/data/pda.json
import { createHash } from 'node:crypto';
import { PublicKey } from '@solana/web3.js';
import { ed25519 } from '@noble/curves/ed25519';

const hex = (b) => Buffer.from(b).toString('hex');
// Deterministic bytes: SHA-256 of a label, so the vectors never change.
const bytesOf = (label, n = 32) => createHash('sha256').update(label).digest().subarray(0, n);

const SITE_PROGRAM = new PublicKey('VorLenSites11111111111111111111111111111111');
const MARKER = Buffer.from('ProgramDerivedAddress');

function candidate(seeds, bump, programId) {
  return createHash('sha256').update(Buffer.concat([...seeds, Buffer.from([bump]), programId.toBuffer(), MARKER])).digest();
}

function pointInfo(bytes) {
  try {
    const p = ed25519.ExtendedPoint.fromHex(bytes);
    return { onCurve: true, torsionFree: p.isTorsionFree() };
  } catch {
    return { onCurve: false, torsionFree: false };
  }
}

function pdaCase(name, seeds, programId) {
  const [address, bump] = PublicKey.findProgramAddressSync(seeds, programId);
  const first = pointInfo(candidate(seeds, 255, programId));
  return {
    name,
    programId: programId.toBase58(),
    seeds: seeds.map(hex),
    address: address.toBase58(),
    bump,
    firstCandidateOnCurve: first.onCurve,
    firstCandidateInPrimeOrderSubgroup: first.torsionFree,
  };
}

const u32le = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };

const cases = [];
cases.push(pdaCase('no seeds', [], SITE_PROGRAM));
cases.push(pdaCase('empty seed', [Buffer.alloc(0)], SITE_PROGRAM));
cases.push(pdaCase('32-byte seed', [bytesOf('max')], SITE_PROGRAM));
cases.push(pdaCase('system program', [Buffer.from('hello')], new PublicKey('11111111111111111111111111111111')));
cases.push(pdaCase('token owner',
  [bytesOf('wallet'), new PublicKey('TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA').toBuffer(), bytesOf('mint')],
  new PublicKey('ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL')));

// Site-program accounts: blobs, versions and name bindings.
for (let i = 0; i < 12; i++)
  cases.push(pdaCase(`blob ${i}`, [Buffer.from('blob'), bytesOf(`blob ${i}`)], SITE_PROGRAM));
for (let v = 1; v <= 4; v++)
  cases.push(pdaCase(`version ${v}`, [Buffer.from('version'), bytesOf('site'), u32le(v)], SITE_PROGRAM));
cases.push(pdaCase('name binding', [Buffer.from('sns'), bytesOf('domain')], SITE_PROGRAM));

// Seed sets whose first candidate is a curve point outside the prime-order
// subgroup (a point-validation test that checks the subgroup would call it
// off the curve and stop at bump 255), and ones that need several bumps.
let outside = 0, deep = 0;
for (let i = 0; (outside < 6 || deep < 4) && i < 10000; i++) {
  const seeds = [Buffer.from('probe'), bytesOf(`probe ${i}`)];
  const c = pdaCase(`probe ${i}`, seeds, SITE_PROGRAM);
  if (c.firstCandidateOnCurve && !c.firstCandidateInPrimeOrderSubgroup && outside < 6) { cases.push(c); outside++; }
  else if (c.bump <= 252 && deep < 4) { cases.push(c); deep++; }
}

// Raw on-curve answers for random values.
const curve = [];
for (let i = 0; i < 64; i++) {
  const b = bytesOf(`curve ${i}`);
  curve.push({ bytes: hex(b), onCurve: PublicKey.isOnCurve(b) });
}

console.log(JSON.stringify({ generator: 'tests/vectors/gen_pda.mjs', pda: cases, curve }, null, 2));
