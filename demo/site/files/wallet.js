// Talks to the browser's wallet as a site does: finds it through the Wallet
// Standard, connects, signs a message, and builds transfers itself (a
// legacy transaction, written out below) for the wallet to sign and send.
// Balances, blockhashes and statuses come from the cluster's endpoint that
// the browser names in /.well-known/vorlen.
'use strict';

const SYSTEM_PROGRAM = '11111111111111111111111111111111';
// Memo v1: a program this site's manifest does not declare.
const MEMO_PROGRAM = 'Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo';
const LAMPORTS_PER_SOL = 1e9;
const TIP = 10000000; // 0.01 SOL

const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

function base58(bytes) {
  const digits = [];
  for (const byte of bytes) {
    let carry = byte;
    for (let i = 0; i < digits.length; i++) {
      carry += digits[i] << 8;
      digits[i] = carry % 58;
      carry = Math.floor(carry / 58);
    }
    for (; carry > 0; carry = Math.floor(carry / 58)) digits.push(carry % 58);
  }
  let text = '';
  for (const byte of bytes) {
    if (byte !== 0) break;
    text += '1';
  }
  for (let i = digits.length - 1; i >= 0; i--) text += ALPHABET[digits[i]];
  return text;
}

function fromBase58(text) {
  const bytes = [];
  for (const char of text) {
    let carry = ALPHABET.indexOf(char);
    if (carry < 0) throw new Error(`${text} is not base58`);
    for (let i = 0; i < bytes.length; i++) {
      carry += bytes[i] * 58;
      bytes[i] = carry & 0xff;
      carry >>= 8;
    }
    for (; carry > 0; carry >>= 8) bytes.push(carry & 0xff);
  }
  for (const char of text) {
    if (char !== '1') break;
    bytes.push(0);
  }
  return Uint8Array.from(bytes.reverse());
}

// The wire's short length: seven bits a byte, low bits first.
function shortLength(n) {
  const out = [];
  do {
    let byte = n & 0x7f;
    n >>= 7;
    if (n) byte |= 0x80;
    out.push(byte);
  } while (n);
  return out;
}

function u32(n) {
  return [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff];
}

function u64(n) {
  const out = [];
  let big = BigInt(n);
  for (let i = 0; i < 8; i++, big >>= 8n) out.push(Number(big & 0xffn));
  return out;
}

// An unsigned legacy transaction in which `payer` pays `lamports` to `to`,
// with a memo when one is given. The key list is ordered as the wire
// demands: the signer, the writable recipient, then the read-only programs.
function transfer(payer, to, lamports, memo) {
  const programs = memo ? [SYSTEM_PROGRAM, MEMO_PROGRAM] : [SYSTEM_PROGRAM];
  const keys = [payer, to, ...programs].map(fromBase58);
  const instructions = [[2, [0, 1], [...u32(2), ...u64(lamports)]]];
  if (memo) instructions.push([3, [], [...new TextEncoder().encode(memo)]]);
  return (blockhash) => {
    const message = [1, 0, programs.length, ...shortLength(keys.length)];
    for (const key of keys) message.push(...key);
    message.push(...fromBase58(blockhash), ...shortLength(instructions.length));
    for (const [program, accounts, data] of instructions)
      message.push(program, ...shortLength(accounts.length), ...accounts, ...shortLength(data.length), ...data);
    return Uint8Array.from([...shortLength(1), ...new Uint8Array(64), ...message]);
  };
}

function show(id, text, failed = false) {
  const element = document.getElementById(id);
  element.textContent = text;
  element.classList.toggle('failed', failed);
}

function sol(lamports) {
  return `${(lamports / LAMPORTS_PER_SOL).toLocaleString('en', { maximumFractionDigits: 9 })} SOL`;
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// The browser offers its wallet to pages that ask for wallets.
const found = new Promise((resolve) => {
  window.addEventListener('wallet-standard:register-wallet', ({ detail }) => detail({ register: resolve }));
  window.dispatchEvent(new CustomEvent('wallet-standard:app-ready', { detail: { register: resolve } }));
});

const site = fetch('/.well-known/vorlen').then((response) => {
  if (!response.ok) throw new Error(`/.well-known/vorlen answered ${response.status}`);
  return response.json();
});

async function rpc(method, params) {
  const info = await site;
  const response = await fetch(info.endpoints[0], {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  });
  const answer = await response.json();
  if (answer.error) throw new Error(answer.error.message);
  return answer.result;
}

// Waits for the cluster to confirm a transaction, for about a minute.
async function confirmed(signature) {
  for (let i = 0; i < 120; i++) {
    const [status] = (await rpc('getSignatureStatuses', [[signature]])).value;
    if (status && status.err) throw new Error(`failed on chain: ${JSON.stringify(status.err)}`);
    if (status && ['confirmed', 'finalized'].includes(status.confirmationStatus)) return;
    await sleep(500);
  }
  throw new Error('not confirmed within a minute');
}

let wallet = null;
let account = null;

async function showBalance() {
  const { value } = await rpc('getBalance', [account.address, { commitment: 'confirmed' }]);
  show('balance', sol(value));
  return value;
}

// Runs a button's work, its answer or its error shown in `result`.
function act(button, result, work) {
  document.getElementById(button).addEventListener('click', async () => {
    show(result, 'Waiting for your answer in the browser\u2026');
    try {
      show(result, await work());
    } catch (error) {
      show(result, error.message, true);
    }
  });
}

act('connect', 'account', async () => {
  wallet = await found;
  const { accounts } = await wallet.features['standard:connect'].connect();
  if (accounts.length === 0) throw new Error('no account was shared');
  account = accounts[0];
  for (const id of ['airdrop', 'sign', 'send', 'undeclared']) document.getElementById(id).disabled = false;
  await showBalance().catch((error) => show('balance', error.message, true));
  return account.address;
});

act('airdrop', 'balance', async () => {
  show('balance', 'Asking the cluster\u2026');
  const signature = await rpc('requestAirdrop', [account.address, LAMPORTS_PER_SOL]);
  await confirmed(signature);
  return sol(await showBalance());
});

act('sign', 'signed', async () => {
  const message = new TextEncoder().encode('Hello from the vorlen demo');
  const [{ signature }] = await wallet.features['solana:signMessage'].signMessage({ account, message });
  return `Signed: ${base58(signature)}`;
});

async function sendTransfer(result, memo) {
  const info = await site;
  const build = transfer(account.address, info.site.authority, TIP, memo);
  const { value } = await rpc('getLatestBlockhash', [{ commitment: 'confirmed' }]);
  const [{ signature }] = await wallet.features['solana:signAndSendTransaction'].signAndSendTransaction(
    { account, chain: `solana:${info.cluster}`, transaction: build(value.blockhash) });
  const text = base58(signature);
  show(result, `Sent ${text}; waiting for the cluster\u2026`);
  await confirmed(text);
  await showBalance();
  return `Confirmed: ${sol(TIP)} sent in ${text}`;
}

act('send', 'sent', () => sendTransfer('sent', null));
act('undeclared', 'refused', () => sendTransfer('refused', 'vorlen demo: a memo the manifest does not declare'));
