#include "core/src/site_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"

namespace vorlen::core {
namespace {

SiteResolution resolution_with_sizes(size_t files, uint64_t size)
{
    auto manifest = std::make_shared<SiteManifest>();
    for (size_t i = 0; i < files; ++i)
        manifest->files.push_back({"/f" + std::to_string(i), "text/plain", "identity", std::string(64, 'a'), {"b"}, size});
    SiteResolution resolution;
    resolution.cluster = "localnet";
    resolution.endpoints = {"https://user:KEY@rpc.example:443/KEY"};
    resolution.manifest = std::move(manifest);
    return resolution;
}

TEST(SiteInfo, BytesAddUpPastSixtyFourBits)
{
    constexpr uint64_t kLargest = (uint64_t{1} << 53) - 1;
    struct Case {
        const char* name;
        size_t files;
        uint64_t size;
        std::string bytes;
    } cases[] = {
        {"small", 3, 1000, "3000"},
        {"2,048 of the largest fit", 2048, kLargest, "18446744073709549568"},
        // 2^64 + 2^53 - 2,049: written as a double, never wrapped.
        {"2,049 of the largest do not", 2049, kLargest, "1.845575127296429e+19"},
    };
    auto resolver = Resolver::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json record = site_info(*resolver, resolution_with_sizes(c.files, c.size));
        EXPECT_EQ(record["manifest"]["bytes"].dump(), c.bytes);
        EXPECT_EQ(record["manifest"]["files"], c.files);
        EXPECT_EQ(record["endpoints"].dump(), R"(["https://rpc.example"])");
    }
}

} // namespace
} // namespace vorlen::core
