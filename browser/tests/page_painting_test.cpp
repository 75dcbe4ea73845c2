#include "browser/src/app/page_painting.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/support/temp_dir.h"

namespace vorlen::browser {
namespace {

// CPU painting is asked for only where there is no GPU, and never over
// the user's own setting of the variable, whatever its value.
TEST(PagePainting, CpuOnlyWithoutAGpuAndWithoutTheUsersChoice)
{
    struct Case {
        bool render_node;
        std::optional<std::string> variable;
        bool cpu;
    };
    const Case cases[] = {
        {false, std::nullopt, true},
        {true, std::nullopt, false},
        {false, "0", false},
        {false, "", false},
        {false, "1", false},
        {true, "1", false},
    };
    for (const Case& c : cases) {
        Environment environment;
        environment.variables.emplace("HOME", "/home/user");
        if (c.variable)
            environment.variables.emplace(std::string(kCpuPaintingVariable), *c.variable);
        EXPECT_EQ(paint_on_cpu(environment, c.render_node), c.cpu)
            << "render node " << c.render_node << ", variable " << c.variable.value_or("(unset)");
    }
}

// A GPU shows as a render node; the card and control nodes of a display
// without one, or no /dev/dri at all, do not count.
TEST(PagePainting, ARenderNodeIsAGpu)
{
    testing::TempDir dir;
    const auto dri = dir.path() / "dri";
    EXPECT_FALSE(has_render_node(dri));
    std::filesystem::create_directory(dri);
    EXPECT_FALSE(has_render_node(dri));
    std::ofstream(dri / "card0");
    std::ofstream(dri / "controlD64");
    EXPECT_FALSE(has_render_node(dri));
    std::ofstream(dri / "renderD128");
    EXPECT_TRUE(has_render_node(dri));
}

} // namespace
} // namespace vorlen::browser
