/*
 * Does the arithmetic and wording for sends and upkeep, without reading the chain or keeping
 * state. The figures feed one another: simulated units become a limit, the limit and price become
 * a fee, and the fee and balance decide whether an amount passes. The remaining functions pull an
 * error code out of a node's text, word titles and labels, and maintain the list of recent
 * recipients.
 */
#include "browser/src/send/send_rules.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/wallet_ops.h"
#include "core/src/display.h"

namespace vorlen::browser {

namespace {

constexpr uint64_t kUnitsWhenUnreported = 5'000;
constexpr uint64_t kLeastUnitLimit = 1'000;
constexpr uint64_t kMicroLamportsPerLamport = 1'000'000;
constexpr std::string_view kCustomErrorPhrase = "custom program error: 0x";

} // namespace

uint32_t compute_unit_limit(const core::Json& units_consumed)
{
    // Capping the units first keeps the 64-bit sum below from overflowing.
    const uint64_t units = std::min<uint64_t>(
        core::json_u64(units_consumed).value_or(kUnitsWhenUnreported), std::numeric_limits<uint32_t>::max());
    // In 64 bits: near the 32-bit maximum the sum would wrap to a tiny limit.
    const uint64_t limit = units + units / 5 + 300;
    // 10,000 units give 12,300; 450 give 840, raised to 1,000; 190,000 give 228,300, lowered to
    // 200,000.
    return static_cast<uint32_t>(std::clamp<uint64_t>(limit, kLeastUnitLimit, kSimulationUnitLimit));
}

uint64_t send_fee(uint64_t price, uint32_t limit)
{
    // The product saturates rather than wrapping into a small fee.
    uint64_t product = 0;
    if (__builtin_mul_overflow(price, uint64_t{limit}, &product))
        product = std::numeric_limits<uint64_t>::max();
    // Rounds up by the remainder, because adding 999,999 before dividing could wrap a saturated
    // product. A price of 1,500 with a limit of 12,300 is 18,450,000 micro-lamports, so 19
    // lamports, and 5,019 with the base fee.
    const uint64_t priority = product / kMicroLamportsPerLamport + (product % kMicroLamportsPerLamport != 0 ? 1 : 0);
    return priority + kBaseFee;
}

std::expected<uint64_t, std::string> check_sol_balance(uint64_t balance, std::optional<uint64_t> amount, uint64_t fee)
{
    if (!amount) {
        // A balance equal to the fee is refused too, as it would leave an amount of zero.
        if (balance <= fee)
            return std::unexpected(std::string(kNoSolLeftText));
        return balance - fee;
    }
    // 128 bits: an amount near the 64-bit maximum plus the fee must not wrap
    // into something the balance seems to cover.
    const unsigned __int128 needed = static_cast<unsigned __int128>(*amount) + fee;
    if (needed > balance)
        return std::unexpected(fmt::format(
            "That's more than this account holds: {}, and the fee is {}.", core::format_sol(balance), core::format_sol(fee)));
    // `needed` is at most `balance` here, so it fits 64 bits and the subtraction cannot go below
    // zero.
    const uint64_t left = balance - static_cast<uint64_t>(needed);
    // Leaving exactly nothing is allowed. From 2,000,000 with a fee of 5,000, sending 1,995,000
    // passes, while 1,500,000 would leave 495,000 and is refused.
    if (left >= 1 && left < kMinimumKeptBalance)
        return std::unexpected(fmt::format(
            "That would leave {}, below the {} an account must keep. Send all of it (Max), or leave at least that much.",
            core::format_sol(left), core::format_sol(kMinimumKeptBalance)));
    return *amount;
}

std::optional<uint32_t> custom_error_code(std::string_view text)
{
    const size_t at = text.find(kCustomErrorPhrase);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(at + kCustomErrorPhrase.size());
    // Cut before a repeated phrase: its leading "c" is a hexadecimal digit, so "0x1" run together
    // with another "custom program error" would otherwise read as 0x1c.
    rest = rest.substr(0, rest.find(kCustomErrorPhrase));
    uint32_t value = 0;
    // Reading stops at the first character that is no hexadecimal digit, so text after the code
    // does no harm.
    const auto read = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
    if (read.ec != std::errc())
        return std::nullopt;
    return value;
}

std::string send_title(std::string_view ui, std::string_view symbol, const core::Json& check)
{
    const core::Json& name = core::json_member(check, "name");
    const core::Json& address = core::json_member(check, "address");
    const std::string who = name.is_string() ? name.get<std::string>()
        : address.is_string()               ? brief_address(address.get_ref<const std::string&>())
                                            : std::string();
    return fmt::format("{} {} to {}", ui, symbol, who);
}

std::vector<std::string> remember_recipient(std::vector<std::string> recipients, const std::string& address)
{
    // Removing every earlier copy before inserting keeps the address unique and moves a repeated
    // recipient to the front.
    std::erase(recipients, address);
    recipients.insert(recipients.begin(), address);
    if (recipients.size() > kRecentRecipientsKept)
        recipients.resize(kRecentRecipientsKept);
    return recipients;
}

std::vector<std::string> recipients_from(const core::Json& member)
{
    std::vector<std::string> list;
    if (member.is_array())
        for (const core::Json& item : member)
            if (item.is_string())
                list.push_back(item.get<std::string>());
    return list;
}

std::string upkeep_title(UpkeepKind kind, size_t count)
{
    // Zero takes the plural as well.
    const char* plural = count == 1 ? "" : "s";
    return kind == UpkeepKind::Revoke ? fmt::format("Revoke {} delegation{}", count, plural)
                                      : fmt::format("Close {} empty token account{}", count, plural);
}

std::string upkeep_label(UpkeepKind kind, size_t count)
{
    const char* plural = count == 1 ? "" : "s";
    return kind == UpkeepKind::Revoke ? fmt::format("revoked {} delegation{}", count, plural)
                                      : fmt::format("closed {} empty token account{}", count, plural);
}

} // namespace vorlen::browser
