/*
 * Reports which loader owns each program address, whether the program can still change and who may
 * change it. The first pass reads a short prefix of each account; the second reads the
 * program-data accounts that upgradeable programs point to. That second pass edits records already
 * placed, through saved indexes, so the output keeps the order of the addresses. A failed read in
 * either pass fails the whole call.
 */
#include "core/src/metrics.h"

#include <nlohmann/json.hpp>

#include "core/src/rpc.h"

namespace vorlen::core {

namespace {

constexpr std::string_view kUpgradeableLoader = "BPFLoaderUpgradeab1e11111111111111111111111";
constexpr std::string_view kNoAuthority = "11111111111111111111111111111111";

// The upgradeable loader's states.
constexpr uint32_t kStateProgram = 2;
constexpr uint32_t kStateProgramData = 3;
// Loader v4's status of a program that can no longer change.
constexpr uint64_t kV4Finalized = 2;

Json loader_name(std::string_view owner)
{
    if (owner == kUpgradeableLoader)
        return "upgradeable";
    if (owner == "BPFLoader2111111111111111111111111111111111")
        return "loader-v2";
    if (owner == "BPFLoader1111111111111111111111111111111111")
        return "loader-v1";
    if (owner == "LoaderV411111111111111111111111111111111111")
        return "loader-v4";
    if (owner == "NativeLoader1111111111111111111111111111111")
        return "native";
    return nullptr;
}

// Builds a little-endian number byte by byte, so host byte order and alignment play no part: bytes
// 02 00 00 00 give 2. The caller must check that offset + width lies within data and keep width at
// 8 or less.
uint64_t read_le(ByteView data, size_t offset, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t{data[offset + i]} << (8 * i);
    return value;
}

// The reads here ask for a slice, so data.size() cannot stand for the account's size; an
// unreported size becomes null.
Json size_json(const FetchedAccount& account)
{
    return account.space ? Json(*account.space) : Json(nullptr);
}

} // namespace

Result<Json> program_info(RpcClient& client, std::span<const std::string> addresses)
{
    Json records = Json::array();
    if (addresses.empty())
        return records;
    // 48 bytes cover the longest header used below, loader-v4's: slot at 0..8, authority at 8..40,
    // status at 40..48.
    const AccountsRead programs = TRY(get_multiple_accounts(client, addresses, "confirmed", DataSlice{0, 48}));

    std::vector<size_t> upgradeable; // records whose program-data account is read next
    std::vector<std::string> data_addresses;
    for (size_t i = 0; i < addresses.size() && i < programs.accounts.size(); ++i) {
        Json record;
        record["address"] = addresses[i];
        const std::optional<FetchedAccount>& account = programs.accounts[i];
        if (!account) {
            record["exists"] = false;
            records.push_back(std::move(record));
            continue;
        }
        const ByteView data = account->data;
        record["exists"] = true;
        record["executable"] = account->executable;
        record["owner"] = account->owner;
        record["loader"] = loader_name(account->owner);
        record["size"] = size_json(*account);
        record["upgradeable"] = false;
        record["upgradeAuthority"] = nullptr;
        if (record["loader"] == "upgradeable" && data.size() >= 36 && read_le(data, 0, 4) == kStateProgram) {
            const std::string program_data = address_text_at(data, 4).value();
            record["programData"] = program_data;
            // The index this record will get at the push_back below, so it has to be taken before
            // that push.
            upgradeable.push_back(records.size());
            data_addresses.push_back(program_data);
        } else if (record["loader"] == "loader-v4" && data.size() >= 48) {
            record["deploySlot"] = read_le(data, 0, 8);
            const bool can_change = read_le(data, 40, 8) != kV4Finalized;
            record["upgradeable"] = can_change;
            if (can_change)
                record["upgradeAuthority"] = address_text_at(data, 8).value();
        }
        records.push_back(std::move(record));
    }
    if (data_addresses.empty())
        return records;

    const AccountsRead program_data
        = TRY(get_multiple_accounts(client, data_addresses, "confirmed", DataSlice{0, 45}));
    for (size_t i = 0; i < upgradeable.size() && i < program_data.accounts.size(); ++i) {
        const std::optional<FetchedAccount>& account = program_data.accounts[i];
        // 13 bytes hold the state (0..4), the slot (4..12) and the authority's presence byte (12).
        // Without them the record keeps the first pass's answer, not upgradeable.
        if (!account || account->data.size() < 13 || read_le(account->data, 0, 4) != kStateProgramData)
            continue;
        const ByteView data = account->data;
        Json& record = records[upgradeable[i]];
        record["deploySlot"] = read_le(data, 4, 8);
        std::optional<std::string> authority;
        // The authority's 32 bytes fill 13..45, hence the 45.
        if (data[12] == 1 && data.size() >= 45)
            authority = address_text_at(data, 13);
        if (authority == kNoAuthority)
            authority.reset();
        record["upgradeable"] = authority.has_value();
        record["upgradeAuthority"] = authority ? Json(*authority) : Json(nullptr);
        // The size of the program account itself gives way to that of its program-data account.
        if (account->space)
            record["size"] = *account->space;
    }
    return records;
}

} // namespace vorlen::core
