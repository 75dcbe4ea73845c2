#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/clock.h"
#include "core/src/error.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"

namespace vorlen::core {

// The pieces of the wallet's own sends of SOL and tokens: the user's amount
// in base units, the priority price and blockhash read from the cluster, the
// recipient's associated token account, the transfer instructions, and the
// check of the recipient before anything is sent.

// The token details of a token send.
struct TokenTransfer {
    Address mint;
    // SPL Token or Token-2022: the program that owns the mint.
    Address token_program;
    // The sender's token account the amount leaves from.
    Address source;
    uint8_t decimals = 0;
};

inline constexpr std::string_view kAmountFormatText = "Enter an amount, like 1.5.";
inline constexpr std::string_view kAmountTooPreciseText = "This token has {} decimal places; that amount has more.";
inline constexpr std::string_view kAmountTooLargeText = "That amount is too large.";
inline constexpr std::string_view kAmountZeroText = "Enter an amount above zero.";

// The base units of a decimal amount text with `decimals` places. White
// space around the text is ignored, and "_" or a space may group digits
// anywhere. A comma is only read as a thousands separator of the whole part
// ("1,000.5"): "0,5" is refused instead of becoming 5, since a decimal comma
// read as grouping would send ten or a thousand times the amount meant.
[[nodiscard]] Result<uint64_t> parse_amount(std::string_view text, uint8_t decimals);

// Prices above this many micro-lamports per compute unit are cut to it.
inline constexpr uint64_t kMaxPriorityPrice = 5'000'000;

// The 75th percentile by position of the `prioritizationFee` members of a
// getRecentPrioritizationFees answer, capped; 0 with no usable values.
uint64_t priority_price_from_fees(const nlohmann::ordered_json& answer);

// The suggested priority price for a transaction that writes `accounts`;
// 0 on any failure, which only makes the send cheaper, never wrong.
uint64_t fetch_priority_fee(RpcClient& client, std::span<const std::string> accounts);

// The cluster's latest blockhash at "confirmed".
[[nodiscard]] Result<Hash32> fetch_latest_blockhash(RpcClient& client);

// The parameters the two reads above ask with, and the reading of the
// blockhash answer, for callers that ask them beside other calls in one
// round trip (rpc_calls_together).
nlohmann::ordered_json priority_fee_params(std::span<const std::string> accounts);
nlohmann::ordered_json latest_blockhash_params();
[[nodiscard]] Result<Hash32> blockhash_from_answer(const nlohmann::ordered_json& answer);

// The owner's standard token account for the mint under `token_program`.
Address associated_token_address(const Address& owner, const Address& mint, const Address& token_program);

// The instructions that move `amount` from the payer to the recipient. A SOL
// send (no token) is one System transfer. A token send to a wallet
// (`direct` false) creates the wallet's associated token account when it is
// missing, then transfers into it; with `direct` true the recipient already
// is the destination token account.
std::vector<Instruction> transfer_instructions(const Address& payer, const Address& recipient,
    const std::optional<TokenTransfer>& token, uint64_t amount, bool direct);

// The check of a recipient before a send: what the user typed, the address
// it stands for, what the cluster knows of it, and the blockers, warnings
// and notes for the send screen. Members, in order: input, address, name,
// own, lamports, used, direct, createsAccount, blockers, warnings, notes.
using RecipientCheck = nlohmann::ordered_json;

struct RecipientToken {
    Address mint;
    Address token_program;
};

// One of the wallet's accounts with its name.
struct OwnAccount {
    std::string address;
    std::string label;
};

// Where the check reads: every read goes to the primary (first) client,
// except the name account of a `.sol` recipient, which every endpoint must
// agree on, since it decides where the money goes.
struct RecipientReads {
    const RpcPool& pool;
    std::string_view commitment;
    Clock& clock;
};

inline constexpr std::string_view kNotAnAddressText = "That isn't a Solana address or a .sol name.";

// Fails on a text that is neither an address nor a registered `.sol` name,
// on any failed read (no partial result), and with a QuorumError when the
// endpoints disagree on a name's owner.
[[nodiscard]] Result<RecipientCheck> check_recipient(const RecipientReads& reads, std::string_view text,
    const Address& sender, const std::optional<RecipientToken>& token, std::span<const OwnAccount> own_accounts,
    std::span<const std::string> past_recipients);

} // namespace vorlen::core
