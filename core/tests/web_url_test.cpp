/*
 * Compares what parse_web_url makes of each recorded input with the href stored beside it, then
 * asks is_loopback_host about hosts taken from parsed URLs, not from raw text.
 */
#include "core/src/web_url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

// Node's URL wrote these out (tests/vectors/gen_url_serialization.mjs).
TEST(WebUrl, WritesUrlsOutAsNodesUrlDoes)
{
    const Json vectors = testing::load_vectors("url_serialization.json");
    // Without this floor an emptied vector file would let the loop run zero times and the test
    // pass.
    ASSERT_GE(vectors["cases"].size(), 20u);
    for (const Json& c : vectors["cases"]) {
        const std::string input = c["input"].get<std::string>();
        SCOPED_TRACE(input);
        const auto parsed = parse_web_url(input);
        // A null href marks an input the parser must refuse. The message is only evaluated when
        // that check fails, so parsed holds a value there.
        if (c["href"].is_null()) {
            EXPECT_FALSE(parsed) << parsed->href;
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->href, c["href"].get<std::string>());
    }
}

TEST(WebUrl, LoopbackHosts)
{
    struct Case {
        const char* url;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8899", true},
        {"http://127.9.8.7/", true},
        {"http://LOCALHOST:8899", true},
        {"http://[::1]:8899", true},
        {"http://[0:0::1]/", true},
        {"http://2130706433/", true},
        {"http://10.1.2.3/", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://[::2]/", false},
        {"http://rpc.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_web_url(c.url);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(is_loopback_host(parsed->host), c.loopback);
    }
}

} // namespace
} // namespace vorlen::core
