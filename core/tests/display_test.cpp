#include "core/src/wallet/display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::core {
namespace {

TEST(AccountJson, KeepsMemberOrderAndNullIndexForImportedKeys)
{
    Address key = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(dump_json(account_json("Account 4", 3, key)),
        R"({"address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk","label":"Account 4","kind":"derived","index":3})");
    EXPECT_EQ(dump_json(account_json("Imported", std::nullopt, key)),
        R"({"address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk","label":"Imported","kind":"imported","index":null})");
}

TEST(JsonOptString, EmptyStaysAStringAbsentIsNull)
{
    EXPECT_EQ(dump_json(json_opt_string(std::string())), R"("")");
    EXPECT_EQ(dump_json(json_opt_string(std::nullopt)), "null");
}

} // namespace
} // namespace vorlen::core
