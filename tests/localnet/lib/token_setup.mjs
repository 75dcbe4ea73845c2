// Test-only methods that make token mints and accounts with real
// transactions, built by the token packages and run by the token programs
// in the VM, so the chain itself decides every byte of their state.
import crypto from 'node:crypto';
import { Keypair, PublicKey, SystemProgram, Transaction } from '@solana/web3.js';
import {
  ExtensionType,
  LENGTH_SIZE,
  TOKEN_2022_PROGRAM_ID,
  TOKEN_PROGRAM_ID,
  TYPE_SIZE,
  createAssociatedTokenAccountInstruction,
  createInitializeMetadataPointerInstruction,
  createInitializeMintInstruction,
  createMintToInstruction,
  getAssociatedTokenAddressSync,
  getMintLen,
} from '@solana/spl-token';
import { createInitializeInstruction, pack } from '@solana/spl-token-metadata';
import { PreflightFailure } from './ledger.mjs';
import { invalidParams } from './rpc_error.mjs';

const PAYER_LAMPORTS = 1_000_000_000_000n;

function tokenProgram(text) {
  if (text === undefined || text === TOKEN_PROGRAM_ID.toBase58()) return TOKEN_PROGRAM_ID;
  if (text === TOKEN_2022_PROGRAM_ID.toBase58()) return TOKEN_2022_PROGRAM_ID;
  throw invalidParams('Invalid param: unrecognized Token program id');
}

function publicKey(text, name) {
  try {
    return new PublicKey(text);
  } catch {
    throw invalidParams(`Invalid param: ${name} is not an address`);
  }
}

export class TokenSetup {
  constructor(ledger) {
    this.ledger = ledger;
    // The fee payer and the authority of every mint made here.
    this.payer = Keypair.fromSeed(crypto.createHash('sha256').update('vorlen localnet token authority').digest());
    this.funded = false;
  }

  #send(instructions, signers) {
    if (!this.funded) {
      this.ledger.airdrop(this.payer.publicKey.toBytes(), PAYER_LAMPORTS);
      this.funded = true;
    }
    const tx = new Transaction({ feePayer: this.payer.publicKey, recentBlockhash: this.ledger.latestBlockhash().blockhash });
    tx.add(...instructions);
    tx.sign(this.payer, ...signers);
    try {
      return this.ledger.send(Uint8Array.from(tx.serialize()));
    } catch (e) {
      if (e instanceof PreflightFailure) throw invalidParams(`Invalid param: ${e.message}; logs: ${e.result.logs.join(' | ')}`);
      throw e;
    }
  }

  // {program?, decimals, metadata?: {name, symbol, uri}}: a metadata mint
  // is a Token-2022 mint that points at itself and holds the token
  // metadata extension.
  createMint(p) {
    const programId = tokenProgram(p.program);
    const decimals = p.decimals ?? 0;
    if (!Number.isInteger(decimals) || decimals < 0 || decimals > 255) throw invalidParams('Invalid param: decimals must be 0..255');
    const mint = Keypair.generate();
    const authority = this.payer.publicKey;
    const meta = p.metadata;
    if (meta && programId !== TOKEN_2022_PROGRAM_ID) throw invalidParams('Invalid param: metadata needs Token-2022');
    const space = meta ? getMintLen([ExtensionType.MetadataPointer]) : getMintLen([]);
    let funded = space;
    const instructions = [];
    if (meta) {
      const packed = pack({ updateAuthority: authority, mint: mint.publicKey, name: meta.name, symbol: meta.symbol, uri: meta.uri, additionalMetadata: [] });
      // The metadata instruction grows the account, so the rent for the
      // grown size is paid up front.
      funded += TYPE_SIZE + LENGTH_SIZE + packed.length;
    }
    instructions.push(SystemProgram.createAccount({
      fromPubkey: authority,
      newAccountPubkey: mint.publicKey,
      space,
      lamports: Number(this.ledger.vm.minimumBalanceForRentExemption(BigInt(funded))),
      programId,
    }));
    if (meta) instructions.push(createInitializeMetadataPointerInstruction(mint.publicKey, authority, mint.publicKey, programId));
    instructions.push(createInitializeMintInstruction(mint.publicKey, decimals, authority, null, programId));
    if (meta) {
      instructions.push(createInitializeInstruction({
        programId,
        metadata: mint.publicKey,
        updateAuthority: authority,
        mint: mint.publicKey,
        mintAuthority: authority,
        name: meta.name,
        symbol: meta.symbol,
        uri: meta.uri,
      }));
    }
    this.#send(instructions, [mint]);
    return { mint: mint.publicKey.toBase58() };
  }

  // {mint, owner, amount?, program?}: the owner's associated account of the
  // mint, with `amount` base units minted into it.
  createTokenAccount(p) {
    const programId = tokenProgram(p.program);
    const mint = publicKey(p.mint, 'mint');
    const owner = publicKey(p.owner, 'owner');
    let amount;
    try {
      amount = BigInt(p.amount ?? '0');
    } catch {
      throw invalidParams('Invalid param: amount must be decimal digits');
    }
    const account = getAssociatedTokenAddressSync(mint, owner, true, programId);
    const instructions = [createAssociatedTokenAccountInstruction(this.payer.publicKey, account, owner, mint, programId)];
    if (amount > 0n) instructions.push(createMintToInstruction(mint, account, this.payer.publicKey, amount, [], programId));
    this.#send(instructions, []);
    return { account: account.toBase58() };
  }
}
