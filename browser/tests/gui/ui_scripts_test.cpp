#include "browser/src/shell/ui_scripts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::browser {
namespace {

TEST(UiScripts, EmitAndSettleQuoteWhatTheyCarry)
{
    const core::Json data = core::Json::parse(R"({"b": [1, "</script>"], "a": null})");
    EXPECT_EQ(emit_script("chrome:snapshot", data),
        R"(window.__vorlenEmit("chrome:snapshot", {"b":[1,"</script>"],"a":null}))");
    EXPECT_EQ(emit_script("a\"b\n", true), "window.__vorlenEmit(\"a\\\"b\\n\", true)");
    EXPECT_EQ(settle_script(7, core::Json::parse(R"({"ok": 1})")), R"(window.__vorlenSettle(7, true, {"ok":1}))");
    EXPECT_EQ(settle_script(18446744073709551615u, std::unexpected(std::string("no \"wallet\"\n"))),
        "window.__vorlenSettle(18446744073709551615, false, \"no \\\"wallet\\\"\\n\")");
}

} // namespace
} // namespace vorlen::browser
