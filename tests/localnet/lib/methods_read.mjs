// Read methods over accounts and the chain's clock.
import bs58 from 'bs58';
import { accountEncodingConfig, accountFields, distort, encodeAccount, isTokenProgram, tokenAccountFields, uiTokenAmount } from './accounts.mjs';
import { atLeast, checkMinContextSlot, configAt, pubkeyParam } from './params.mjs';
import { RpcError, invalidParams } from './rpc_error.mjs';
import { computeBudget, parseMessageBytes, WireError } from './wire.mjs';
import { MAX_PROCESSING_AGE } from './ledger.mjs';

export const API_VERSION = '2.3.0';
export const FEATURE_SET = 3294202862;
const MAX_MULTIPLE_ACCOUNTS = 100;
const MAX_PRIORITIZATION_ADDRESSES = 128;
const LAMPORTS_PER_SIGNATURE = 5000n;
const SLOTS_PER_EPOCH = 432000;
const MAX_PERFORMANCE_SAMPLES = 720;
const SAMPLE_SLOTS = 60;

export function wrap(ledger, value) {
  return { context: { apiVersion: API_VERSION, slot: ledger.slot }, value };
}

function accountValue(ctx, key, encodingConfig) {
  const account = ctx.ledger.getAccount(key);
  if (!account) return null;
  let fields = accountFields(account);
  if (ctx.fault?.mode === 'divergent') fields = distort(fields, ctx.fault.field);
  return encodeAccount(ctx.ledger.vm, account, encodingConfig, fields);
}

function getAccountInfo(ctx, params) {
  atLeast(params, 1);
  const key = pubkeyParam(params[0]);
  const config = configAt(params, 1);
  checkMinContextSlot(config, ctx.ledger.slot);
  const enc = accountEncodingConfig(config, 'binary');
  return wrap(ctx.ledger, accountValue(ctx, key, enc));
}

function getMultipleAccounts(ctx, params) {
  atLeast(params, 1);
  if (!Array.isArray(params[0])) throw invalidParams('Invalid params: invalid type: expected a sequence.');
  if (params[0].length > MAX_MULTIPLE_ACCOUNTS) {
    throw invalidParams(`Too many inputs provided; max ${MAX_MULTIPLE_ACCOUNTS}`);
  }
  const keys = params[0].map(pubkeyParam);
  const config = configAt(params, 1);
  checkMinContextSlot(config, ctx.ledger.slot);
  const enc = accountEncodingConfig(config, 'base64');
  const values = keys.map((k) => accountValue(ctx, k, enc));
  if (ctx.fault?.mode === 'wrongCount') {
    if (values.length > 0 && !ctx.fault.extra) values.pop();
    else values.push(null);
  }
  return wrap(ctx.ledger, values);
}

function getBalance(ctx, params) {
  atLeast(params, 1);
  const key = pubkeyParam(params[0]);
  checkMinContextSlot(configAt(params, 1), ctx.ledger.slot);
  let lamports = ctx.ledger.vm.getBalance(key) ?? 0n;
  if (ctx.fault?.mode === 'divergent') lamports += 1n;
  return wrap(ctx.ledger, lamports);
}

function getLatestBlockhash(ctx, params) {
  checkMinContextSlot(configAt(params ?? [], 0), ctx.ledger.slot);
  return wrap(ctx.ledger, ctx.ledger.latestBlockhash());
}

function isBlockhashValid(ctx, params) {
  atLeast(params, 1);
  if (typeof params[0] !== 'string') throw invalidParams('Invalid params: invalid type: expected a string.');
  return wrap(ctx.ledger, ctx.ledger.isBlockhashValid(params[0]));
}

function getSlot(ctx, params) {
  checkMinContextSlot(configAt(params ?? [], 0), ctx.ledger.slot);
  return ctx.ledger.slot;
}

function getBlockHeight(ctx, params) {
  checkMinContextSlot(configAt(params ?? [], 0), ctx.ledger.slot);
  return ctx.ledger.blockHeight;
}

function getEpochInfo(ctx) {
  const slot = ctx.ledger.slot;
  return {
    absoluteSlot: slot,
    blockHeight: ctx.ledger.blockHeight,
    epoch: Math.floor(slot / SLOTS_PER_EPOCH),
    slotIndex: slot % SLOTS_PER_EPOCH,
    slotsInEpoch: SLOTS_PER_EPOCH,
    transactionCount: ctx.ledger.transactionCount,
  };
}

function getBlockTime(ctx, params) {
  atLeast(params, 1);
  const slot = params[0];
  if (!Number.isSafeInteger(slot) || slot < 0) throw invalidParams('Invalid params: invalid type: expected u64.');
  const block = ctx.ledger.blocks.get(slot);
  if (!block || slot >= ctx.ledger.slot) throw new RpcError(-32004, `Block not available for slot ${slot}`);
  return block.blockTime;
}

// One sample per minute of slots, newest first, as a node keeps them; the
// chain's slots are counted, not timed, so each sample covers 60 whole slots
// from the first slot on (transactions of blocks the ledger has already
// dropped are not counted).
function getRecentPerformanceSamples(ctx, params) {
  const limit = params?.[0] ?? MAX_PERFORMANCE_SAMPLES;
  if (!Number.isSafeInteger(limit) || limit < 0) throw invalidParams('Invalid params: invalid type: expected usize.');
  if (limit > MAX_PERFORMANCE_SAMPLES) throw invalidParams(`Invalid limit; max ${MAX_PERFORMANCE_SAMPLES}`);
  const out = [];
  const first = ctx.ledger.firstSlot;
  const whole = Math.floor((ctx.ledger.slot - first) / SAMPLE_SLOTS);
  for (let end = first + whole * SAMPLE_SLOTS; end > first && out.length < limit; end -= SAMPLE_SLOTS) {
    let transactions = 0;
    for (let slot = end - SAMPLE_SLOTS; slot < end; slot++) transactions += ctx.ledger.blocks.get(slot)?.transactions.length ?? 0;
    out.push({
      slot: end,
      numTransactions: transactions,
      numNonVoteTransactions: transactions,
      numSlots: SAMPLE_SLOTS,
      samplePeriodSecs: 60,
    });
  }
  return out;
}

function getHealth(ctx) {
  if (ctx.fault?.mode === 'unhealthy') throw new RpcError(-32005, 'Node is unhealthy', { numSlotsBehind: null });
  return 'ok';
}

function getVersion() {
  return { 'feature-set': FEATURE_SET, 'solana-core': API_VERSION };
}

function getGenesisHash(ctx) {
  return ctx.ledger.genesisHash;
}

function getMinimumBalanceForRentExemption(ctx, params) {
  atLeast(params, 1);
  const size = params[0];
  if (!Number.isSafeInteger(size) || size < 0) throw invalidParams('Invalid params: invalid type: expected usize.');
  return ctx.ledger.vm.minimumBalanceForRentExemption(BigInt(size));
}

export function messageFee(message) {
  const { price, limit } = computeBudget(message);
  const priority = (price * limit + 999999n) / 1000000n;
  return LAMPORTS_PER_SIGNATURE * BigInt(message.header.numRequiredSignatures) + priority;
}

function getFeeForMessage(ctx, params) {
  atLeast(params, 1);
  const text = params[0];
  const bytes = typeof text === 'string' ? Buffer.from(text, 'base64') : null;
  if (!bytes || bytes.length === 0) throw invalidParams('invalid base64 encoding');
  let message;
  try {
    message = parseMessageBytes(bytes);
  } catch (e) {
    if (e instanceof WireError) throw invalidParams(`invalid message: ${e.message}`);
    throw e;
  }
  const known = ctx.ledger.isBlockhashValid(bs58.encode(message.recentBlockhash));
  return wrap(ctx.ledger, known ? messageFee(message) : null);
}

function getRecentPrioritizationFees(ctx, params) {
  const list = params?.[0] ?? [];
  if (!Array.isArray(list)) throw invalidParams('Invalid params: invalid type: expected a sequence.');
  if (list.length > MAX_PRIORITIZATION_ADDRESSES) {
    throw invalidParams(`Too many inputs provided; max ${MAX_PRIORITIZATION_ADDRESSES}`);
  }
  const addresses = list.map((a) => bs58.encode(pubkeyParam(a)));
  const out = [];
  const slots = [...ctx.ledger.blocks.keys()].filter((s) => s < ctx.ledger.slot).slice(-MAX_PROCESSING_AGE);
  for (const slot of slots) {
    const fees = ctx.ledger.blocks.get(slot).fees.filter((f) => addresses.length === 0 || addresses.some((a) => f.writable.has(a)));
    const fee = fees.length === 0 ? 0n : fees.reduce((m, f) => (f.price < m ? f.price : m), fees[0].price);
    out.push({ prioritizationFee: fee, slot });
  }
  return out;
}

function tokenProgramFilter(ctx, filter) {
  if (!filter || typeof filter !== 'object') throw invalidParams('Invalid params: invalid type: expected a token account filter.');
  if (typeof filter.mint === 'string') {
    const mintKey = pubkeyParam(filter.mint);
    const mint = ctx.ledger.getAccount(mintKey);
    if (!mint) throw invalidParams('Invalid param: could not find mint');
    const owner = bs58.encode(mint.owner());
    if (!isTokenProgram(owner)) throw invalidParams('Invalid param: not a Token mint');
    return { programId: owner, mint: bs58.encode(mintKey) };
  }
  if (typeof filter.programId === 'string') {
    const programId = bs58.encode(pubkeyParam(filter.programId));
    if (!isTokenProgram(programId)) throw invalidParams('Invalid param: unrecognized Token program id');
    return { programId, mint: null };
  }
  throw invalidParams('Invalid params: invalid type: expected a token account filter.');
}

function getTokenAccountsByOwner(ctx, params) {
  atLeast(params, 2);
  const owner = bs58.encode(pubkeyParam(params[0]));
  const filter = tokenProgramFilter(ctx, params[1]);
  const config = configAt(params, 2);
  checkMinContextSlot(config, ctx.ledger.slot);
  const enc = accountEncodingConfig(config, 'binary');
  const out = [];
  for (const entry of ctx.ledger.vm.getProgramAccounts(bs58.decode(filter.programId))) {
    const account = entry.account();
    const fields = tokenAccountFields(account);
    if (!fields || bs58.encode(fields.owner) !== owner) continue;
    if (filter.mint && bs58.encode(fields.mint) !== filter.mint) continue;
    out.push({ account: encodeAccount(ctx.ledger.vm, account, enc), pubkey: bs58.encode(entry.address) });
  }
  return wrap(ctx.ledger, out);
}

function getTokenAccountBalance(ctx, params) {
  atLeast(params, 1);
  const account = ctx.ledger.getAccount(pubkeyParam(params[0]));
  const fields = account ? tokenAccountFields(account) : null;
  if (!fields) throw invalidParams('Invalid param: not a Token account');
  const mint = ctx.ledger.getAccount(fields.mint);
  if (!mint || mint.data().length < 82) throw invalidParams('Invalid param: mint could not be unpacked');
  return wrap(ctx.ledger, uiTokenAmount(fields.amount, mint.data()[44]));
}

function matchesFilters(data, filters) {
  for (const f of filters) {
    if (f && typeof f.dataSize === 'number') {
      if (data.length !== f.dataSize) return false;
    } else if (f && f.memcmp && typeof f.memcmp.offset === 'number' && typeof f.memcmp.bytes === 'string') {
      const want = f.memcmp.encoding === 'base64' ? Buffer.from(f.memcmp.bytes, 'base64') : Buffer.from(bs58.decode(f.memcmp.bytes));
      const off = f.memcmp.offset;
      if (off + want.length > data.length || !Buffer.from(data.subarray(off, off + want.length)).equals(want)) return false;
    } else {
      throw invalidParams('Invalid params: unknown filter.');
    }
  }
  return true;
}

function getProgramAccounts(ctx, params) {
  atLeast(params, 1);
  const program = pubkeyParam(params[0]);
  const config = configAt(params, 1);
  const enc = accountEncodingConfig(config, 'binary');
  const filters = config.filters ?? [];
  if (!Array.isArray(filters) || filters.length > 4) throw invalidParams('Too many filters provided; max 4');
  const out = [];
  for (const entry of ctx.ledger.vm.getProgramAccounts(program)) {
    const account = entry.account();
    if (!matchesFilters(account.data(), filters)) continue;
    out.push({ account: encodeAccount(ctx.ledger.vm, account, enc), pubkey: bs58.encode(entry.address) });
  }
  return config.withContext ? wrap(ctx.ledger, out) : out;
}

export const readMethods = {
  getAccountInfo,
  getMultipleAccounts,
  getBalance,
  getLatestBlockhash,
  isBlockhashValid,
  getSlot,
  getBlockHeight,
  getEpochInfo,
  getBlockTime,
  getRecentPerformanceSamples,
  getHealth,
  getVersion,
  getGenesisHash,
  getMinimumBalanceForRentExemption,
  getFeeForMessage,
  getRecentPrioritizationFees,
  getTokenAccountsByOwner,
  getTokenAccountBalance,
  getProgramAccounts,
  getTransactionCount: (ctx) => ctx.ledger.transactionCount,
};
