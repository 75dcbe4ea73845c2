#pragma once

#include "core/src/bytes.h"

namespace vorlen::testing {

// Real encoders for test fixtures: gzip (RFC 1952) and Brotli.
core::Bytes gzip_compress(core::ByteView data);
core::Bytes brotli_compress(core::ByteView data);

} // namespace vorlen::testing
