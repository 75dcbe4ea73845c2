// A JSON-RPC error object, thrown by a method and written by the front end.
export class RpcError extends Error {
  constructor(code, message, data) {
    super(message);
    this.code = code;
    this.data = data;
  }
}

export function invalidParams(message) {
  return new RpcError(-32602, message);
}

export const PARSE_ERROR = new RpcError(-32700, 'Parse error');
export const INVALID_REQUEST = new RpcError(-32600, 'Invalid request');
export const METHOD_NOT_FOUND = new RpcError(-32601, 'Method not found');
