#pragma once

#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace vorlen::testing {

// A wallet file opened with `password` by the independent reader of wallet
// files (tests/vectors/wallet_file_crosscheck.mjs, on nothing but Node's own
// crypto): the run, whose output is the secret document.
ProgramRun decrypt_wallet_file(const std::filesystem::path& file, const std::string& password);

} // namespace vorlen::testing
