// Accounts in the encodings a node offers, and the SPL Token views
// (jsonParsed, token balances) built from their bytes.
import bs58 from 'bs58';
import { RpcError, invalidParams } from './rpc_error.mjs';
import { F64 } from './json_text.mjs';
import { ACCOUNT_TYPE_MINT, BASE_ACCOUNT_SIZE, parsedExtensions } from './token_extensions.mjs';

export const TOKEN_PROGRAM = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
export const TOKEN_2022_PROGRAM = 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb';
const MAX_BASE58_BYTES = 128;
const TOKEN_ACCOUNT_SIZE = 165;
const MINT_SIZE = 82;

export function isTokenProgram(owner) {
  return owner === TOKEN_PROGRAM || owner === TOKEN_2022_PROGRAM;
}

// Digits of amount with `decimals` places, trailing zeros and a bare point
// trimmed, as uiAmountString shows them.
export function uiAmountString(amount, decimals) {
  const digits = amount.toString().padStart(decimals + 1, '0');
  if (decimals === 0) return digits;
  const whole = digits.slice(0, digits.length - decimals);
  const frac = digits.slice(digits.length - decimals).replace(/0+$/, '');
  return frac ? `${whole}.${frac}` : whole;
}

export function uiTokenAmount(amount, decimals) {
  return {
    amount: amount.toString(),
    decimals,
    uiAmount: new F64(Number(amount) / 10 ** decimals),
    uiAmountString: uiAmountString(amount, decimals),
  };
}

function mintDecimals(vm, mintKey) {
  const mint = vm.getAccount(mintKey);
  if (!mint) return null;
  const data = mint.data();
  if (data.length < MINT_SIZE || data[45] !== 1) return null;
  return data[44];
}

function readOptionKey(data, offset) {
  const tag = Buffer.from(data).readUInt32LE(offset);
  return tag === 1 ? bs58.encode(data.subarray(offset + 4, offset + 36)) : null;
}

// The owner, mint and amount of an initialized token account, or null.
export function tokenAccountFields(account) {
  const owner = bs58.encode(account.owner());
  const data = account.data();
  if (!isTokenProgram(owner) || data.length < TOKEN_ACCOUNT_SIZE) return null;
  if (owner === TOKEN_PROGRAM && data.length !== TOKEN_ACCOUNT_SIZE) return null;
  // Token-2022 puts an account-type byte after the base layout.
  if (data.length > TOKEN_ACCOUNT_SIZE && data[TOKEN_ACCOUNT_SIZE] !== 2) return null;
  const state = data[108];
  if (state === 0 || state > 2) return null;
  const buf = Buffer.from(data);
  return {
    programId: owner,
    mint: Uint8Array.from(data.subarray(0, 32)),
    owner: Uint8Array.from(data.subarray(32, 64)),
    amount: buf.readBigUInt64LE(64),
    delegate: readOptionKey(data, 72),
    state: state === 1 ? 'initialized' : 'frozen',
    isNative: buf.readUInt32LE(109) === 1 ? buf.readBigUInt64LE(113) : null,
    delegatedAmount: buf.readBigUInt64LE(121),
    closeAuthority: readOptionKey(data, 129),
  };
}

// A pre/post token balance entry of transaction metadata (without the index).
export function tokenBalance(vm, key) {
  const account = vm.getAccount(key);
  if (!account) return null;
  const fields = tokenAccountFields(account);
  if (!fields) return null;
  const decimals = mintDecimals(vm, fields.mint);
  if (decimals === null) return null;
  return {
    mint: bs58.encode(fields.mint),
    owner: bs58.encode(fields.owner),
    programId: fields.programId,
    uiTokenAmount: uiTokenAmount(fields.amount, decimals),
  };
}

function parsedTokenData(vm, account) {
  const owner = bs58.encode(account.owner());
  const program = owner === TOKEN_PROGRAM ? 'spl-token' : 'spl-token-2022';
  const data = account.data();
  const fields = tokenAccountFields(account);
  if (fields) {
    const decimals = mintDecimals(vm, fields.mint);
    if (decimals === null) return null;
    const info = {
      isNative: fields.isNative !== null,
      mint: bs58.encode(fields.mint),
      owner: bs58.encode(fields.owner),
      state: fields.state,
      tokenAmount: uiTokenAmount(fields.amount, decimals),
    };
    if (fields.delegate) {
      info.delegate = fields.delegate;
      info.delegatedAmount = uiTokenAmount(fields.delegatedAmount, decimals);
    }
    if (fields.isNative !== null) info.rentExemptReserve = uiTokenAmount(fields.isNative, decimals);
    if (fields.closeAuthority) info.closeAuthority = fields.closeAuthority;
    if (data.length > TOKEN_ACCOUNT_SIZE) info.extensions = parsedExtensions(data);
    return { parsed: { info, type: 'account' }, program, space: data.length };
  }
  // A Token-2022 mint with extensions keeps the 82-byte base, pads it to the
  // size of a token account and marks itself with the mint type byte.
  const extended = owner === TOKEN_2022_PROGRAM && data.length > BASE_ACCOUNT_SIZE && data[BASE_ACCOUNT_SIZE] === ACCOUNT_TYPE_MINT;
  if ((data.length === MINT_SIZE || extended) && data[45] === 1) {
    const buf = Buffer.from(data);
    const info = {
      decimals: data[44],
      freezeAuthority: readOptionKey(data, 46),
      isInitialized: true,
      mintAuthority: readOptionKey(data, 0),
      supply: buf.readBigUInt64LE(36).toString(),
    };
    if (extended) info.extensions = parsedExtensions(data);
    return { parsed: { info, type: 'mint' }, program, space: data.length };
  }
  return null;
}

// Parses and checks the encoding and dataSlice members of a config object.
export function accountEncodingConfig(config, defaultEncoding) {
  const encoding = config?.encoding ?? defaultEncoding;
  const known = ['binary', 'base58', 'base64', 'base64+zstd', 'jsonParsed'];
  if (!known.includes(encoding)) {
    throw invalidParams(`Invalid params: unknown variant \`${encoding}\`, expected one of \`binary\`, \`base64\`, \`base58\`, \`base64+zstd\`, \`jsonParsed\`.`);
  }
  if (encoding === 'base64+zstd') throw invalidParams('Invalid param: base64+zstd encoding is not offered by this local cluster');
  let dataSlice = null;
  if (config?.dataSlice !== undefined && config?.dataSlice !== null) {
    const { offset, length } = config.dataSlice;
    if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0) {
      throw invalidParams('Invalid params: invalid type: expected struct UiDataSliceConfig.');
    }
    dataSlice = { offset, length };
    if (encoding === 'jsonParsed') throw invalidParams('Cannot specify data slice with jsonParsed encoding. Please use base64, base64+zstd or binary encoding');
    if ((encoding === 'binary' || encoding === 'base58') && length > MAX_BASE58_BYTES) {
      throw invalidParams(`Encoded binary (base 58) data should be less than ${MAX_BASE58_BYTES} bytes, please use Base64 encoding.`);
    }
  }
  return { encoding, dataSlice };
}

// Changes the answer of a port that disagrees with its twins.
export function distort(fields, how) {
  if (how === 'data') {
    const data = Buffer.from(fields.data);
    if (data.length > 0) data[0] ^= 0xff;
    else return { ...fields, data: Uint8Array.from([0xff]) };
    return { ...fields, data: Uint8Array.from(data) };
  }
  return { ...fields, lamports: fields.lamports + 1n };
}

export function accountFields(account) {
  return {
    lamports: account.lamports(),
    data: account.data(),
    owner: account.owner(),
    executable: account.executable(),
    rentEpoch: account.rentEpoch(),
  };
}

// The UiAccount a node returns for one account.
export function encodeAccount(vm, account, { encoding, dataSlice }, fields = accountFields(account)) {
  const full = fields.data;
  let data = full;
  if (dataSlice) {
    const start = Math.min(dataSlice.offset, full.length);
    data = full.subarray(start, Math.min(full.length, start + dataSlice.length));
  }
  let encoded;
  if (encoding === 'jsonParsed' && isTokenProgram(bs58.encode(fields.owner))) encoded = parsedTokenData(vm, account);
  if (!encoded) {
    if (encoding === 'binary' || encoding === 'base58') {
      if (data.length > MAX_BASE58_BYTES) {
        throw new RpcError(-32600, `Encoded binary (base 58) data should be less than ${MAX_BASE58_BYTES} bytes, please use Base64 encoding.`);
      }
      encoded = encoding === 'binary' ? bs58.encode(data) : [bs58.encode(data), 'base58'];
    } else {
      encoded = [Buffer.from(data).toString('base64'), 'base64'];
    }
  }
  return {
    data: encoded,
    executable: fields.executable,
    lamports: fields.lamports,
    owner: bs58.encode(fields.owner),
    rentEpoch: fields.rentEpoch,
    space: full.length,
  };
}
