// One chain: the VM plus what a node has and the VM lacks (slots and their
// times, the queue of recent blockhashes, the landed transactions with
// their balances, the signatures of each address).
import crypto from 'node:crypto';
import bs58 from 'bs58';
import { Account, FailedTransactionMetadata, LiteSvm } from 'litesvm/dist/internal.js';
import { describeTxError, namedError } from './tx_errors.mjs';
import { buildTransfer, computeBudget, isWritable, keypairFromSeed, parseTransaction, verifySignatures } from './wire.mjs';
import { tokenBalance } from './accounts.mjs';

// A node accepts a blockhash for this many blocks after the block that made it.
export const MAX_PROCESSING_AGE = 150;
export const U64_MAX = 0xffffffffffffffffn;
const FIRST_SLOT = 1000;
// Block height trails the slot, as on a real cluster with skipped slots.
const FIRST_BLOCK_HEIGHT = 900;
const FAUCET_LAMPORTS = 1_000_000_000_000_000_000n;
const LOOKUP_TABLE_META_SIZE = 56;

// A send that a node refuses during preflight: carries the simulation result.
export class PreflightFailure extends Error {
  constructor(err, result) {
    super(`Transaction simulation failed: ${err.text}`);
    this.err = err;
    this.result = result;
  }
}

// A signature check that fails before simulation, as Agave 2.x words it.
export class SignatureFailure extends Error {}

function now() {
  return Math.floor(Date.now() / 1000);
}

function innerInstructionsJson(meta) {
  const out = [];
  meta.innerInstructions().forEach((list, index) => {
    if (list.length === 0) return;
    out.push({
      index,
      instructions: list.map((inner) => {
        const ix = inner.instruction();
        return {
          accounts: Array.from(ix.accounts()),
          data: bs58.encode(ix.data()),
          programIdIndex: ix.programIdIndex(),
          stackHeight: inner.stackHeight(),
        };
      }),
    });
  });
  return out;
}

function returnDataJson(meta) {
  const rd = meta.returnData();
  const programId = rd.programId();
  const data = rd.data();
  // A node reports no return data when none was set, or an empty one.
  if (data.length === 0) return null;
  return { data: [Buffer.from(data).toString('base64'), 'base64'], programId: bs58.encode(programId) };
}

export class Ledger {
  constructor({ slotMs = 0 } = {}) {
    this.vm = new LiteSvm();
    // Blockhash ages are judged here: the VM only knows its latest hash.
    this.vm.setBlockhashCheck(false);
    this.slot = FIRST_SLOT;
    this.firstSlot = FIRST_SLOT;
    this.blockHeight = FIRST_BLOCK_HEIGHT;
    this.blocks = new Map();
    this.blockhashes = new Map();
    this.history = new Map();
    this.byAddress = new Map();
    this.transactionCount = 0;
    this.slotHashes = [];
    this.genesisHash = bs58.encode(crypto.createHash('sha256').update('vorlen localnet genesis').digest());
    this.faucet = keypairFromSeed(crypto.createHash('sha256').update('vorlen localnet faucet').digest());
    this.vm.setAccount(this.faucet.publicKey, new Account(FAUCET_LAMPORTS, new Uint8Array(0), bs58.decode('11111111111111111111111111111111'), false, U64_MAX));
    this.#openBlock();
    this.timer = slotMs > 0 ? setInterval(() => this.advance(1), slotMs) : null;
  }

  close() {
    if (this.timer) clearInterval(this.timer);
  }

  #openBlock() {
    const clock = this.vm.getClock();
    clock.slot = BigInt(this.slot);
    clock.unixTimestamp = BigInt(now());
    this.vm.setClock(clock);
    const blockhash = this.vm.latestBlockhash();
    this.blocks.set(this.slot, { blockhash, blockHeight: this.blockHeight, blockTime: now(), transactions: [], fees: [] });
    this.blockhashes.set(blockhash, this.blockHeight + MAX_PROCESSING_AGE);
    for (const [hash, lastValid] of this.blockhashes) {
      if (lastValid < this.blockHeight) this.blockhashes.delete(hash);
    }
    // Keep what getRecentPrioritizationFees and getBlockTime may look at.
    for (const slot of this.blocks.keys()) {
      if (slot < this.slot - 4 * MAX_PROCESSING_AGE) this.blocks.delete(slot);
      else break;
    }
  }

  advance(count = 1) {
    for (let i = 0; i < count; i++) {
      // Programs see the closed block in SlotHashes (lookup tables name a
      // recent slot when they are created).
      this.slotHashes.unshift({ slot: BigInt(this.slot), hash: this.blocks.get(this.slot).blockhash });
      if (this.slotHashes.length > MAX_PROCESSING_AGE) this.slotHashes.pop();
      this.vm.expireBlockhash();
      this.slot += 1;
      this.blockHeight += 1;
      this.#openBlock();
    }
    this.vm.setSlotHashes(this.slotHashes);
    return this.slot;
  }

  latestBlockhash() {
    const block = this.blocks.get(this.slot);
    return { blockhash: block.blockhash, lastValidBlockHeight: block.blockHeight + MAX_PROCESSING_AGE };
  }

  isBlockhashValid(hash) {
    const lastValid = this.blockhashes.get(hash);
    return lastValid !== undefined && lastValid >= this.blockHeight;
  }

  getAccount(keyBytes) {
    return this.vm.getAccount(keyBytes);
  }

  setAccount(keyBytes, { lamports, owner, executable, data, rentEpoch }) {
    this.vm.setAccount(keyBytes, new Account(lamports, data, owner, executable, rentEpoch));
  }

  // Static keys, then the writable and the read-only addresses loaded from
  // lookup tables, in the order a node lists balances.
  resolveKeys(tx) {
    const writable = [];
    const readonly = [];
    for (const lookup of tx.addressTableLookups) {
      const table = this.vm.getAccount(lookup.accountKey);
      if (!table) return null;
      const data = table.data();
      const pick = (i) => {
        const off = LOOKUP_TABLE_META_SIZE + 32 * i;
        return off + 32 <= data.length ? Uint8Array.from(data.subarray(off, off + 32)) : null;
      };
      for (const i of lookup.writableIndexes) writable.push(pick(i));
      for (const i of lookup.readonlyIndexes) readonly.push(pick(i));
    }
    if ([...writable, ...readonly].some((k) => k === null)) return null;
    return { keys: [...tx.accountKeys, ...writable, ...readonly], writable, readonly };
  }

  #balances(keys) {
    return keys.map((k) => this.vm.getBalance(k) ?? 0n);
  }

  #tokenBalances(keys) {
    const out = [];
    keys.forEach((k, accountIndex) => {
      const entry = tokenBalance(this.vm, k);
      if (entry) out.push({ accountIndex, ...entry });
    });
    return out;
  }

  // Runs the transaction in the VM without keeping its effects.
  simulate(wire, { sigVerify }) {
    this.vm.setSigverify(sigVerify);
    try {
      return this.vm.simulateVersionedTransaction(wire);
    } finally {
      this.vm.setSigverify(true);
    }
  }

  // Checks a node makes before executing: signature (only when asked),
  // blockhash age, duplicate.
  precheck(tx, { sigVerify }) {
    if (sigVerify && !verifySignatures(tx)) return namedError('SignatureFailure');
    if (!this.isBlockhashValid(bs58.encode(tx.recentBlockhash))) return namedError('BlockhashNotFound');
    if (this.history.has(bs58.encode(tx.signatures[0]))) return namedError('AlreadyProcessed');
    return null;
  }

  // Returns the first signature; throws WireError, SignatureFailure or
  // PreflightFailure. A transaction dropped after skipPreflight leaves no
  // trace, as on a real cluster where its status stays null.
  send(wire, { skipPreflight = false } = {}) {
    const tx = parseTransaction(wire);
    const signature = bs58.encode(tx.signatures[0]);
    if (!skipPreflight) {
      if (!verifySignatures(tx)) throw new SignatureFailure('Transaction signature verification failure');
      const early = this.precheck(tx, { sigVerify: false });
      if (early) throw new PreflightFailure(early, { logs: [], unitsConsumed: 0, returnData: null });
      const sim = this.simulate(tx.wire, { sigVerify: true });
      if (sim instanceof FailedTransactionMetadata) {
        const meta = sim.meta();
        throw new PreflightFailure(describeTxError(sim.err()), {
          logs: meta.logs(),
          unitsConsumed: meta.computeUnitsConsumed(),
          returnData: returnDataJson(meta),
        });
      }
    } else if (this.precheck(tx, { sigVerify: true })) {
      return signature;
    }
    this.#land(tx);
    return signature;
  }

  #land(tx) {
    const signature = bs58.encode(tx.signatures[0]);
    const resolved = this.resolveKeys(tx) ?? { keys: tx.accountKeys, writable: [], readonly: [] };
    const preBalances = this.#balances(resolved.keys);
    const preTokenBalances = this.#tokenBalances(resolved.keys);
    const result = this.vm.sendVersionedTransaction(tx.wire);
    const failed = result instanceof FailedTransactionMetadata;
    // The VM refuses some transactions outright (no fee payer funds, ...);
    // only those it stored paid their fee and landed.
    if (failed && this.vm.getTransaction(tx.signatures[0]) === null) return false;
    const meta = failed ? result.meta() : result;
    const postBalances = this.#balances(resolved.keys);
    const fee = preBalances.reduce((a, b) => a + b, 0n) - postBalances.reduce((a, b) => a + b, 0n);
    const budget = computeBudget(tx);
    const block = this.blocks.get(this.slot);
    const record = {
      signature,
      slot: this.slot,
      blockTime: block.blockTime,
      tx,
      loaded: resolved,
      err: failed ? describeTxError(result.err()).json : null,
      fee,
      preBalances,
      postBalances,
      preTokenBalances,
      postTokenBalances: this.#tokenBalances(resolved.keys),
      logMessages: meta.logs(),
      innerInstructions: innerInstructionsJson(meta),
      computeUnitsConsumed: meta.computeUnitsConsumed(),
      returnData: returnDataJson(meta),
    };
    this.history.set(signature, record);
    this.transactionCount += 1;
    block.transactions.push(signature);
    const writableKeys = resolved.keys.filter((_, i) => i < tx.accountKeys.length ? isWritable(tx, i) : i < tx.accountKeys.length + resolved.writable.length);
    block.fees.push({ price: budget.price, writable: new Set(writableKeys.map((k) => bs58.encode(k))) });
    for (const key of new Set(resolved.keys.map((k) => bs58.encode(k)))) {
      if (!this.byAddress.has(key)) this.byAddress.set(key, []);
      this.byAddress.get(key).push(signature);
    }
    this.advance(1);
    return true;
  }

  // Pays lamports from the faucet with a real signed transfer, so that the
  // airdrop has a signature, a status and a history entry like any other.
  airdrop(toKey, lamports) {
    const blockhash = bs58.decode(this.latestBlockhash().blockhash);
    const wire = buildTransfer(this.faucet, toKey, lamports, blockhash);
    return this.send(wire);
  }
}

export { returnDataJson };
