/*
 * Hashes bytes in one call, or piece by piece through a context kept out of this header.
 */
#pragma once

#include <memory>

#include "core/src/bytes.h"

namespace vorlen::core {

Hash32 sha256(ByteView bytes);
std::array<uint8_t, 64> sha512(ByteView bytes);

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    Sha256& update(ByteView bytes);
    // Call it once, after the last update: it finalises the context, which is not started again.
    Hash32 finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vorlen::core
