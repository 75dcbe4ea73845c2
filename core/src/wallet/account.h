#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/address.h"

namespace vorlen::core {

// One account of the wallet, as listed in its file and its status.
struct WalletAccount {
    std::string label;
    // The derivation index; none for an imported key.
    std::optional<uint32_t> index;
    Address public_key;
};

} // namespace vorlen::core
