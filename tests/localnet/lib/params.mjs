// Reading request parameters the way a node checks them, with its error texts.
import bs58 from 'bs58';
import { RpcError, invalidParams } from './rpc_error.mjs';

export function atLeast(params, n) {
  if (params === undefined || params === null) params = [];
  if (!Array.isArray(params)) throw invalidParams('Invalid params: invalid type: map, expected a sequence.');
  if (params.length < n) throw invalidParams(`\`params\` should have at least ${n} argument(s)`);
  return params;
}

export function configAt(params, index) {
  const c = params[index];
  if (c === undefined || c === null) return {};
  if (typeof c !== 'object' || Array.isArray(c)) throw invalidParams('Invalid params: invalid type: expected a config object.');
  return c;
}

function decodeFixed(text, size, maxLen) {
  if (typeof text !== 'string') throw invalidParams('Invalid params: invalid type: expected a string.');
  if (text.length > maxLen) throw invalidParams('Invalid param: WrongSize');
  let bytes;
  try {
    bytes = bs58.decode(text);
  } catch {
    throw invalidParams('Invalid param: Invalid');
  }
  if (bytes.length !== size) throw invalidParams('Invalid param: WrongSize');
  return Uint8Array.from(bytes);
}

export function pubkeyParam(text) {
  return decodeFixed(text, 32, 44);
}

export function signatureParam(text) {
  return decodeFixed(text, 64, 88);
}

export function u64Param(value) {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) {
    throw invalidParams(`Invalid params: invalid type: expected u64.`);
  }
  return BigInt(value);
}

export function checkMinContextSlot(config, slot) {
  const min = config.minContextSlot;
  if (typeof min === 'number' && min > slot) {
    throw new RpcError(-32016, 'Minimum context slot has not been reached', { contextSlot: slot });
  }
}

export function strictBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  return Uint8Array.from(Buffer.from(text, 'base64'));
}
