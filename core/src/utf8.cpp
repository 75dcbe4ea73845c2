#include "core/src/utf8.h"

#include <algorithm>
#include <vector>

#include <unicode/ustring.h>

namespace vorlen::core {

namespace {

bool is_ascii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Converts one piece through UTF-16 with ICU's substitution. Returns false
// when no substitution was needed (the piece was valid as it stood).
bool convert_piece(std::string_view piece, std::vector<UChar>& scratch, std::string& out)
{
    scratch.resize(piece.size() + 1);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(scratch.data(), static_cast<int32_t>(scratch.size()), &length, piece.data(),
        static_cast<int32_t>(piece.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status) || substitutions == 0) {
        out.append(piece);
        return false;
    }
    std::string encoded(static_cast<size_t>(length) * 3, '\0');
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(encoded.data(), static_cast<int32_t>(encoded.size()), &written, scratch.data(), length, &status);
    encoded.resize(U_SUCCESS(status) ? static_cast<size_t>(written) : 0);
    out.append(encoded);
    return true;
}

} // namespace

std::string utf8_lossy(std::string_view bytes)
{
    if (is_ascii(bytes))
        return std::string(bytes);

    // Work in pieces so that the UTF-16 scratch stays small and ICU's 32-bit
    // lengths never overflow. A piece ends just before a byte that is not a
    // continuation byte, so no sequence is split. Inside a run of more than
    // four continuation bytes every byte is a stray one, replaced on its own,
    // so such a run may be cut anywhere.
    constexpr size_t kPiece = 1 << 20;
    std::string out;
    out.reserve(bytes.size());
    std::vector<UChar> scratch;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = std::min(bytes.size(), start + kPiece);
        size_t cut = end;
        while (cut < bytes.size() && cut + 4 > end && is_continuation(bytes[cut]))
            --cut;
        if (cut + 4 > end)
            end = cut;
        convert_piece(bytes.substr(start, end - start), scratch, out);
        start = end;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    if (is_ascii(bytes))
        return true;
    return utf8_lossy(bytes) == bytes;
}

} // namespace vorlen::core
