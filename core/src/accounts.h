#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/bytes.h"

namespace vorlen::core {

// One account as an endpoint reported it.
struct FetchedAccount {
    // The owning program's base58 address as the endpoint wrote it; empty
    // when missing.
    std::string owner;
    uint64_t lamports = 0;
    bool executable = false;
    // The account's full data size, when reported.
    std::optional<uint64_t> space;
    // The data, or only the requested slice of it.
    Bytes data;

    bool operator==(const FetchedAccount&) const = default;
};

} // namespace vorlen::core
