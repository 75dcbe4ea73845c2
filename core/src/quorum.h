#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/clock.h"
#include "core/src/error.h"
#include "core/src/rpc.h"

namespace vorlen::core {

struct QuorumRead {
    std::vector<std::optional<FetchedAccount>> accounts; // the first endpoint's answer
    std::vector<std::string> endpoints;                  // pool order
    std::vector<uint64_t> slots;                         // each endpoint's slot
    uint64_t slot = 0;                                   // the first endpoint's slot
};

// Reads the accounts from every endpoint of the pool at once and accepts
// them only when all agree on owner, lamports and data; up to 4 attempts,
// 750 ms apart on `clock`, then a QuorumError.
[[nodiscard]] Result<QuorumRead> quorum_fetch(const RpcPool& pool, std::span<const Address> addresses,
    std::string_view commitment, Clock& clock);

} // namespace vorlen::core
