/*
 * Tests how visits are kept in the history document, a JSON array with the newest visit in front.
 * history_entry_json filters and shortens the members to store, history_touch merges members into
 * an entry that is already there, and record_visit adds or moves an entry, marks the store dirty
 * and leaves a timer to save it. sort_by_visits is tested apart from any store. Results are
 * compared as dumped text, so member order counts as well as values.
 */
#include "browser/src/profile/history.h"

#include <gtest/gtest.h>

#include "browser/src/app/tabs.h"
#include "browser/src/profile/json_store.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

// Dereferences the result unchecked, so pass only valid JSON.
core::Json parse(std::string_view text) { return *core::parse_json(text); }

// Entries without their `at`, which is the wall clock.
std::string without_times(core::Json list)
{
    // Erasing by key throws on a JSON value that is not an object, and the lists here may hold
    // plain numbers or strings.
    for (core::Json& entry : list)
        if (entry.is_object())
            entry.erase("at");
    return core::dump_json(list);
}

TEST(History, EntryMembers)
{
    // The prefix is 22 bytes long, so the whole text comes to exactly 24,000 bytes, prefix
    // included.
    const std::string icon_24000 = "data:image/png;base64," + std::string(24000 - 22, 'A');
    const std::string icon_24001 = icon_24000 + "A";
    const std::string title_1024 = std::string(1024, 'T');
    // One byte, then two-byte characters: the 1,024th byte would split one.
    std::string title_4mb = "x";
    for (int i = 0; i < 2'000'000; ++i)
        title_4mb += "\u00e9";
    // Characters of title_4mb end after bytes 1, 3, 5 and so on, up to 1,023 (1 + 511 * 2). The
    // next one would end at 1,025, so 1,023 bytes is the longest whole-character text within
    // 1,024.
    const std::string title_cut = title_4mb.substr(0, 1023);
    struct Case {
        const char* name;
        HistoryMembers members;
        std::string entry;
    };
    // The two limits act differently: a favicon that is too long is dropped whole, while a title
    // is shortened and kept.
    const Case cases[] = {
        {"order kept, nulls left out", {{"title", "T"}, {"site", nullptr}, {"version", 3}}, R"({"title":"T","version":3})"},
        {"favicon of 24,000 bytes", {{"favicon", icon_24000}}, core::dump_json(core::Json{{"favicon", icon_24000}})},
        {"favicon of 24,001 bytes", {{"favicon", icon_24001}, {"title", "T"}}, R"({"title":"T"})"},
        {"a title of 1,024 bytes stays", {{"title", title_1024}}, core::dump_json(core::Json{{"title", title_1024}})},
        {"a 4 MB title is cut between characters", {{"title", title_4mb}, {"cluster", "devnet"}},
            core::dump_json(core::Json{{"title", title_cut}, {"cluster", "devnet"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::dump_json(history_entry_json(c.members)), c.entry);
    }
}

TEST(History, TouchMergesIntoAnExistingEntryOnly)
{
    // Holds a number and two entries for "a", to show that the number is passed over and only the
    // first match is changed.
    JsonStore store{"/nowhere/history.json", parse(R"([5, {"url": "a", "visits": 2, "title": "old"}, {"url": "a"}])")};
    history_touch(store, "b", {{"title", "new"}});
    EXPECT_FALSE(store.dirty);
    EXPECT_EQ(store.document.size(), 3u);
    // The null version adds no member, "site" is appended after the existing members, and visits
    // stays at 2 because a touch is not a visit.
    history_touch(store, "a", {{"title", "new"}, {"site", "alice.sol"}, {"version", nullptr}});
    EXPECT_TRUE(store.dirty);
    EXPECT_EQ(core::dump_json(store.document),
        R"([5,{"url":"a","visits":2,"title":"new","site":"alice.sol"},{"url":"a"}])");
}

TEST(History, Visits)
{
    const std::string six_hundred = testing::numbered_history(600);
    struct Case {
        const char* name;
        std::string before;
        std::string url;
        std::optional<std::string> favicon;
        // The first entries after the visit, without `at`.
        std::string front;
        size_t size;
    };
    const Case cases[] = {
        {"first visit", "[]", "sol://alice.sol/", {}, R"([{"url":"sol://alice.sol/","visits":1,"cluster":"mainnet"}])", 1},
        {"revisit moves to the front and keeps members",
            R"([{"url": "x"}, {"url": "sol://alice.sol.devnet/", "visits": 4, "title": "Alice", "site": "S"}])",
            "sol://alice.sol.devnet/", "data:x",
            R"([{"url":"sol://alice.sol.devnet/","visits":5,"title":"Alice","site":"S","cluster":"devnet","favicon":"data:x"},{"url":"x"}])",
            2},
        {"visits as a text restart at one", R"([{"url": "https://e.example/", "visits": "3"}])", "https://e.example/", {},
            R"([{"url":"https://e.example/","visits":1,"cluster":"devnet"}])", 1},
        {"negative visits restart at one", R"([{"url": "https://e.example/", "visits": -2}])", "https://e.example/", {},
            R"([{"url":"https://e.example/","visits":1,"cluster":"devnet"}])", 1},
        {"entries that are not objects stay", R"([5, "https://e.example/"])", "https://e.example/", {},
            R"([{"url":"https://e.example/","visits":1,"cluster":"devnet"},5,"https://e.example/"])", 3},
        {"600 entries become 500", six_hundred, "https://new.example/", {},
            R"([{"url":"https://new.example/","visits":1,"cluster":"devnet"},{"url":"https://e.example/0"}])", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp test(dir.path(), "devnet");
        test.app.history.document = parse(c.before);
        Tab& tab = test.add_tab(c.url);
        tab.favicon = c.favicon;
        // Entries are stamped from the wall clock, so `at` can only be checked to lie between a
        // reading before the visit and one after it.
        const uint64_t before = now_ms();
        record_visit(test.app, tab);
        const core::Json& list = test.app.history.document;
        ASSERT_EQ(list.size(), c.size);
        // Only as many leading entries as `front` lists are compared; the size check covers the
        // rest.
        const size_t shown = parse(c.front).size();
        EXPECT_EQ(without_times(core::Json(list.begin(), list.begin() + static_cast<long>(shown))), c.front);
        EXPECT_GE(list[0]["at"].get<uint64_t>(), before);
        EXPECT_LE(list[0]["at"].get<uint64_t>(), now_ms());
        EXPECT_TRUE(test.app.history.dirty);
        ASSERT_EQ(test.app.timers.size(), 1u);
        EXPECT_EQ(test.app.timers[0].kind, TimerKind::StoreSave);
        // The deadline is on the test's own clock, which does not move here, so the 400 ms can be
        // compared exactly.
        EXPECT_EQ(test.app.timers[0].deadline - test.clock.now(), 400ms);
    }
}

TEST(History, SortByVisits)
{
    std::vector<core::Json> entries{
        parse(R"({"url": "a", "visits": 2, "at": 10})"),
        parse(R"({"url": "b", "visits": 5, "at": 1})"),
        parse(R"({"url": "c", "visits": 2, "at": 30})"),
        parse(R"({"url": "d", "visits": "9", "at": 99})"),
        parse(R"({"url": "e"})"),
        parse(R"({"url": "f", "visits": 2, "at": 30})"),
        parse("7"),
    };
    // Visits decide first, highest in front, then `at`, latest in front: b has 5 visits; c, f and
    // a have 2, with a last because 10 is below 30. c and f tie on both and keep their input
    // order. The text "9" does not count as a number of visits, so d falls behind them despite its
    // late `at`, followed by e and the bare 7.
    sort_by_visits(entries);
    std::string order;
    for (const core::Json& entry : entries)
        order += entry.is_object() ? entry["url"].get<std::string>() : "7";
    EXPECT_EQ(order, "bcfade7");
}

} // namespace
} // namespace vorlen::browser
