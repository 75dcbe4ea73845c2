// Tiny on-chain programs written as SBPF (version 0) ELF files by hand, so
// tests can run real programs without a Solana toolchain.
//
// A program is straight-line code: it copies a byte string to its stack,
// optionally hands it to sol_set_return_data, and exits with a code. Each
// syscall call is left as `call -1` with one R_BPF_64_32 relocation naming
// the syscall; the loader writes the syscall's hash into the call.
//
// File layout (every offset 8-aligned, virtual address = file offset, as the
// loader requires of .text):
//   ELF header, program headers (text, read-only data, dynamic), .text,
//   .dynamic, .dynsym, .dynstr, .rel.dyn, .shstrtab, section headers.

const EHDR = 64;
const PHDR = 56;
const SHDR = 64;
const SYM = 24;
const REL = 16;
const DYN = 16;

const EM_BPF = 247;
const ET_DYN = 3;
const PT_LOAD = 1;
const PT_DYNAMIC = 2;
const SHT_PROGBITS = 1;
const SHT_STRTAB = 3;
const SHT_DYNAMIC = 6;
const SHT_REL = 9;
const SHT_DYNSYM = 11;
const SHF_ALLOC = 2;
const SHF_EXECINSTR = 4;
const DT_NULL = 0;
const DT_STRTAB = 5;
const DT_SYMTAB = 6;
const DT_STRSZ = 10;
const DT_SYMENT = 11;
const DT_REL = 17;
const DT_RELSZ = 18;
const DT_RELENT = 19;
const R_BPF_64_32 = 10;
const STB_GLOBAL_NOTYPE = 0x10;
// The stack frame a version-0 program may use below r10.
const FRAME_BYTES = 4096;

const align8 = (n) => (n + 7) & ~7;

function insn(opcode, dst, src, off, imm) {
  const b = Buffer.alloc(8);
  b.writeUInt8(opcode, 0);
  b.writeUInt8((src << 4) | dst, 1);
  b.writeInt16LE(off, 2);
  b.writeInt32LE(imm, 4);
  return b;
}

const stw = (dst, off, imm) => insn(0x62, dst, 0, off, imm);
const mov64Reg = (dst, src) => insn(0xbf, dst, src, 0, 0);
const mov64Imm = (dst, imm) => insn(0xb7, dst, 0, 0, imm);
const add64Imm = (dst, imm) => insn(0x07, dst, 0, 0, imm);
const callSyscall = () => insn(0x85, 0, 0, 0, -1);
const exit = () => insn(0x95, 0, 0, 0, 0);

// Code that leaves `bytes` at r10 - k and points r1 at them, r2 at their length.
function bytesOnStack(bytes) {
  const k = align8(bytes.length);
  if (k > FRAME_BYTES) throw new Error('the bytes do not fit the stack frame');
  const padded = Buffer.alloc(k);
  Buffer.from(bytes).copy(padded);
  const code = [];
  for (let i = 0; i < k; i += 4) code.push(stw(10, i - k, padded.readInt32LE(i)));
  code.push(mov64Reg(1, 10), add64Imm(1, -k), mov64Imm(2, bytes.length));
  return code;
}

// A program: {returnData?: bytes, log?: text, exitCode?: number}. The log
// line goes through sol_log_, the return data through sol_set_return_data.
export function programElf({ returnData = null, log = null, exitCode = 0 } = {}) {
  const code = [];
  const calls = []; // [instruction index, syscall name]
  if (log !== null) {
    code.push(...bytesOnStack(Buffer.from(log, 'utf8')));
    calls.push([code.length, 'sol_log_']);
    code.push(callSyscall());
  }
  if (returnData !== null) {
    code.push(...bytesOnStack(returnData));
    calls.push([code.length, 'sol_set_return_data']);
    code.push(callSyscall());
  }
  code.push(mov64Imm(0, exitCode), exit());
  return link(Buffer.concat(code), calls);
}

function link(text, calls) {
  const names = [...new Set(calls.map(([, name]) => name))];
  const dynstrParts = ['', ...names];
  const dynstr = Buffer.from(`${dynstrParts.join('\0')}\0`, 'latin1');
  const nameOffset = (name) => dynstr.indexOf(Buffer.from(`\0${name}\0`, 'latin1')) + 1;
  const sectionNames = ['', '.text', '.dynamic', '.dynsym', '.dynstr', '.rel.dyn', '.shstrtab'];
  const shstrtab = Buffer.from(`${sectionNames.join('\0')}\0`, 'latin1');
  const shName = (name) => (name === '' ? 0 : shstrtab.indexOf(Buffer.from(`\0${name}\0`, 'latin1')) + 1);

  const phnum = 3;
  const textOff = align8(EHDR + PHDR * phnum);
  const dynamicOff = align8(textOff + text.length);
  const dynamicCount = 8;
  const dynsymOff = dynamicOff + DYN * dynamicCount;
  const dynsymSize = SYM * (names.length + 1);
  const dynstrOff = align8(dynsymOff + dynsymSize);
  const relOff = align8(dynstrOff + dynstr.length);
  const relSize = REL * calls.length;
  const shstrOff = relOff + relSize;
  const shOff = align8(shstrOff + shstrtab.length);
  const shnum = sectionNames.length;
  const out = Buffer.alloc(shOff + SHDR * shnum);

  // ELF header
  Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0]).copy(out, 0);
  out.writeUInt16LE(ET_DYN, 16);
  out.writeUInt16LE(EM_BPF, 18);
  out.writeUInt32LE(1, 20);
  out.writeBigUInt64LE(BigInt(textOff), 24); // entry: the first instruction
  out.writeBigUInt64LE(BigInt(EHDR), 32);
  out.writeBigUInt64LE(BigInt(shOff), 40);
  out.writeUInt32LE(0, 48); // flags: version 0
  out.writeUInt16LE(EHDR, 52);
  out.writeUInt16LE(PHDR, 54);
  out.writeUInt16LE(phnum, 56);
  out.writeUInt16LE(SHDR, 58);
  out.writeUInt16LE(shnum, 60);
  out.writeUInt16LE(shnum - 1, 62);

  const phdr = (i, type, flags, offset, size) => {
    const at = EHDR + PHDR * i;
    out.writeUInt32LE(type, at);
    out.writeUInt32LE(flags, at + 4);
    out.writeBigUInt64LE(BigInt(offset), at + 8);
    out.writeBigUInt64LE(BigInt(offset), at + 16);
    out.writeBigUInt64LE(BigInt(offset), at + 24);
    out.writeBigUInt64LE(BigInt(size), at + 32);
    out.writeBigUInt64LE(BigInt(size), at + 40);
    out.writeBigUInt64LE(8n, at + 48);
  };
  phdr(0, PT_LOAD, 5, textOff, text.length);
  phdr(1, PT_LOAD, 4, dynamicOff, relOff + relSize - dynamicOff);
  phdr(2, PT_DYNAMIC, 4, dynamicOff, DYN * dynamicCount);

  text.copy(out, textOff);
  const dynamic = [
    // No relocations: no DT_REL at all (an empty table is refused).
    [DT_REL, calls.length ? relOff : 0],
    [DT_RELSZ, relSize],
    [DT_RELENT, REL],
    [DT_SYMTAB, dynsymOff],
    [DT_SYMENT, SYM],
    [DT_STRTAB, dynstrOff],
    [DT_STRSZ, dynstr.length],
    [DT_NULL, 0],
  ];
  dynamic.forEach(([tag, value], i) => {
    out.writeBigUInt64LE(BigInt(tag), dynamicOff + DYN * i);
    out.writeBigUInt64LE(BigInt(value), dynamicOff + DYN * i + 8);
  });
  names.forEach((name, i) => {
    const at = dynsymOff + SYM * (i + 1);
    out.writeUInt32LE(nameOffset(name), at);
    out.writeUInt8(STB_GLOBAL_NOTYPE, at + 4);
  });
  dynstr.copy(out, dynstrOff);
  calls.forEach(([index, name], i) => {
    const at = relOff + REL * i;
    out.writeBigUInt64LE(BigInt(textOff + 8 * index), at);
    out.writeBigUInt64LE((BigInt(names.indexOf(name) + 1) << 32n) | BigInt(R_BPF_64_32), at + 8);
  });
  shstrtab.copy(out, shstrOff);

  const shdr = (i, name, type, flags, offset, size, link = 0, entsize = 0) => {
    const at = shOff + SHDR * i;
    out.writeUInt32LE(shName(name), at);
    out.writeUInt32LE(type, at + 4);
    out.writeBigUInt64LE(BigInt(flags), at + 8);
    out.writeBigUInt64LE(BigInt(flags & SHF_ALLOC ? offset : 0), at + 16);
    out.writeBigUInt64LE(BigInt(offset), at + 24);
    out.writeBigUInt64LE(BigInt(size), at + 32);
    out.writeUInt32LE(link, at + 40);
    out.writeBigUInt64LE(8n, at + 48);
    out.writeBigUInt64LE(BigInt(entsize), at + 56);
  };
  shdr(1, '.text', SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, textOff, text.length);
  shdr(2, '.dynamic', SHT_DYNAMIC, SHF_ALLOC, dynamicOff, DYN * dynamicCount, 4, DYN);
  shdr(3, '.dynsym', SHT_DYNSYM, SHF_ALLOC, dynsymOff, dynsymSize, 4, SYM);
  shdr(4, '.dynstr', SHT_STRTAB, SHF_ALLOC, dynstrOff, dynstr.length);
  shdr(5, '.rel.dyn', SHT_REL, SHF_ALLOC, relOff, relSize, 3, REL);
  shdr(6, '.shstrtab', SHT_STRTAB, 0, shstrOff, shstrtab.length);
  return out;
}

// A route handler's answer: status (u16 LE), content-type length, content
// type, body.
export function routeResponse(status, contentType, body) {
  const type = Buffer.from(contentType, 'utf8');
  const head = Buffer.alloc(3);
  head.writeUInt16LE(status, 0);
  head.writeUInt8(type.length, 2);
  return Buffer.concat([head, type, Buffer.from(body)]);
}
