// The programs the demo site's cluster runs, written as SBPF ELF files by
// the tests' hand assembler (no Solana toolchain needed), base64 in
// demo/site/programs.json under the addresses they are deployed at:
//   node demo/programs/make_programs.mjs > demo/site/programs.json
//
// - The site program's address holds a stand-in: the demo publisher writes
//   the site's accounts itself, as a real site program would leave them, so
//   the stand-in only says so and refuses any instruction (custom error
//   1000, outside the real program's error codes).
// - The route program answers the route /from-a-program with the page next
//   to this script (return data is at most 1024 bytes).
import { readFileSync } from 'node:fs';
import { programElf, routeResponse } from '../../tests/vectors/sbpf_elf.mjs';

const SITE_PROGRAM = 'VorLenSites11111111111111111111111111111111';
// The wallet knows this address as the "Vorlen demo" program.
const ROUTE_PROGRAM = 'VorLenDemo111111111111111111111111111111111';
const MAX_RETURN_DATA = 1024;

const page = readFileSync(new URL('./from-a-program.html', import.meta.url));
const answer = routeResponse(200, 'text/html; charset=utf-8', page);
if (answer.length > MAX_RETURN_DATA) throw new Error(`the route's answer is ${answer.length} bytes, over ${MAX_RETURN_DATA}`);

const programs = {
  [SITE_PROGRAM]: programElf({
    log: 'vorlen demo: a stand-in for the site program; the demo publisher writes site accounts itself',
    exitCode: 1000,
  }),
  [ROUTE_PROGRAM]: programElf({ returnData: answer }),
};

const out = {};
for (const [address, elf] of Object.entries(programs)) out[address] = elf.toString('base64');
process.stdout.write(`${JSON.stringify(out, null, 2)}\n`);
