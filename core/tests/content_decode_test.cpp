/*
 * Exercises decode_content on gzip and brotli bytes: full round trips, gzip data made of several
 * members, the output limit, and the exact error texts. The tests compress the shared kText or
 * runs of zeros with the support helpers, then compare what comes back. Where the whole text is
 * expected, the limit passed is kText.size() + 1, so reaching the limit cannot be what ended the
 * decoding. The limit itself is tested apart, with output far larger than allowed.
 */
#include "core/src/content_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/tests/support/compress.h"

namespace vorlen::core {
namespace {

using testing::brotli_compress;
using testing::gzip_compress;

// Built once by a lambda that is called on the spot, and const after that. Each line has 37 fixed
// characters plus its number, which makes 203,890 bytes for the 5,000 lines.
const std::string kText = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + " of a page that compresses well\n";
    return text;
}();

TEST(DecodeContent, RoundTripsBothEncodings)
{
    for (const char* encoding : {"gzip", "br"}) {
        SCOPED_TRACE(encoding);
        // The loop variable is a const char*, so it is wrapped in a string_view to compare
        // characters; == on the bare pointers would compare addresses.
        Bytes stored = std::string_view(encoding) == "gzip" ? gzip_compress(as_bytes(kText)) : brotli_compress(as_bytes(kText));
        auto decoded = decode_content(encoding, stored, kText.size() + 1);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(as_text(*decoded), kText);
    }
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(DecodeContent, GzipOfSeveralMembersIsTheirContentsJoined)
{
    const std::string_view text(kText);
    // The three pieces meet without gap or overlap: bytes 0 to 999, 1,000 to 50,999, and 51,000 to
    // the end. Only then can the joined result equal kText.
    const Bytes first = gzip_compress(as_bytes(text.substr(0, 1000)));
    const Bytes second = gzip_compress(as_bytes(text.substr(1000, 50000)));
    const Bytes third = gzip_compress(as_bytes(text.substr(51000)));
    // Gzip of nothing is still a member with its own header and trailer. A member that yields no
    // output must therefore not be taken for the end of the data.
    const Bytes empty = gzip_compress({});
    struct Case {
        const char* name;
        Bytes stored;
    } cases[] = {
        {"three members", joined({first, second, third})},
        {"an empty member between", joined({first, empty, second, third})},
        {"zero padding after the last", joined({first, second, third, Bytes(512, 0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_content("gzip", c.stored, kText.size() + 1);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(as_text(*decoded), kText);
    }
}

TEST(DecodeContent, StopsAtTheLimitWithoutDecodingABombWhole)
{
    // 64 MiB of zeros in a few dozen kilobytes.
    const Bytes gz = testing::gzip_zeros(64u << 20);
    const Bytes br = testing::brotli_zeros(64u << 20);
    // Members after the first count towards the same limit.
    const Bytes gz_members = joined({gzip_compress(Bytes(600, 0)), gz, gz});
    // The pairs hold pointers because an initializer_list copies its elements. In the third case
    // the first member yields 600 bytes, which leaves 401 of the 1,001 for the next one.
    for (const auto& [encoding, stored] :
        {std::pair{"gzip", &gz}, std::pair{"br", &br}, std::pair{"gzip", &gz_members}}) {
        SCOPED_TRACE(encoding);
        // Reaching the limit is a success with exactly that many bytes, not an error, so a caller
        // has to look at the size to notice a cut.
        auto decoded = decode_content(encoding, *stored, 1001);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->size(), 1001u);
    }
}

TEST(DecodeContent, FailuresAndTheirTexts)
{
    Bytes gz = gzip_compress(as_bytes(kText));
    Bytes br = brotli_compress(as_bytes(kText));
    Bytes truncated_gz(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2));
    Bytes truncated_br(br.begin(), br.begin() + static_cast<long>(br.size() / 2));
    Bytes corrupt_br = br;
    // XOR with 0xff inverts all eight bits, so both chosen bytes are certain to change whatever
    // the compressor wrote there.
    corrupt_br[corrupt_br.size() / 2] ^= 0xff;
    corrupt_br[corrupt_br.size() / 3] ^= 0xff;

    // A zlib-wrapped stream is not gzip.
    uLongf zlib_size = compressBound(kText.size());
    Bytes zlib_wrapped(zlib_size);
    ASSERT_EQ(compress(zlib_wrapped.data(), &zlib_size, reinterpret_cast<const Bytef*>(kText.data()), kText.size()), Z_OK);
    // compress() takes the buffer's capacity in zlib_size and stores the real length there, so the
    // unused tail is dropped here.
    zlib_wrapped.resize(zlib_size);

    struct Case {
        const char* name;
        std::string encoding;
        Bytes stored;
        std::string message;
    } cases[] = {
        {"unknown encoding", "deflate", gz, "unknown encoding deflate"},
        {"encoding compared exactly", "GZIP", gz, "unknown encoding GZIP"},
        {"truncated gzip", "gzip", truncated_gz, "could not decode gzip: the stream ends before its end marker"},
        {"empty gzip", "gzip", {}, "could not decode gzip: the stream ends before its end marker"},
        {"zlib instead of gzip", "gzip", zlib_wrapped, "could not decode gzip: incorrect header check"},
        {"truncated second member", "gzip", joined({gzip_compress(as_bytes("head")), truncated_gz}),
            "could not decode gzip: the stream ends before its end marker"},
        {"text after a member", "gzip", joined({gz, Bytes{'x', 'y'}}), "could not decode gzip: incorrect header check"},
        {"truncated brotli", "br", truncated_br, "could not decode br: Invalid Data"},
        {"corrupt brotli", "br", corrupt_br, "could not decode br: Invalid Data"},
        {"plain text as brotli", "br", Bytes(kText.begin(), kText.end()), "could not decode br: Invalid Data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_content(c.encoding, c.stored, kText.size() + 1);
        ASSERT_FALSE(decoded);
        // The kind is the same for every failure in the table; only the message tells them apart.
        EXPECT_EQ(decoded.error().kind(), ErrorKind::Error);
        EXPECT_EQ(decoded.error().message(), c.message);
    }
}

} // namespace
} // namespace vorlen::core
