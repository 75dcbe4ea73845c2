/*
 * Turns JSON values from interface messages into plain C++ values, with nothing, a fallback or 0
 * for the wrong kind. Each reader checks the kind before calling get, which would otherwise throw
 * or convert silently.
 */
#include "browser/src/ipc/ui_data.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace vorlen::browser {

std::optional<uint64_t> unsigned_of(const core::Json& value)
{
    // The reader gives the unsigned form only to a number written without a
    // sign, a fraction or an exponent that fits 64 bits.
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<uint64_t>();
}

std::optional<uint64_t> unsigned_member(const core::Json& object, std::string_view name)
{
    return unsigned_of(core::json_member(object, name));
}

std::string text_or(const core::Json& value, std::string_view fallback)
{
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::optional<std::string> string_of(const core::Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

bool true_only(const core::Json& value) { return value.is_boolean() && value.get<bool>(); }

int zoom_step_of(const core::Json& value)
{
    constexpr int64_t least = std::numeric_limits<int32_t>::min();
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    // Unsigned numbers count as integers in nlohmann too, so this case comes first; read as
    // int64_t, 2^63 would turn negative. Here 5000000000 gives 2147483647 and 2^63 gives 0.
    if (value.is_number_unsigned()) {
        const uint64_t step = value.get<uint64_t>();
        if (step > uint64_t(std::numeric_limits<int64_t>::max()))
            return 0;
        return static_cast<int>(std::min<uint64_t>(step, most));
    }
    // Parsed negative numbers land here: -5000000000 gives -2147483648.
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), least, most));
    return 0;
}

} // namespace vorlen::browser
