/*
 * Turns the error values of Solana transactions into one-line texts and the elements of a
 * signature list into uniform JSON records. signature_records_json maps each element through
 * signature_entry_json, which hands a failed element's error to describe_transaction_error; that
 * in turn passes instruction errors to describe_instruction_error. Unexpected shapes are not
 * refused but fall back to null, a default or the raw JSON text.
 */
#include "core/src/tx_errors.h"

#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/json.h"
#include "core/src/site_accounts.h"

namespace vorlen::core {

namespace {

// `error` is the pair [index, detail]: [2, "Foo"] without program ids gives "instruction 3: Foo".
// A missing or unreadable index counts as 0, a missing detail as null.
std::string describe_instruction_error(const Json& error, std::span<const std::string> program_ids, const ProgramLabels& labels)
{
    const uint64_t index = error.empty() ? 0 : json_u64(error[0]).value_or(0);
    const Json detail = error.size() >= 2 ? error[1] : Json(nullptr);

    std::string suffix;
    const std::string* program = nullptr;
    // Without a known program there is no suffix, and a custom code further down stays unnamed.
    if (index < program_ids.size() && !program_ids[index].empty()) {
        program = &program_ids[index];
        auto label = labels.find(*program);
        suffix = fmt::format(" ({})", label != labels.end() ? label->second : short_address(*program));
    }
    // index + 1 may pass 2^64 - 1; the text still counts from 1.
    std::string position = index == std::numeric_limits<uint64_t>::max() ? "18446744073709551616" : std::to_string(index + 1);
    std::string head = fmt::format("instruction {}{}", position, suffix);

    if (detail.is_string())
        return fmt::format("{}: {}", head, detail.get_ref<const std::string&>());
    auto custom = detail.is_object() ? detail.find("Custom") : detail.end();
    if (detail.is_object() && custom != detail.end()) {
        const Json& code = *custom;
        std::string_view name = "custom error";
        // A custom code has meaning only within the program that raised it, so the site program's
        // table is used for its own errors alone.
        if (program && *program == kSiteProgramId) {
            const std::optional<uint64_t> value = json_u64(code);
            // Code 0 is the table's empty slot: it names nothing.
            if (value == 0u)
                name = "";
            else if (value)
                name = site_program_error_name(*value).value_or(name);
        }
        return fmt::format("{}: {} ({})", head, name, dump_json(code));
    }
    return fmt::format("{}: {}", head, dump_json(detail));
}

} // namespace

std::optional<std::string> describe_transaction_error(
    const Json& err, std::span<const std::string> program_ids, const ProgramLabels& labels)
{
    if (err.is_null() || (err.is_boolean() && !err.get<bool>()))
        return std::nullopt;
    if (err.is_string()) {
        const std::string& text = err.get_ref<const std::string&>();
        if (text.empty())
            return std::nullopt;
        return text;
    }
    if (err.is_object()) {
        // An empty object has no first key to read below.
        if (err.empty())
            return dump_json(err);
        auto instruction = err.find("InstructionError");
        if (instruction != err.end() && instruction->is_array())
            return describe_instruction_error(*instruction, program_ids, labels);
        // The first key names the error; an array or object under it follows as JSON, any other
        // value is left out.
        auto first = err.begin();
        if (first->is_array() || first->is_object())
            return fmt::format("{} {}", first.key(), dump_json(*first));
        return first.key();
    }
    return dump_json(err);
}

Json signature_entry_json(const Json& entry, const ProgramLabels& labels)
{
    // Null for an absent key or an entry that is no object, so the record has all six keys
    // whatever the entry holds.
    auto member = [&entry](const char* key) {
        if (!entry.is_object())
            return Json(nullptr);
        auto found = entry.find(key);
        return found != entry.end() ? *found : Json(nullptr);
    };

    Json err = member("err");
    // The same test as in describe_transaction_error, except that an empty text counts as failed
    // here and leaves `error` null.
    bool failed = !(err.is_null() || (err.is_boolean() && !err.get<bool>()));
    std::optional<std::string> description;
    if (failed)
        description = describe_transaction_error(err, {}, labels);

    Json record = Json::object();
    record["signature"] = member("signature");
    record["slot"] = member("slot");
    record["failed"] = failed;
    record["error"] = description ? Json(*description) : Json(nullptr);
    record["time"] = member("blockTime");
    record["status"] = member("confirmationStatus");
    return record;
}

Json signature_records_json(const Json& answer, const ProgramLabels& labels)
{
    Json records = Json::array();
    if (answer.is_array()) {
        for (const Json& entry : answer)
            records.push_back(signature_entry_json(entry, labels));
    }
    return records;
}

} // namespace vorlen::core
