/*
 * Turns one top-level instruction into at most one finding on what it could take from the wallet,
 * without asking a node. instruction_risks chooses the rules by program address, then token_risk
 * or system_risk chooses one by the tag at the start of the data; other programs and tags give
 * nothing. The rules read accounts by position through Positions, and apart from the durable nonce
 * each one speaks only when the wallet stands at the position it checks.
 */
#include "core/src/wallet/risk.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/wallet/decode.h"

namespace vorlen::core {

std::string_view risk_level_text(RiskLevel level) { return level == RiskLevel::Critical ? "critical" : "warn"; }

void to_json(nlohmann::ordered_json& json, const RiskFinding& finding)
{
    json = nlohmann::ordered_json::object();
    json["level"] = std::string(risk_level_text(finding.level));
    json["text"] = finding.text;
}

// Equality covers level and text in full, so two findings that differ in one address both stay, in
// the order they came.
void add_risk_finding(std::vector<RiskFinding>& findings, RiskFinding finding)
{
    if (std::find(findings.begin(), findings.end(), finding) == findings.end())
        findings.push_back(std::move(finding));
}

namespace {

using detail::data_u32;
using detail::data_u64;

// An allowance this large is, in practice, everything the account will ever
// hold: wallets and sites ask for u64::MAX or i64::MAX to mean "unlimited".
constexpr uint64_t kUnlimitedAllowance = 9'223'372'036'854'775'807ULL;

// Instruction accounts by position; a missing one is the empty text, which
// is never the wallet.
class Positions {
public:
    // Keeps views only, so the accounts and the wallet text must outlive it.
    Positions(std::span<const std::string> accounts, std::string_view wallet) : m_accounts(accounts), m_wallet(wallet) { }

    std::string_view at(size_t position) const
    {
        return position < m_accounts.size() ? std::string_view(m_accounts[position]) : std::string_view();
    }
    // Without the test for empty text, a missing position would match a wallet given as empty
    // text.
    bool is_wallet(size_t position) const { return !at(position).empty() && at(position) == m_wallet; }
    std::string short_at(size_t position) const { return short_address(at(position)); }

private:
    std::span<const std::string> m_accounts;
    std::string_view m_wallet;
};

RiskFinding critical(std::string text) { return {RiskLevel::Critical, std::move(text)}; }
RiskFinding warn(std::string text) { return {RiskLevel::Warn, std::move(text)}; }

// Approve (tag 4: account, delegate, owner) and ApproveChecked (tag 13:
// account, mint, delegate, owner).
std::optional<RiskFinding> approve_risk(ByteView data, const Positions& accounts, bool checked)
{
    // ApproveChecked has the mint at position 1, which moves delegate and owner one place on.
    size_t owner = checked ? 3 : 2;
    size_t delegate = checked ? 2 : 1;
    if (!accounts.is_wallet(owner))
        return std::nullopt;
    uint64_t amount = data_u64(data, 1);
    // The bound is 2^63 - 1, so i64::MAX and u64::MAX both count as unlimited; one base unit less
    // is a warning that gives the figure.
    if (amount >= kUnlimitedAllowance) {
        return critical(fmt::format(
            "Lets {} spend all of this token from your account {}, whenever they like, without asking you again.",
            accounts.short_at(delegate), accounts.short_at(0)));
    }
    return warn(fmt::format("Lets {} spend up to {} base units of this token from your account, without asking you again.",
        accounts.short_at(delegate), group_thousands(amount)));
}

// SetAuthority: account or mint, current authority; data: tag, authority
// type, then an optional new authority (a presence byte and 32 bytes).
std::optional<RiskFinding> set_authority_risk(ByteView data, const Positions& accounts)
{
    if (!accounts.is_wallet(1))
        return std::nullopt;
    // This wording stays when the presence byte is 0, which removes the authority, and also when
    // the data is too short to hold an address.
    std::string new_authority = "no one";
    // 35 bytes are the tag, the type, the presence byte and a 32-byte address that starts at
    // offset 3.
    if (data.size() >= 35 && data[2] == 1)
        new_authority = short_address(address_text_at(data, 3).value_or(""));
    // Without a type byte the type is -1, which no case names, so the general wording is used.
    int type = data.size() >= 2 ? data[1] : -1;
    switch (type) {
    // Types 0 and 1 are authorities of a mint, 2 and 3 those of a token account.
    case 0:
    case 1:
        return warn(fmt::format("Hands a mint's {} authority to {}.", type == 0 ? "minting" : "freezing", new_authority));
    case 2:
        return critical(fmt::format("Gives ownership of your token account {} to {}. Everything in it becomes theirs.",
            accounts.short_at(0), new_authority));
    case 3:
        return warn(fmt::format("Lets {} close your token account {} and keep its rent.", new_authority, accounts.short_at(0)));
    default:
        return warn(fmt::format("Changes an authority of {} to {}.", accounts.short_at(0), new_authority));
    }
}

std::optional<RiskFinding> token_risk(ByteView data, const Positions& accounts)
{
    if (data.empty())
        return std::nullopt;
    switch (data[0]) {
    case 4:
        return approve_risk(data, accounts, false);
    case 13:
        return approve_risk(data, accounts, true);
    case 6:
        return set_authority_risk(data, accounts);
    // CloseAccount lists the account, the receiver of its rent and the owner, in that order.
    case 9:
        // Closing is harmless when the rent comes back to the wallet.
        if (accounts.is_wallet(2) && !accounts.is_wallet(1)) {
            return warn(fmt::format("Closes your token account {} and sends its rent to {}, not to you.",
                accounts.short_at(0), accounts.short_at(1)));
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<RiskFinding> system_risk(
    ByteView data, const Positions& accounts, size_t position, const ProgramLabels& labels)
{
    // System instructions start with a tag of four bytes, where token ones use a single byte.
    if (data.size() < 4)
        return std::nullopt;
    switch (data_u32(data, 0)) {
    // Assign: the address of the new owner program follows the tag at offset 4. It is shown by its
    // label when there is one, else in short form.
    case 1: {
        if (!accounts.is_wallet(0))
            return std::nullopt;
        std::string owner = address_text_at(data, 4).value_or("");
        auto label = labels.find(owner);
        std::string shown = label != labels.end() ? label->second : short_address(owner);
        return critical(fmt::format(
            "Hands your account itself to the program {}. It could then take everything the account holds, now and later.",
            shown));
    }
    // This rule does not ask for the wallet: account 0 is the nonce account, and the danger lies
    // in the transaction as a whole.
    case 4:
        // The runtime only honours a durable nonce advanced by the first
        // instruction, so only there does it make the transaction timeless.
        if (position != 0)
            return std::nullopt;
        return warn(fmt::format("Uses a durable nonce ({}): it never expires, so whoever holds it signed can send it "
                                "whenever they like, long after you've forgotten it.",
            accounts.short_at(0)));
    case 10:
        if (!accounts.is_wallet(1))
            return std::nullopt;
        return critical("Hands your account itself to another program (assign with seed). It could then take "
                        "everything the account holds.");
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<RiskFinding> instruction_risks(std::string_view program, ByteView data,
    std::span<const std::string> accounts, size_t position, std::string_view wallet, const ProgramLabels& labels)
{
    Positions positions(accounts, wallet);
    // Token-2022 keeps the tags and account positions of the original token program for these
    // instructions, so one set of rules serves both.
    if (program == kTokenProgramId || program == kToken2022ProgramId)
        return token_risk(data, positions);
    if (program == kSystemProgramId)
        return system_risk(data, positions, position, labels);
    return std::nullopt;
}

} // namespace vorlen::core
