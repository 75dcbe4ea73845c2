/*
 * Turns a node's answers about token accounts into the wallet's listing. list_token_holdings asks
 * for the owner's accounts under both token programs, collects the distinct mints and has
 * load_assets supply their names, decimals and supply, then sorts each holding into tokens,
 * collectibles or empty accounts. load_assets answers from the shared cache first and fetches the
 * remainder through read_chunk, holding the cache's mutex only around map access and not during
 * calls to the node. JSON is walked with member and path, which give null for an unexpected shape,
 * so many malformed fields end up null or absent instead of failing the listing.
 */
#include "core/src/wallet/assets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/src/address.h"
#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/json.h"
#include "core/src/pda.h"
#include "core/src/rpc.h"
#include "core/src/utf8.h"

namespace vorlen::core {

using Json = nlohmann::ordered_json;

namespace {

// A node answers at most this many accounts per getMultipleAccounts.
constexpr size_t kMintChunk = 100;
// Key (1), update authority (32) and mint (32) come before the name.
constexpr size_t kMetadataNameOffset = 65;

struct KnownToken {
    std::string_view mint;
    std::string_view symbol;
    std::string_view name;
};

constexpr std::array kKnownTokens{
    KnownToken{"So11111111111111111111111111111111111111112", "SOL", "Wrapped SOL"},
    KnownToken{"EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v", "USDC", "USD Coin"},
    KnownToken{"Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB", "USDT", "Tether USD"},
    KnownToken{"4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU", "USDC", "USD Coin (devnet)"},
    KnownToken{"JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN", "JUP", "Jupiter"},
    KnownToken{"DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263", "BONK", "Bonk"},
    KnownToken{"mSoLzYCxHdYgdzU16g7QSh3qXK3y6zZJmvyJ3cX8eRJ", "mSOL", "Marinade staked SOL"},
};

// These are searched as substrings of lower-cased text, so an entry with a capital letter would
// never match. The count must equal the number of entries: a larger one pads the array with empty
// views, and an empty view is found in every text, which would flag every token.
constexpr std::array<std::string_view, 12> kWebMarkers{
    "http", "www.", ".com", ".io", ".xyz", ".net", ".org", ".app", ".fun", ".gift", ".site", "t.me/"};
constexpr std::array<std::string_view, 6> kClaimWords{"claim", "airdrop", "reward", "voucher", "visit", "free "};

constexpr std::string_view kWebMarkerText = "Its name advertises a website: a common scam airdrop, sent to lure you to a "
                                            "site that drains wallets. Don't visit it or interact with it.";
constexpr std::string_view kClaimText
    = "Its name offers something to claim: a common scam airdrop. Don't go looking for where to claim it.";

// The member `key` of an object; null for anything else.
const Json* member(const Json* value, std::string_view key)
{
    // Accepting null lets lookups be chained without a check at each step. A key holding JSON null
    // still gives a non-null pointer, so callers test the type as well.
    if (value == nullptr || !value->is_object())
        return nullptr;
    auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

const Json* path(const Json* value, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys)
        value = member(value, key);
    return value;
}

Json copy_or_null(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

std::string text_or_empty(const Json* value) { return value != nullptr && value->is_string() ? value->get<std::string>() : ""; }

bool is_text(const Json* value, std::string_view text)
{
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

std::optional<uint64_t> non_negative_integer(const Json* value)
{
    return value == nullptr ? std::nullopt : json_u64(*value);
}

// The `value` array of a getMultipleAccounts answer, only when it has one
// element per key asked: positions are all that pair accounts with keys, so
// an answer of another length is treated as no answer.
std::optional<Json> multiple_accounts(RpcClient& client, const std::vector<std::string>& keys, std::string_view encoding)
{
    Json params = Json::array({keys, {{"encoding", encoding}, {"commitment", "confirmed"}}});
    auto answer = rpc_call(client, "getMultipleAccounts", std::move(params));
    if (!answer)
        return std::nullopt;
    const Json* value = member(&*answer, "value");
    if (value == nullptr || !value->is_array() || value->size() != keys.size())
        return std::nullopt;
    return *value;
}

// The Metaplex metadata account of a mint: the address derived from
// ("metadata", the metadata program, the mint) under the metadata program.
std::optional<std::string> metadata_address(std::string_view mint)
{
    auto mint_address = parse_base58_address(mint);
    if (!mint_address)
        return std::nullopt;
    static const Address program = parse_builtin_address(kTokenMetadataProgramId);
    std::string_view prefix = "metadata";
    std::array<ByteView, 3> seeds{as_bytes(prefix), ByteView(program.bytes), ByteView(mint_address->bytes)};
    return find_program_address(seeds, program).first.to_base58();
}

struct NameTexts {
    std::string name;
    std::string symbol;
    std::string uri;
};

std::optional<NameTexts> read_metadata_account(const Json& account)
{
    const Json* data = member(&account, "data");
    if (data == nullptr || !data->is_array() || data->empty() || !(*data)[0].is_string())
        return std::nullopt;
    // The account data arrives as an array whose first element is the base64 text. Text that fails
    // to decode becomes zero bytes, and the first string read then fails because the cursor at 65
    // lies past the end.
    Bytes bytes = base64_decode((*data)[0].get_ref<const std::string&>()).value_or(Bytes{});
    size_t cursor = kMetadataNameOffset;
    // Each read moves the cursor past its string, so the three must run in this order. One failure
    // leaves uri empty and rejects the whole account, so partial texts are never returned.
    auto name = read_metadata_string(bytes, cursor);
    auto symbol = name ? read_metadata_string(bytes, cursor) : std::nullopt;
    auto uri = symbol ? read_metadata_string(bytes, cursor) : std::nullopt;
    if (!uri)
        return std::nullopt;
    return NameTexts{std::move(*name), std::move(*symbol), std::move(*uri)};
}

// Token-2022 keeps a token's own metadata in the mint: the first
// "tokenMetadata" extension wins, even with empty texts.
std::optional<NameTexts> extension_metadata(const Json* info)
{
    const Json* extensions = member(info, "extensions");
    if (extensions == nullptr || !extensions->is_array())
        return std::nullopt;
    for (const Json& extension : *extensions) {
        if (!is_text(member(&extension, "extension"), "tokenMetadata"))
            continue;
        const Json* state = member(&extension, "state");
        return NameTexts{text_or_empty(member(state, "name")), text_or_empty(member(state, "symbol")),
            text_or_empty(member(state, "uri"))};
    }
    return std::nullopt;
}

struct ChunkFacts {
    TokenFacts facts;
    // Both reads answered, so the facts may be kept.
    bool complete = false;
};

// Reads the mints and their metadata accounts in two calls and returns one entry per mint, in the
// given order, even when a call fails. load_assets relies on that when it pairs entries with mints
// by position.
std::vector<ChunkFacts> read_chunk(RpcClient& client, const std::vector<std::string>& mints)
{
    // A node refuses the whole read for one key that is no address, so
    // such a text (from a malformed answer) is left out rather than cost
    // every other mint its facts; it has nothing to read anyway.
    std::vector<std::optional<std::string>> addresses;
    // readable and lookups grow together, so one position in both answers belongs to the same
    // mint.
    std::vector<std::string> readable;
    std::vector<std::string> lookups;
    for (const std::string& mint : mints) {
        addresses.push_back(metadata_address(mint));
        if (addresses.back()) {
            readable.push_back(mint);
            lookups.push_back(*addresses.back());
        }
    }
    std::optional<Json> mint_answer;
    if (!readable.empty())
        mint_answer = multiple_accounts(client, readable, "jsonParsed");
    std::optional<Json> metadata_answer;
    if (!lookups.empty())
        metadata_answer = multiple_accounts(client, lookups, "base64");
    std::map<std::string, NameTexts, std::less<>> metadata;
    if (metadata_answer) {
        for (size_t i = 0; i < lookups.size(); ++i) {
            if (auto texts = read_metadata_account((*metadata_answer)[i]))
                metadata.emplace(lookups[i], std::move(*texts));
        }
    }

    std::vector<ChunkFacts> out;
    // Counts only mints that have an address. Given address A, a malformed text and address B, A
    // takes answer 0, the malformed text takes none and B takes answer 1; indexing with i would
    // run past the end for B.
    size_t read_index = 0;
    for (size_t i = 0; i < mints.size(); ++i) {
        const Json* info = nullptr;
        if (addresses[i] && mint_answer)
            info = path(&(*mint_answer)[read_index], {"data", "parsed", "info"});
        if (addresses[i])
            ++read_index;
        ChunkFacts entry;
        entry.facts.decimals = non_negative_integer(member(info, "decimals"));
        if (const Json* supply = member(info, "supply"); supply != nullptr && supply->is_string())
            entry.facts.supply = supply->get<std::string>();
        // The mint's own extension comes first, then the metadata account, then the built-in list.
        // A source that answers with empty texts still ends the search.
        std::optional<NameTexts> texts = extension_metadata(info);
        if (!texts && addresses[i]) {
            if (auto found = metadata.find(*addresses[i]); found != metadata.end())
                texts = found->second;
        }
        if (!texts) {
            // known_token gives the symbol first and the name second, the reverse of NameTexts.
            if (auto known = known_token(mints[i]))
                texts = NameTexts{std::string(known->second), std::string(known->first), ""};
        }
        if (texts) {
            entry.facts.name = std::move(texts->name);
            entry.facts.symbol = std::move(texts->symbol);
            entry.facts.uri = std::move(texts->uri);
        }
        // A text that is no address has nothing to fetch, so its facts are final. For an address,
        // a failed read leaves the entry incomplete: load_assets still returns what was found but
        // does not cache it, so a later call asks again.
        entry.complete = !addresses[i] || (mint_answer.has_value() && metadata_answer.has_value());
        out.push_back(std::move(entry));
    }
    return out;
}

bool is_unicode_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Unicode full lower-casing, so that "FREE" and "ＦＲＥＥ"-style tricks
// with cased letters all meet the lists in one form.
std::string lower_case(std::string_view text)
{
    std::string out;
    // The root locale keeps the result independent of the user's language: under Turkish rules "I"
    // becomes a dotless letter and "AIRDROP" would miss the list.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// The IEEE 754 total order of doubles as signed integers.
int64_t total_order_key(double value)
{
    auto bits = std::bit_cast<int64_t>(value);
    // For a negative value the shifts give a mask of 63 ones, which flips everything but the sign;
    // for others the mask is 0. Without the flip -2.0 would rank above -1.0, since its bits form
    // the larger integer.
    return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
}

double ui_number(const Json& holding)
{
    const Json* ui = member(&holding, "ui");
    if (ui == nullptr || !ui->is_string())
        return 0;
    const std::string& text = ui->get_ref<const std::string&>();
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text must be a number to its very end: "1.5x" counts as 0, like a missing amount.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool has_symbol(const Json& holding)
{
    const Json* symbol = member(&holding, "symbol");
    return symbol != nullptr && symbol->is_string() && !symbol->get_ref<const std::string&>().empty();
}

// Clean tokens first, named ones before unnamed, then larger amounts.
void sort_tokens(Json& tokens)
{
    std::stable_sort(tokens.begin(), tokens.end(), [](const Json& a, const Json& b) {
        bool a_suspicious = a.contains("suspicious");
        bool b_suspicious = b.contains("suspicious");
        if (a_suspicious != b_suspicious)
            return !a_suspicious;
        bool a_symbol = has_symbol(a);
        bool b_symbol = has_symbol(b);
        if (a_symbol != b_symbol)
            return a_symbol;
        // Display amounts already account for decimals, so 2 of one token ranks above 1.5 of
        // another whatever their base units. Integer keys also give NaN, which from_chars can
        // parse, a fixed place; compared as a double it would break the strict weak ordering
        // std::stable_sort needs.
        return total_order_key(ui_number(a)) > total_order_key(ui_number(b));
    });
}

// Copies the fields from one element of a getTokenAccountsByOwner answer. The name, symbol and any
// warning are added later by list_token_holdings, once the facts of the mints are loaded.
Json holding_of(const Json& element, std::string_view program)
{
    const Json* info = path(&element, {"account", "data", "parsed", "info"});
    Json holding = Json::object();
    holding["account"] = copy_or_null(member(&element, "pubkey"));
    holding["program"] = program;
    holding["mint"] = copy_or_null(member(info, "mint"));
    holding["amount"] = copy_or_null(path(info, {"tokenAmount", "amount"}));
    holding["decimals"] = copy_or_null(path(info, {"tokenAmount", "decimals"}));
    holding["ui"] = copy_or_null(path(info, {"tokenAmount", "uiAmountString"}));
    holding["delegate"] = copy_or_null(member(info, "delegate"));
    holding["delegated"] = copy_or_null(path(info, {"delegatedAmount", "amount"}));
    holding["frozen"] = is_text(member(info, "state"), "frozen");
    const Json* native = member(info, "isNative");
    holding["native"] = native != nullptr && native->is_boolean() && native->get<bool>();
    holding["closeAuthority"] = copy_or_null(member(info, "closeAuthority"));
    holding["lamports"] = copy_or_null(path(&element, {"account", "lamports"}));
    return holding;
}

} // namespace

// nlohmann finds this by argument-dependent lookup when a TokenFacts is converted to Json. Unknown
// decimals or supply are written as null, which stays distinct from a real 0.
void to_json(Json& json, const TokenFacts& facts)
{
    json = Json::object();
    json["name"] = facts.name;
    json["symbol"] = facts.symbol;
    json["uri"] = facts.uri;
    json["decimals"] = facts.decimals ? Json(*facts.decimals) : Json(nullptr);
    json["supply"] = facts.supply ? Json(*facts.supply) : Json(nullptr);
}

std::optional<std::pair<std::string_view, std::string_view>> known_token(std::string_view mint)
{
    for (const KnownToken& token : kKnownTokens) {
        if (token.mint == mint)
            return std::pair{token.symbol, token.name};
    }
    return std::nullopt;
}

// Gives an entry for every mint asked, though its facts may be empty when the node did not answer.
// Repeated mints are looked up once.
std::map<std::string, TokenFacts, std::less<>> load_assets(
    RpcClient& client, std::span<const std::string> mints, TokenFactsCache& cache)
{
    std::map<std::string, TokenFacts, std::less<>> result;
    std::vector<std::string> missing;
    {
        std::lock_guard lock(cache.mutex);
        for (const std::string& mint : mints) {
            if (result.contains(mint) || std::find(missing.begin(), missing.end(), mint) != missing.end())
                continue;
            // The node's URL is part of the key, so facts read from one node are not served for
            // another, where the same mint may differ.
            auto found = cache.facts.find(std::pair{client.url(), mint});
            if (found != cache.facts.end())
                result.emplace(mint, found->second);
            else
                missing.push_back(mint);
        }
    }
    // With 250 missing mints this makes chunks of 100, 100 and 50. The mutex is free during the
    // reads, so two callers may fetch the same mint, and the later store wins.
    for (size_t start = 0; start < missing.size(); start += kMintChunk) {
        size_t end = std::min(missing.size(), start + kMintChunk);
        std::vector<std::string> chunk(missing.begin() + ptrdiff_t(start), missing.begin() + ptrdiff_t(end));
        std::vector<ChunkFacts> facts = read_chunk(client, chunk);
        for (size_t i = 0; i < chunk.size(); ++i) {
            // The cache takes a copy, so this must come before the facts are moved into the
            // result.
            if (facts[i].complete) {
                std::lock_guard lock(cache.mutex);
                cache.facts.insert_or_assign(std::pair{client.url(), chunk[i]}, facts[i].facts);
            }
            result.insert_or_assign(chunk[i], std::move(facts[i].facts));
        }
    }
    return result;
}

// Reads a string stored as a 4-byte little-endian length followed by its bytes. The cursor moves
// only on success: from 65, a length of 10 leaves it at 79, however much padding is trimmed from
// the text.
std::optional<std::string> read_metadata_string(ByteView data, size_t& cursor)
{
    // The first test guards the subtraction, which would wrap for a cursor past the end.
    if (cursor > data.size() || data.size() - cursor < 4)
        return std::nullopt;
    uint32_t length = uint32_t(data[cursor]) | uint32_t(data[cursor + 1]) << 8 | uint32_t(data[cursor + 2]) << 16
        | uint32_t(data[cursor + 3]) << 24;
    size_t start = cursor + 4;
    if (data.size() - start < length)
        return std::nullopt;
    cursor = start + length;
    std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data() + start), length));
    // The program pads fixed-size fields with NULs.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // White space is trimmed after the NULs because NUL is not white space: "USDC " followed by
    // padding would otherwise keep its trailing space.
    int32_t size = int32_t(text.size());
    int32_t begin = 0;
    while (begin < size) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(text.data(), next, size, c);
        if (!is_unicode_space(c))
            break;
        begin = next;
    }
    int32_t finish = size;
    // Stopping at begin makes a text of nothing but white space come out empty.
    while (finish > begin) {
        int32_t previous = finish;
        UChar32 c;
        U8_PREV(text.data(), 0, previous, c);
        if (!is_unicode_space(c))
            break;
        finish = previous;
    }
    return text.substr(size_t(begin), size_t(finish - begin));
}

std::optional<std::string> scam_airdrop_text(std::string_view name, std::string_view symbol)
{
    // The joining space counts: a name ending in "free" meets "free ".
    std::string text = lower_case(std::string(name) + " " + std::string(symbol));
    auto contains_any = [&](std::span<const std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
    };
    // Websites are tested first, so "Claim at x.io" gets the website text although it also holds a
    // claim word.
    if (contains_any(kWebMarkers))
        return std::string(kWebMarkerText);
    if (contains_any(kClaimWords))
        return std::string(kClaimText);
    return std::nullopt;
}

std::optional<std::string> token_mint_of(const Json& holding)
{
    const Json* mint = member(&holding, "mint");
    return mint != nullptr && mint->is_string() ? std::optional(mint->get<std::string>()) : std::nullopt;
}

// An error from either program's call fails the whole listing, while an answer without an array
// just adds no accounts. Failed reads inside load_assets do not surface here: the affected
// holdings get empty or partial facts.
Result<Json> list_token_holdings(RpcClient& client, std::string_view owner, TokenFactsCache& cache)
{
    std::vector<Json> holdings;
    for (std::string_view program : {kTokenProgramId, kToken2022ProgramId}) {
        Json params = Json::array(
            {owner, {{"programId", program}}, {{"encoding", "jsonParsed"}, {"commitment", "confirmed"}}});
        Json answer = TRY(rpc_call(client, "getTokenAccountsByOwner", std::move(params)));
        const Json* value = member(&answer, "value");
        if (value == nullptr || !value->is_array())
            continue;
        for (const Json& element : *value)
            holdings.push_back(holding_of(element, program));
    }

    std::set<std::string> distinct;
    for (const Json& holding : holdings) {
        if (auto mint = token_mint_of(holding))
            distinct.insert(std::move(*mint));
    }
    std::vector<std::string> mints(distinct.begin(), distinct.end());
    auto facts = load_assets(client, mints, cache);

    Json tokens = Json::array();
    Json collectibles = Json::array();
    Json empty = Json::array();
    uint64_t empty_rent = 0;
    for (Json& holding : holdings) {
        const TokenFacts* known = nullptr;
        if (auto mint = token_mint_of(holding)) {
            auto found = facts.find(*mint);
            known = found != facts.end() ? &found->second : nullptr;
        }
        holding["name"] = known ? Json(known->name) : Json(nullptr);
        holding["symbol"] = known ? Json(known->symbol) : Json(nullptr);
        if (auto warning = scam_airdrop_text(known ? known->name : "", known ? known->symbol : ""))
            holding["suspicious"] = *warning;

        // ordered_json keeps members in a vector, so adding a key may move the others. The name,
        // symbol and warning are therefore added before these references are taken, and the keys
        // read from here on already exist from holding_of.
        const Json& amount = holding["amount"];
        bool zero = !amount.is_string() || amount.get_ref<const std::string&>() == "0";
        const Json& decimals = holding["decimals"];
        // One indivisible unit in existence: the decimals come from the token account, the supply
        // from the mint. With an unknown supply the holding is not treated as a collectible.
        bool collectible = decimals.is_number_integer() && decimals.get<int64_t>() == 0 && known && known->supply == "1";
        // An amount that is missing or not text counts as zero too. A native account is kept out
        // of the empty list even at zero, and its lamports out of the rent total.
        if (zero && !holding["native"].get<bool>()) {
            const Json& lamports = holding["lamports"];
            // Saturates: a hostile node cannot wrap the total into a small sum.
            if (lamports.is_number_unsigned()) {
                uint64_t add = lamports.get<uint64_t>();
                // Testing against the room left avoids the overflow itself: with 5 left below the
                // maximum, adding 10 gives the maximum.
                empty_rent = add > std::numeric_limits<uint64_t>::max() - empty_rent ? std::numeric_limits<uint64_t>::max()
                                                                                     : empty_rent + add;
            }
            empty.push_back(std::move(holding));
        } else if (collectible) {
            collectibles.push_back(std::move(holding));
        } else {
            tokens.push_back(std::move(holding));
        }
    }
    // Only this list is sorted; the other two keep the order in which the holdings were read.
    sort_tokens(tokens);

    Json result = Json::object();
    result["tokens"] = std::move(tokens);
    result["collectibles"] = std::move(collectibles);
    result["empty"] = std::move(empty);
    result["emptyRent"] = empty_rent;
    return result;
}

std::optional<Uint128> parse_u128(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    return parse_decimal_digits(text, ~Uint128(0));
}

// Gives a state only for an existing account of one of the two token programs whose amount,
// decimals, owner and mint are all readable; otherwise none, with no reason given. The delegate
// fields are optional.
std::optional<TokenAccountState> parse_token_account(const Json* account)
{
    if (account == nullptr || account->is_null())
        return std::nullopt;
    const Json* lamports = member(account, "lamports");
    // An account with zero lamports is treated as one that does not exist.
    if (lamports != nullptr && lamports->is_number_integer() && lamports->get<int64_t>() == 0)
        return std::nullopt;
    // This owner is the program that controls the account; the owner inside info, read below, is
    // the holder of the tokens.
    if (!is_text(member(account, "owner"), kTokenProgramId) && !is_text(member(account, "owner"), kToken2022ProgramId))
        return std::nullopt;
    // The token programs own mints as well, and the parsed type tells them apart.
    if (!is_text(path(account, {"data", "parsed", "type"}), "account"))
        return std::nullopt;
    const Json* info = path(account, {"data", "parsed", "info"});
    const Json* amount = path(info, {"tokenAmount", "amount"});
    if (amount == nullptr || !amount->is_string())
        return std::nullopt;
    auto parsed_amount = parse_u128(amount->get_ref<const std::string&>());
    auto decimals = non_negative_integer(path(info, {"tokenAmount", "decimals"}));
    const Json* owner = member(info, "owner");
    const Json* mint = member(info, "mint");
    if (!parsed_amount || !decimals || owner == nullptr || !owner->is_string() || mint == nullptr || !mint->is_string())
        return std::nullopt;

    TokenAccountState state;
    state.amount = *parsed_amount;
    state.decimals = *decimals;
    state.owner = owner->get<std::string>();
    state.mint = mint->get<std::string>();
    if (const Json* delegate = member(info, "delegate"); delegate != nullptr && delegate->is_string())
        state.delegate = delegate->get<std::string>();
    // A delegated amount that is text but does not parse becomes 0 rather than rejecting the
    // account.
    const Json* delegated = path(info, {"delegatedAmount", "amount"});
    if (delegated != nullptr && delegated->is_string())
        state.delegated_amount = parse_u128(delegated->get_ref<const std::string&>()).value_or(0);
    return state;
}

// Moves changes with a negative delta to the front and keeps the order within each group: deltas
// 5, -3, 2, -1 become -3, -1, 5, 2. A change whose delta is missing or not text stays with the
// rest.
std::vector<Json> order_token_changes(std::vector<Json> changes)
{
    std::stable_partition(changes.begin(), changes.end(), [](const Json& change) {
        const Json* delta = member(&change, "delta");
        return delta != nullptr && delta->is_string() && delta->get_ref<const std::string&>().starts_with('-');
    });
    return changes;
}

} // namespace vorlen::core
