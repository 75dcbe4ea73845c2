// The JSON entry point takes anything without throwing; whatever it accepts
// can be written back out and read again, and it reads every document as the
// JSON library's own reader does (member order and repeated keys included),
// except that it refuses NUL bytes, nesting past its bound and documents
// that would take too much memory.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "core/src/json.h"
#include "core/src/utf8.h"

using namespace vorlen::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json(text);

    if (!std::memchr(data, 0, size)) {
        const std::string lossy = utf8_lossy(text);
        Json theirs = Json::parse(lossy, nullptr, false);
        if (theirs.is_discarded()) {
            if (parsed)
                std::abort();
        } else if (parsed) {
            if (*parsed != theirs || dump_json(*parsed) != dump_json(theirs))
                std::abort();
        } else if (vorlen::fuzz::nesting(theirs) <= kMaxJsonDepth && parsed.error().find("memory") == std::string::npos) {
            std::abort();
        }
    } else if (parsed) {
        std::abort();
    }

    if (!parsed)
        return 0;
    auto again = parse_json(dump_json(*parsed));
    if (!again || *again != *parsed)
        std::abort();
    return 0;
}
