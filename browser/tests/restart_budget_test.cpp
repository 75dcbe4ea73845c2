/*
 * Feeds RestartBudget made-up time points instead of the real clock and checks which restarts it
 * grants, so the cases need no waiting.
 */
#include "browser/src/app/restart_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using Clock = RestartBudget::Clock;

TEST(RestartBudget, AllowsTheLimitWithinTheSpanAndAgainOnceTheOldestLeaveIt)
{
    struct Case {
        std::string name;
        // Seconds from the start at which a restart is asked for.
        std::vector<int> asked;
        // One answer for each entry of asked. With {0, 3, 6, 10, 11}, the request at 10 passes
        // because the one at 0 is then exactly ten seconds old and no longer counts; at 11 the
        // grants at 3, 6 and 10 fill the limit again.
        std::vector<bool> allowed;
    };
    // Three restarts in any ten seconds.
    const Case cases[] = {
        {"at once", {0, 0, 0, 0, 0}, {true, true, true, false, false}},
        {"spread within the span", {0, 3, 6, 9}, {true, true, true, false}},
        {"the oldest leaves the span", {0, 3, 6, 10, 11}, {true, true, true, true, false}},
        {"a refusal is not counted", {0, 1, 2, 3, 10, 11}, {true, true, true, false, true, true}},
        {"one now and then", {0, 20, 40, 60, 80}, {true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartBudget budget(3, 10s);
        const Clock::time_point start{1000h};
        std::vector<bool> allowed;
        for (int at : c.asked)
            allowed.push_back(budget.take(start + std::chrono::seconds(at)));
        EXPECT_EQ(allowed, c.allowed);
    }
}

TEST(RestartBudget, NoneAllowedWithAZeroLimit)
{
    RestartBudget budget(0, 10s);
    EXPECT_FALSE(budget.take(Clock::time_point{1h}));
}

} // namespace
} // namespace vorlen::browser
