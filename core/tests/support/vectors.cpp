/*
 * Loads checked-in test data: a file is read whole as raw bytes, then parsed as JSON, and a
 * missing file reads as empty text.
 */
#include "core/tests/support/vectors.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::testing {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

core::Json load_vectors(const std::string& file_name)
{
    std::string path = std::string(VORLEN_TEST_DATA_DIR) + "/" + file_name;
    auto parsed = core::parse_json(read_file(path));
    EXPECT_TRUE(parsed.has_value()) << path << ": " << (parsed ? "" : parsed.error());
    // EXPECT_TRUE doesn't return, so a failed parse hands the caller a default Json.
    return parsed ? *parsed : core::Json();
}

} // namespace vorlen::testing
