#include "core/tests/support/compress.h"

#include <cstdlib>

#include <brotli/encode.h>
#include <zlib.h>

namespace vorlen::testing {

core::Bytes gzip_compress(core::ByteView data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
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
    core::Bytes out(size == 0 ? data.size() + 1024 : size);
    size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
            data.data(), &size, out.data()))
        std::abort();
    out.resize(size);
    return out;
}

} // namespace vorlen::testing
