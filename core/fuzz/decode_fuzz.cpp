// Instructions come from web pages: whatever the bytes and accounts, the
// decoder and the instruction rules must stay inside the data and keep what
// they say about it bounded by it.
#include <cstdlib>

#include "core/src/wallet/decode.h"
#include "core/src/wallet/risk.h"

using namespace vorlen::core;

namespace {

constexpr std::string_view kPrograms[] = {kSystemProgramId, kComputeBudgetProgramId, kTokenProgramId,
    kToken2022ProgramId, kAssociatedTokenProgramId, kMemoProgramId, kMemoV1ProgramId, kSiteProgramId, kDemoProgramId};

// A few addresses to draw accounts from; the first is the wallet.
const std::string kKeys[] = {"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk",
    "3YqEpfo3c818GhvbQ1UmVY1nJxw16vtu4JB9peJXT94k", std::string(kSystemProgramId), ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::string_view program = kPrograms[data[0] % std::size(kPrograms)];
    // Up to 15 accounts, each chosen by two bits of the pattern byte and its
    // position; key 3 is unresolved.
    size_t count = data[1] & 0x0F;
    size_t position = (data[1] >> 4) & 1;
    std::vector<std::optional<std::string>> accounts;
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        const std::string& text = kKeys[((data[1] >> 5) + i * 3) % std::size(kKeys)];
        accounts.push_back(text.empty() ? std::nullopt : std::optional(text));
        texts.push_back(text);
    }
    ByteView body(data + 2, size - 2);

    ProgramLabels labels = known_program_labels();
    if (auto decoded = decode_instruction(program, body, accounts)) {
        if (decoded->summary.size() > 4 * body.size() + 400 || decoded->roles.size() > count + 6)
            abort();
    }
    if (auto finding = instruction_risks(program, body, texts, position, kKeys[0], labels)) {
        if (finding->text.empty() || finding->text.size() > 300)
            abort();
    }
    return 0;
}
