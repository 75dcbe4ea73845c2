/*
 * Reads accounts from Solana RPC endpoints with getMultipleAccounts and turns the JSON answers
 * into FetchedAccount values. The keys are cut into chunks; a chunk goes to the clients that have
 * not failed so far, and add_chunk appends each answer to that client's AccountsRead, so entry i
 * of a successful read belongs to key i. Errors stay with their client: a failing endpoint turns
 * its own result into an error and leaves the others going. The single-client functions go through
 * the same loop with a list of one.
 */
#include "core/src/accounts.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/src/rpc.h"

namespace vorlen::core {

namespace {

// The RPC method takes at most 100 addresses per call, so 250 keys go out as chunks of 100, 100
// and 50.
constexpr size_t kMaxKeysPerRequest = 100;

// A missing key gives nullopt, the same as a value from which json_u64 gets no number.
std::optional<uint64_t> unsigned_at(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : json_u64(*it);
}

// Only the data is mandatory. A missing or mistyped owner, lamports or executable keeps its
// default, while undecodable data fails the account and with it the client's whole read.
Result<FetchedAccount> read_account(const Json& value)
{
    FetchedAccount account;
    if (!value.is_object())
        return fail(ErrorKind::RpcError, "getMultipleAccounts: account data is not base64");
    if (auto owner = value.find("owner"); owner != value.end() && owner->is_string())
        account.owner = owner->get<std::string>();
    account.lamports = unsigned_at(value, "lamports").value_or(0);
    if (auto executable = value.find("executable"); executable != value.end() && executable->is_boolean())
        account.executable = executable->get<bool>();
    account.space = unsigned_at(value, "space");

    // With the encoding that chunk_params asks for, data is an array of the text and the encoding
    // name. The emptiness test must come before element 0 is touched.
    auto data = value.find("data");
    std::optional<Bytes> decoded;
    if (data != value.end() && data->is_array() && !data->empty() && (*data)[0].is_string())
        decoded = base64_decode((*data)[0].get_ref<const std::string&>());
    if (!decoded)
        return fail(ErrorKind::RpcError, "getMultipleAccounts: account data is not base64");
    account.data = std::move(*decoded);
    return account;
}

} // namespace

std::vector<std::string> address_texts(std::span<const Address> addresses)
{
    std::vector<std::string> texts;
    texts.reserve(addresses.size());
    for (const Address& address : addresses)
        texts.push_back(address.to_base58());
    return texts;
}

namespace {

// The parameters are positional: the key list first, then the options object.
Json chunk_params(std::span<const std::string> chunk, std::string_view commitment, std::optional<DataSlice> slice)
{
    Json options;
    options["encoding"] = "base64";
    options["commitment"] = std::string(commitment);
    // Without a slice the option is left out altogether, which asks for the full data.
    if (slice)
        options["dataSlice"] = Json{{"offset", slice->offset}, {"length", slice->length}};
    Json key_list = Json::array();
    for (const std::string& key : chunk)
        key_list.push_back(key);
    Json params = Json::array();
    params.push_back(std::move(key_list));
    params.push_back(std::move(options));
    return params;
}

// Adds one chunk's answer to `read`, in key order.
Result<void> add_chunk(AccountsRead& read, const Json& answer, size_t keys)
{
    // The contains() test has to come first: operator[] on a const object must not be given an
    // absent key.
    if (!answer.is_object() || !answer.contains("value") || !answer["value"].is_array())
        return fail(ErrorKind::RpcError, "getMultipleAccounts: no value in the response");
    if (auto context = answer.find("context"); context != answer.end() && context->is_object()) {
        // Chunks may be answered at different slots; slots 120 and then 118 leave 120 here.
        if (auto slot = unsigned_at(*context, "slot"))
            read.slot = std::max(read.slot, *slot);
    }
    const Json& value = answer["value"];
    // Callers index the result by key position: a short or long answer
    // must not be paired with the keys by position.
    if (value.size() != keys)
        return fail(ErrorKind::RpcError,
            fmt::format("getMultipleAccounts: the endpoint answered {} accounts for {} keys", value.size(), keys));
    for (const Json& entry : value) {
        // An account that does not exist still takes up a place, or the later entries would shift
        // against their keys.
        if (entry.is_null()) {
            read.accounts.emplace_back(std::nullopt);
            continue;
        }
        // A failure returns from here with the earlier entries already appended; the caller then
        // replaces the whole read with the error.
        read.accounts.emplace_back(TRY(read_account(entry)));
    }
    return {};
}

} // namespace

Result<AccountsRead> get_multiple_accounts(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment, std::optional<DataSlice> slice)
{
    RpcClient* const clients[] = {&client};
    return std::move(get_multiple_accounts_together(clients, keys, commitment, slice).front());
}

std::vector<Result<AccountsRead>> get_multiple_accounts_together(std::span<RpcClient* const> clients,
    std::span<const std::string> keys, std::string_view commitment, std::optional<DataSlice> slice)
{
    // Each result starts as a successful, empty read, so an empty key list returns success without
    // any request.
    std::vector<Result<AccountsRead>> reads(clients.size());
    for (auto& read : reads)
        read->accounts.reserve(keys.size());
    for (size_t start = 0; start < keys.size(); start += kMaxKeysPerRequest) {
        std::span<const std::string> chunk = keys.subspan(start, std::min(kMaxKeysPerRequest, keys.size() - start));
        // A client that failed is asked no more.
        std::vector<size_t> asking;
        // Runs parallel to `asking`: answers[k] comes from asked[k] and belongs to
        // reads[asking[k]], even after some clients have dropped out.
        std::vector<RpcClient*> asked;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (reads[i]) {
                asking.push_back(i);
                asked.push_back(clients[i]);
            }
        }
        if (asking.empty())
            break;
        std::vector<Result<Json>> answers
            = rpc_call_together(asked, "getMultipleAccounts", chunk_params(chunk, commitment, slice));
        for (size_t k = 0; k < asking.size(); ++k) {
            Result<AccountsRead>& read = reads[asking[k]];
            if (!answers[k]) {
                read = std::unexpected(std::move(answers[k]).error());
                continue;
            }
            // Dereferencing `read` is valid here because only clients whose result still held a
            // value were asked.
            if (Result<void> added = add_chunk(*read, *answers[k], chunk.size()); !added)
                read = std::unexpected(std::move(added).error());
        }
    }
    return reads;
}

// Asks for no slice, so the accounts come with their full data.
Result<AccountsRead> fetch_accounts_from_endpoint(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment)
{
    return get_multiple_accounts(client, keys, commitment, std::nullopt);
}

} // namespace vorlen::core
