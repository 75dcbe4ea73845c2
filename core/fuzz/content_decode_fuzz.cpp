// Stored files come from a site's blobs (or the content store on disk):
// gzip and Brotli streams of any shape decode to at most the limit, or fail
// with an Error, and never run past their input.
#include <cstdlib>
#include <string_view>

#include "core/src/content_decode.h"

using namespace vorlen::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // The first byte picks the encoding, the next two the limit (up to 64 KiB
    // of output, enough for any bomb to show itself); the rest is stored.
    static constexpr std::string_view kEncodings[] = {"gzip", "br", "identity", "deflate"};
    const std::string_view encoding = kEncodings[data[0] % std::size(kEncodings)];
    const size_t limit = (size_t{data[1]} << 8 | data[2]) + 1;
    auto decoded = decode_content(encoding, ByteView(data + 3, size - 3), limit);
    if (!decoded) {
        if (decoded.error().kind() != ErrorKind::Error)
            std::abort();
        return 0;
    }
    if (decoded->size() > limit)
        std::abort();
    return 0;
}
