#pragma once

#include <string>

#include "core/src/json.h"

namespace vorlen::testing {

// Reads a checked-in vector file from core/tests/data; fails the test when
// it is missing or not JSON.
core::Json load_vectors(const std::string& file_name);

std::string read_file(const std::string& path);

} // namespace vorlen::testing
