// Instructions built by the reference client libraries (@solana/web3.js and
// @solana/spl-token), so that the positions of their accounts and the
// offsets of their data come from the programs' own clients, not from our
// reading of them. Each case carries what the wallet should say about it:
// the decoded name, summary and roles, and the risk finding for the wallet.
//
//   node tests/vectors/gen_instructions.mjs > core/tests/data/instructions.json
import { ComputeBudgetProgram, PublicKey, SystemProgram } from '@solana/web3.js';
import {
  AuthorityType,
  TOKEN_2022_PROGRAM_ID,
  TOKEN_PROGRAM_ID,
  createApproveCheckedInstruction,
  createApproveInstruction,
  createAssociatedTokenAccountIdempotentInstruction,
  createAssociatedTokenAccountInstruction,
  createBurnInstruction,
  createCloseAccountInstruction,
  createFreezeAccountInstruction,
  createMintToInstruction,
  createRevokeInstruction,
  createSetAuthorityInstruction,
  createSyncNativeInstruction,
  createThawAccountInstruction,
  createTransferCheckedInstruction,
  createTransferInstruction,
} from '@solana/spl-token';

// Addresses without a private key: 32 bytes all equal to n.
const address = (n) => new PublicKey(new Uint8Array(32).fill(n));
const wallet = address(1);
const JUPITER = new PublicKey('JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4');

// The display forms, written out independently of the C++ ones.
const short = (key) => {
  const text = key.toBase58();
  return `${text.slice(0, 4)}\u2026${text.slice(-4)}`;
};
const group = (n) => BigInt(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
const sol = (lamports) => {
  const n = BigInt(lamports);
  const fraction = (n % 1_000_000_000n).toString().padStart(9, '0').replace(/0+$/, '');
  return `${group(n / 1_000_000_000n)}${fraction ? `.${fraction}` : ''} SOL`;
};
const bytes = (n) => `${group(n)} byte${BigInt(n) === 1n ? '' : 's'}`;

const cases = [];
// decoded: {name, summary, roles, out?, unitLimit?, unitPrice?, creates} or
// null; risk: {level, text} or null, for the wallet at `position`.
const add = (name, instruction, decoded, risk = null, position = 0) =>
  cases.push({
    name,
    program: instruction.programId.toBase58(),
    accounts: instruction.keys.map((k) => k.pubkey.toBase58()),
    data: Buffer.from(instruction.data).toString('hex'),
    position,
    decoded,
    risk,
  });
const decoded = (name, summary, roles, extra = {}) => ({ name, summary, roles, creates: 0, ...extra });
const critical = (text) => ({ level: 'critical', text });
const warn = (text) => ({ level: 'warn', text });

// System program.
{
  const lamports = 2_039_280;
  add(
    'system create account',
    SystemProgram.createAccount({ fromPubkey: wallet, newAccountPubkey: address(7), lamports, space: 165, programId: TOKEN_PROGRAM_ID }),
    decoded('Create account', `${short(address(7))} with ${bytes(165)}, funded with ${sol(lamports)}, owned by ${short(TOKEN_PROGRAM_ID)}`,
      ['funder', 'new account'], { out: { from: wallet.toBase58(), lamports } }),
  );
  const sent = 1_500_000_000;
  add(
    'system transfer',
    SystemProgram.transfer({ fromPubkey: wallet, toPubkey: address(3), lamports: sent }),
    decoded('Transfer', `${sol(sent)} from ${short(wallet)} to ${short(address(3))}`, ['from', 'to'], { out: { from: wallet.toBase58(), lamports: sent } }),
  );
  add(
    'system assign of the wallet to a known program',
    SystemProgram.assign({ accountPubkey: wallet, programId: JUPITER }),
    decoded('Assign', `gives ${short(wallet)} to another program`, ['account']),
    critical('Hands your account itself to the program Jupiter. It could then take everything the account holds, now and later.'),
  );
  add(
    'system assign of the wallet to an unknown program',
    SystemProgram.assign({ accountPubkey: wallet, programId: address(9) }),
    decoded('Assign', `gives ${short(wallet)} to another program`, ['account']),
    critical(`Hands your account itself to the program ${short(address(9))}. It could then take everything the account holds, now and later.`),
  );
  add(
    'system assign of another account',
    SystemProgram.assign({ accountPubkey: address(8), programId: address(9) }),
    decoded('Assign', `gives ${short(address(8))} to another program`, ['account']),
  );
  add(
    'system allocate',
    SystemProgram.allocate({ accountPubkey: address(7), space: 100 }),
    decoded('Allocate', `sets the size of ${short(address(7))}`, ['account']),
  );
  const withSeed = SystemProgram.assign({ accountPubkey: address(8), basePubkey: wallet, seed: 'vault', programId: address(9) });
  add(
    'system assign with seed based on the wallet',
    withSeed,
    decoded('System instruction 10', `${bytes(withSeed.data.length)} of data`, []),
    critical('Hands your account itself to another program (assign with seed). It could then take everything the account holds.'),
  );
  add(
    'system assign with seed based on another key',
    SystemProgram.assign({ accountPubkey: wallet, basePubkey: address(8), seed: 'vault', programId: address(9) }),
    decoded('System instruction 10', `${bytes(withSeed.data.length)} of data`, []),
  );
  const advance = SystemProgram.nonceAdvance({ noncePubkey: address(10), authorizedPubkey: address(11) });
  const nonceText = `Uses a durable nonce (${short(address(10))}): it never expires, so whoever holds it signed can send it whenever they like, long after you've forgotten it.`;
  add('system advance nonce first', advance, decoded('System instruction 4', `${bytes(4)} of data`, []), warn(nonceText), 0);
  add('system advance nonce second', advance, decoded('System instruction 4', `${bytes(4)} of data`, []), null, 1);
}

// Compute Budget program.
add('compute heap frame', ComputeBudgetProgram.requestHeapFrame({ bytes: 256 * 1024 }),
  decoded('Heap size', `${group(256 * 1024)} bytes of heap`, []));
add('compute unit limit', ComputeBudgetProgram.setComputeUnitLimit({ units: 200_000 }),
  decoded('Compute limit', `at most ${group(200_000)} compute units`, [], { unitLimit: 200_000 }));
add('compute unit price', ComputeBudgetProgram.setComputeUnitPrice({ microLamports: 1_234_567n }),
  decoded('Priority fee', `${group(1_234_567)} micro-lamports per compute unit`, [], { unitPrice: '1234567' }));

// SPL Token and Token-2022: the same layouts.
const I64_MAX = (1n << 63n) - 1n;
const U64_MAX = (1n << 64n) - 1n;
for (const [label, programId] of [['token', TOKEN_PROGRAM_ID], ['token-2022', TOKEN_2022_PROGRAM_ID]]) {
  const account = address(2);
  const destination = address(3);
  const delegate = address(4);
  const mint = address(5);
  const other = address(6);

  add(`${label} transfer`, createTransferInstruction(account, destination, wallet, 1_234_567n, [], programId),
    decoded('Token transfer', `${group(1_234_567)} base units from ${short(account)} to ${short(destination)}`, ['source', 'destination', 'owner']));
  add(`${label} transfer checked`, createTransferCheckedInstruction(account, mint, destination, wallet, 5_000_000n, 6, [], programId),
    decoded('Token transfer', `${group(5_000_000)} base units (6 decimals) of mint ${short(mint)} to ${short(destination)}`, ['source', 'mint', 'destination', 'owner']));
  add(`${label} sync native`, createSyncNativeInstruction(account, programId),
    decoded('Sync native', `updates the wrapped SOL balance of ${short(account)}`, ['account']));

  const approveChecked = (to, amount) => decoded('Token approve', `lets ${short(to)} spend ${group(amount)} base units (6 decimals) of mint ${short(mint)}`,
    ['account', 'mint', 'delegate', 'owner']);
  for (const amount of [0n, 500n, I64_MAX - 1n, I64_MAX, U64_MAX]) {
    const risk = amount >= I64_MAX
      ? critical(`Lets ${short(delegate)} spend all of this token from your account ${short(account)}, whenever they like, without asking you again.`)
      : warn(`Lets ${short(delegate)} spend up to ${group(amount)} base units of this token from your account, without asking you again.`);
    add(`${label} approve ${amount}`, createApproveInstruction(account, delegate, wallet, amount, [], programId),
      decoded('Token approve', `lets ${short(delegate)} spend ${group(amount)} base units`, ['account', 'delegate', 'owner']), risk);
    add(`${label} approve checked ${amount}`, createApproveCheckedInstruction(account, mint, delegate, wallet, amount, 6, [], programId),
      approveChecked(delegate, amount), risk);
  }
  add(`${label} approve by another owner to the wallet`, createApproveInstruction(account, wallet, other, U64_MAX, [], programId),
    decoded('Token approve', `lets ${short(wallet)} spend ${group(U64_MAX)} base units`, ['account', 'delegate', 'owner']));
  add(`${label} approve checked by another owner`, createApproveCheckedInstruction(account, mint, delegate, other, U64_MAX, 6, [], programId),
    approveChecked(delegate, U64_MAX));

  const close = (to) => decoded('Close token account', `closes ${short(account)} and sends its rent to ${short(to)}`, ['account', 'destination', 'owner']);
  add(`${label} close to another`, createCloseAccountInstruction(account, destination, wallet, [], programId), close(destination),
    warn(`Closes your token account ${short(account)} and sends its rent to ${short(destination)}, not to you.`));
  add(`${label} close to the wallet`, createCloseAccountInstruction(account, wallet, wallet, [], programId), close(wallet));
  add(`${label} close by another owner`, createCloseAccountInstruction(account, destination, other, [], programId), close(destination));

  for (const [type, to] of [[AuthorityType.MintTokens, other], [AuthorityType.FreezeAccount, null], [AuthorityType.AccountOwner, other],
    [AuthorityType.AccountOwner, null], [AuthorityType.CloseAccount, other], [AuthorityType.TransferFeeConfig, other], [AuthorityType.PermanentDelegate, null]]) {
    const shown = to ? short(to) : 'no one';
    const risk = type === AuthorityType.MintTokens || type === AuthorityType.FreezeAccount
      ? warn(`Hands a mint's ${type === AuthorityType.MintTokens ? 'minting' : 'freezing'} authority to ${shown}.`)
      : type === AuthorityType.AccountOwner
        ? critical(`Gives ownership of your token account ${short(account)} to ${shown}. Everything in it becomes theirs.`)
        : type === AuthorityType.CloseAccount
          ? warn(`Lets ${shown} close your token account ${short(account)} and keep its rent.`)
          : warn(`Changes an authority of ${short(account)} to ${shown}.`);
    add(`${label} set authority ${type} to ${to ? 'a key' : 'no one'}`, createSetAuthorityInstruction(account, wallet, type, to, [], programId), null, risk);
  }
  add(`${label} set authority by another`, createSetAuthorityInstruction(account, other, AuthorityType.AccountOwner, wallet, [], programId), null);

  add(`${label} mint to`, createMintToInstruction(mint, account, wallet, 10n, [], programId), null);
  add(`${label} burn`, createBurnInstruction(account, mint, wallet, 10n, [], programId), null);
  add(`${label} revoke`, createRevokeInstruction(account, wallet, [], programId),
    decoded('Token revoke', `takes back the permission to spend from ${short(account)}`, ['account', 'owner']));
  add(`${label} freeze`, createFreezeAccountInstruction(account, mint, wallet, [], programId), null);
  add(`${label} thaw`, createThawAccountInstruction(account, mint, wallet, [], programId), null);

  const ataRoles = ['payer', 'token account', 'owner', 'mint', 'System program', 'token program'];
  const ataSummary = `${short(account)} for owner ${short(other)}, mint ${short(mint)}`;
  add(`${label} associated account`, createAssociatedTokenAccountInstruction(wallet, account, other, mint, programId),
    decoded('Create token account', ataSummary, ataRoles, { creates: 165 }));
  add(`${label} associated account idempotent`, createAssociatedTokenAccountIdempotentInstruction(wallet, account, other, mint, programId),
    decoded('Create token account (if missing)', ataSummary, ataRoles));
}

process.stdout.write(`${JSON.stringify({ wallet: wallet.toBase58(), cases }, null, 1)}\n`);
