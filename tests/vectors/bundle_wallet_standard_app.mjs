// Bundles the Wallet Standard's own app library (@wallet-standard/app) into
// one script for the browser's window tests: a page that loads it lists the
// wallets registered with it, as a real dApp would see them.
//   node tests/vectors/bundle_wallet_standard_app.mjs > browser/tests/data/wallet_standard_app.js
import { build } from 'esbuild';

const entry = `
import { getWallets } from '@wallet-standard/app';
window.walletStandardWallets = () => getWallets().get().map((wallet) => ({
  name: wallet.name,
  version: wallet.version,
  chains: [...wallet.chains],
  features: Object.keys(wallet.features),
  accounts: wallet.accounts.length,
}));
// The registered wallet of that name itself, for a page that calls it.
window.walletStandardWallet = (name) => getWallets().get().find((wallet) => wallet.name === name) ?? null;
`;

const result = await build({
  stdin: { contents: entry, resolveDir: new URL('.', import.meta.url).pathname, loader: 'js' },
  bundle: true,
  format: 'iife',
  target: 'es2020',
  write: false,
  legalComments: 'inline',
});
process.stdout.write(result.outputFiles[0].text);
