/*
 * Converts the Touch ID record between its JSON document and the struct in memory. Reading checks
 * the type of each member it uses and gives no record at all when a required one is bad; building
 * the document writes the same member names back, with byte strings as Base64.
 */
#include "browser/src/profile/touch_id_record.h"

#include <nlohmann/json.hpp>

#include "browser/src/profile/json_file.h"
#include "core/src/base64.h"

namespace vorlen::browser {

namespace {

// A missing member and one that is not a string both give none, so a null `biometry` reads back as
// absent.
std::optional<core::Bytes> base64_member(const core::Json& document, const char* name)
{
    auto member = document.find(name);
    if (member == document.end() || !member->is_string())
        return std::nullopt;
    return core::base64_decode(member->get_ref<const std::string&>());
}

} // namespace

std::optional<TouchIdRecord> read_touch_id_record(const std::filesystem::path& path)
{
    auto document = read_json_file(path);
    if (!document || !document->is_object())
        return std::nullopt;
    auto vault = document->find("vault");
    auto key = base64_member(*document, "key");
    auto wrapped = base64_member(*document, "wrapped");
    if (vault == document->end() || !vault->is_string() || !key || !wrapped)
        return std::nullopt;
    // `biometry` is decoded outside the check above, so its absence does not reject the record.
    return TouchIdRecord{vault->get<std::string>(), std::move(*key), std::move(*wrapped),
        base64_member(*document, "biometry")};
}

core::Json touch_id_record_json(const TouchIdRecord& record)
{
    core::Json document = core::Json::object();
    document["vorlen"] = "touch-id";
    document["version"] = 1;
    document["vault"] = record.vault;
    document["key"] = core::base64_encode(record.key);
    document["wrapped"] = core::base64_encode(record.wrapped);
    // Both branches are made Json because the conditional operator needs one common type.
    document["biometry"] = record.biometry ? core::Json(core::base64_encode(*record.biometry)) : core::Json(nullptr);
    return document;
}

std::string touch_id_unavailable_text() { return "Touch ID is only on macOS."; }

} // namespace vorlen::browser
