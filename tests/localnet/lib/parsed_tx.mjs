// A landed transaction's message and inner instructions in the jsonParsed
// encoding: account keys as objects, and the instructions of the System,
// token and associated token programs parsed into {program, programId,
// parsed: {info, type}}; any other instruction (or one of those programs
// that is not parsed here) partially decoded, as a node writes it.
import bs58 from 'bs58';
import { TOKEN_2022_PROGRAM, TOKEN_PROGRAM, uiTokenAmount } from './accounts.mjs';
import { isWritable } from './wire.mjs';

const SYSTEM_PROGRAM = '11111111111111111111111111111111';
const ASSOCIATED_TOKEN_PROGRAM = 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL';
const TOKEN_EXTENSION_NAMES = { 7: 'immutableOwner' };

function u64At(data, offset) {
  return data.length >= offset + 8 ? Buffer.from(data).readBigUInt64LE(offset) : null;
}

function keyAt(data, offset) {
  return data.length >= offset + 32 ? bs58.encode(data.subarray(offset, offset + 32)) : null;
}

// A JSON number for a u64 that fits one exactly, as a node writes lamports.
function number(value) {
  return Number(value);
}

function parseSystem(data, accounts) {
  if (data.length < 4) return null;
  const tag = Buffer.from(data).readUInt32LE(0);
  switch (tag) {
    case 0: {
      const lamports = u64At(data, 4);
      const space = u64At(data, 12);
      const owner = keyAt(data, 20);
      if (lamports === null || space === null || owner === null || accounts.length < 2) return null;
      return { info: { lamports: number(lamports), newAccount: accounts[1], owner, source: accounts[0], space: number(space) }, type: 'createAccount' };
    }
    case 1: {
      const owner = keyAt(data, 4);
      if (owner === null || accounts.length < 1) return null;
      return { info: { account: accounts[0], owner }, type: 'assign' };
    }
    case 2: {
      const lamports = u64At(data, 4);
      if (lamports === null || accounts.length < 2) return null;
      return { info: { destination: accounts[1], lamports: number(lamports), source: accounts[0] }, type: 'transfer' };
    }
    case 8: {
      const space = u64At(data, 4);
      if (space === null || accounts.length < 1) return null;
      return { info: { account: accounts[0], space: number(space) }, type: 'allocate' };
    }
    default:
      return null;
  }
}

// The authority member of a token instruction: one signer, or a multisig
// account followed by its signers.
function authority(info, accounts, at) {
  if (accounts.length > at + 1) {
    info.multisigAuthority = accounts[at];
    info.signers = accounts.slice(at + 1);
  } else {
    info.authority = accounts[at];
  }
  return info;
}

function parseToken(data, accounts) {
  if (data.length < 1) return null;
  switch (data[0]) {
    case 3: {
      const amount = u64At(data, 1);
      if (amount === null || accounts.length < 3) return null;
      return { info: authority({ amount: amount.toString(), destination: accounts[1], source: accounts[0] }, accounts, 2), type: 'transfer' };
    }
    case 7: {
      const amount = u64At(data, 1);
      if (amount === null || accounts.length < 3) return null;
      const info = { account: accounts[1], amount: amount.toString(), mint: accounts[0] };
      if (accounts.length > 3) {
        info.multisigMintAuthority = accounts[2];
        info.signers = accounts.slice(3);
      } else {
        info.mintAuthority = accounts[2];
      }
      return { info, type: 'mintTo' };
    }
    case 12: {
      const amount = u64At(data, 1);
      if (amount === null || data.length < 10 || accounts.length < 4) return null;
      const info = { destination: accounts[2], mint: accounts[1], source: accounts[0], tokenAmount: uiTokenAmount(amount, data[9]) };
      return { info: authority(info, accounts, 3), type: 'transferChecked' };
    }
    case 18: {
      const owner = keyAt(data, 1);
      if (owner === null || accounts.length < 2) return null;
      return { info: { account: accounts[0], mint: accounts[1], owner }, type: 'initializeAccount3' };
    }
    case 21: {
      if (accounts.length < 1 || (data.length - 1) % 2 !== 0) return null;
      const extensionTypes = [];
      for (let at = 1; at < data.length; at += 2) {
        const name = TOKEN_EXTENSION_NAMES[Buffer.from(data).readUInt16LE(at)];
        if (name === undefined) return null;
        extensionTypes.push(name);
      }
      const info = extensionTypes.length ? { extensionTypes, mint: accounts[0] } : { mint: accounts[0] };
      return { info, type: 'getAccountDataSize' };
    }
    case 22:
      if (accounts.length < 1) return null;
      return { info: { account: accounts[0] }, type: 'initializeImmutableOwner' };
    default:
      return null;
  }
}

function parseAssociated(data, accounts) {
  if (data.length > 1 || (data.length === 1 && data[0] > 1) || accounts.length < 6) return null;
  const info = { account: accounts[1], mint: accounts[3], source: accounts[0], systemProgram: accounts[4], tokenProgram: accounts[5], wallet: accounts[2] };
  return { info, type: data.length === 1 && data[0] === 1 ? 'createIdempotent' : 'create' };
}

const PARSERS = {
  [SYSTEM_PROGRAM]: ['system', parseSystem],
  [TOKEN_PROGRAM]: ['spl-token', parseToken],
  [TOKEN_2022_PROGRAM]: ['spl-token-2022', parseToken],
  [ASSOCIATED_TOKEN_PROGRAM]: ['spl-associated-token-account', parseAssociated],
};

// One compiled instruction ({programIdIndex, accounts, data as bytes}) over
// the resolved key texts.
function parsedInstruction(keys, programIdIndex, accountIndexes, data, stackHeight) {
  const programId = keys[programIdIndex] ?? null;
  const accounts = Array.from(accountIndexes, (i) => keys[i] ?? null);
  const parser = PARSERS[programId];
  const parsed = parser && !accounts.includes(null) ? parser[1](data, accounts) : null;
  if (parsed) return { parsed, program: parser[0], programId, stackHeight };
  return { accounts, data: bs58.encode(data), programId, stackHeight };
}

// The message as jsonParsed shows it. `resolved` holds the static keys
// followed by those loaded from lookup tables.
export function parsedMessage(tx, resolved) {
  const keys = resolved.keys.map((k) => bs58.encode(k));
  const statics = tx.accountKeys.length;
  const accountKeys = keys.map((pubkey, i) => ({
    pubkey,
    signer: i < tx.header.numRequiredSignatures,
    source: i < statics ? 'transaction' : 'lookupTable',
    writable: i < statics ? isWritable(tx, i) : i < statics + resolved.writable.length,
  }));
  const message = {
    accountKeys,
    instructions: tx.instructions.map((ix) => parsedInstruction(keys, ix.programIdIndex, ix.accounts, ix.data, null)),
    recentBlockhash: bs58.encode(tx.recentBlockhash),
  };
  if (tx.version === 0) message.addressTableLookups = lookupsJson(tx);
  return message;
}

// A version 0 message's lookup tables as a node lists them.
export function lookupsJson(tx) {
  return tx.addressTableLookups.map((l) => ({
    accountKey: bs58.encode(l.accountKey),
    readonlyIndexes: l.readonlyIndexes,
    writableIndexes: l.writableIndexes,
  }));
}

// Inner instructions as the json encoding keeps them (indexes, base58
// data), parsed.
export function parsedInnerInstructions(innerInstructions, resolved) {
  const keys = resolved.keys.map((k) => bs58.encode(k));
  return innerInstructions.map(({ index, instructions }) => ({
    index,
    instructions: instructions.map((ix) => parsedInstruction(keys, ix.programIdIndex, ix.accounts, bs58.decode(ix.data), ix.stackHeight)),
  }));
}
