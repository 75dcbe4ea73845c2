// Endpoint lists edited through the "rpc:update" request: the checks made
// at once, the checks that ask the new node on a real local cluster, the
// list as it is when a check ends, and what the preferences keep.
#include "browser/src/flows/endpoints.h"

#include <cstdlib>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "core/src/resolver.h"
#include "core/tests/support/local_cluster.h"
#include "support/flows_fixture.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

using testing::LocalCluster;

// A node's genesis hash tells which chain it is on. The tests make a local node answer with one of
// these two to pass for a mainnet or devnet node.
constexpr std::string_view kMainnetGenesis = "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d";
constexpr std::string_view kDevnetGenesis = "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG";

// A test App whose localnet list is the cluster's first endpoint, with the
// endpoint flow in its slot; requests come from the sidebar.
struct EndpointFixture {
    explicit EndpointFixture(std::vector<std::string> localnet = {"http://127.0.0.1:8899"})
        : test(dir.path(), "localnet")
    {
        core::ResolverOptions options;
        options.endpoints = core::default_endpoint_map();
        options.endpoints["localnet"] = std::move(localnet);
        test.app.resolver = core::Resolver::create(std::move(options));
        fill_endpoint_slots(test.app);
    }
    // Sends the request as the JSON text a page would send, with the sidebar's current load count,
    // so the dispatcher is tested along with the flow. The id comes back with the answer and tells
    // two requests apart.
    void ask(core::Json data, uint64_t id = 1)
    {
        const core::Json message{{"channel", "rpc:update"}, {"data", std::move(data)}, {"id", id}};
        dispatch_ui_send(
            test.app, UiWebviewId::Sidebar, core::dump_json(message), test.shell->ui_loads[size_t(UiWebviewId::Sidebar)]);
    }
    // The answers given so far, each once: the message, or "error: " and the
    // text.
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const auto& settled : test.shell->settled)
            out.push_back(settled.outcome ? core::json_string(*settled.outcome, "message").value_or("(no message)")
                                          : "error: " + settled.outcome.error());
        // Emptying the list is what makes a second call return only newer answers.
        test.shell->settled.clear();
        return out;
    }
    // For tests that expect exactly one answer. With none it reports a failure and returns
    // "(none)", so that an empty vector is not read.
    std::string answer()
    {
        const auto all = answers();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? "(none)" : all.back();
    }
    // The list the resolver holds now; saved() below gives what the preferences keep, which can
    // differ.
    std::vector<std::string> list(const std::string& cluster) const
    {
        return test.app.resolver->cluster_endpoints()[cluster];
    }
    // Node checks are held as jobs until this runs them, which lets a test look at or change the
    // state between request and result. Returns how many ran; zero shows that no node was to be
    // asked.
    size_t run_checks() { return testing::run_held_jobs(test); }
    const core::Json& saved() const { return core::json_member(test.app.prefs.document, "rpc"); }

    // Declared before test, whose constructor needs the path and which must be destroyed first.
    testing::TempDir dir;
    testing::TestApp test;
};

// The endpoint is Json and not a string so that a case can send a number in its place.
core::Json add(std::string cluster, core::Json endpoint)
{
    return {{"cluster", std::move(cluster)}, {"action", "add"}, {"endpoint", std::move(endpoint)}};
}
// Sets or replaces one member of a copy, for requests that the two other helpers cannot express,
// such as an edit with both index and endpoint.
core::Json with(core::Json data, const char* member, core::Json value)
{
    data[member] = std::move(value);
    return data;
}
// The index is Json so that null, a text or a fraction can be sent as well.
core::Json at(std::string cluster, std::string action, core::Json index)
{
    return {{"cluster", std::move(cluster)}, {"action", std::move(action)}, {"index", std::move(index)}};
}

TEST(EndpointRequests, AnsweredWithoutAskingANode)
{
    // One entry is written without the final slash and one with it, so the duplicate cases show
    // that URLs are compared by meaning and not letter by letter.
    const std::vector<std::string> two{"http://127.0.0.1:8899", "https://b.example/"};
    std::vector<std::string> six;
    // A list already at the limit of six.
    for (int i = 0; i < 6; ++i)
        six.push_back(fmt::format("http://127.0.0.1:{}", 9000 + i));
    struct Case {
        const char* name;
        std::vector<std::string> localnet;
        core::Json data;
        std::string answer;
    };
    // An unknown cluster is quoted as JSON (null, "testnet" with its quotes, 5), but an action is
    // quoted as plain text, so one that is not a text leaves nothing after "unknown action". An
    // index must be stored as an integer: 1.0 is refused although its value is whole.
    const Case cases[] = {
        {"no cluster", two, {{"action", "add"}}, "error: unknown cluster null"},
        {"an unknown cluster", two, add("testnet", "http://x/"), "error: unknown cluster \"testnet\""},
        {"a cluster that is not a text", two, with(add("", "x"), "cluster", 5), "error: unknown cluster 5"},
        {"no endpoint", two, {{"cluster", "localnet"}, {"action", "add"}}, "error: enter an endpoint URL"},
        {"a blank endpoint", two, add("localnet", " \t "), "error: enter an endpoint URL"},
        {"an endpoint that is not a text", two, add("localnet", 8899), "error: enter an endpoint URL"},
        {"an edit without an endpoint", two, at("localnet", "edit", 0), "error: enter an endpoint URL"},
        {"listed, the host in capitals", two, add("localnet", "https://B.EXAMPLE"),
            "error: that endpoint is already in the list"},
        {"listed, without the slash", two, add("localnet", " http://127.0.0.1:8899/ "),
            "error: that endpoint is already in the list"},
        {"listed, the default port written", two, add("localnet", "https://b.example:443/"),
            "error: that endpoint is already in the list"},
        {"listed elsewhere than the edited entry", two,
            with(at("localnet", "edit", 1), "endpoint", "HTTP://127.0.0.1:8899"),
            "error: that endpoint is already in the list"},
        {"the seventh", six, add("localnet", "http://127.0.0.1:9999"),
            "error: at most 6 endpoints; every read waits for all of them"},
        {"the last one removed", {"http://127.0.0.1:8899"}, at("localnet", "remove", 0),
            "error: a cluster needs at least one endpoint"},
        {"a removal past the end", two, at("localnet", "remove", 2), "error: no such endpoint"},
        {"a negative index", two, at("localnet", "remove", -1), "error: no such endpoint"},
        {"an index that is not a whole number", two, at("localnet", "primary", 1.0), "error: no such endpoint"},
        {"an index as text", two, at("localnet", "primary", "1"), "error: no such endpoint"},
        {"an unknown action", two, at("localnet", "drop", 0), "error: unknown action drop"},
        {"an action that is not a text", two, with(at("localnet", "", 0), "action", 3), "error: unknown action "},
        {"removed", two, at("localnet", "remove", 0), "removed http://127.0.0.1:8899"},
        {"made primary", two, at("localnet", "primary", 1), "https://b.example/ is now the primary endpoint"},
        {"reset", two, {{"cluster", "localnet"}, {"action", "reset"}}, "localnet is back to its default endpoint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointFixture f(c.localnet);
        f.ask(c.data);
        EXPECT_EQ(f.answer(), c.answer);
        // No job may be left, for the accepted requests either: remove, primary and reset do not
        // ask a node.
        EXPECT_EQ(f.run_checks(), 0u);
        // An error must leave the list untouched and a success must change it. That holds for
        // reset too, since the default localnet list has one entry and the case starts with two.
        const bool changed = !c.answer.starts_with("error: ");
        EXPECT_EQ(f.list("localnet") != c.localnet, changed) << fmt::format("{}", fmt::join(f.list("localnet"), " "));
    }
}

TEST(EndpointRequests, DirectChangesAndWhatThePreferencesKeep)
{
    EndpointFixture f({"http://127.0.0.1:8899", "https://b.example/", "https://c.example/"});
    App& app = f.test.app;
    app.sidebar_open = true;
    int metrics = 0;
    app.slots.start_chain_metrics = [&](App&) { ++metrics; };
    // Figures of the same cluster as the request, so the change makes them out of date.
    app.chain_metrics = core::Json{{"cluster", "localnet"}, {"slot", 5}};

    f.ask(at("localnet", "primary", 2));
    EXPECT_EQ(f.answer(), "https://c.example/ is now the primary endpoint");
    // Making entry 2 the primary moves it to the front and keeps the order of the others: a, b, c
    // becomes c, a, b.
    const std::vector<std::string> moved{"https://c.example/", "http://127.0.0.1:8899", "https://b.example/"};
    EXPECT_EQ(f.list("localnet"), moved);
    EXPECT_EQ(f.saved(), (core::Json{{"localnet", moved}}));
    // The figures of the old list are dropped and read again.
    EXPECT_FALSE(app.chain_metrics);
    EXPECT_EQ(metrics, 1);
    // Saving the preferences and refreshing the sidebar are left to timers, so it is the pending
    // timers that are checked here.
    for (TimerKind kind : {TimerKind::StoreSave, TimerKind::SidebarSnapshot})
        EXPECT_TRUE(std::ranges::any_of(app.timers, [&](const AppTimer& t) { return t.kind == kind; }));

    // Figures of another cluster stay.
    app.chain_metrics = core::Json{{"cluster", "devnet"}};
    f.ask(at("localnet", "remove", 0));
    EXPECT_EQ(f.answer(), "removed https://c.example/");
    EXPECT_TRUE(app.chain_metrics);
    // The second is the primary now.
    EXPECT_EQ(f.list("localnet").front(), "http://127.0.0.1:8899");
    // The list is now 8899, b.example, so removing index 1 leaves the one built-in entry.
    f.ask(at("localnet", "remove", 1));
    EXPECT_EQ(f.answer(), "removed https://b.example/");
    // The list is the built-in one again, so the preferences forget it.
    EXPECT_EQ(f.list("localnet"), core::default_cluster_endpoint("localnet").value());
    // An empty object, not a missing member: the cluster's key is taken out and "rpc" itself
    // stays.
    EXPECT_EQ(f.saved(), core::Json::object());

    f.ask(at("devnet", "reset", nullptr));
    EXPECT_EQ(f.answer(), "devnet is back to its default endpoint");
    EXPECT_EQ(f.saved(), core::Json::object());
    // One start for each of the four accepted changes, including the removal that kept the devnet
    // figures and the reset of a list that was already the default.
    EXPECT_EQ(metrics, 4);
}

TEST(EndpointRequests, AListTheEnvironmentSetsIsLocked)
{
    // The variable belongs to the whole process, so it has to be unset again before the test ends
    // or later tests would find devnet locked.
    setenv("VORLEN_RPC_DEVNET", "http://127.0.0.1:1", 1);
    EndpointFixture f;
    for (const core::Json& data : {add("devnet", "https://x.example/"), at("devnet", "remove", 0)}) {
        f.ask(data);
        EXPECT_EQ(f.answer(), "error: VORLEN_RPC_DEVNET sets this list for the session");
    }
    unsetenv("VORLEN_RPC_DEVNET");
    // The same fixture is accepted once the variable is gone, so the lock is looked up for each
    // request and not remembered from the start. Naming the entry that is already first is no
    // error.
    f.ask(at("devnet", "primary", 0));
    EXPECT_EQ(f.answer(), core::default_cluster_endpoint("devnet").value()[0] + " is now the primary endpoint");
}

TEST(EndpointRequests, WhatMayBeAsked)
{
    struct Case {
        const char* cluster;
        const char* url;
        const char* problem;
    };
    // An empty problem means the URL is accepted. Only mainnet insists on https, with an exception
    // for this machine; the host is compared as a whole, so 127.0.0.1.example does not count as
    // local. A bare host and port has no scheme and is no URL.
    const Case cases[] = {
        {"localnet", "not a url", "that is not a URL"},
        {"localnet", "127.0.0.1:8899", "that is not a URL"},
        {"devnet", "ftp://x", "use an http:// or https:// URL"},
        {"devnet", "ws://rpc.example/", "use an http:// or https:// URL"},
        {"mainnet", "http://10.1.2.3", "mainnet needs an https:// URL (or a node on this machine)"},
        {"mainnet", "http://rpc.example/", "mainnet needs an https:// URL (or a node on this machine)"},
        {"mainnet", "http://127.0.0.1.example/", "mainnet needs an https:// URL (or a node on this machine)"},
        {"mainnet", "http://127.0.0.1:8899", ""},
        {"mainnet", "HTTP://LOCALHOST:8899", ""},
        {"mainnet", "http://[::1]:8899/", ""},
        {"mainnet", "https://rpc.example/", ""},
        {"devnet", "http://10.1.2.3", ""},
        {"localnet", "http://rpc.example:8899", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.cluster, c.url));
        // No problem comes back as an empty optional, which is turned into the table's empty text.
        EXPECT_EQ(endpoint_url_problem(c.cluster, c.url).value_or(""), c.problem);
    }
}

// Tests that need real nodes. One cluster is started for the suite, since starting it for each
// test would be slow, and it is reset before each test so that a fault set in one does not reach
// the next.
class EndpointChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions four;
        // Four, so that a list of three still leaves one node, url(3), to be added or edited in.
        four.endpoints = 4;
        testing::start_suite_cluster(s_cluster, four);
    }
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a cluster that did not
        // start is not dereferenced there.
        ASSERT_TRUE(s_cluster);
        ASSERT_TRUE(s_cluster->reset());
    }
    static std::string url(size_t endpoint) { return s_cluster->endpoint_url(endpoint); }
    // Replaces just the answer to getGenesisHash; other calls still reach the real node, so the
    // slot it reports is genuine.
    static void genesis(size_t endpoint, std::string_view hash)
    {
        ASSERT_TRUE(s_cluster->set_fault(
            endpoint, {{"mode", "answer"}, {"method", "getGenesisHash"}, {"result", std::string(hash)}}));
    }
    // Read from endpoint 0, which the cases below leave without a fault, so it can bound the slot
    // that another node reports.
    static uint64_t slot() { return s_cluster->call_result(0, "getSlot", core::Json::array()).value().get<uint64_t>(); }

    static inline std::unique_ptr<LocalCluster> s_cluster;
};

TEST_F(EndpointChecks, ANewNodeIsAskedForItsChainAndSlot)
{
    // Nothing listens on port 1 of this machine.
    const std::string dead = "http://127.0.0.1:1";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string cluster;
        std::string endpoint;
        // A pattern of the answer.
        std::string answer;
    };
    // Digits in groups of three: 1,234 matches, 1234 does not.
    const std::string slot_pattern = R"(\d{1,3}(,\d{3})*)";
    // The answers are regular expressions, hence the escaped brackets and the dots escaped in the
    // URL. A foreign genesis is shown by its first eight characters, so an empty one leaves just
    // the ellipsis. A failed genesis read is wrapped in "could not reach it", while a failed slot
    // read passes on the node's message bare.
    const Case cases[] = {
        {"a node of this cluster", [] {}, "localnet", url(1),
            std::regex_replace(url(1), std::regex(R"([.])"), R"(\.)") + " answered at slot " + slot_pattern
                + " and is on localnet"},
        {"a devnet node for mainnet", [] { genesis(1, kDevnetGenesis); }, "mainnet", url(1),
            "error: that node is on another chain \\(genesis EtWTRABZ…\\), not mainnet"},
        {"a mainnet node for devnet", [] { genesis(1, kMainnetGenesis); }, "devnet", url(1),
            "error: that node is on another chain \\(genesis 5eykt4Us…\\), not devnet"},
        {"another chain for localnet", [] { genesis(1, "Gh9ZwEmdLJ8DscKNTkTqPbNwLNNBjuSzaG9Vp2KGtKJr"); }, "localnet",
            url(1), "error: that node is on another chain \\(genesis Gh9ZwEmd…\\), not localnet"},
        {"an empty genesis", [] { genesis(1, ""); }, "devnet", url(1),
            "error: that node is on another chain \\(genesis …\\), not devnet"},
        {"a node that is not there", [] {}, "localnet", dead, "error: could not reach it \\(.+\\)"},
        {"a failed slot read",
            [] {
                ASSERT_TRUE(s_cluster->set_fault(1, {{"mode", "rpcError"}, {"method", "getSlot"}, {"message", "no slot here"}}));
            },
            "localnet", url(1), "error: no slot here"},
        {"a failed genesis read",
            [] {
                ASSERT_TRUE(s_cluster->set_fault(
                    1, {{"mode", "rpcError"}, {"method", "getGenesisHash"}, {"message", "not today"}}));
            },
            "localnet", url(1), "error: could not reach it \\(getGenesisHash: not today\\)"},
        {"ftp", [] {}, "devnet", "ftp://x", "error: use an http:// or https:// URL"},
        {"plain http for mainnet", [] {}, "mainnet", "http://10.1.2.3", "error: mainnet needs an https:// URL \\(or a node on this machine\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault stays set until the cluster is reset, so the one of the previous case must go
        // first.
        ASSERT_TRUE(s_cluster->reset());
        c.fault();
        EndpointFixture f({url(0)});
        const auto before = f.list(c.cluster);
        // Taken before the request: the slot in the answer must lie between this reading and the
        // one made afterwards.
        const uint64_t first = slot();
        f.ask(add(c.cluster, c.endpoint));
        // Nothing is answered until the job has run. That includes the ftp and plain http cases:
        // their URLs are judged in the job as well, so one job is counted for them too.
        EXPECT_EQ(f.answers(), std::vector<std::string>{});
        EXPECT_EQ(f.run_checks(), 1u);
        const std::string answer = f.answer();
        EXPECT_TRUE(std::regex_match(answer, std::regex(c.answer))) << answer;
        if (answer.starts_with("error: ")) {
            EXPECT_EQ(f.list(c.cluster), before);
            continue;
        }
        // The slot the node gave, written with its groups.
        std::string digits = answer.substr(answer.find("slot ") + 5);
        // From "slot 1,234 and is on localnet" this keeps "1,234", and dropping the comma leaves
        // 1234 to compare.
        digits = digits.substr(0, digits.find(' '));
        std::erase(digits, ',');
        EXPECT_GE(std::stoull(digits), first);
        EXPECT_LE(std::stoull(digits), slot());
        EXPECT_EQ(f.list(c.cluster), (std::vector<std::string>{url(0), c.endpoint}));
    }
}

TEST_F(EndpointChecks, AMainnetNodeJoinsTheMainnetListAndThePreferences)
{
    genesis(2, kMainnetGenesis);
    EndpointFixture f({url(0)});
    // Typed with blanks around it: the list keeps the trimmed text.
    f.ask(add("mainnet", "  " + url(2) + "\n"));
    f.run_checks();
    const std::string answer = f.answer();
    EXPECT_TRUE(answer.starts_with(url(2) + " answered at slot ")) << answer;
    EXPECT_TRUE(answer.ends_with(" and is on mainnet")) << answer;
    // The new node goes behind the built-in ones, so the primary stays what it was.
    std::vector<std::string> mainnet = core::default_cluster_endpoint("mainnet").value();
    mainnet.push_back(url(2));
    EXPECT_EQ(f.list("mainnet"), mainnet);
    // The preferences keep the full list with the built-in entries, not just the added one.
    EXPECT_EQ(f.saved(), (core::Json{{"mainnet", mainnet}}));

    f.ask(at("mainnet", "reset", nullptr));
    EXPECT_EQ(f.answer(), "mainnet is back to its default endpoint");
    EXPECT_EQ(f.saved(), core::Json::object());
}

TEST_F(EndpointChecks, ALocalnetNodeIsAcceptedWhenThePrimaryIsDown)
{
    // Localnet has no fixed genesis, so a new node is measured against the primary's. The same
    // hash is refused in the table above, where the primary answers; here the primary drops its
    // calls and there is nothing to compare with.
    genesis(1, "Gh9ZwEmdLJ8DscKNTkTqPbNwLNNBjuSzaG9Vp2KGtKJr");
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "drop"}}));
    EndpointFixture f({url(0)});
    f.ask(add("localnet", url(1)));
    f.run_checks();
    EXPECT_TRUE(f.answer().starts_with(url(1) + " answered at slot "));
}

// A change made while a check runs is not undone by the check's end.
TEST_F(EndpointChecks, TheCheckedChangeMeetsTheListAsItIsNow)
{
    struct Case {
        const char* name;
        // Asked first; its check is held until the second is answered.
        core::Json checked;
        core::Json meanwhile;
        std::string answer;
        // Numbers of cluster endpoints, in the order the list must have at the end.
        std::vector<size_t> list;
    };
    // The change is applied to the list as it stands when the check ends. Adding 3 to 0, 1, 2
    // while 1 is removed gives 0, 2, 3. An edit finds its entry by URL, not by position: once 1 is
    // primary the list is 1, 0, 2, and replacing it gives 3, 0, 2.
    const Case cases[] = {
        {"a removal during an add", add("localnet", url(3)), at("localnet", "remove", 1), "answered", {0, 2, 3}},
        {"an edit of a removed entry", with(at("localnet", "edit", 1), "endpoint", url(3)),
            at("localnet", "remove", 1), "error: that endpoint changed while it was checked", {0, 2}},
        {"an edit of a moved entry", with(at("localnet", "edit", 1), "endpoint", url(3)),
            at("localnet", "primary", 1), "answered", {3, 0, 2}},
        {"the same node added twice", add("localnet", url(3)), add("localnet", url(3)),
            "error: that endpoint is already in the list", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndpointFixture f({url(0), url(1), url(2)});
        f.ask(c.checked, 1);
        // A removal or a change of primary takes effect right here, while the first request's
        // check is still held.
        f.ask(c.meanwhile, 2);
        // The second request runs first when it is checked too.
        if (!f.test.shell->spawned.empty() && f.test.shell->spawned.size() == 2)
            std::swap(f.test.shell->spawned[0], f.test.shell->spawned[1]);
        f.run_checks();
        std::vector<std::string> answers;
        // The second request's answer is in the same list, so just the answers to request 1 are
        // kept.
        for (const auto& settled : f.test.shell->settled)
            if (settled.request_id == 1)
                answers.push_back(settled.outcome ? "answered" : "error: " + settled.outcome.error());
        EXPECT_EQ(answers, std::vector<std::string>{c.answer});
        std::vector<std::string> expected;
        for (size_t i : c.list)
            expected.push_back(url(i));
        EXPECT_EQ(f.list("localnet"), expected);
    }
}

TEST_F(EndpointChecks, AnAddThatWouldMakeASeventhIsRefusedWhenItsCheckEnds)
{
    // One below the limit, so both adds pass when they are asked. The first check to end makes
    // six, and the second meets a full list.
    std::vector<std::string> five{url(0)};
    for (int i = 0; i < 4; ++i)
        five.push_back(fmt::format("http://127.0.0.1:{}", 9000 + i));
    EndpointFixture f(five);
    f.ask(add("localnet", url(1)), 1);
    f.ask(add("localnet", url(2)), 2);
    f.run_checks();
    // The answers come in the order in which the checks ended, which here is the order of asking.
    std::vector<std::string> all = f.answers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].starts_with(url(1) + " answered")) << all[0];
    EXPECT_EQ(all[1], "error: at most 6 endpoints; every read waits for all of them");
    EXPECT_EQ(f.list("localnet").size(), 6u);
}

// An edit that names no entry adds the node, even to a full list.
TEST_F(EndpointChecks, AnEditWithoutAnEntryAppendsPastTheLimit)
{
    std::vector<std::string> six{url(0)};
    for (int i = 0; i < 5; ++i)
        six.push_back(fmt::format("http://127.0.0.1:{}", 9000 + i));
    // Null, one past the last entry, and a number written as text: for remove or primary such an
    // index is an error, but an edit takes it as naming no entry.
    for (const core::Json& index : {core::Json(nullptr), core::Json(6), core::Json("0")}) {
        SCOPED_TRACE(core::dump_json(index));
        EndpointFixture f(six);
        f.ask(with(at("localnet", "edit", index), "endpoint", url(1)));
        EXPECT_EQ(f.run_checks(), 1u);
        EXPECT_TRUE(f.answer().starts_with(url(1) + " answered at slot "));
        std::vector<std::string> seven = six;
        seven.push_back(url(1));
        EXPECT_EQ(f.list("localnet"), seven);
    }
}

// What a node or a user typed reaches the list and the answer as it was.
TEST_F(EndpointChecks, HostileTextsAreKeptByteForByte)
{
    // Markup followed by a right-to-left override, used as the node's own error message to see
    // whether it is escaped, cut or cleaned on its way to the answer.
    const std::string hostile = "<img src=x onerror=alert(1)>\u202E";
    ASSERT_TRUE(s_cluster->set_fault(1, {{"mode", "rpcError"}, {"method", "getSlot"}, {"message", hostile}}));
    EndpointFixture f({url(0)});
    f.ask(add("localnet", url(1)));
    f.run_checks();
    EXPECT_EQ(f.answer(), "error: " + hostile);

    const std::string query = url(2) + "/?q=<b>x</b>";
    f.ask(add("localnet", query));
    f.run_checks();
    // The space after the query is compared too, which shows that the URL ends where it was typed
    // to end and that nothing was added to it.
    EXPECT_EQ(f.answer().substr(0, query.size() + 1), query + " ");
    EXPECT_EQ(f.list("localnet"), (std::vector<std::string>{url(0), query}));
    EXPECT_EQ(f.saved()["localnet"][1], query);
}

} // namespace
} // namespace vorlen::browser
