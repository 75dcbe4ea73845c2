/*
 * Reduces a transaction review, held as JSON, to short lists and a one-line title. The functions
 * reach the review's lists through `review_list`, so a missing or mistyped list acts as an empty
 * one. The title is joined from the instruction names, which skip compute-budget settings, while
 * the program list keeps them, so positions in the two can differ.
 */
#include "browser/src/flows/transaction_summary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/src/wallet/decode.h"

namespace vorlen::browser {

namespace {

// The first `count` characters, not bytes: an address from outside may hold
// anything.
std::string leading_characters(const std::string& text, size_t count)
{
    // A byte of the form 10xxxxxx continues a character and is not counted, so the loop stops at
    // the start of character `count` + 1: with 4, "abcdef" breaks at `end` 4 and gives "abcd". A
    // shorter text comes back whole.
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return text.substr(0, end);
}

} // namespace

const core::Json& review_list(const core::Json& review, const char* name)
{
    // Static because it is returned by reference; a list that is found points into `review`, which
    // must outlive its use.
    static const core::Json empty = core::Json::array();
    const core::Json& value = core::json_member(review, name);
    return value.is_array() ? value : empty;
}

core::Json program_summary_json(const core::Json& review)
{
    core::Json summary = core::Json::array();
    for (const core::Json& program : review_list(review, "programs"))
        summary.push_back(core::Json{{"address", core::json_member(program, "address")},
            {"name", core::json_member(program, "name")}, {"declared", core::json_member(program, "declared")},
            {"depth", core::json_member(program, "depth")}});
    return summary;
}

std::vector<std::string> instruction_program_names(const core::Json& review)
{
    const core::ProgramLabels labels = core::known_program_labels();
    std::vector<std::string> names;
    for (const core::Json& instruction : review_list(review, "instructions")) {
        const std::string program = core::json_string(instruction, "program").value_or("");
        const auto label = labels.find(program);
        // Matched by label text: a different wording in the label table would let these settings
        // into the title.
        if (label != labels.end() && label->second == "Compute Budget")
            continue;
        if (auto name = core::json_string(instruction, "name"))
            names.push_back(std::move(*name));
        else
            names.push_back(
                fmt::format("{} call", label != labels.end() ? label->second : leading_characters(program, 4)));
    }
    return names;
}

std::string transaction_title(const core::Json& review)
{
    return fmt::format("{}", fmt::join(instruction_program_names(review), " + "));
}

core::Json instruction_program_list(const core::Json& review)
{
    core::Json list = core::Json::array();
    for (const core::Json& instruction : review_list(review, "instructions"))
        list.push_back(core::Json{{"program", core::json_member(instruction, "program")}});
    return list;
}

} // namespace vorlen::browser
