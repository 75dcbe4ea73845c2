/*
 * Provides token accounts in two ways. Mints and token accounts are created by the cluster itself,
 * through its own RPC methods on endpoint 0, and only the resulting address is passed back.
 * Metadata accounts are assembled here byte by byte and returned as a fixture, without contacting
 * the cluster, so the caller still has to load them.
 */
#include "core/tests/support/token_fixtures.h"

#include <array>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/address.h"
#include "core/src/base64.h"
#include "core/src/pda.h"
#include "core/src/wallet/assets.h"

namespace vorlen::testing {

using core::Json;

namespace {

// Checks the shape before reading, so an answer that is no object, or whose member is absent or
// not a string, becomes an RpcError naming the key.
core::Result<std::string> member_text(const Json& result, const char* key)
{
    if (!result.is_object() || !result.contains(key) || !result[key].is_string())
        return std::unexpected(core::CoreError(core::ErrorKind::RpcError, std::string("no ") + key + " in the answer"));
    return result[key].get<std::string>();
}

// Writes a 4-byte length, lowest byte first, then the text filled up with zero bytes. The length
// counts the padding: "Gold" at width 32 is written as 32, four letters and 28 zeros. Longer text
// is not cut; the field grows to fit it.
void put_padded(core::Bytes& data, std::string_view text, size_t width)
{
    std::string padded(text);
    padded.resize(std::max(width, text.size()), '\0');
    uint32_t n = uint32_t(padded.size());
    for (int i = 0; i < 4; ++i)
        data.push_back(uint8_t(n >> (8 * i)));
    data.insert(data.end(), padded.begin(), padded.end());
}

} // namespace

core::Result<std::string> create_mint(
    const LocalCluster& cluster, std::string_view program, uint8_t decimals, const std::optional<TokenMetadataTexts>& metadata)
{
    Json params = {{"program", program}, {"decimals", decimals}};
    // Without metadata the member is left out altogether rather than sent as null.
    if (metadata)
        params["metadata"] = {{"name", metadata->name}, {"symbol", metadata->symbol}, {"uri", metadata->uri}};
    Json result = TRY(cluster.call_result(0, "vorlen_createMint", Json::array({params})));
    return member_text(result, "mint");
}

core::Result<std::string> create_token_account(const LocalCluster& cluster, std::string_view program,
    std::string_view mint, std::string_view owner, std::string_view amount)
{
    Json params = {{"program", program}, {"mint", mint}, {"owner", owner}, {"amount", amount}};
    Json result = TRY(cluster.call_result(0, "vorlen_createTokenAccount", Json::array({params})));
    return member_text(result, "account");
}

AccountFixture metaplex_metadata_account(std::string_view mint, const TokenMetadataTexts& texts, std::optional<size_t> keep)
{
    const core::Address program = core::parse_builtin_address(core::kTokenMetadataProgramId);
    const core::Address mint_address = core::parse_builtin_address(mint);
    std::string_view prefix = "metadata";
    // The address depends on these seeds and on their order, so a reader finds the account only by
    // deriving it from the same three.
    std::array<core::ByteView, 3> seeds{core::as_bytes(prefix), program.view(), mint_address.view()};
    core::Bytes data{4}; // the key of a version 1 metadata account
    // The update authority, a filler value; the mint follows it at offset 33 and the name's length
    // at 65.
    data.insert(data.end(), 32, 7);
    data.insert(data.end(), mint_address.bytes.begin(), mint_address.bytes.end());
    put_padded(data, texts.name, 32);
    put_padded(data, texts.symbol, 10);
    put_padded(data, texts.uri, 200);
    // Seller fee basis points, then no creators: the rest of the layout is
    // never read.
    data.insert(data.end(), {0xf4, 0x01, 0});
    // Cuts the account short, to show incomplete data; a `keep` past the end changes nothing. With
    // texts within their widths the full size is 65 + 36 + 14 + 204 + 3 = 322 bytes, so a `keep`
    // of 100 ends one byte before the name field does.
    if (keep)
        data.resize(std::min(*keep, data.size()));
    AccountFixture fixture;
    fixture.pubkey = core::find_program_address(seeds, program).first.to_base58();
    fixture.lamports = 5'616'720;
    fixture.owner = std::string(core::kTokenMetadataProgramId);
    fixture.data_base64 = core::base64_encode(data);
    return fixture;
}

std::string fresh_address()
{
    core::Address address;
    randombytes_buf(address.bytes.data(), address.bytes.size());
    return address.to_base58();
}

} // namespace vorlen::testing
