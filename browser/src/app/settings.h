#pragma once

#include <string_view>

namespace vorlen::browser {

// Settings of this deployment: the demo site and the registry document the
// browser carries. The README names them.

// The demo site's .sol name, behind the demo home and the new-tab page's
// demo entries.
inline constexpr std::string_view kDemoSiteName = "vorlen-demo.sol";

// The registry the browser uses when VORLEN_REGISTRY names none. It is
// written for devnet: its home and every site URL carry the ".devnet" host
// suffix, since a sol:// host without one means mainnet.
inline constexpr std::string_view kBuiltinRegistry = R"({
  "cluster": "devnet",
  "authority": "5GNY3RRmRuaF9RctNUnY3jAsmJv3ZHznXfurK2cPPUbs",
  "programs": {
    "vorlen": "VorLenSites11111111111111111111111111111111",
    "demo": "3HUXanXkym9jLhnxbJx2BH6zdpPUftinyVy9Lmr3h7uJ"
  },
  "home": "sol://vorlen-demo.sol.devnet/",
  "sites": [
    {
      "slug": "demo",
      "title": "vorlen demo",
      "description": "Static pages, program routes and a wallet that exercises the firewall.",
      "address": "8x59pZdg4gBKS9eVapF38V7u2MW12HCV7FG52KCh4PP5",
      "url": "sol://vorlen-demo.sol.devnet/",
      "versions": 1,
      "frozen": false
    },
    {
      "slug": "explorer",
      "title": "Dravik explorer",
      "description": "Accounts, transactions and sites of the chain, read from the chain itself.",
      "address": "D8hQmGnuKNKqpUTwRG8kr3PEqqykqdVjJj1SXz5gaDEU",
      "url": "sol://dravik.sol.devnet/",
      "versions": 1,
      "frozen": false
    },
    {
      "slug": "protocol",
      "title": "The sol:// protocol",
      "description": "How sites live in accounts and how the browser checks them.",
      "address": "2q8svWAr3yAaScqUWscJ8EbhzcRdbV6xv6XLvHKZDUfY",
      "url": "sol://sol-protocol.sol.devnet/",
      "versions": 1,
      "frozen": true
    }
  ]
})";

// The public block explorer the sidebar links addresses and transactions
// to when the registry names no explorer site for the tab's cluster. The
// sidebar page carries the same address (sidebar/sidebar.js).
inline constexpr std::string_view kPublicExplorer = "https://explorer.solana.com";

// The public devnet faucet page the sidebar's "Get devnet SOL" opens, with
// the wallet's address on the clipboard to paste there. The sidebar page
// carries the same address (sidebar/wallet.js).
inline constexpr std::string_view kDevnetFaucet = "https://faucet.solana.com";

} // namespace vorlen::browser
