// The pieces the automation commands are built of: the request-log report
// and the waits' time limits.
#include "browser/src/automation/automation_queries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/automation_fixture.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Each case compares the dumped text, so key order is checked along with the values. In the first
// case the entries rpc, file, rpc, {} and rpc give rpc 3, file 1 and an empty name 1; the log
// itself is dropped and kinds goes in last, after ms. Input that is not an object comes back
// unchanged.
TEST(PageLogJson, CountsTheKindsInTheOrderTheyFirstAppear)
{
    struct Case {
        const char* name;
        const char* summary;
        const char* page;
    };
    const std::vector<Case> cases{
        {"kinds of every entry", R"({"requests":5,"log":[{"kind":"rpc"},{"kind":"file"},{"kind":"rpc"},{},{"kind":"rpc"}],"ms":3})",
            R"({"requests":5,"ms":3,"kinds":{"rpc":3,"file":1,"":1}})"},
        {"a kind that is no text", R"({"log":[{"kind":7},"x",{"kind":null}]})", R"({"kinds":{"":3}})"},
        {"no log", R"({"requests":0})", R"({"requests":0,"kinds":{}})"},
        {"a log that is no list", R"({"log":{"kind":"file"}})", R"({"kinds":{}})"},
        {"no active tab", "null", "null"},
        {"not an object", "[1]", "[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::dump_json(page_log_json(*core::parse_json(c.summary))), c.page);
    }
}

// A query answering false is asked again until the limit runs out: 1 s at a tenth of a second
// apart gives 10 asks, 10 s gives 100. With a limit of 0 s the query is expected not to run at
// all.
TEST(AutomationWaits, AskAtLeastOnceAndGiveUpAfterWholeSeconds)
{
    struct Case {
        const char* name;
        std::chrono::seconds limit;
        // The query says yes at this answer (counting from 1); 0 never.
        int ready_at;
        bool succeeds;
        int asked;
    };
    const std::vector<Case> cases{
        {"ready at once", 10s, 1, true, 1},
        {"ready later", 10s, 7, true, 7},
        {"never: 10 s of answers a tenth apart", 10s, 0, false, 100},
        {"no time at all", 0s, 0, false, 0},
        {"one second", 1s, 0, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::AutomationFixture f;
        int asked = 0;
        const auto outcome = wait_until_ready(f.context, "the thing", c.limit, [&]() -> Reply<bool> {
            ++asked;
            return asked == c.ready_at;
        });
        EXPECT_EQ(outcome.has_value(), c.succeeds);
        // The error is a variant, and std::get throws unless it holds text, so this also checks
        // which sort of failure a timeout is.
        if (!c.succeeds) {
            EXPECT_EQ(std::get<std::string>(outcome.error()), "timed out waiting for the thing");
        }
        EXPECT_EQ(asked, c.asked);
    }
}

} // namespace
} // namespace vorlen::browser
