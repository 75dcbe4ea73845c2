// Transactions in wire form: the parts the cluster itself needs (keys,
// blockhash, signatures, instructions) read without trusting the sender.
import crypto from 'node:crypto';
import bs58 from 'bs58';

export const PACKET_DATA_SIZE = 1232;
export const SYSTEM_PROGRAM = '11111111111111111111111111111111';
export const COMPUTE_BUDGET_PROGRAM = 'ComputeBudget111111111111111111111111111111';

// kind: 'deserialize' when the bytes are not a transaction at all, 'sanitize'
// when they are but their offsets do not hold together.
export class WireError extends Error {
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.pos = 0;
  }
  need(n) {
    if (this.pos + n > this.bytes.length) throw new WireError('deserialize', 'io error: unexpected end of file');
  }
  u8() {
    this.need(1);
    return this.bytes[this.pos++];
  }
  take(n) {
    this.need(n);
    const out = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }
  // Solana's short-vec length: at most three bytes, no redundant zero byte.
  compactU16() {
    let value = 0;
    for (let i = 0; i < 3; i++) {
      const b = this.u8();
      value |= (b & 0x7f) << (7 * i);
      if ((b & 0x80) === 0) {
        if (i > 0 && b === 0) throw new WireError('deserialize', 'invalid value: alias encoding');
        if (value > 0xffff) throw new WireError('deserialize', 'invalid value: overflow');
        return value;
      }
    }
    throw new WireError('deserialize', 'invalid value: overflow');
  }
}

export function encodeCompactU16(n) {
  const out = [];
  let rem = n;
  for (;;) {
    let b = rem & 0x7f;
    rem >>= 7;
    if (rem === 0) {
      out.push(b);
      return out;
    }
    out.push(b | 0x80);
  }
}

export function parseMessage(reader) {
  const start = reader.pos;
  let version = 'legacy';
  const first = reader.bytes[reader.pos];
  if (first !== undefined && first & 0x80) {
    reader.u8();
    const v = first & 0x7f;
    if (v !== 0) throw new WireError('deserialize', `invalid value: integer \`${v}\`, expected a valid transaction message version`);
    version = 0;
  }
  const header = {
    numRequiredSignatures: reader.u8(),
    numReadonlySignedAccounts: reader.u8(),
    numReadonlyUnsignedAccounts: reader.u8(),
  };
  const keyCount = reader.compactU16();
  const accountKeys = [];
  for (let i = 0; i < keyCount; i++) accountKeys.push(Uint8Array.from(reader.take(32)));
  const blockhashOffset = reader.pos;
  const recentBlockhash = Uint8Array.from(reader.take(32));
  const instructionCount = reader.compactU16();
  const instructions = [];
  for (let i = 0; i < instructionCount; i++) {
    const programIdIndex = reader.u8();
    const accounts = Array.from(reader.take(reader.compactU16()));
    const data = Uint8Array.from(reader.take(reader.compactU16()));
    instructions.push({ programIdIndex, accounts, data });
  }
  const addressTableLookups = [];
  if (version === 0) {
    const count = reader.compactU16();
    for (let i = 0; i < count; i++) {
      const accountKey = Uint8Array.from(reader.take(32));
      const writableIndexes = Array.from(reader.take(reader.compactU16()));
      const readonlyIndexes = Array.from(reader.take(reader.compactU16()));
      addressTableLookups.push({ accountKey, writableIndexes, readonlyIndexes });
    }
  }
  const messageBytes = Uint8Array.from(reader.bytes.subarray(start, reader.pos));
  return { version, header, accountKeys, recentBlockhash, blockhashOffset, instructions, addressTableLookups, messageBytes };
}

function sanitize(message, signatureCount) {
  const fail = () => {
    throw new WireError('sanitize', 'Transaction failed to sanitize accounts offsets correctly');
  };
  const { header, accountKeys, instructions, addressTableLookups } = message;
  const loaded = addressTableLookups.reduce((n, l) => n + l.writableIndexes.length + l.readonlyIndexes.length, 0);
  const total = accountKeys.length + loaded;
  if (header.numRequiredSignatures > accountKeys.length) fail();
  if (header.numReadonlySignedAccounts >= header.numRequiredSignatures) fail();
  if (header.numReadonlyUnsignedAccounts > accountKeys.length - header.numRequiredSignatures) fail();
  if (total > 256) fail();
  for (const l of addressTableLookups) if (l.writableIndexes.length + l.readonlyIndexes.length === 0) fail();
  for (const ix of instructions) {
    // The fee payer can never be the program, and programs come from the
    // static keys, never from a lookup table.
    if (ix.programIdIndex === 0 || ix.programIdIndex >= accountKeys.length) fail();
    for (const a of ix.accounts) if (a >= total) fail();
  }
  if (signatureCount !== header.numRequiredSignatures) fail();
}

// Parses and sanitizes one wire transaction; throws WireError.
export function parseTransaction(bytes) {
  const reader = new Reader(bytes);
  const sigCount = reader.compactU16();
  const signatures = [];
  for (let i = 0; i < sigCount; i++) signatures.push(Uint8Array.from(reader.take(64)));
  const message = parseMessage(reader);
  const tx = { signatures, ...message, wire: Uint8Array.from(bytes.subarray(0, reader.pos)) };
  sanitize(tx, sigCount);
  return tx;
}

// Parses a bare message (getFeeForMessage); throws WireError.
export function parseMessageBytes(bytes) {
  const reader = new Reader(bytes);
  const message = parseMessage(reader);
  sanitize(message, message.header.numRequiredSignatures);
  return message;
}

const ED25519_SPKI_PREFIX = Buffer.from('302a300506032b6570032100', 'hex');
const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

export function verifySignatures(tx) {
  for (let i = 0; i < tx.signatures.length; i++) {
    let key;
    try {
      key = crypto.createPublicKey({ key: Buffer.concat([ED25519_SPKI_PREFIX, tx.accountKeys[i]]), format: 'der', type: 'spki' });
    } catch {
      return false;
    }
    if (!crypto.verify(null, tx.messageBytes, key, tx.signatures[i])) return false;
  }
  return true;
}

export function keypairFromSeed(seed) {
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([ED25519_PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
  const spki = crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  return { privateKey, publicKey: Uint8Array.from(spki.subarray(spki.length - 32)) };
}

// A signed legacy System transfer, the way the faucet pays airdrops.
export function buildTransfer(payer, to, lamports, blockhash) {
  const data = Buffer.alloc(12);
  data.writeUInt32LE(2, 0);
  data.writeBigUInt64LE(lamports, 4);
  const keys = [payer.publicKey, to, bs58.decode(SYSTEM_PROGRAM)];
  const message = Buffer.concat([
    Buffer.from([1, 0, 1]),
    Buffer.from(encodeCompactU16(keys.length)),
    ...keys.map((k) => Buffer.from(k)),
    Buffer.from(blockhash),
    Buffer.from([1, 2, 2, 0, 1, data.length]),
    data,
  ]);
  const signature = crypto.sign(null, message, payer.privateKey);
  return Uint8Array.from(Buffer.concat([Buffer.from([1]), signature, message]));
}

// Without a SetComputeUnitLimit, each instruction reserves units by its
// program: builtins a few thousand, everything else 200,000.
const DEFAULT_INSTRUCTION_UNITS = 200000;
const BUILTIN_DEFAULT_UNITS = 3000;
const MAX_COMPUTE_UNITS = 1400000n;
const BUILTIN_PROGRAMS = new Set([
  SYSTEM_PROGRAM,
  COMPUTE_BUDGET_PROGRAM,
  'Vote111111111111111111111111111111111111111',
  'Stake11111111111111111111111111111111111111',
  'Config1111111111111111111111111111111111111',
  'AddressLookupTab1e1111111111111111111111111',
  'BPFLoaderUpgradeab1e11111111111111111111111',
  'BPFLoader1111111111111111111111111111111111',
  'BPFLoader2111111111111111111111111111111111',
  'LoaderV411111111111111111111111111111111111',
  'KeccakSecp256k11111111111111111111111111111',
  'Ed25519SigVerify111111111111111111111111111',
  'ZkE1Gama1Proof11111111111111111111111111111',
]);

// The compute-unit price and limit a transaction asks for, as the fee and
// prioritization-fee figures need them.
export function computeBudget(message) {
  const budgetIndex = message.accountKeys.findIndex((k) => bs58.encode(k) === COMPUTE_BUDGET_PROGRAM);
  let price = 0n;
  let limit = null;
  let reserved = 0;
  for (const ix of message.instructions) {
    reserved += BUILTIN_PROGRAMS.has(bs58.encode(message.accountKeys[ix.programIdIndex] ?? new Uint8Array(32)))
      ? BUILTIN_DEFAULT_UNITS
      : DEFAULT_INSTRUCTION_UNITS;
    if (ix.programIdIndex !== budgetIndex) continue;
    const d = Buffer.from(ix.data);
    if (d[0] === 2 && d.length >= 5) limit = BigInt(d.readUInt32LE(1));
    if (d[0] === 3 && d.length >= 9) price = d.readBigUInt64LE(1);
  }
  if (limit === null) limit = BigInt(reserved);
  if (limit > MAX_COMPUTE_UNITS) limit = MAX_COMPUTE_UNITS;
  return { price, limit };
}

export function isWritable(message, index) {
  const { header, accountKeys } = message;
  const n = accountKeys.length;
  if (index >= n) return false;
  if (index < header.numRequiredSignatures) return index < header.numRequiredSignatures - header.numReadonlySignedAccounts;
  return index < n - header.numReadonlyUnsignedAccounts;
}
