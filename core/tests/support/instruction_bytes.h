#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/display.h"

namespace vorlen::testing {

// Pieces of hand-built instructions: distinct addresses and little-endian
// fields.

// The base58 text of the address whose 32 bytes all equal n.
inline std::string key(uint8_t n)
{
    core::Hash32 bytes;
    bytes.fill(n);
    return core::Address::from(bytes).to_base58();
}

inline std::string short_key(uint8_t n) { return core::short_address(key(n)); }

// The low `size` bytes of `value`, least significant first.
inline core::Bytes le(uint64_t value, size_t size)
{
    core::Bytes out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

inline core::Bytes cat(std::initializer_list<core::Bytes> parts)
{
    core::Bytes out;
    for (const core::Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace vorlen::testing
