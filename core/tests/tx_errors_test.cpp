/*
 * Checks how an error value in JSON becomes one line of text, and how a list of signature entries
 * becomes records that carry that text. JSON literals go through parse_json into the functions
 * under test. The error tests compare the resulting strings, while most record checks compare
 * dump_json output, so the order of members counts there too. The labels and program ids at the
 * top are constants shared by the tests.
 */
#include "core/src/tx_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/json.h"

namespace vorlen::core {
namespace {

const std::string kSite(kSiteProgramId);
const std::string kSystem(kSystemProgramId);
// Has no entry in kLabels, so it is shown by its first and last four characters, HAgk and Kpqk,
// with an ellipsis between.
const std::string kUnknown = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";

// Copies kSystem and kSite during static initialisation, which runs in definition order within a
// file, so it must stay below them.
const ProgramLabels kLabels = {
    {kSystem, "System"},
    {kSite, "vorlen"},
};

// Takes value() without a check, so the text must be well-formed JSON; a typo in a table row
// surfaces here and not in the function under test.
Json json(std::string_view text) { return parse_json(text).value(); }

TEST(DescribeTransactionError, EveryShape)
{
    // The position in this list is the instruction index: 0 is labelled System, 1 is labelled
    // vorlen, 2 has no label and 3 is empty.
    const std::vector<std::string> programs = {kSystem, kSite, kUnknown, ""};
    struct Case {
        const char* err;
        std::vector<std::string> programs;
        // Holds nullopt when there is nothing to describe, as for null, false and the empty
        // string.
        std::optional<std::string> expected;
    };
    // Indexes count from 0 in the input and from 1 in the text, so [1,{"Custom":6}] gives
    // "instruction 2". Outside InstructionError, an object or array payload is appended to the
    // member's name and a scalar one is dropped. Error names need the site program at that index:
    // code 6 under System stays a bare number, as does code 13 under the site program. The last
    // row's index is the largest 64-bit value, so adding one must not wrap round to 0.
    const Case cases[] = {
        {"null", {}, std::nullopt},
        {"false", {}, std::nullopt},
        {R"("")", {}, std::nullopt},
        {R"("AccountInUse")", {}, "AccountInUse"},
        {"true", {}, "true"},
        {"42", {}, "42"},
        {"-1.5", {}, "-1.5"},
        {R"([1,"x"])", {}, R"([1,"x"])"},
        {"{}", {}, "{}"},
        {R"({"InsufficientFundsForRent":{"account_index":2}})", {}, R"(InsufficientFundsForRent {"account_index":2})"},
        {R"({"K":{"a":1}})", {}, R"(K {"a":1})"},
        {R"({"DuplicateInstruction":3})", {}, "DuplicateInstruction"},
        {R"({"Flag":null,"Other":[1]})", {}, "Flag"},
        {R"({"Flag":true})", {}, "Flag"},
        {R"({"Flag":"text"})", {}, "Flag"},
        {R"({"K":[1,2]})", {}, "K [1,2]"},
        // InstructionError anywhere in the object wins over the first member.
        {R"({"Other":1,"InstructionError":[0,"X"]})", {}, "instruction 1: X"},
        {R"({"InstructionError":"not an array"})", {}, "InstructionError"},
        {R"({"InstructionError":[1,{"Custom":6}]})", {}, "instruction 2: custom error (6)"},
        {R"({"InstructionError":[1,{"Custom":6}]})", programs, "instruction 2 (vorlen): WriteOutOfBounds (6)"},
        {R"({"InstructionError":[1,{"Custom":1}]})", programs, "instruction 2 (vorlen): InvalidBlobLength (1)"},
        {R"({"InstructionError":[1,{"Custom":12}]})", programs, "instruction 2 (vorlen): InvalidAccountTag (12)"},
        {R"({"InstructionError":[1,{"Custom":13}]})", programs, "instruction 2 (vorlen): custom error (13)"},
        {R"({"InstructionError":[1,{"Custom":0}]})", programs, "instruction 2 (vorlen):  (0)"},
        {R"({"InstructionError":[1,{"Custom":-1}]})", programs, "instruction 2 (vorlen): custom error (-1)"},
        {R"({"InstructionError":[1,{"Custom":"6"}]})", programs, R"(instruction 2 (vorlen): custom error ("6"))"},
        {R"({"InstructionError":[0,{"Custom":6}]})", programs, "instruction 1 (System): custom error (6)"},
        {R"({"InstructionError":[2,{"Custom":6}]})", programs, "instruction 3 (HAgk\u2026Kpqk): custom error (6)"},
        // An empty program id and an index past the list: no suffix.
        {R"({"InstructionError":[3,{"Custom":6}]})", programs, "instruction 4: custom error (6)"},
        {R"({"InstructionError":[9,{"Custom":6}]})", programs, "instruction 10: custom error (6)"},
        {R"({"InstructionError":[0,"InvalidAccountData"]})", {}, "instruction 1: InvalidAccountData"},
        {R"({"InstructionError":[0,"InvalidAccountData"]})", programs, "instruction 1 (System): InvalidAccountData"},
        {R"({"InstructionError":[0,{"BorshIoError":"x"}]})", {}, R"(instruction 1: {"BorshIoError":"x"})"},
        {R"({"InstructionError":[0,null]})", {}, "instruction 1: null"},
        {R"({"InstructionError":[0,7]})", {}, "instruction 1: 7"},
        {R"({"InstructionError":[0,[1]]})", {}, "instruction 1: [1]"},
        {R"({"InstructionError":[0]})", {}, "instruction 1: null"},
        {R"({"InstructionError":[]})", {}, "instruction 1: null"},
        // An index that is not a non-negative integer counts as the first.
        {R"({"InstructionError":["2","X"]})", {}, "instruction 1: X"},
        {R"({"InstructionError":[-3,"X"]})", {}, "instruction 1: X"},
        {R"({"InstructionError":[1.0,"X"]})", programs, "instruction 1 (System): X"},
        {R"({"InstructionError":[18446744073709551615,"X"]})", {}, "instruction 18446744073709551616: X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(describe_transaction_error(json(c.err), c.programs, kLabels), c.expected);
    }
}

TEST(DescribeTransactionError, LabelsComeFromTheGivenMap)
{
    // Error names depend on the program id and not on its label: code 4 reads HashMismatch both
    // with an empty map and with the site renamed to Sites.
    const std::vector<std::string> programs = {kSite};
    Json err = json(R"({"InstructionError":[0,{"Custom":4}]})");
    EXPECT_EQ(describe_transaction_error(err, programs, {}), "instruction 1 (" + kSite.substr(0, 4) + "\u2026" + kSite.substr(kSite.size() - 4) + "): HashMismatch (4)");
    EXPECT_EQ(describe_transaction_error(err, programs, {{kSite, "Sites"}}), "instruction 1 (Sites): HashMismatch (4)");
}

TEST(SignatureEntryJson, CopiesMembersAndDescribesFailures)
{
    struct Case {
        const char* entry;
        const char* record;
    };
    // A failure flag and an error text are separate results: an err of "" sets failed to true but
    // leaves error null, while false counts as no failure. Absent members become null, memo is
    // dropped, and a value that is no object gives the same record as an empty one. The second
    // record uses the delimiter j because its text contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    const Case cases[] = {
        {R"({"signature":"5x","slot":12,"err":null,"blockTime":1700000000,"confirmationStatus":"finalized","memo":null})",
            R"({"signature":"5x","slot":12,"failed":false,"error":null,"time":1700000000,"status":"finalized"})"},
        {R"({"signature":"5y","slot":13,"err":{"InstructionError":[0,{"Custom":6}]},"blockTime":null})",
            R"j({"signature":"5y","slot":13,"failed":true,"error":"instruction 1: custom error (6)","time":null,"status":null})j"},
        {R"({"err":false})", R"({"signature":null,"slot":null,"failed":false,"error":null,"time":null,"status":null})"},
        {R"({"err":""})", R"({"signature":null,"slot":null,"failed":true,"error":null,"time":null,"status":null})"},
        {R"({"err":"AccountInUse","slot":"odd"})",
            R"({"signature":null,"slot":"odd","failed":true,"error":"AccountInUse","time":null,"status":null})"},
        {R"({})", R"({"signature":null,"slot":null,"failed":false,"error":null,"time":null,"status":null})"},
        {R"([1])", R"({"signature":null,"slot":null,"failed":false,"error":null,"time":null,"status":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(dump_json(signature_entry_json(json(c.entry), kLabels)), c.record);
    }
}

TEST(SignatureRecordsJson, OneRecordPerElementInOrder)
{
    Json records = signature_records_json(json(R"([{"signature":"a"},{"signature":"b","err":"E"}])"), kLabels);
    // Stops the test on a wrong size, since indexing a non-const JSON array past its end would add
    // null elements instead of failing.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["signature"], "a");
    EXPECT_EQ(records[1]["signature"], "b");
    EXPECT_EQ(records[1]["error"], "E");
    // Input that is not an array yields an empty list, even when it is a single valid entry.
    EXPECT_EQ(dump_json(signature_records_json(json(R"({"signature":"a"})"), kLabels)), "[]");
    EXPECT_EQ(dump_json(signature_records_json(Json(nullptr), kLabels)), "[]");
}

} // namespace
} // namespace vorlen::core
