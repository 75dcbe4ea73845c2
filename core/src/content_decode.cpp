/*
 * Turns stored bytes back into file contents, the encoding name choosing between a zlib loop and a
 * Brotli loop. Both loops lengthen the output by at most one chunk, let the decoder write into the
 * new tail and cut the output back to what was really written. A loop ends when its stream ends,
 * when decoding fails or when the output holds `limit` bytes, so a limit of zero returns empty
 * output without reading the input.
 */
#include "core/src/content_decode.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>

namespace vorlen::core {

namespace {

constexpr size_t kChunk = 64 * 1024;

std::unexpected<CoreError> decode_error(std::string_view encoding, std::string_view text)
{
    return fail(ErrorKind::Error, fmt::format("could not decode {}: {}", encoding, text));
}

Result<Bytes> gunzip(ByteView stored, size_t limit)
{
    z_stream stream{};
    // 16 + 15: a gzip wrapper only (no zlib or raw deflate), 32 KiB window.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return decode_error("gzip", "could not start the decoder");
    // Created only once `inflateInit2` has succeeded; from here every return, error or not,
    // releases the decoder's memory.
    std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&stream, &inflateEnd);

    Bytes out;
    // zlib declares its input pointer non-const by default, though `inflate` only reads through
    // it.
    stream.next_in = const_cast<Bytef*>(stored.data());
    size_t input_left = stored.size();
    while (out.size() < limit) {
        if (stream.avail_in == 0 && input_left > 0) {
            // `avail_in` is narrower than `size_t`, so a very large input is handed over in pieces
            // of at most 1 GiB. Only the count is refilled: the bytes are contiguous and `next_in`
            // has already moved to the next piece.
            const size_t take = std::min<size_t>(input_left, 1u << 30);
            stream.avail_in = static_cast<uInt>(take);
            input_left -= take;
        }
        const size_t room = std::min(kChunk, limit - out.size());
        const size_t before = out.size();
        out.resize(before + room);
        stream.next_out = out.data() + before;
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        // `avail_out` is the room left unused: with 65536 offered and 60000 left, 5536 bytes were
        // written and the rest of the tail is dropped.
        out.resize(before + (room - stream.avail_out));
        if (status == Z_STREAM_END) {
            // A gzip file may hold several members, one after another; their
            // contents joined are the file. Zero bytes after the last member
            // are padding.
            const uint8_t* rest = stream.next_in;
            // Counts the bytes not yet handed to zlib as well, so the padding test covers the
            // whole remaining input.
            const size_t rest_size = stream.avail_in + input_left;
            if (std::all_of(rest, rest + rest_size, [](uint8_t byte) { return byte == 0; }))
                return out;
            // The reset keeps `next_in` and `avail_in`, so the next member is read from just where
            // the last one ended and is appended to `out`.
            if (inflateReset(&stream) != Z_OK)
                return decode_error("gzip", "could not start the decoder");
            continue;
        }
        // `Z_BUF_ERROR` alone means only that no progress was possible; it is a truncated stream
        // once no input is left either.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_left == 0)
            return decode_error("gzip", "the stream ends before its end marker");
        if (status != Z_OK && status != Z_BUF_ERROR)
            return decode_error("gzip", stream.msg ? stream.msg : "corrupt deflate stream");
    }
    return out;
}

Result<Bytes> unbrotli(ByteView stored, size_t limit)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state)
        return decode_error("br", "could not start the decoder");
    Bytes out;
    const uint8_t* next_in = stored.data();
    size_t available_in = stored.size();
    while (out.size() < limit) {
        const size_t room = std::min(kChunk, limit - out.size());
        const size_t before = out.size();
        out.resize(before + room);
        uint8_t* next_out = out.data() + before;
        size_t available_out = room;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Runs before the result is examined, so that a finished stream is returned without the
        // unused tail of its last chunk.
        out.resize(before + (room - available_out));
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        // Every corrupt or truncated stream reads the same.
        if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return decode_error("br", "Invalid Data");
    }
    return out;
}

} // namespace

// A caller that wants to notice an overlong stream must pass a limit above the expected length:
// with a limit of exactly 100, streams of 100 and of 200 bytes both yield 100.
Result<Bytes> decode_content(std::string_view encoding, ByteView stored, size_t limit)
{
    if (encoding == "gzip")
        return gunzip(stored, limit);
    if (encoding == "br")
        return unbrotli(stored, limit);
    return fail(ErrorKind::Error, fmt::format("unknown encoding {}", encoding));
}

} // namespace vorlen::core
