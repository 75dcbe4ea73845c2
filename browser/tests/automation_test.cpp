// The automation runner: reading the script, running its steps in order,
// the output lines, the exit status and the end of the run.
#include "browser/src/automation/automation.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/app_invoker.h"
#include "browser/src/app/event_loop.h"
#include "browser/src/app/tabs.h"
#include "browser/src/automation/automation_commands.h"
#include "support/automation_fixture.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;
using testing::AutomationFixture;

// Printed only when the script ran to its end; runs that fail or lose the browser are expected
// without it.
const std::string kDone = R"({"step":"done"})";

// The status is optional because a run whose browser is gone returns none at all. The lines are
// the complete expected output in order, so an extra line fails a case too.
struct ScriptCase {
    const char* name;
    std::string script;
    std::optional<int> status;
    std::vector<std::string> lines;
};

TEST(AutomationRunner, RunsTheStepsAndEndsWithTheLastLine)
{
    const std::string go_line = R"({"step":"go","url":"vorlen://newtab/","status":"internal","title":"Title of vorlen://newtab/","page":{"started":5000,"requests":0,"failed":0,"bytes":0,"stored":0,"blobs":0,"hits":0,"misses":0,"rpcBytes":0,"dynamic":0,"computeUnits":0,"ms":0,"kinds":{}}})";
    const std::string tabs_line
        = R"({"step":"tabs","tabs":[{"id":1,"title":"Title of vorlen://newtab/","favicon":null,"loading":false,"kind":"internal","frozen":false,"pinned":false,"version":null,"url":"vorlen://newtab/","display":""}],"active":1})";
    const std::string times_out = R"({"step":"fatal","error":"timed out waiting for the send to finish"})";
    // The skipped steps have values that do not fit their key: -5 is not unsigned, 1.5 and 1.0 are
    // not integers, null is refused by closeTab. They print nothing and the run still succeeds. In
    // the table-order case tabs is written first, yet go runs first. In the failure case tabs
    // prints, waitSend times out, and neither page nor the next step runs.
    const std::vector<ScriptCase> cases{
        {"empty", "[]", 0, {kDone}},
        {"whitespace around", " \n[ ]\n\t", 0, {kDone}},
        {"steps that are not objects or skip", R"([[], "go", 7, null, {"go": 5}, {"wait": -5}, {"wait": 1.5},
            {"tabs": false}, {"switchTab": 1.0}, {"closeTab": null}, {"unknown": true}])",
            0, {kDone}},
        {"table order, not written order", R"([{"tabs": true, "go": "vorlen://newtab/"}])", 0,
            {go_line, tabs_line, kDone}},
        {"the first failure ends the run", R"([{"tabs": true, "waitSend": true, "page": true}, {"tabs": true}])", 1,
            {tabs_line, times_out}},
        {"a later command", R"([{"waitSend": true}])", 1, {times_out}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        AutomationFixture f;
        // The open tab gives go and tabs something to work on, and it is the tab with id 1 in the
        // expected line.
        f.open_loaded_tab("vorlen://newtab/");
        EXPECT_EQ(f.run(c.script), c.status);
        EXPECT_EQ(f.printed(), c.lines);
        // The first step waits for the browser to get going.
        ASSERT_FALSE(f.test.clock.sleeps().empty());
        EXPECT_EQ(f.test.clock.sleeps()[0], 500ms);
    }
}

// The script is read and parsed as a whole before anything else happens: no closure is posted to
// the browser and not even the starting pause is taken. Each failure prints a single fatal line
// and returns 1.
TEST(AutomationRunner, AnUnreadableScriptIsFatalBeforeAnyStep)
{
    const std::vector<std::pair<const char*, std::string>> cases{
        {"an object", R"({"go": "vorlen://newtab/"})"},
        {"empty", ""},
        {"not JSON", "[{]"},
        {"text after the array", "[] []"},
        {"not UTF-8", "[\"\xff\"]"},
        {"a string", R"("go")"},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        AutomationFixture f;
        EXPECT_EQ(f.run(script), 1);
        ASSERT_EQ(f.lines.size(), 1u);
        EXPECT_EQ(f.lines[0]["step"], "fatal");
        // The wording after the prefix depends on the case, so only the prefix is compared and the
        // rest just has to be there.
        const std::string prefix = "could not read " + (f.dir.path() / "script.json").string() + ": ";
        EXPECT_TRUE(f.lines[0]["error"].get<std::string>().starts_with(prefix)) << f.lines[0];
        EXPECT_GT(f.lines[0]["error"].get<std::string>().size(), prefix.size());
        EXPECT_EQ(f.invoker.posts, 0u);
        EXPECT_TRUE(f.test.clock.sleeps().empty());
    }
}

TEST(AutomationRunner, AMissingOrEmptyPathNamesThePathAndTheSystemsReason)
{
    // The empty path gives "could not read : No such file or directory", with nothing between the
    // space and the colon.
    for (const std::string& path : {std::string("/nonexistent/script.json"), std::string()}) {
        AutomationFixture f;
        EXPECT_EQ(run_automation_script(path, f.context), 1);
        EXPECT_EQ(f.printed(), std::vector<std::string>{core::dump_json(
                                   {{"step", "fatal"}, {"error", "could not read " + path + ": No such file or directory"}})});
    }
}

// The wait step needs nothing from the browser, so the first tabs step makes the one post that is
// counted. It gets no answer, and the run returns no status and prints nothing, not even a fatal
// line.
TEST(AutomationRunner, ABrowserThatIsGoneEndsTheRunWithoutAnotherLine)
{
    AutomationFixture f;
    f.invoker.closed = true;
    EXPECT_EQ(f.run(R"([{"wait": 10}, {"tabs": true}, {"tabs": true}])"), std::nullopt);
    EXPECT_TRUE(f.lines.empty());
    // The second tabs step never ran.
    EXPECT_EQ(f.invoker.posts, 1u);
}

// The real path: closures through the event loop to the main thread, and a
// browser whose loop has ended answers nothing.
TEST(AutomationRunner, AsksThroughTheEventLoopUntilItEnds)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path() / "profile");
    // Both steps of the script work on the active tab, so one has to be set before the run.
    test.app.active_tab = test.add_tab("https://a.example/").id;
    EventLoop loop(app_event_handler(test.app), test.clock);
    auto invoker = make_app_invoker(loop.poster());
    const auto script = dir.path() / "script.json";
    testing::write_file(script, R"([{"trust": true}, {"closeTab": "active"}])");
    // These are written by the automation thread and read here only after join, so they need no
    // lock.
    std::vector<std::string> lines;
    std::optional<int> status;
    Reply<Ack> after_the_end;
    std::thread automation([&] {
        AutomationContext context{
            *invoker, test.clock, [&](const core::Json& line) { lines.push_back(core::dump_json(line)); }};
        status = run_automation_script(script, context);
        // Posted once the script has finished, and it is what makes loop.run() return. Without it
        // the main thread would stay in the loop.
        loop.poster().post(WindowEvent(CloseRequested{}));
        // Asked after the close request. It must come back without a value and must not block, or
        // the join below would never return.
        after_the_end = tell_browser(context, [](App&) {});
    });
    // The loop has to run before the join: the script's steps are answered on this thread, so
    // joining first would leave both threads waiting for each other.
    EXPECT_EQ(loop.run(), 0);
    automation.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines,
        (std::vector<std::string>{R"({"step":"trust","trust":{"kind":"loading"}})", R"({"step":"closeTab","tabs":1})",
            kDone}));
    EXPECT_FALSE(after_the_end.has_value());
    // The last tab closed gives way to the new-tab page.
    ASSERT_EQ(test.app.tabs.size(), 1u);
    EXPECT_EQ(test.app.tabs[0].url, "vorlen://newtab/");
}

TEST(AutomationRunner, TheStoresAreWrittenBeforeTheLastLine)
{
    // The second script has a step to get through before the end, the first has none. The status
    // is not checked, because the stores have to be written for both scripts whatever it is.
    for (const char* script : {"[]", R"([{"waitChain": true}])"}) {
        AutomationFixture f;
        f.test.app.prefs.document["style"] = {{"default", "paper"}, {"sites", core::Json::object()}};
        // The dirty flags mark the stores as having something to write; the run is expected to
        // clear the one for the preferences after writing it.
        f.test.app.prefs.dirty = true;
        f.test.app.history.document = core::Json::array({{{"url", "https://a.example/"}}});
        f.test.app.history.dirty = true;
        f.run(script);
        EXPECT_FALSE(f.test.app.prefs.dirty);
        EXPECT_NE(testing::read_file(f.test.app.launch.profile / "prefs.json").find("paper"), std::string::npos);
        EXPECT_NE(testing::read_file(f.test.app.launch.profile / "history.json").find("a.example"), std::string::npos);
        // Never the session.
        EXPECT_FALSE(std::filesystem::exists(f.test.app.launch.profile / "session.json"));
    }
}

// The order is part of the contract, because the keys of one step run in table order and not as
// written. Adding, moving or retyping a command therefore means changing this list as well.
TEST(AutomationCommandTable, HoldsEveryKeyInItsOrderWithItsKind)
{
    const std::vector<std::pair<std::string, ValueKind>> expected{{"go", ValueKind::String},
        {"newTab", ValueKind::Present}, {"switchTab", ValueKind::Integer}, {"closeTab", ValueKind::NotNull},
        {"tabs", ValueKind::True}, {"wait", ValueKind::Unsigned}, {"waitForText", ValueKind::Object},
        {"click", ValueKind::String}, {"sidebar", ValueKind::NotNull}, {"waitSiteMetrics", ValueKind::True},
        {"waitStorage", ValueKind::True}, {"waitChain", ValueKind::True}, {"waitApproval", ValueKind::True},
        {"connect", ValueKind::String}, {"answer", ValueKind::String}, {"eval", ValueKind::String},
        {"chromeEval", ValueKind::String}, {"sidebarEval", ValueKind::String}, {"dragSidebar", ValueKind::Number},
        {"resetSidebar", ValueKind::True}, {"style", ValueKind::String}, {"zoom", ValueKind::Integer},
        {"shot", ValueKind::String}, {"ui", ValueKind::String}, {"walletDialog", ValueKind::String},
        {"sendCheck", ValueKind::Present}, {"send", ValueKind::Present}, {"analyze", ValueKind::String},
        {"upkeep", ValueKind::Present}, {"waitSend", ValueKind::True}, {"walletSelect", ValueKind::Unsigned},
        {"menu", ValueKind::String}, {"trust", ValueKind::True}, {"wallet", ValueKind::True},
        {"walletLock", ValueKind::True}, {"touchIdOff", ValueKind::True}, {"find", ValueKind::String},
        {"page", ValueKind::True}};
    std::vector<std::pair<std::string, ValueKind>> table;
    for (const AutomationCommand& command : automation_commands())
        table.emplace_back(command.key, command.kind);
    EXPECT_EQ(table, expected);
}

TEST(AutomationCommandTable, ACommandOfALaterPartFailsItsStepByName)
{
    // One fitting value per kind, since a value that does not fit would skip the step and no error
    // would appear. Present gets null, which it alone accepts. A kind missing from this map makes
    // at() throw.
    const std::map<ValueKind, std::string> fitting{{ValueKind::String, R"("x")"}, {ValueKind::True, "true"},
        {ValueKind::Integer, "1"}, {ValueKind::Unsigned, "1"}, {ValueKind::Number, "1.5"},
        {ValueKind::Object, "{}"}, {ValueKind::Present, "null"}, {ValueKind::NotNull, "0"}};
    for (const AutomationCommand& command : automation_commands()) {
        // Commands that have a function are passed over; this test is about table entries without
        // one.
        if (command.run)
            continue;
        SCOPED_TRACE(command.key);
        AutomationFixture f;
        // The doubled braces become single ones, so a key of kind String gives {"analyze": "x"},
        // for example.
        const auto outcome = f.step(fmt::format(R"({{"{}": {}}})", command.key, fitting.at(command.kind)));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(std::get<std::string>(outcome.error()), fmt::format("{}: not available in this build yet", command.key));
    }
}

// Each value is tried against the full list of kinds, so a kind that wrongly accepts a value fails
// the case just like one that wrongly refuses it.
TEST(AutomationCommandTable, ValueKinds)
{
    struct Case {
        const char* value;
        std::vector<ValueKind> fits;
    };
    using K = ValueKind;
    // The large numbers sit on the edges of 64 bits: 2^63-1 fits signed and unsigned, 2^63 only
    // unsigned, and 2^64 neither, so it is just a Number. 1.0 and 1e3 have whole values but are
    // parsed as floating point, so they do not count as integers.
    const std::vector<Case> cases{
        {R"("")", {K::String, K::Present, K::NotNull}},
        {"true", {K::True, K::Present, K::NotNull}},
        {"false", {K::Present, K::NotNull}},
        {"null", {K::Present}},
        {"0", {K::Integer, K::Unsigned, K::Number, K::Present, K::NotNull}},
        {"-5", {K::Integer, K::Number, K::Present, K::NotNull}},
        {"9223372036854775807", {K::Integer, K::Unsigned, K::Number, K::Present, K::NotNull}},
        {"9223372036854775808", {K::Unsigned, K::Number, K::Present, K::NotNull}},
        {"18446744073709551615", {K::Unsigned, K::Number, K::Present, K::NotNull}},
        {"18446744073709551616", {K::Number, K::Present, K::NotNull}},
        {"-9223372036854775808", {K::Integer, K::Number, K::Present, K::NotNull}},
        {"1.5", {K::Number, K::Present, K::NotNull}},
        {"1.0", {K::Number, K::Present, K::NotNull}},
        {"1e3", {K::Number, K::Present, K::NotNull}},
        {"{}", {K::Object, K::Present, K::NotNull}},
        {"[]", {K::Present, K::NotNull}},
    };
    // The matches are collected in this order and compared as a list, so each case above has to
    // name its kinds in the same order.
    const std::vector<K> all{
        K::String, K::True, K::Integer, K::Unsigned, K::Number, K::Object, K::Present, K::NotNull};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const core::Json value = *core::parse_json(c.value);
        std::vector<K> fits;
        for (K kind : all)
            if (value_fits(kind, value))
                fits.push_back(kind);
        EXPECT_EQ(fits, c.fits);
    }
}

} // namespace
} // namespace vorlen::browser
