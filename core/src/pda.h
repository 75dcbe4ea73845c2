#pragma once

#include <span>
#include <utility>

#include "core/src/address.h"

namespace vorlen::core {

// Whether 32 bytes decompress as a compressed Edwards25519 point: the low
// 255 bits, reduced mod 2^255 - 19, are a y coordinate for which some x
// exists. This is the chain's own test; it accepts points outside the
// prime-order subgroup, unlike libsodium's point validation.
bool is_on_curve(const Hash32& bytes);

// The first bump, counting down from 255, whose hash of (seeds, bump,
// program id, "ProgramDerivedAddress") lies off the curve. Every seed is at
// most 32 bytes.
std::pair<Address, uint8_t> find_program_address(std::span<const ByteView> seeds, const Address& program_id);

} // namespace vorlen::core
