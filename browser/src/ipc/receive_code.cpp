#include "browser/src/ipc/receive_code.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <qrcodegen.hpp>

namespace vorlen::browser {

std::optional<core::Json> encode_receive_code(std::string_view text)
{
    const std::string owned(text);
    // The library's mode choice is the standard one for a single segment:
    // numeric, else alphanumeric, else bytes of the UTF-8 text.
    std::vector<qrcodegen::QrSegment> segments;
    try {
        segments = qrcodegen::QrSegment::makeSegments(owned.c_str());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<qrcodegen::QrCode> code;
    try {
        // Every version, an automatic mask, and the level raised in place
        // while the data still fits.
        code.emplace(qrcodegen::QrCode::encodeSegments(
            segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION,
            -1, true));
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const int size = code->getSize();
    core::Json rows = core::Json::array();
    std::string row(static_cast<size_t>(size), '0');
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            row[static_cast<size_t>(x)] = code->getModule(x, y) ? '1' : '0';
        rows.push_back(row);
    }
    return core::Json{{"size", size}, {"rows", std::move(rows)}};
}

const std::optional<core::Json>& receive_code(ReceiveCodeMemo& memo, const std::string& address)
{
    if (!memo || memo->first != address)
        memo.emplace(address, encode_receive_code(address));
    return memo->second;
}

} // namespace vorlen::browser
