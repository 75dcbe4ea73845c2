// Route handler programs for the serving tests: SBPF ELF files made by
// sbpf_elf.mjs, each answering with fixed return data (or none, or failing).
//   node tests/vectors/gen_route_programs.mjs > core/tests/data/route_programs.json
import { programElf, routeResponse } from './sbpf_elf.mjs';

const programs = {
  // Status 512, empty content type, empty body ("AAIA").
  status512: programElf({ returnData: Buffer.from([0x00, 0x02, 0x00]) }),
  page: programElf({ returnData: routeResponse(200, 'text/plain; charset=utf-8', 'hello from the chain') }),
  truncated: programElf({ returnData: Buffer.from([0xc8, 0x00]) }),
  // The content type claims 200 bytes; 4 follow.
  shortType: programElf({ returnData: Buffer.from([0xc8, 0x00, 0xc8, 0x61, 0x62, 0x63, 0x64]) }),
  silent: programElf({}),
  fails: programElf({ log: 'handler broke: no such item', exitCode: 1 }),
};

const out = {};
for (const [name, elf] of Object.entries(programs)) out[name] = elf.toString('base64');
process.stdout.write(`${JSON.stringify(out, null, 2)}\n`);
