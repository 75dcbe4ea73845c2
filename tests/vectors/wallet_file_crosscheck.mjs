// An independent reader and writer of wallet files, built on nothing but
// Node's own crypto, to check the C++ implementation against.
//   node wallet_file_crosscheck.mjs decrypt <file> <password>
//     prints the decrypted secret document
//   node wallet_file_crosscheck.mjs write <file> <password> <contents.json>
//     writes a wallet file; contents: {accounts, active, backedUp, secrets,
//     N, r, p} where secrets is the secret document text
import { createCipheriv, createDecipheriv, randomBytes, scryptSync } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const text = (value) => (value === undefined ? 'null' : typeof value === 'string' ? value : JSON.stringify(value));

function associatedData(doc) {
  const kdf = doc.kdf && typeof doc.kdf === 'object' ? doc.kdf : {};
  const tail = [kdf.N, kdf.r, kdf.p, kdf.salt].map(text).join(':');
  if (doc.version === 2) {
    const addresses = Array.isArray(doc.accounts) ? doc.accounts.map((a) => text(a?.address)).join(',') : '';
    return `vorlen-wallet:2:${addresses}:${tail}`;
  }
  return `vorlen-wallet:${text(doc.version)}:${text(doc.address)}:${tail}`;
}

function fileKey(password, kdf) {
  if (kdf.name !== 'scrypt') throw new Error('unexpected kdf');
  const salt = typeof kdf.salt === 'string' ? Buffer.from(kdf.salt, 'base64') : Buffer.alloc(0);
  return scryptSync(password.normalize('NFKD'), salt, 32, { N: kdf.N, r: kdf.r, p: kdf.p, maxmem: 512 * 1024 * 1024 });
}

const [mode, file, password, contentsFile] = process.argv.slice(2);
if (mode === 'decrypt') {
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  const decipher = createDecipheriv('aes-256-gcm', fileKey(password, doc.kdf), Buffer.from(doc.cipher.iv, 'base64'));
  decipher.setAAD(Buffer.from(associatedData(doc), 'utf8'));
  decipher.setAuthTag(Buffer.from(doc.tag, 'base64'));
  const plain = Buffer.concat([decipher.update(Buffer.from(doc.ciphertext, 'base64')), decipher.final()]);
  process.stdout.write(plain);
} else if (mode === 'write') {
  const contents = JSON.parse(readFileSync(contentsFile, 'utf8'));
  const doc = {
    vorlen: 'wallet',
    version: 2,
    address: contents.accounts[contents.active]?.address ?? null,
    accounts: contents.accounts,
    active: contents.active,
    backedUp: contents.backedUp,
    kdf: { name: 'scrypt', N: contents.N, r: contents.r, p: contents.p, salt: randomBytes(16).toString('base64') },
    cipher: { name: 'aes-256-gcm', iv: randomBytes(12).toString('base64') },
  };
  const cipher = createCipheriv('aes-256-gcm', fileKey(password, doc.kdf), Buffer.from(doc.cipher.iv, 'base64'));
  cipher.setAAD(Buffer.from(associatedData(doc), 'utf8'));
  doc.ciphertext = Buffer.concat([cipher.update(contents.secrets, 'utf8'), cipher.final()]).toString('base64');
  doc.tag = cipher.getAuthTag().toString('base64');
  writeFileSync(file, JSON.stringify(doc, null, 2));
} else {
  process.stderr.write('usage: wallet_file_crosscheck.mjs decrypt|write ...\n');
  process.exit(2);
}
