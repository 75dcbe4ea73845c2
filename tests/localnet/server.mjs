#!/usr/bin/env node
// A local Solana cluster for tests and for `localnet`: one VM served over
// JSON-RPC on one or more loopback ports.
//
//   node tests/localnet/server.mjs [--port N]... [--fixtures FILE]
//        [--faults JSON|@FILE] [--slot-ms MS] [--exit-with-parent]
//
// With no --port it listens on 8899; --port 0 picks a free port. Once every
// port listens it prints one JSON line on stdout: {"ports":[...],"pid":N}.
import fs from 'node:fs';
import { Cluster } from './lib/cluster.mjs';

function usage(message) {
  process.stderr.write(`localnet: ${message}\n`);
  process.exit(2);
}

function parseJson(text, what) {
  try {
    return JSON.parse(text);
  } catch (e) {
    return usage(`${what}: ${e.message}`);
  }
}

function readJson(file, what) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    return usage(`${what}: ${e.message}`);
  }
  return parseJson(text, `${what} ${file}`);
}

function parseArgs(argv) {
  const options = { ports: [], slotMs: 0, exitWithParent: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--port': {
        const port = Number(value());
        if (!Number.isInteger(port) || port < 0 || port > 65535) usage('a port is a number from 0 to 65535');
        options.ports.push(port);
        break;
      }
      case '--fixtures':
        options.fixtures = readJson(value(), 'fixtures');
        break;
      case '--faults': {
        const v = value();
        options.faults = v.startsWith('@') ? readJson(v.slice(1), 'faults') : parseJson(v, 'faults');
        break;
      }
      case '--slot-ms':
        options.slotMs = Number(value());
        if (!Number.isInteger(options.slotMs) || options.slotMs < 0) usage('--slot-ms takes milliseconds');
        break;
      case '--exit-with-parent':
        options.exitWithParent = true;
        break;
      default:
        usage(`unknown argument ${arg}`);
    }
  }
  if (options.ports.length === 0) options.ports.push(8899);
  return options;
}

const options = parseArgs(process.argv.slice(2));
let cluster;
let ports;
try {
  cluster = new Cluster(options);
  ports = await cluster.start();
} catch (e) {
  usage(e.message);
}

const shutdown = () => {
  cluster.stop();
  process.exit(0);
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
if (options.exitWithParent) {
  // A test runner that dies without stopping us must not leave us behind.
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) shutdown();
  }, 500).unref();
}
process.stdout.write(`${JSON.stringify({ ports, pid: process.pid })}\n`);
