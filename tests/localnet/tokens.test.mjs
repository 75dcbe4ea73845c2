// Token mints and accounts made with real transactions, and their
// jsonParsed views checked against the token packages' own readers of the
// same bytes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Keypair, PublicKey } from '@solana/web3.js';
import {
  ExtensionType,
  TOKEN_2022_PROGRAM_ID,
  TOKEN_PROGRAM_ID,
  getExtensionData,
  getExtensionTypes,
  getMetadataPointerState,
  unpackAccount,
  unpackMint,
} from '@solana/spl-token';
import { unpack as unpackTokenMetadata } from '@solana/spl-token-metadata';
import { startCluster } from './test_support.mjs';

const T22 = TOKEN_2022_PROGRAM_ID.toBase58();
const SPL = TOKEN_PROGRAM_ID.toBase58();
let cluster;

before(async () => {
  cluster = await startCluster();
});
after(() => cluster.stop());

async function raw(address) {
  const { value } = await cluster.call(0, 'getAccountInfo', [address, { encoding: 'base64' }]);
  return { ...value, data: Buffer.from(value.data[0], 'base64'), owner: new PublicKey(value.owner) };
}

async function parsed(address) {
  const { value } = await cluster.call(0, 'getAccountInfo', [address, { encoding: 'jsonParsed' }]);
  return value.data;
}

test('a Token-2022 mint with metadata shows its extensions in storage order', async () => {
  const meta = { name: 'Vorlen Test Token', symbol: 'VTT', uri: 'https://example.org/vtt.json' };
  const { mint } = await cluster.call(0, 'vorlen_createMint', [{ program: T22, decimals: 6, metadata: meta }]);
  const owner = Keypair.generate().publicKey.toBase58();
  const { account } = await cluster.call(0, 'vorlen_createTokenAccount', [{ program: T22, mint, owner, amount: '1500000' }]);

  const mintBytes = await raw(mint);
  const unpacked = unpackMint(new PublicKey(mint), mintBytes, TOKEN_2022_PROGRAM_ID);
  const view = await parsed(mint);
  assert.equal(view.program, 'spl-token-2022');
  assert.equal(view.parsed.type, 'mint');
  const info = view.parsed.info;
  assert.equal(info.decimals, unpacked.decimals);
  assert.equal(info.supply, unpacked.supply.toString());
  assert.equal(info.mintAuthority, unpacked.mintAuthority.toBase58());
  assert.deepEqual(info.extensions.map((e) => e.extension), getExtensionTypes(unpacked.tlvData).map((t) => ({ 18: 'metadataPointer', 19: 'tokenMetadata' })[t]));
  const pointer = getMetadataPointerState(unpacked);
  assert.deepEqual(info.extensions[0].state, { authority: pointer.authority.toBase58(), metadataAddress: mint });
  const tokenMeta = unpackTokenMetadata(getExtensionData(ExtensionType.TokenMetadata, unpacked.tlvData));
  assert.deepEqual(info.extensions[1].state, {
    additionalMetadata: [],
    mint,
    name: meta.name,
    symbol: meta.symbol,
    updateAuthority: info.mintAuthority,
    uri: meta.uri,
  });
  assert.deepEqual(
    [tokenMeta.name, tokenMeta.symbol, tokenMeta.uri, tokenMeta.mint.toBase58(), tokenMeta.updateAuthority.toBase58()],
    [meta.name, meta.symbol, meta.uri, mint, info.mintAuthority],
  );

  const accountView = await parsed(account);
  const accountUnpacked = unpackAccount(new PublicKey(account), await raw(account), TOKEN_2022_PROGRAM_ID);
  assert.equal(accountView.parsed.type, 'account');
  assert.equal(accountView.parsed.info.owner, accountUnpacked.owner.toBase58());
  assert.equal(accountView.parsed.info.tokenAmount.amount, accountUnpacked.amount.toString());
  assert.equal(accountView.parsed.info.tokenAmount.uiAmountString, '1.5');
  assert.deepEqual(accountView.parsed.info.extensions, [{ extension: 'immutableOwner' }]);

  const byOwner = await cluster.call(0, 'getTokenAccountsByOwner', [owner, { programId: T22 }, { encoding: 'jsonParsed' }]);
  assert.deepEqual(byOwner.value.map((e) => e.pubkey), [account]);
  const none = await cluster.call(0, 'getTokenAccountsByOwner', [owner, { programId: SPL }, { encoding: 'jsonParsed' }]);
  assert.deepEqual(none.value, []);
});

test('an SPL Token mint and account read the same through both views', async () => {
  const { mint } = await cluster.call(0, 'vorlen_createMint', [{ program: SPL, decimals: 0 }]);
  const owner = Keypair.generate().publicKey.toBase58();
  const { account } = await cluster.call(0, 'vorlen_createTokenAccount', [{ mint, owner, amount: '1' }]);
  const { value } = await cluster.call(0, 'getMultipleAccounts', [[mint, account], { encoding: 'jsonParsed' }]);
  const unpacked = unpackMint(new PublicKey(mint), await raw(mint), TOKEN_PROGRAM_ID);
  assert.deepEqual(value[0].data.parsed.info, {
    decimals: 0,
    freezeAuthority: null,
    isInitialized: true,
    mintAuthority: unpacked.mintAuthority.toBase58(),
    supply: '1',
  });
  assert.equal(value[1].data.parsed.info.mint, mint);
  assert.equal(value[1].data.parsed.info.extensions, undefined);
});

test('token setup refuses what it cannot make', async () => {
  const { json } = await cluster.rpc(0, 'vorlen_createMint', [{ program: SPL, metadata: { name: 'a', symbol: 'b', uri: '' } }]);
  assert.equal(json.error.message, 'Invalid param: metadata needs Token-2022');
});
