#pragma once

#include <string_view>

namespace vorlen::core {

// The site-hosting program. Its value is ours: a fixed, valid address, not a
// deployed program. Test sites are published under it.
inline constexpr std::string_view kSiteProgramId = "VorLenSites11111111111111111111111111111111";

// The demonstration program that the built-in sites call, named in
// transaction reviews beside the well-known programs. Like the site program,
// a fixed, valid address of ours.
inline constexpr std::string_view kDemoProgramId = "VorLenDemo111111111111111111111111111111111";
inline constexpr std::string_view kDemoProgramLabel = "Vorlen demo";

inline constexpr std::string_view kSystemProgramId = "11111111111111111111111111111111";
inline constexpr std::string_view kComputeBudgetProgramId = "ComputeBudget111111111111111111111111111111";
inline constexpr std::string_view kAssociatedTokenProgramId = "ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL";
inline constexpr std::string_view kTokenProgramId = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
inline constexpr std::string_view kToken2022ProgramId = "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb";
inline constexpr std::string_view kMemoProgramId = "MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr";
inline constexpr std::string_view kMemoV1ProgramId = "Memo1UhkJRfHyvLMcVucJwxXeuD728EqVDDwQDxFMNo";
inline constexpr std::string_view kNameServiceProgramId = "namesLPneVptA9Z5rqUDD9tMTWEJwofgaYwp8cawRkX";
// The `.sol` root domain account of the name service.
inline constexpr std::string_view kSolRootDomain = "58PwtjSDuFHuUkYjH9BYnnQKHfwo9reZhC2zMJv9JPkx";

// Clusters in table order.
inline constexpr std::string_view kClusterNames[] = {"mainnet", "devnet", "localnet"};

// Built-in JSON-RPC endpoints, one per cluster.
inline constexpr std::string_view kMainnetEndpoint = "https://api.mainnet-beta.solana.com";
inline constexpr std::string_view kDevnetEndpoint = "https://api.devnet.solana.com";
inline constexpr std::string_view kLocalnetEndpoint = "http://127.0.0.1:8899";

inline constexpr std::string_view kUserAgent = "vorlen/0.5.0";

} // namespace vorlen::core
