#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json.h"

namespace vorlen::browser {

// The figures a send or an upkeep is sized and checked with. A node's
// answers feed them, so none of them may wrap: a hostile figure gives a
// refusal or a clamped limit, never a small amount that looks fine.

// The compute-unit limit the probe simulation runs with.
inline constexpr uint32_t kSimulationUnitLimit = 200'000;
inline constexpr uint64_t kBaseFee = 5'000;
// What an account must keep to stay on the chain when it is not emptied.
inline constexpr uint64_t kMinimumKeptBalance = 890'880;
inline constexpr size_t kRecentRecipientsKept = 30;

inline constexpr std::string_view kNoSolLeftText = "There's no SOL left to send after the fee.";
inline constexpr std::string_view kBalanceChangedText
    = "The balance changed after this was prepared (an earlier transaction landing, perhaps), so it no longer "
      "covers it. Review it again.";

// The limit for a transaction whose simulation consumed `units_consumed`
// (a node's figure: absent or not an unsigned integer counts as 5000, above
// 32 bits as the 32-bit maximum): a fifth and 300 units more, between 1000
// and the simulation's limit.
uint32_t compute_unit_limit(const core::Json& units_consumed);

// The base fee and the priority part, price × limit micro-lamports rounded
// up; the sum saturates instead of wrapping.
uint64_t send_fee(uint64_t price, uint32_t limit);

// The SOL amount that passes the balance rules: the amount asked, or with
// none ("max") all the fee leaves; else the text that says why not.
std::expected<uint64_t, std::string> check_sol_balance(uint64_t balance, std::optional<uint64_t> amount, uint64_t fee);

// The number after the first "custom program error: 0x" of a node's error
// text, when hexadecimal digits follow and fit 32 bits.
std::optional<uint32_t> custom_error_code(std::string_view text);

// The send's title: "{ui} {symbol} to {name}", the name being the check's
// `.sol` name or its address shortened.
std::string send_title(std::string_view ui, std::string_view symbol, const core::Json& check);

// The recent recipients with `address` put first, once, at most 30.
std::vector<std::string> remember_recipient(std::vector<std::string> recipients, const std::string& address);

// The recent recipients kept in the preferences: their texts, in order.
std::vector<std::string> recipients_from(const core::Json& member);

enum class UpkeepKind { Close, Revoke };

// "Close 2 empty token accounts", "Revoke 1 delegation".
std::string upkeep_title(UpkeepKind kind, size_t count);
// The activity list's words: "closed 2 empty token accounts".
std::string upkeep_label(UpkeepKind kind, size_t count);

} // namespace vorlen::browser
