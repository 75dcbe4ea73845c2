/*
 * Builds the small JSON values that describe wallet accounts. ordered_json keeps insertion order,
 * so the assignments in account_json fix the order of the members.
 */
#include "core/src/wallet/display.h"

#include <nlohmann/json.hpp>

namespace vorlen::core {

nlohmann::ordered_json display_to_json_string(const Address& address) { return address.to_base58(); }

nlohmann::ordered_json json_opt_string(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json account_json(std::string_view label, std::optional<uint32_t> index, const Address& public_key)
{
    nlohmann::ordered_json record;
    record["address"] = display_to_json_string(public_key);
    record["label"] = std::string(label);
    // Tests whether an index is present, not its value: index 0 is a derived account.
    record["kind"] = index ? "derived" : "imported";
    record["index"] = index ? nlohmann::ordered_json(*index) : nlohmann::ordered_json(nullptr);
    return record;
}

} // namespace vorlen::core
