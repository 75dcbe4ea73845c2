// The JSON entry point takes anything without throwing, and whatever it
// accepts can be written back out and read again.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorlen::core;
    auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    auto again = parse_json(dump_json(*parsed));
    if (!again || *again != *parsed)
        std::abort();
    return 0;
}
