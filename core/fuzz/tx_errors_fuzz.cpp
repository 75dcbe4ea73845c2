// Transaction error values and signature lists come from RPC answers
// ("getSignaturesForAddress", "getSignatureStatuses", simulations): any JSON
// value gives a text (valid UTF-8) or none, and one signature record per element,
// each writable as JSON.
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "core/src/constants.h"
#include "core/src/json.h"
#include "core/src/tx_errors.h"
#include "core/src/utf8.h"

using namespace vorlen::core;
using vorlen::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    static const ProgramLabels labels = {{std::string(kSystemProgramId), "System"}, {std::string(kSiteProgramId), "vorlen"}};
    static const std::vector<std::string> programs
        = {std::string(kSystemProgramId), std::string(kSiteProgramId), "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk", ""};

    for (const std::vector<std::string>& ids : {std::vector<std::string>(), programs}) {
        if (auto text = describe_transaction_error(*value, ids, labels))
            check(is_valid_utf8(*text));
    }
    const Json records = signature_records_json(*value, labels);
    check(records.is_array());
    check(records.size() == (value->is_array() ? value->size() : 0));
    (void)dump_json(records);
    if (value->is_object())
        (void)dump_json(signature_entry_json(*value, labels));
    return 0;
}
