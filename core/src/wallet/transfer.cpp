/*
 * Turns a typed amount and RPC answers into the instructions of a SOL or token send. The amount
 * goes from text to base units by moving digits, with no floating point, so nothing is rounded.
 * The fee and blockhash reads keep their parameters and the reading of the answer apart, and a
 * fetch function joins the two around one RPC call. A failed fee read falls back to 0, while a
 * failed blockhash read is passed on as an error.
 */
#include "core/src/wallet/transfer.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/json.h"
#include "core/src/pda.h"
#include "core/src/text.h"

namespace vorlen::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string without(std::string_view text, std::string_view dropped)
{
    std::string out;
    for (char c : text)
        if (dropped.find(c) == std::string_view::npos)
            out.push_back(c);
    return out;
}

// Commas may only group the whole part in thousands: "1,000,000" and
// "12,345.5", never "0,5", "1,00" or "1,0000". Spaces and underscores are
// dropped first, so "1 000,000" still groups as written.
bool commas_group_thousands(std::string_view text)
{
    size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    if (point != std::string_view::npos && text.substr(point).find(',') != std::string_view::npos)
        return false;
    // Text without commas passes whatever its characters are; parse_amount tests those later.
    if (whole.find(',') == std::string_view::npos)
        return true;
    std::string digits = without(whole, "_ ");
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t comma = digits.find(',', start);
        std::string_view group = std::string_view(digits).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty group, as in "1,,000", is refused before front() below, which needs a
        // character.
        bool digits_only = !group.empty() && std::ranges::all_of(group, is_digit);
        if (!digits_only)
            return false;
        // The first group has one to three digits and no leading zero, later ones exactly three:
        // "12,345" passes, "0,500" fails on its zero.
        if (first ? (group.size() > 3 || group.front() == '0') : group.size() != 3)
            return false;
        if (comma == std::string::npos)
            return true;
        first = false;
        start = comma + 1;
    }
}

// Packs ten bytes: the tag 12, the amount with its lowest byte first (258 gives 2, 1 and six
// zeros), then the decimals, which the token program checks against the mint's. That program also
// fixes the account order; only the owner signs.
Instruction transfer_checked(const TokenTransfer& token, const Address& destination, const Address& owner, uint64_t amount)
{
    Bytes data{12};
    for (int i = 0; i < 8; ++i)
        data.push_back(uint8_t(amount >> (8 * i)));
    data.push_back(token.decimals);
    return {token.token_program,
        {{token.source, false, true}, {token.mint, false, false}, {destination, false, true}, {owner, true, false}},
        std::move(data)};
}

} // namespace

Result<uint64_t> parse_amount(std::string_view text, uint8_t decimals)
{
    std::string_view trimmed = trim_blanks(text);
    if (!commas_group_thousands(trimmed))
        return fail(ErrorKind::Error, kAmountFormatText);
    std::string cleaned = without(trimmed, ",_ ");
    size_t point = cleaned.find('.');
    std::string whole = cleaned.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : cleaned.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return fail(ErrorKind::Error, kAmountFormatText);
    // Only the first point was split off, so "1.2.3" leaves "2.3" as the fraction and fails here.
    if (!std::ranges::all_of(whole, is_digit) || !std::ranges::all_of(fraction, is_digit))
        return fail(ErrorKind::Error, kAmountFormatText);
    // Trailing zeros go before the precision check, so "1.500" is accepted for a token with one
    // decimal place.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.size() > decimals)
        return fail(ErrorKind::Error, fmt::format(fmt::runtime(kAmountTooPreciseText), decimals));
    // Padding to exactly `decimals` digits makes joining the parts a scaling: "1.5" with 6 places
    // becomes "1" and "500000", read as 1500000.
    fraction.resize(decimals, '0');
    std::string digits = whole + fraction;
    // With zeros alone the search returns npos, which min cuts to the length, so everything is
    // erased and the amount is reported as zero.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty())
        return fail(ErrorKind::Error, kAmountZeroText);
    auto value = parse_decimal_digits(digits, std::numeric_limits<uint64_t>::max());
    if (!value)
        return fail(ErrorKind::Error, kAmountTooLargeText);
    return uint64_t(*value);
}

uint64_t priority_price_from_fees(const Json& answer)
{
    if (!answer.is_array())
        return 0;
    std::vector<uint64_t> prices;
    for (const Json& element : answer) {
        if (!element.is_object())
            continue;
        auto member = element.find("prioritizationFee");
        if (member == element.end())
            continue;
        // Unusable entries are left out rather than counted as 0, which would pull the percentile
        // down; a reported fee of 0 does count.
        if (auto price = json_u64(*member))
            prices.push_back(*price);
    }
    if (prices.empty())
        return 0;
    std::ranges::sort(prices);
    size_t n = prices.size();
    // Eight prices pick index 6, the seventh smallest; a single price picks index 0.
    return std::min(prices[std::min(n - 1, 3 * n / 4)], kMaxPriorityPrice);
}

// The accounts are one parameter, so their list sits inside the parameter array; no accounts gives
// an empty inner list.
Json priority_fee_params(std::span<const std::string> accounts)
{
    Json list = Json::array();
    for (const std::string& account : accounts)
        list.push_back(account);
    return Json::array({std::move(list)});
}

Json latest_blockhash_params() { return Json::array({{{"commitment", "confirmed"}}}); }

uint64_t fetch_priority_fee(RpcClient& client, std::span<const std::string> accounts)
{
    auto answer = rpc_call(client, "getRecentPrioritizationFees", priority_fee_params(accounts));
    return answer ? priority_price_from_fees(*answer) : 0;
}

Result<Hash32> blockhash_from_answer(const Json& answer)
{
    const Json* text = nullptr;
    // Each key is checked before its lookup, because operator[] on a const Json must not be given
    // a missing key.
    if (answer.is_object() && answer.contains("value") && answer["value"].is_object()) {
        const Json& value = answer["value"];
        if (value.contains("blockhash") && value["blockhash"].is_string())
            text = &value["blockhash"];
    }
    if (!text)
        return fail(ErrorKind::Error, "the RPC gave no blockhash");
    auto bytes = base58_decode(text->get_ref<const std::string&>());
    // The copy below fills a fixed 32-byte array without checking bounds, so another length has to
    // stop here.
    if (!bytes || bytes->size() != 32)
        return fail(ErrorKind::Error, "the RPC gave a malformed blockhash");
    Hash32 hash{};
    std::ranges::copy(*bytes, hash.begin());
    return hash;
}

Result<Hash32> fetch_latest_blockhash(RpcClient& client)
{
    Json answer = TRY(rpc_call(client, "getLatestBlockhash", latest_blockhash_params()));
    return blockhash_from_answer(answer);
}

Address associated_token_address(const Address& owner, const Address& mint, const Address& token_program)
{
    static const Address program = parse_builtin_address(kAssociatedTokenProgramId);
    // The seed order is part of the derivation. With the token program as a seed, one owner and
    // mint get different addresses under SPL Token and Token-2022.
    std::array<ByteView, 3> seeds{owner.view(), token_program.view(), mint.view()};
    return find_program_address(seeds, program).first;
}

std::vector<Instruction> transfer_instructions(const Address& payer, const Address& recipient,
    const std::optional<TokenTransfer>& token, uint64_t amount, bool direct)
{
    static const Address system = parse_builtin_address(kSystemProgramId);
    static const Address associated = parse_builtin_address(kAssociatedTokenProgramId);
    if (!token) {
        // The System program reads a four-byte little-endian index, 2 for a transfer, then the
        // lamports in eight bytes.
        Bytes data{2, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            data.push_back(uint8_t(amount >> (8 * i)));
        return {{system, {{payer, true, true}, {recipient, false, true}}, std::move(data)}};
    }
    if (direct)
        return {transfer_checked(*token, recipient, payer, amount)};
    Address destination = associated_token_address(recipient, token->mint, token->token_program);
    // The data byte 1 picks the idempotent create, which succeeds when the account already exists,
    // where a plain create would fail the transaction. The payer funds the account, and the
    // recipient does not sign.
    Instruction create{associated,
        {{payer, true, true}, {destination, false, true}, {recipient, false, false}, {token->mint, false, false},
            {system, false, false}, {token->token_program, false, false}},
        Bytes{1}};
    // Instructions run in order, so the create comes first and the transfer finds its destination
    // in place.
    return {std::move(create), transfer_checked(*token, destination, payer, amount)};
}

} // namespace vorlen::core
