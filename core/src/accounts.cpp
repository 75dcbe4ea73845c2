#include "core/src/accounts.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/src/rpc.h"

namespace vorlen::core {

namespace {

constexpr size_t kMaxKeysPerRequest = 100;

std::optional<uint64_t> unsigned_at(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : json_u64(*it);
}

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

Result<AccountsRead> get_multiple_accounts(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment, std::optional<DataSlice> slice)
{
    AccountsRead read;
    read.accounts.reserve(keys.size());
    for (size_t start = 0; start < keys.size(); start += kMaxKeysPerRequest) {
        std::span<const std::string> chunk = keys.subspan(start, std::min(kMaxKeysPerRequest, keys.size() - start));
        Json options;
        options["encoding"] = "base64";
        options["commitment"] = std::string(commitment);
        if (slice)
            options["dataSlice"] = Json{{"offset", slice->offset}, {"length", slice->length}};
        Json key_list = Json::array();
        for (const std::string& key : chunk)
            key_list.push_back(key);
        Json params = Json::array();
        params.push_back(std::move(key_list));
        params.push_back(std::move(options));

        Json answer = TRY(rpc_call(client, "getMultipleAccounts", std::move(params)));
        if (!answer.is_object() || !answer.contains("value") || !answer["value"].is_array())
            return fail(ErrorKind::RpcError, "getMultipleAccounts: no value in the response");
        if (auto context = answer.find("context"); context != answer.end() && context->is_object()) {
            if (auto slot = unsigned_at(*context, "slot"))
                read.slot = std::max(read.slot, *slot);
        }
        const Json& value = answer["value"];
        // Callers index the result by key position: a short or long answer
        // must not be paired with the keys by position.
        if (value.size() != chunk.size())
            return fail(ErrorKind::RpcError,
                fmt::format("getMultipleAccounts: the endpoint answered {} accounts for {} keys", value.size(),
                    chunk.size()));
        for (const Json& entry : value) {
            if (entry.is_null()) {
                read.accounts.emplace_back(std::nullopt);
                continue;
            }
            read.accounts.emplace_back(TRY(read_account(entry)));
        }
    }
    return read;
}

Result<AccountsRead> fetch_accounts_from_endpoint(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment)
{
    return get_multiple_accounts(client, keys, commitment, std::nullopt);
}

} // namespace vorlen::core
