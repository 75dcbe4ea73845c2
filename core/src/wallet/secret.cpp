/*
 * Forwards zeroing and constant-time comparison to libsodium, keeping sodium.h out of the template
 * header.
 */
#include "core/src/wallet/secret.h"

#include <sodium.h>

namespace vorlen::core::detail {

void secure_zero(void* data, size_t size) { sodium_memzero(data, size); }

bool secure_equal(const void* a, const void* b, size_t size) { return sodium_memcmp(a, b, size) == 0; }

} // namespace vorlen::core::detail
