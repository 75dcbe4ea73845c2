/*
 * Runs the Node script that decrypts a wallet file, passing on just PATH.
 */
#include "support/wallet_file_reader.h"

#include <cstdlib>

namespace vorlen::testing {

ProgramRun decrypt_wallet_file(const std::filesystem::path& file, const std::string& password)
{
    const char* path = std::getenv("PATH");
    // env looks node up in PATH, which the spawn itself would not do.
    return run_command({"/usr/bin/env", "node", std::string(VORLEN_SOURCE_DIR) + "/tests/vectors/wallet_file_crosscheck.mjs",
                           "decrypt", file.string(), password},
        {std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
}

} // namespace vorlen::testing
