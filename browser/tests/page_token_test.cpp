/*
 * Runs a PageToken through scripted page loads and checks, after the last step, which token talks,
 * for which address, and which token is current. Each row of the table gets a fresh PageToken, and
 * the loop turns its steps into calls of next_page, committed, leave_for, keep_page and page_gone
 * in the order written. States between steps are not compared, so a rule about a middle state
 * needs a row that stops there.
 */
#include "browser/src/app/page_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlen::browser {
namespace {

// A tab's token through its pages' lives: which token may talk afterwards,
// and as which address. Steps: "next T" (a load starts, the next document
// gets T), "commit U", "leave U" (the browser sends the tab to U), "keep"
// (the load ended before its document came), "gone" (the page's process
// ended).
TEST(PageToken, WhoMayTalkAcrossLoads)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        // "token address" for the token that talks, or "" when none does;
        // the other tokens never talk.
        std::string talks;
        // What hooks are called with.
        std::string current;
    };
    const std::string a = "https://a.example/page";
    const std::string b = "https://b.example/";
    // In the refused download row, the commit of a lets t1 talk, the leave silences it, and the
    // keep undoes the commit of b, so t1 talks for a again. Where "next t3" stands between that
    // commit and the keep, the page kept is t2 at b.
    const Case cases[] = {
        {"a token whose document has not come", {"next t1"}, "", "t1"},
        {"a committed page", {"next t1", "commit " + a}, "t1 " + a, "t1"},
        {"the browser sends the tab elsewhere", {"next t1", "commit " + a, "leave " + b}, "", "t1"},
        {"a fragment of the page's own address", {"next t1", "commit " + a, "leave " + a + "#part"}, "t1 " + a, "t1"},
        {"from one fragment to another", {"next t1", "commit " + a + "#one", "leave " + a + "#two"},
            "t1 " + a + "#one", "t1"},
        {"the same address again is a reload", {"next t1", "commit " + a, "leave " + a}, "", "t1"},
        {"a fragment of another address", {"next t1", "commit " + a, "leave " + b + "#part"}, "", "t1"},
        {"the next page's load started", {"next t1", "commit " + a, "leave " + b, "next t2"}, "", "t2"},
        {"the next page committed", {"next t1", "commit " + a, "leave " + b, "next t2", "commit " + b}, "t2 " + b,
            "t2"},
        {"the load ended before its page came", {"next t1", "commit " + a, "leave " + b, "next t2", "keep"},
            "t1 " + a, "t1"},
        {"a refused download is reported committed, and the page stays",
            {"next t1", "commit " + a, "leave " + b, "next t2", "commit " + b, "keep"}, "t1 " + a, "t1"},
        {"a link's load ended before its page came", {"next t1", "commit " + a, "next t2", "keep"}, "t1 " + a, "t1"},
        {"a load replaced before its page came", {"next t1", "commit " + a, "next t2", "next t3", "keep"}, "t1 " + a,
            "t1"},
        {"sent elsewhere while a page is coming", {"next t1", "commit " + a, "next t2", "leave " + b, "commit " + b},
            "", "t2"},
        {"whose load then ends early", {"next t1", "commit " + a, "next t2", "leave " + b, "commit " + b, "next t3",
                                           "keep"},
            "t2 " + b, "t2"},
        {"the first load ended early", {"next t1", "keep"}, "", "t1"},
        {"the page's process ended", {"next t1", "commit " + a, "gone"}, "", "t1"},
        {"the process ended while a page was coming", {"next t1", "commit " + a, "next t2", "gone", "keep"}, "",
            "t2"},
        {"the next page after that", {"next t1", "commit " + a, "gone", "next t2", "commit " + b, "keep"},
            "t2 " + b, "t2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageToken token;
        // A value from before the first load, distinct from the steps' tokens, so the check below
        // also proves that it never gains a page.
        token.value = "t0";
        for (const std::string& step : c.steps) {
            // "next t1" gives "t1". A step without a space gives the whole step, because npos + 1
            // wraps to 0; "keep" and "gone" ignore it.
            const std::string argument = step.substr(step.find(' ') + 1);
            if (step.starts_with("next "))
                EXPECT_EQ(token.next_page(argument), argument);
            else if (step.starts_with("commit "))
                token.committed(argument);
            else if (step.starts_with("leave "))
                token.leave_for(argument);
            else if (step == "keep")
                token.keep_page();
            else if (step == "gone")
                token.page_gone();
        }
        std::string talks;
        // Every candidate is asked, the empty token too, and the answers are joined, so a second
        // talker makes the text differ from the one expected.
        for (const char* candidate : {"t0", "t1", "t2", "t3", ""})
            if (auto page = token.page_of(candidate))
                talks += (talks.empty() ? "" : "; ") + std::string(candidate) + " " + *page;
        EXPECT_EQ(talks, c.talks);
        EXPECT_EQ(token.get(), c.current);
    }
}

} // namespace
} // namespace vorlen::browser
