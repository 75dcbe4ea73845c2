// The HTTP front: one ledger served on several loopback ports, each with its
// own fault, JSON-RPC 2.0 parsed and answered as an Agave node does.
import http from 'node:http';
import { once } from 'node:events';
import { CONTROL_PREFIX, controlMethods, loadFixtures } from './control.mjs';
import { FaultTable } from './faults.mjs';
import { Ordered, RawJson, toJsonText } from './json_text.mjs';
import { Ledger } from './ledger.mjs';
import { readMethods } from './methods_read.mjs';
import { txMethods } from './methods_tx.mjs';
import { INVALID_REQUEST, METHOD_NOT_FOUND, PARSE_ERROR, RpcError, invalidParams } from './rpc_error.mjs';

// A node refuses request bodies over 50 KiB. The test-only methods take
// more, so that tests can load accounts as large as the chain allows.
const MAX_REQUEST_BYTES = 50 * 1024;
const MAX_CONTROL_REQUEST_BYTES = 16 * 1024 * 1024;
const PADDING_CHUNK = Buffer.alloc(1 << 20, 0x20);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function validId(id) {
  return id === null || typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id));
}

function errorEnvelope(error, id) {
  const fields = [
    ['code', error.code],
    ['message', error.message],
  ];
  if (error.data !== undefined) fields.push(['data', error.data]);
  return new Ordered([
    ['jsonrpc', '2.0'],
    ['error', new Ordered(fields)],
    ['id', id],
  ]);
}

function resultEnvelope(result, id) {
  return new Ordered([
    ['jsonrpc', '2.0'],
    ['result', result],
    ['id', id],
  ]);
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_CONTROL_REQUEST_BYTES) return null;
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

// Whether a request body calls only test-only methods.
function isControlRequest(body) {
  try {
    const request = JSON.parse(body.toString('utf8'));
    const calls = Array.isArray(request) ? request : [request];
    return calls.length > 0 && calls.every((c) => typeof c?.method === 'string' && c.method.startsWith(CONTROL_PREFIX));
  } catch {
    return false;
  }
}

// A whole answer with its length, as a node sends it (not chunked).
function reply(res, status, type, text, extra = {}) {
  res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text), ...extra }).end(text);
}

const REQUEST_LOG_LIMIT = 10000;

// Waits until a response can take more data or has gone. The listener of the
// event that did not happen is removed, so a long padded body adds none.
async function drainedOrClosed(res) {
  const done = new AbortController();
  try {
    await Promise.race([once(res, 'drain', { signal: done.signal }), once(res, 'close', { signal: done.signal })]);
  } finally {
    done.abort();
  }
}

export class Cluster {
  // options: {ports: [n...], host, fixtures (parsed document), faults (array
  // aligned with ports, or {index: fault}), slotMs}
  constructor(options = {}) {
    this.host = options.host ?? '127.0.0.1';
    this.requestedPorts = options.ports?.length ? options.ports : [0];
    this.ledger = new Ledger({ slotMs: options.slotMs ?? 0 });
    if (options.fixtures) loadFixtures(this.ledger, options.fixtures);
    this.faults = new FaultTable(this.requestedPorts.length);
    // What each endpoint was asked (method, id, params), for tests that
    // count requests or check ids; bounded so a long run cannot grow it.
    this.requests = this.requestedPorts.map(() => []);
    // Requests being answered right now, and the most at once since the last
    // clear: how a test sees a client's parallelism from the server's side.
    this.open = this.requestedPorts.map(() => 0);
    this.peakOpen = this.requestedPorts.map(() => 0);
    this.methods = { ...readMethods, ...txMethods, ...controlMethods(this) };
    this.initialFaults = options.faults ?? null;
    this.servers = [];
    this.ports = [];
  }

  async start() {
    for (let i = 0; i < this.requestedPorts.length; i++) {
      const server = http.createServer((req, res) => {
        this.#handle(i, req, res).catch((e) => {
          process.stderr.write(`localnet: ${e.stack ?? e}\n`);
          if (!res.headersSent) res.writeHead(500).end();
          else res.destroy();
        });
      });
      server.listen(this.requestedPorts[i], this.host);
      await once(server, 'listening');
      this.servers.push(server);
      this.ports.push(server.address().port);
    }
    if (this.initialFaults) {
      const entries = Array.isArray(this.initialFaults) ? this.initialFaults.entries() : Object.entries(this.initialFaults);
      for (const [key, desc] of entries) {
        if (desc) this.faults.set(this.endpointIndex({ index: Number(key) }), desc);
      }
    }
    return this.ports;
  }

  async stop() {
    this.ledger.close();
    for (const server of this.servers) {
      server.closeAllConnections?.();
      server.close();
    }
  }

  // Which endpoint a test-only call means: {index} or {port}.
  endpointIndex(p) {
    if (Number.isSafeInteger(p.index) && p.index >= 0 && p.index < this.requestedPorts.length) return p.index;
    const byPort = this.ports.indexOf(p.port);
    if (p.port !== undefined && byPort >= 0) return byPort;
    throw invalidParams('Invalid param: no endpoint with that index or port');
  }

  #dispatch(index, call, fault) {
    if (!call || typeof call !== 'object' || Array.isArray(call)) return errorEnvelope(INVALID_REQUEST, null);
    const hasId = Object.hasOwn(call, 'id');
    const id = hasId && validId(call.id) ? call.id : null;
    if (call.jsonrpc !== '2.0' || typeof call.method !== 'string' || (hasId && !validId(call.id))) {
      return errorEnvelope(INVALID_REQUEST, id);
    }
    const handler = Object.hasOwn(this.methods, call.method) ? this.methods[call.method] : null;
    let reply;
    if (!handler) {
      reply = errorEnvelope(METHOD_NOT_FOUND, id);
    } else {
      const active = this.faults.appliesTo(fault, call.method) ? fault : null;
      try {
        if (active?.mode === 'rpcError') throw new RpcError(active.code, active.message, active.data);
        if (active?.mode === 'answer') reply = resultEnvelope(active.result, id);
        else reply = resultEnvelope(handler({ ledger: this.ledger, fault: active, endpoint: index }, call.params), id);
      } catch (e) {
        if (!(e instanceof RpcError)) {
          process.stderr.write(`localnet: ${call.method}: ${e.stack ?? e}\n`);
          e = new RpcError(-32603, 'Internal error');
        }
        reply = errorEnvelope(e, id);
      }
    }
    // A call without an id is a notification: it gets no answer.
    return hasId ? reply : undefined;
  }

  async #handle(index, req, res) {
    // A node answers web pages of any origin, as Agave's RPC service does:
    // its answers allow every origin, and a page's preflight is answered.
    if (req.headers.origin !== undefined) res.setHeader('access-control-allow-origin', '*');
    if (req.method === 'OPTIONS') {
      res.writeHead(200, {
        'access-control-allow-methods': 'OPTIONS, POST',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'content-type',
        'access-control-max-age': '86400',
        'content-length': 0,
      }).end();
      return;
    }
    if (req.method === 'GET' && req.url === '/health') {
      const fault = this.faults.take(index, ['getHealth']);
      if (fault && (await this.#transportFault(fault, req, res, null))) return;
      const unhealthy = fault?.mode === 'unhealthy';
      reply(res, 200, 'text/plain', unhealthy ? 'unknown' : 'ok');
      return;
    }
    if (req.method !== 'POST') {
      reply(res, 405, 'text/plain', 'Used HTTP Method is not allowed. POST or OPTIONS is required\n', { allow: 'POST' });
      return;
    }
    const body = await readBody(req);
    if (body === null || (body.length > MAX_REQUEST_BYTES && !isControlRequest(body))) {
      res.writeHead(413, { connection: 'close' }).end();
      return;
    }
    const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
    if (type !== 'application/json') {
      reply(res, 415, 'text/plain', 'Supplied content type is not allowed. Content-Type: application/json is required\n');
      return;
    }
    let request;
    try {
      request = JSON.parse(body.toString('utf8'));
    } catch {
      this.#send(res, toJsonText(errorEnvelope(PARSE_ERROR, null)));
      return;
    }
    const calls = Array.isArray(request) ? request : [request];
    const methods = calls.map((c) => (c && typeof c.method === 'string' ? c.method : ''));
    const control = methods.length > 0 && methods.every((m) => m.startsWith(CONTROL_PREFIX));
    if (control) {
      await this.#answer(index, req, res, request, calls, methods, true);
      return;
    }
    this.#log(index, calls);
    this.open[index] += 1;
    this.peakOpen[index] = Math.max(this.peakOpen[index], this.open[index]);
    try {
      await this.#answer(index, req, res, request, calls, methods, false);
    } finally {
      this.open[index] -= 1;
    }
  }

  async #answer(index, req, res, request, calls, methods, control) {
    const fault = control ? null : this.faults.take(index, methods);
    const firstId = calls[0] && validId(calls[0].id) ? calls[0].id : null;
    if (fault && (await this.#transportFault(fault, req, res, firstId))) return;
    let text;
    if (Array.isArray(request)) {
      const replies = request.length === 0 ? null : request.map((c) => this.#dispatch(index, c, fault)).filter((r) => r !== undefined);
      if (replies === null) text = toJsonText(errorEnvelope(INVALID_REQUEST, null));
      else text = replies.length ? `[${replies.map(toJsonText).join(',')}]` : '';
    } else {
      const reply = this.#dispatch(index, request, fault);
      text = reply === undefined ? '' : toJsonText(reply);
    }
    if (fault?.mode === 'oversize') await this.#sendPadded(res, text, fault.bytes);
    else this.#send(res, text);
  }

  #log(index, calls) {
    const log = this.requests[index];
    for (const c of calls) {
      if (log.length >= REQUEST_LOG_LIMIT) log.shift();
      // Parameters keep the member order the client wrote (JSON.parse keeps
      // it for names that are not array indexes).
      const params = c?.params === undefined ? null : new RawJson(JSON.stringify(c.params));
      // `at`: when the call arrived, in milliseconds since the epoch.
      log.push({ method: c?.method ?? null, id: c?.id ?? null, params, at: Date.now() });
    }
  }

  #send(res, text) {
    reply(res, 200, 'application/json; charset=utf-8', text);
  }

  // A valid answer followed by white space up to `bytes` in all: still one
  // JSON value, so only a client that bounds what it reads refuses it.
  async #sendPadded(res, text, bytes) {
    res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' });
    let left = bytes - Buffer.byteLength(text);
    res.write(text);
    while (left > 0 && !res.destroyed) {
      const chunk = left >= PADDING_CHUNK.length ? PADDING_CHUNK : PADDING_CHUNK.subarray(0, left);
      left -= chunk.length;
      if (!res.write(chunk)) await drainedOrClosed(res);
    }
    res.end();
  }

  // Applies a fault that replaces or delays the HTTP answer. Returns true
  // when the answer has been given (or withheld) here.
  async #transportFault(fault, req, res, id) {
    switch (fault.mode) {
      case 'delay':
        await sleep(fault.ms);
        return false;
      case 'drop':
        req.socket.destroy();
        return true;
      case 'status':
        reply(res, fault.status, 'text/plain', fault.body ?? `${http.STATUS_CODES[fault.status] ?? 'Error'}\n`);
        return true;
      case 'notJson':
        reply(res, 200, 'text/html', fault.body);
        return true;
      case 'rateLimit': {
        const headers = fault.retryAfter === undefined ? {} : { 'retry-after': fault.retryAfter };
        const text = toJsonText(errorEnvelope({ code: fault.code, message: fault.message }, id));
        if (fault.cut) {
          // The head promises the whole body; half of it comes, then the
          // connection closes.
          res.writeHead(fault.status, { 'content-type': 'application/json; charset=utf-8', 'content-length': Buffer.byteLength(text), ...headers });
          res.write(text.slice(0, text.length >> 1), () => req.socket.destroy());
          return true;
        }
        reply(res, fault.status, 'application/json; charset=utf-8', text, headers);
        return true;
      }
      default:
        return false;
    }
  }
}
