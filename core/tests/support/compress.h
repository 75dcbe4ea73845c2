#pragma once

#include "core/src/bytes.h"

namespace vorlen::testing {

// Real encoders for test fixtures: gzip (RFC 1952) and Brotli.
core::Bytes gzip_compress(core::ByteView data);
core::Bytes brotli_compress(core::ByteView data);

// Bombs: `size` zero bytes in each encoding, built in milliseconds. The
// gzip one repeats one independently decodable deflate block instead of
// compressing every byte; the Brotli one uses a fast quality.
core::Bytes gzip_zeros(size_t size);
core::Bytes brotli_zeros(size_t size);

} // namespace vorlen::testing
