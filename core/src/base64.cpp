/*
 * Encodes and decodes standard base64 through libsodium, sizing each buffer up front and trimming
 * it afterwards.
 */
#include "core/src/base64.h"

#include <sodium.h>

namespace vorlen::core {

std::string base64_encode(ByteView bytes)
{
    const size_t capacity = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(capacity, '\0');
    sodium_bin2base64(out.data(), capacity, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(capacity - 1); // the terminating NUL
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text)
{
    Bytes out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stops early, so comparing it
    // with the text's end is what rejects "QUJD!".
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace vorlen::core
