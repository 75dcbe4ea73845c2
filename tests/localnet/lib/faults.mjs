// Per-endpoint faults: each port of the cluster can misbehave in one way at
// a time, for every request or for the next `count` requests, optionally
// only for one method, so a client's handling of a bad endpoint can be shown
// while its twins answer normally.
import { invalidParams } from './rpc_error.mjs';

// Modes that change the answer of particular methods rather than the
// transport; without an explicit `method` they touch only these.
const ANSWER_MODES = {
  wrongCount: ['getMultipleAccounts'],
  divergent: ['getAccountInfo', 'getMultipleAccounts', 'getBalance'],
  unhealthy: ['getHealth'],
  // A simulation whose return data names another program, as when the
  // route's program leaves an inner call's data in place.
  returnFrom: ['simulateTransaction'],
};

export const FAULT_MODES = ['none', 'delay', 'status', 'notJson', 'drop', 'rateLimit', 'wrongCount', 'divergent', 'oversize', 'unhealthy', 'rpcError', 'returnFrom', 'answer'];

// 256 MiB is the most a client is expected to read; one byte more is over.
export const DEFAULT_OVERSIZE_BYTES = 268435456 + 1;
export const RATE_LIMIT_MESSAGE = 'Too many requests for a specific RPC call, contact your app developer or support@rpcpool.com.';

function isCount(v) {
  return Number.isSafeInteger(v) && v > 0;
}

// Checks a fault description and fills in its defaults.
export function normalizeFault(desc) {
  if (!desc || typeof desc !== 'object' || !FAULT_MODES.includes(desc.mode)) {
    throw invalidParams(`Invalid param: mode must be one of ${FAULT_MODES.join(', ')}`);
  }
  const f = { mode: desc.mode };
  if (desc.count !== undefined) {
    if (!isCount(desc.count)) throw invalidParams('Invalid param: count must be a positive integer');
    f.count = desc.count;
  }
  if (desc.skip !== undefined) {
    if (!isCount(desc.skip)) throw invalidParams('Invalid param: skip must be a positive integer');
    f.skip = desc.skip;
  }
  if (desc.method !== undefined) {
    if (typeof desc.method !== 'string') throw invalidParams('Invalid param: method must be a string');
    f.method = desc.method;
  }
  switch (desc.mode) {
    case 'delay':
      if (!Number.isSafeInteger(desc.ms) || desc.ms < 0) throw invalidParams('Invalid param: delay needs ms');
      f.ms = desc.ms;
      break;
    case 'status':
      f.status = Number.isSafeInteger(desc.status) && desc.status >= 200 && desc.status <= 599 ? desc.status : 500;
      f.body = typeof desc.body === 'string' ? desc.body : null;
      break;
    case 'notJson':
      f.body = typeof desc.body === 'string' ? desc.body : '<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n';
      break;
    case 'rateLimit':
      f.status = Number.isSafeInteger(desc.status) ? desc.status : 429;
      f.code = Number.isSafeInteger(desc.code) ? desc.code : 429;
      f.message = typeof desc.message === 'string' ? desc.message : RATE_LIMIT_MESSAGE;
      if (desc.retryAfter !== undefined) f.retryAfter = String(desc.retryAfter);
      if (desc.cut === true) f.cut = true;
      break;
    case 'wrongCount':
      f.extra = desc.extra === true;
      break;
    case 'divergent':
      f.field = desc.field === 'data' ? 'data' : 'lamports';
      break;
    case 'oversize':
      f.bytes = Number.isSafeInteger(desc.bytes) && desc.bytes > 0 ? desc.bytes : DEFAULT_OVERSIZE_BYTES;
      break;
    case 'returnFrom':
      if (typeof desc.program !== 'string') throw invalidParams('Invalid param: returnFrom needs program');
      f.program = desc.program;
      break;
    case 'answer':
      f.result = desc.result === undefined ? null : desc.result;
      break;
    case 'rpcError':
      f.code = Number.isSafeInteger(desc.code) ? desc.code : -32603;
      f.message = typeof desc.message === 'string' ? desc.message : 'Internal error';
      if (desc.data !== undefined) f.data = desc.data;
      break;
    default:
      break;
  }
  return f;
}

function affects(fault, method) {
  if (fault.method !== undefined) return fault.method === method;
  const only = ANSWER_MODES[fault.mode];
  return only ? only.includes(method) : true;
}

export function isAnswerMode(mode) {
  return mode in ANSWER_MODES || mode === 'rpcError' || mode === 'answer';
}

export class FaultTable {
  constructor(count) {
    this.faults = new Array(count).fill(null);
  }

  set(index, desc) {
    const f = normalizeFault(desc);
    this.faults[index] = f.mode === 'none' ? null : f;
    return f;
  }

  // The fault that applies to a request carrying these methods, if any; a
  // counted fault is used up here and cleared when its count runs out.
  take(index, methods) {
    const f = this.faults[index];
    if (!f || !methods.some((m) => affects(f, m))) return null;
    // `skip` lets the first matching requests through untouched, so a
    // test can break the second read of an operation.
    if (f.skip > 0) {
      f.skip -= 1;
      return null;
    }
    if (f.count !== undefined) {
      f.count -= 1;
      if (f.count === 0) this.faults[index] = null;
    }
    return f;
  }

  // Whether an answer-changing fault touches this one call of a request.
  appliesTo(fault, method) {
    return fault !== null && isAnswerMode(fault.mode) && affects(fault, method);
  }
}
