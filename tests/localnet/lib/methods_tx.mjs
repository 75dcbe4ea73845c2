// Methods that send, simulate and look up transactions.
import bs58 from 'bs58';
import { FailedTransactionMetadata } from 'litesvm/dist/internal.js';
import { accountEncodingConfig, encodeAccount } from './accounts.mjs';
import { PreflightFailure, SignatureFailure, returnDataJson } from './ledger.mjs';
import { atLeast, configAt, pubkeyParam, signatureParam, strictBase64, u64Param } from './params.mjs';
import { RpcError, invalidParams } from './rpc_error.mjs';
import { describeTxError, namedError } from './tx_errors.mjs';
import { PACKET_DATA_SIZE, WireError, parseTransaction, verifySignatures } from './wire.mjs';
import { wrap } from './methods_read.mjs';
import { lookupsJson, parsedInnerInstructions, parsedMessage } from './parsed_tx.mjs';

const TX_TYPE = 'solana_transaction::versioned::VersionedTransaction';
const MAX_BASE58_SIZE = 1683;
const MAX_BASE64_SIZE = 1644;
const MAX_SIGNATURE_STATUSES = 256;
const MAX_SIGNATURES_LIMIT = 1000;
const MEMO_PROGRAMS = ['Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo', 'MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr'];

function decodeWire(data, encoding) {
  if (typeof data !== 'string') throw invalidParams('Invalid params: invalid type: expected a string.');
  let bytes;
  if (encoding === 'base58') {
    if (data.length > MAX_BASE58_SIZE) {
      throw invalidParams(`base58 encoded ${TX_TYPE} too large: ${data.length} bytes (max: encoded/raw ${MAX_BASE58_SIZE}/${PACKET_DATA_SIZE})`);
    }
    try {
      bytes = Uint8Array.from(bs58.decode(data));
    } catch {
      throw invalidParams('invalid base58 encoding: InvalidCharacter');
    }
  } else if (encoding === 'base64') {
    if (data.length > MAX_BASE64_SIZE) {
      throw invalidParams(`base64 encoded ${TX_TYPE} too large: ${data.length} bytes (max: encoded/raw ${MAX_BASE64_SIZE}/${PACKET_DATA_SIZE})`);
    }
    bytes = strictBase64(data);
    if (!bytes) throw invalidParams('invalid base64 encoding: InvalidByte');
  } else {
    throw invalidParams(`unsupported encoding: ${encoding}. Supported encodings: base58, base64`);
  }
  if (bytes.length > PACKET_DATA_SIZE) {
    throw invalidParams(`decoded ${TX_TYPE} too large: ${bytes.length} bytes (max: ${PACKET_DATA_SIZE} bytes)`);
  }
  return bytes;
}

function wireErrorToRpc(e) {
  if (!(e instanceof WireError)) return e;
  if (e.kind === 'deserialize') return invalidParams(`failed to deserialize ${TX_TYPE}: ${e.message}`);
  return invalidParams(`invalid transaction: ${e.message}`);
}

function preflightData(err, result) {
  return {
    accounts: null,
    err: err.json,
    innerInstructions: null,
    logs: result.logs,
    replacementBlockhash: null,
    returnData: result.returnData,
    unitsConsumed: result.unitsConsumed,
  };
}

function sendTransaction(ctx, params) {
  atLeast(params, 1);
  const config = configAt(params, 1);
  const wire = decodeWire(params[0], config.encoding ?? 'base58');
  try {
    return ctx.ledger.send(wire, { skipPreflight: config.skipPreflight === true });
  } catch (e) {
    if (e instanceof SignatureFailure) throw new RpcError(-32003, e.message);
    if (e instanceof PreflightFailure) throw new RpcError(-32002, e.message, preflightData(e.err, e.result));
    throw wireErrorToRpc(e);
  }
}

function simulatedAccounts(ctx, tx, sim, accountsConfig) {
  if (!accountsConfig) return null;
  const addresses = accountsConfig.addresses;
  if (!Array.isArray(addresses)) throw invalidParams('Invalid params: invalid type: expected a sequence.');
  const resolved = ctx.ledger.resolveKeys(tx) ?? { keys: tx.accountKeys };
  if (addresses.length > resolved.keys.length) {
    throw invalidParams(`Too many accounts provided; max ${resolved.keys.length}`);
  }
  const enc = accountEncodingConfig({ encoding: accountsConfig.encoding ?? 'base64' }, 'base64');
  if (enc.encoding === 'binary' || enc.encoding === 'base58') throw invalidParams('base58 encoding not supported');
  // A transaction that failed gives no states after: a node answers null
  // for every address rather than the states before.
  const failed = !sim || sim instanceof FailedTransactionMetadata;
  const post = new Map();
  if (!failed) {
    for (const entry of sim.postAccounts()) post.set(bs58.encode(entry.address), entry.account());
  }
  const inTx = new Set(resolved.keys.map((k) => bs58.encode(k)));
  return addresses.map((a) => {
    const key = pubkeyParam(a);
    const name = bs58.encode(key);
    if (failed) return null;
    const account = post.get(name) ?? (inTx.has(name) ? ctx.ledger.getAccount(key) : null);
    return account ? encodeAccount(ctx.ledger.vm, account, enc) : null;
  });
}

function simulateTransaction(ctx, params) {
  atLeast(params, 1);
  const config = configAt(params, 1);
  if (config.sigVerify === true && config.replaceRecentBlockhash === true) {
    throw invalidParams('sigVerify may not be used with replaceRecentBlockhash');
  }
  let wire = decodeWire(params[0], config.encoding ?? 'base58');
  let tx;
  try {
    tx = parseTransaction(wire);
  } catch (e) {
    throw wireErrorToRpc(e);
  }
  let replacementBlockhash = null;
  if (config.replaceRecentBlockhash === true) {
    replacementBlockhash = ctx.ledger.latestBlockhash();
    wire = Uint8Array.from(tx.wire);
    wire.set(bs58.decode(replacementBlockhash.blockhash), tx.blockhashOffset);
    tx = parseTransaction(wire);
  }
  const result = { accounts: null, err: null, innerInstructions: null, logs: [], replacementBlockhash, returnData: null, unitsConsumed: 0 };
  let early = null;
  if (config.sigVerify === true && !verifySignatures(tx)) early = namedError('SignatureFailure');
  else if (!ctx.ledger.isBlockhashValid(bs58.encode(tx.recentBlockhash))) early = namedError('BlockhashNotFound');
  if (early) {
    result.err = early.json;
    result.accounts = config.accounts ? simulatedAccounts(ctx, tx, null, config.accounts).map(() => null) : null;
    return wrap(ctx.ledger, result);
  }
  const sim = ctx.ledger.simulate(tx.wire, { sigVerify: false });
  const failed = sim instanceof FailedTransactionMetadata;
  const meta = sim.meta();
  result.err = failed ? describeTxError(sim.err()).json : null;
  result.logs = meta.logs();
  result.unitsConsumed = meta.computeUnitsConsumed();
  result.returnData = returnDataJson(meta);
  if (ctx.fault?.mode === 'returnFrom' && result.returnData) result.returnData.programId = ctx.fault.program;
  result.accounts = simulatedAccounts(ctx, tx, sim, config.accounts);
  if (config.innerInstructions === true) {
    // A node writes simulated inner instructions in their parsed form, which
    // names accounts and programs by address (known programs' instructions
    // are parsed further; the partially decoded form stands in for all).
    const keys = (ctx.ledger.resolveKeys(tx) ?? { keys: tx.accountKeys }).keys;
    const name = (i) => (i < keys.length ? bs58.encode(keys[i]) : null);
    result.innerInstructions = [];
    meta.innerInstructions().forEach((list, index) => {
      if (list.length === 0) return;
      result.innerInstructions.push({
        index,
        instructions: list.map((inner) => ({
          accounts: Array.from(inner.instruction().accounts()).map(name),
          data: bs58.encode(inner.instruction().data()),
          programId: name(inner.instruction().programIdIndex()),
          stackHeight: inner.stackHeight(),
        })),
      });
    });
  }
  return wrap(ctx.ledger, result);
}

function statusOf(record) {
  return {
    confirmationStatus: 'finalized',
    confirmations: null,
    err: record.err,
    slot: record.slot,
    status: record.err === null ? { Ok: null } : { Err: record.err },
  };
}

function getSignatureStatuses(ctx, params) {
  atLeast(params, 1);
  if (!Array.isArray(params[0])) throw invalidParams('Invalid params: invalid type: expected a sequence.');
  if (params[0].length > MAX_SIGNATURE_STATUSES) {
    throw invalidParams(`Too many inputs provided; max ${MAX_SIGNATURE_STATUSES}`);
  }
  const values = params[0].map((s) => {
    const record = ctx.ledger.history.get(bs58.encode(signatureParam(s)));
    return record ? statusOf(record) : null;
  });
  return wrap(ctx.ledger, values);
}

function requestAirdrop(ctx, params) {
  atLeast(params, 2);
  const key = pubkeyParam(params[0]);
  const lamports = u64Param(params[1]);
  try {
    return ctx.ledger.airdrop(key, lamports);
  } catch (e) {
    if (e instanceof PreflightFailure) throw new RpcError(-32603, 'Internal error');
    throw e;
  }
}

function compiledInstructions(tx) {
  return tx.instructions.map((ix) => ({
    accounts: ix.accounts,
    data: bs58.encode(ix.data),
    programIdIndex: ix.programIdIndex,
    stackHeight: null,
  }));
}

function encodedTransaction(record, encoding) {
  const { tx } = record;
  if (encoding === 'base64') return [Buffer.from(tx.wire).toString('base64'), 'base64'];
  if (encoding === 'base58') return [bs58.encode(tx.wire), 'base58'];
  if (encoding === 'jsonParsed') {
    return { message: parsedMessage(tx, record.loaded), signatures: tx.signatures.map((s) => bs58.encode(s)) };
  }
  const message = {
    accountKeys: tx.accountKeys.map((k) => bs58.encode(k)),
    header: tx.header,
    instructions: compiledInstructions(tx),
    recentBlockhash: bs58.encode(tx.recentBlockhash),
  };
  if (tx.version === 0) message.addressTableLookups = lookupsJson(tx);
  return { message, signatures: tx.signatures.map((s) => bs58.encode(s)) };
}

function getTransaction(ctx, params) {
  atLeast(params, 1);
  const signature = bs58.encode(signatureParam(params[0]));
  const config = typeof params[1] === 'string' ? { encoding: params[1] } : configAt(params, 1);
  if (config.commitment === 'processed') throw invalidParams('Method does not support commitment below `confirmed`');
  const encoding = config.encoding ?? 'json';
  if (!['json', 'jsonParsed', 'base64', 'base58'].includes(encoding)) {
    throw invalidParams(`Invalid params: unknown variant \`${encoding}\`, expected one of \`binary\`, \`base64\`, \`base58\`, \`json\`, \`jsonParsed\`.`);
  }
  const record = ctx.ledger.history.get(signature);
  if (!record) return null;
  const maxVersion = config.maxSupportedTransactionVersion;
  if (record.tx.version === 0 && (maxVersion === undefined || maxVersion === null)) {
    throw new RpcError(
      -32015,
      'Transaction version (0) is not supported by the requesting client. Please try the request again with the following configuration parameter: "maxSupportedTransactionVersion": 0',
    );
  }
  const toBase58 = (keys) => keys.map((k) => bs58.encode(k));
  const meta = {
    computeUnitsConsumed: record.computeUnitsConsumed,
    err: record.err,
    fee: record.fee,
    innerInstructions: encoding === 'jsonParsed' ? parsedInnerInstructions(record.innerInstructions, record.loaded) : record.innerInstructions,
    loadedAddresses: { readonly: toBase58(record.loaded.readonly), writable: toBase58(record.loaded.writable) },
    logMessages: record.logMessages,
    postBalances: record.postBalances,
    postTokenBalances: record.postTokenBalances,
    preBalances: record.preBalances,
    preTokenBalances: record.preTokenBalances,
    returnData: record.returnData ?? undefined,
    rewards: [],
    status: record.err === null ? { Ok: null } : { Err: record.err },
  };
  const out = { blockTime: record.blockTime, meta, slot: record.slot, transaction: encodedTransaction(record, encoding) };
  if (maxVersion !== undefined && maxVersion !== null) out.version = record.tx.version;
  return out;
}

function memoOf(record) {
  const memos = [];
  for (const ix of record.tx.instructions) {
    const program = bs58.encode(record.tx.accountKeys[ix.programIdIndex]);
    if (!MEMO_PROGRAMS.includes(program)) continue;
    memos.push(`[${ix.data.length}] ${Buffer.from(ix.data).toString('utf8')}`);
  }
  return memos.length ? memos.join('; ') : null;
}

function getSignaturesForAddress(ctx, params) {
  atLeast(params, 1);
  const address = bs58.encode(pubkeyParam(params[0]));
  const config = configAt(params, 1);
  const limit = config.limit ?? MAX_SIGNATURES_LIMIT;
  if (!Number.isSafeInteger(limit) || limit < 1 || limit > MAX_SIGNATURES_LIMIT) {
    throw invalidParams(`Invalid limit; max ${MAX_SIGNATURES_LIMIT}`);
  }
  const before = config.before ? bs58.encode(signatureParam(config.before)) : null;
  const until = config.until ? bs58.encode(signatureParam(config.until)) : null;
  const list = [...(ctx.ledger.byAddress.get(address) ?? [])].reverse();
  let start = 0;
  if (before) {
    const i = list.indexOf(before);
    start = i < 0 ? list.length : i + 1;
  }
  const out = [];
  for (let i = start; i < list.length && out.length < limit; i++) {
    if (list[i] === until) break;
    const record = ctx.ledger.history.get(list[i]);
    out.push({
      blockTime: record.blockTime,
      confirmationStatus: 'finalized',
      err: record.err,
      memo: memoOf(record),
      signature: record.signature,
      slot: record.slot,
    });
  }
  return out;
}

export const txMethods = {
  sendTransaction,
  simulateTransaction,
  getSignatureStatuses,
  requestAirdrop,
  getTransaction,
  getSignaturesForAddress,
};
