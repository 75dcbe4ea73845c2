/*
 * Makes compressed bodies for tests, either from given bytes or from a run of zeros of a chosen
 * length. A failed encoder call aborts the process, so callers get no error to handle. The gzip
 * run of zeros is put together by hand from one compressed chunk, which keeps memory and encoding
 * work small for large sizes; the other functions encode their whole input in one call.
 */
#include "core/tests/support/compress.h"

#include <algorithm>
#include <cstdlib>

#include <brotli/encode.h>
#include <zlib.h>

namespace vorlen::testing {

core::Bytes gzip_compress(core::ByteView data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    // Room for the worst case, because deflate is called once and anything short of the stream's
    // end aborts.
    core::Bytes out(deflateBound(&stream, data.size()) + 32);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

core::Bytes brotli_compress(core::ByteView data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // The bound is 0 when it would overflow, so a size based on the input is used instead.
    core::Bytes out(size == 0 ? data.size() + 1024 : size);
    // Passed in as the capacity and overwritten with the length produced.
    size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
            data.data(), &size, out.data()))
        std::abort();
    out.resize(size);
    return out;
}

// For 2.5 MiB, the 1 MiB chunk is compressed once and inserted twice, and a tail of 512 KiB ends
// the stream.
core::Bytes gzip_zeros(size_t size)
{
    constexpr size_t kChunk = 1u << 20;
    const core::Bytes zeros(std::min(size, kChunk), 0);
    z_stream stream{};
    // Raw deflate: the gzip header and trailer are written here.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    auto deflate_some = [&](size_t length, int flush) {
        core::Bytes out(deflateBound(&stream, length) + 64);
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, flush) == Z_STREAM_ERROR || stream.avail_in != 0)
            std::abort();
        out.resize(out.size() - stream.avail_out);
        return out;
    };

    core::Bytes gz{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
    // A full flush leaves the stream byte-aligned with no reference to
    // earlier output, so one flushed chunk decodes the same wherever it is
    // repeated.
    const core::Bytes chunk = size >= kChunk ? deflate_some(kChunk, Z_FULL_FLUSH) : core::Bytes();
    for (size_t i = 0; i < size / kChunk; ++i)
        gz.insert(gz.end(), chunk.begin(), chunk.end());
    // Needed even when the remainder is 0, since finishing writes the final block that ends the
    // deflate data.
    const core::Bytes tail = deflate_some(size % kChunk, Z_FINISH);
    gz.insert(gz.end(), tail.begin(), tail.end());
    deflateEnd(&stream);

    uLong crc = crc32(0, nullptr, 0);
    const uLong chunk_crc = crc32_z(crc32(0, nullptr, 0), zeros.data(), zeros.size());
    // Extends the checksum by one chunk at a time from its CRC and length, without reading the
    // zeros again. Below 1 MiB the loop does not run and the tail supplies the whole CRC.
    for (size_t i = 0; i < size / kChunk; ++i)
        crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(kChunk));
    crc = crc32_combine(crc, crc32_z(crc32(0, nullptr, 0), zeros.data(), size % kChunk),
        static_cast<z_off_t>(size % kChunk));
    // The trailer holds the CRC and then the size, four bytes each, lowest byte first. A size of 4
    // GiB or more is stored modulo 2^32, as gzip defines it.
    for (uint64_t value : {uint64_t{crc}, uint64_t{size}}) {
        for (int shift = 0; shift < 32; shift += 8)
            gz.push_back(static_cast<uint8_t>(value >> shift));
    }
    return gz;
}

core::Bytes brotli_zeros(size_t size)
{
    // Unlike gzip_zeros, this allocates the full uncompressed size.
    const core::Bytes zeros(size, 0);
    core::Bytes out(BrotliEncoderMaxCompressedSize(size));
    size_t length = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, zeros.data(), &length, out.data()))
        std::abort();
    out.resize(length);
    return out;
}

} // namespace vorlen::testing
