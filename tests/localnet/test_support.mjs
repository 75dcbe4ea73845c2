// Shared by the cluster's own tests: starts server.mjs on free ports and
// talks to it over plain HTTP, so each test sees exactly what a client sees.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'server.mjs');

export async function startCluster({ endpoints = 1, args = [] } = {}) {
  const argv = [SERVER, '--exit-with-parent', ...args];
  for (let i = 0; i < endpoints; i++) argv.push('--port', '0');
  const started = Date.now();
  const child = spawn(process.execPath, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  // Passed on as it comes, and kept so tests can look for warnings.
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
    process.stderr.write(chunk);
  });
  const ready = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const nl = text.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(text.slice(0, nl)));
    });
    child.once('exit', (code) => reject(new Error(`cluster exited with ${code} before it was ready`)));
  });
  const ports = ready.ports;
  return {
    ports,
    startMs: Date.now() - started,
    stderr: () => errors,
    url: (i = 0) => `http://127.0.0.1:${ports[i]}`,
    post: (i, body, headers) => post(ports[i], body, headers),
    rpc: (i, method, params) => rpc(ports[i], method, params),
    call: (i, method, params) => call(ports[i], method, params),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// One HTTP POST on a fresh connection. Resolves {status, headers, body
// (Buffer)}; rejects when the connection breaks.
export function post(port, body, headers = { 'content-type': 'application/json' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/', headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

let nextId = 1;

// The whole JSON-RPC answer (result or error) as parsed JSON plus its text.
export async function rpc(port, method, params) {
  const id = nextId++;
  const request = { jsonrpc: '2.0', id, method };
  if (params !== undefined) request.params = params;
  const res = await post(port, JSON.stringify(request));
  const text = res.body.toString('utf8');
  return { status: res.status, text, json: JSON.parse(text), id };
}

// The result of a call that must succeed.
export async function call(port, method, params) {
  const { json } = await rpc(port, method, params);
  if (json.error) throw new Error(`${method}: ${JSON.stringify(json.error)}`);
  return json.result;
}

// Polls getSignatureStatuses until the signature has a status (the cluster
// answers over HTTP only, so web3.js's own confirmation cannot be used).
export async function waitForStatus(cluster, signature, { tries = 100 } = {}) {
  for (let i = 0; i < tries; i++) {
    const result = await cluster.call(0, 'getSignatureStatuses', [[signature]]);
    if (result.value[0]) return result.value[0];
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`no status for ${signature}`);
}
