// What a reviewed transaction costs the wallet: the network fee with its
// priority part, the rent that new accounts lock up, the SOL it sends, and
// their total. Rents come from the cluster, remembered per endpoint and size.
#include "core/src/wallet/review.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/rpc.h"
#include "core/src/display.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::core::detail {

using Json = nlohmann::ordered_json;

namespace {

constexpr uint64_t kLamportsPerSignature = 5'000;
constexpr uint64_t kDefaultUnitsPerInstruction = 200'000;
constexpr uint64_t kMaxUnits = 1'400'000;
constexpr uint64_t kMicroLamportsPerLamport = 1'000'000;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The sums a user reads must never wrap into a small number: past the top
// they stay at the top.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

uint64_t saturating(Uint128 value) { return value > kMaxU64 ? kMaxU64 : uint64_t(value); }

std::string rent_key(const RpcClient& client, uint64_t size) { return fmt::format("{}:{}", client.url(), size); }

// The rent-exemption minimum for `size` bytes; none when the cluster could
// not say. Only a rent the cluster gave is remembered, so a passing failure
// is asked again by the next review instead of showing 0 for the rest of
// the run.
std::optional<uint64_t> rent_for(RpcClient& client, RentCache& cache, uint64_t size)
{
    const std::string key = rent_key(client, size);
    {
        std::lock_guard lock(cache.mutex);
        if (auto hit = cache.lamports.find(key); hit != cache.lamports.end())
            return hit->second;
    }
    // The lock is not held across the network call: two reviews that miss
    // at once both ask, and the later store wins.
    auto answer = rpc_call(client, "getMinimumBalanceForRentExemption", Json::array({size}));
    if (!answer || !answer->is_number_unsigned())
        return std::nullopt;
    uint64_t rent = answer->get<uint64_t>();
    std::lock_guard lock(cache.mutex);
    cache.lamports[key] = rent;
    return rent;
}

} // namespace

Json review_cost(std::span<const CostLine> lines, uint8_t signatures, const std::optional<std::string>& fee_payer,
    std::string_view wallet, RpcClient& client, RentCache& rent_cache, std::vector<uint64_t>& deposits,
    std::vector<std::string>& warnings)
{
    // A later setting replaces an earlier one; a zero changes nothing.
    std::optional<uint64_t> limit;
    uint64_t price = 0;
    uint64_t budgeted = 0;
    for (const CostLine& line : lines) {
        if (line.unit_limit && *line.unit_limit != 0)
            limit = *line.unit_limit;
        if (line.unit_price && *line.unit_price != 0)
            price = *line.unit_price;
        if (line.program != kComputeBudgetProgramId)
            ++budgeted;
    }
    // Without an explicit limit the runtime grants a fixed amount per
    // instruction that is not the Compute Budget program's own.
    uint64_t units = limit.value_or(std::max<uint64_t>(kDefaultUnitsPerInstruction * budgeted, kDefaultUnitsPerInstruction));
    units = std::min(units, kMaxUnits);
    Uint128 product = Uint128(units) * price;
    Uint128 priority = product / kMicroLamportsPerLamport + (product % kMicroLamportsPerLamport != 0 ? 1 : 0);
    uint64_t fee = saturating(priority + Uint128(kLamportsPerSignature) * signatures);

    deposits.assign(lines.size(), 0);
    uint64_t deposit_sum = 0;
    std::vector<uint64_t> failed_sizes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint64_t size = lines[i].creates;
        if (size == 0)
            continue;
        // One failed size is asked once per review and told once.
        if (std::find(failed_sizes.begin(), failed_sizes.end(), size) != failed_sizes.end())
            continue;
        std::optional<uint64_t> rent = rent_for(client, rent_cache, size);
        if (!rent) {
            failed_sizes.push_back(size);
            warnings.push_back(
                fmt::format("could not read the rent for {} bytes; the total leaves it out", group_thousands(size)));
            continue;
        }
        deposits[i] = *rent;
        deposit_sum = saturating_add(deposit_sum, *rent);
    }

    uint64_t transfers = 0;
    for (const CostLine& line : lines) {
        if (line.out && line.out->from == wallet)
            transfers = saturating_add(transfers, line.out->lamports);
    }
    uint64_t total = saturating_add(deposit_sum, transfers);
    if (fee_payer == wallet)
        total = saturating_add(total, fee);

    Json cost = Json::object();
    cost["fee"] = fee;
    cost["priority"] = saturating(priority);
    cost["units"] = units;
    cost["deposits"] = deposit_sum;
    cost["transfers"] = transfers;
    cost["total"] = total;
    return cost;
}

} // namespace vorlen::core::detail
