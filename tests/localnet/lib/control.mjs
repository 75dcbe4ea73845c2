// Test-only methods (prefix "vorlen_"): they bypass every fault, so a test
// can always reach the cluster to change it.
import bs58 from 'bs58';
import { parseU64 } from './json_text.mjs';
import { U64_MAX } from './ledger.mjs';
import { pubkeyParam, strictBase64 } from './params.mjs';
import { invalidParams } from './rpc_error.mjs';
import { TokenSetup } from './token_setup.mjs';

export const CONTROL_PREFIX = 'vorlen_';

function namedParams(params) {
  const p = Array.isArray(params) ? params[0] : params;
  if (!p || typeof p !== 'object' || Array.isArray(p)) throw invalidParams('Invalid params: expected one object');
  return p;
}

function u64(value, name, fallback) {
  if (value === undefined) return fallback;
  try {
    return parseU64(value, name);
  } catch (e) {
    throw invalidParams(`Invalid param: ${e.message}`);
  }
}

// One fixture account: {pubkey, lamports, owner?, executable?, data? (base64), rentEpoch?}.
export function applyAccount(ledger, desc) {
  if (!desc || typeof desc !== 'object') throw invalidParams('Invalid param: an account must be an object');
  const key = pubkeyParam(desc.pubkey);
  const data = desc.data === undefined ? new Uint8Array(0) : strictBase64(desc.data);
  if (!data) throw invalidParams('Invalid param: data must be base64');
  const fields = {
    lamports: u64(desc.lamports, 'lamports', undefined),
    owner: desc.owner === undefined ? new Uint8Array(32) : pubkeyParam(desc.owner),
    executable: desc.executable === true,
    data,
    rentEpoch: u64(desc.rentEpoch, 'rentEpoch', U64_MAX),
  };
  if (fields.lamports === undefined) throw invalidParams('Invalid param: lamports is required');
  try {
    ledger.setAccount(key, fields);
  } catch (e) {
    throw invalidParams(`Invalid param: ${e.message}`);
  }
  return bs58.encode(key);
}

export function loadFixtures(ledger, document) {
  const list = Array.isArray(document) ? document : document?.accounts;
  if (!Array.isArray(list)) throw new Error('a fixture file holds an array of accounts or {"accounts": [...]}');
  list.forEach((desc, i) => {
    try {
      applyAccount(ledger, desc);
    } catch (e) {
      throw new Error(`fixture account ${i}: ${e.message}`);
    }
  });
  return list.length;
}

export function controlMethods(cluster) {
  const tokens = new TokenSetup(cluster.ledger);
  return {
    vorlen_createMint(ctx, params) {
      return tokens.createMint(namedParams(params));
    },
    vorlen_createTokenAccount(ctx, params) {
      return tokens.createTokenAccount(namedParams(params));
    },
    vorlen_setAccount(ctx, params) {
      applyAccount(cluster.ledger, namedParams(params));
      return null;
    },
    vorlen_setFault(ctx, params) {
      const p = namedParams(params);
      const index = cluster.endpointIndex(p);
      const { port: _port, index: _index, ...desc } = p;
      return { port: cluster.ports[index], fault: cluster.faults.set(index, desc) };
    },
    vorlen_advanceSlot(ctx, params) {
      const p = params === undefined || (Array.isArray(params) && params.length === 0) ? {} : namedParams(params);
      const slots = p.slots ?? 1;
      if (!Number.isSafeInteger(slots) || slots < 1 || slots > 100000) throw invalidParams('Invalid param: slots must be 1..100000');
      cluster.ledger.advance(slots);
      return { blockHeight: cluster.ledger.blockHeight, slot: cluster.ledger.slot };
    },
    // The requests an endpoint received since the last clear, oldest first.
    vorlen_requests(ctx, params) {
      return cluster.requests[cluster.endpointIndex(namedParams(params))];
    },
    vorlen_clearRequests() {
      for (const log of cluster.requests) log.length = 0;
      cluster.peakOpen = cluster.open.slice();
      return null;
    },
    // {open, peak}: requests of the endpoint being answered now, and the
    // most answered at once since the last clear.
    vorlen_openRequests(ctx, params) {
      const index = cluster.endpointIndex(namedParams(params));
      return { open: cluster.open[index], peak: cluster.peakOpen[index] };
    },
    vorlen_info() {
      return {
        blockHeight: cluster.ledger.blockHeight,
        faucet: bs58.encode(cluster.ledger.faucet.publicKey),
        genesisHash: cluster.ledger.genesisHash,
        ports: cluster.ports,
        slot: cluster.ledger.slot,
      };
    },
  };
}
