/*
 * Compares the script text that carries native values into an interface page with exact expected
 * strings. emit_script turns a channel and a value into a window.__vorlenEmit call; settle_script
 * turns a request id and an outcome into a window.__vorlenSettle call, with true and the value or
 * false and the error text. The last test takes the outcome that dispatch_ui_send leaves in the
 * test shell and passes it on to settle_script.
 */
#include "browser/src/shell/ui_scripts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/ipc/ui_dispatch.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

TEST(UiScripts, EmitAndSettleQuoteWhatTheyCarry)
{
    // Member "b" stands before "a" and must stay there, so the dump keeps insertion order.
    const core::Json data = core::Json::parse(R"({"b": [1, "</script>"], "a": null})");
    EXPECT_EQ(emit_script("chrome:snapshot", data),
        R"(window.__vorlenEmit("chrome:snapshot", JSON.parse("{\"b\":[1,\"</script>\"],\"a\":null}")))");
    EXPECT_EQ(emit_script("a\"b\n", true), "window.__vorlenEmit(\"a\\\"b\\n\", true)");
    EXPECT_EQ(settle_script(7, core::Json::parse(R"({"ok": 1})")), R"(window.__vorlenSettle(7, true, {"ok":1}))");
    // The request id is written as a bare number even at the top of the uint64 range; only carried
    // values get the wide-integer treatment tested below.
    EXPECT_EQ(settle_script(18446744073709551615u, std::unexpected(std::string("no \"wallet\"\n"))),
        "window.__vorlenSettle(18446744073709551615, false, \"no \\\"wallet\\\"\\n\")");
}

TEST(UiScripts, TextsForQuotesLineBreaksAndWideIntegers)
{
    struct Case {
        std::string script;
        std::string expected;
    };
    // 9007199254740992 is 2^53, past which a JavaScript number cannot hold every integer. The
    // limit and its negative stay numbers, one step further on either side becomes a string, and
    // 1.5 is left alone.
    const core::Json wide = core::Json::parse(
        R"({"limit":9007199254740992,"over":9007199254740993,"under":-9007199254740993,"list":[18446744073709551615,-9007199254740992,1.5]})");
    const Case cases[] = {
        {emit_script("say \"hi\"", core::Json("quoted \"text\"")),
            R"(window.__vorlenEmit("say \"hi\"", "quoted \"text\""))"},
        {settle_script(4, std::unexpected(std::string("first line\nsecond: caf\u00e9 \u2014 \u2713"))),
            "window.__vorlenSettle(4, false, \"first line\\nsecond: caf\u00e9 \u2014 \u2713\")"},
        {emit_script("wide", wide),
            R"(window.__vorlenEmit("wide", JSON.parse("{\"limit\":9007199254740992,\"over\":\"9007199254740993\",\"under\":\"-9007199254740993\",\"list\":[\"18446744073709551615\",-9007199254740992,1.5]}")))"},
        {settle_script(9, core::Json(9007199254740993u)), R"(window.__vorlenSettle(9, true, "9007199254740993"))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.script, c.expected);
}

TEST(UiScripts, ARefusedRequestSettlesWithItsText)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    dispatch_ui_send(test.app, UiWebviewId::Chrome, R"({"channel": "nav:go", "data": "x", "id": 3})", 1);
    ASSERT_EQ(test.shell->settled.size(), 1u);
    const auto& settled = test.shell->settled[0];
    EXPECT_EQ(settle_script(settled.request_id, settled.outcome), R"(window.__vorlenSettle(3, false, "no nav:go"))");
}

} // namespace
} // namespace vorlen::browser
