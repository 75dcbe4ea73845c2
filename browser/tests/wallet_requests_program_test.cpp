// Airdrops and endpoint lists asked for from the sidebar page of the
// browser itself, on a real local cluster: each request started by one
// evaluation in the sidebar and its answer read by later ones, the chain's
// balances and the saved preferences read afterwards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "core/src/wallet/hd.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

#ifdef VORLEN_PROGRAM

using testing::LocalCluster;

// Expected word for word as the message of the rejected request; `text_of` puts "error: " before
// it.
constexpr std::string_view kPendingText = "the airdrop was sent but is not confirmed yet; the activity list follows it";
// Markup that would become an `img` element if inserted as HTML, then a right-to-left override
// character. A node sends it as its error message, and the test wants it back unchanged as text.
const std::string kHostile = "<img src=x onerror=alert(1)>\u202E";

// Starts requests in the sidebar, each keeping its answer under its name.
std::string ask(const std::vector<std::pair<std::string, core::Json>>& requests)
{
    // An existing `window.answers` is kept, so answers from earlier evaluations are still there
    // when later ones are read.
    std::string script = "(() => { window.answers = window.answers || {};";
    for (const auto& [name, request] : requests) {
        const std::string key = core::json_quote(name);
        // The name is set to null before the request starts and gets `{ok: ...}` or `{error: ...}`
        // only when the promise settles, so null means "asked, not answered yet". The evaluation
        // itself does not wait: it returns the string 'asked' at once, which `last_answers` passes
        // over because it is not an object.
        script += "window.answers[" + key + "] = null; vorlen.invoke(" + core::dump_json(request["channel"]) + ", "
            + core::dump_json(request["data"]) + ").then((v) => { window.answers[" + key + "] = {ok: v}; }, (e) => { window.answers["
            + key + "] = {error: e.message}; });";
    }
    return script + " return 'asked'; })()";
}

// Reads the answers again and again: automation has no wait for a page's
// own state, so the script looks often enough for a loaded machine.
void read_answers(core::Json& script, int times, int pause_ms)
{
    // `times` multiplied by `pause_ms` is the least time the script gives the requests: 30 reads
    // at 300 ms are 9 seconds. It goes on reading after the answers are in, so a generous count
    // costs the full time on each run.
    for (int i = 0; i < times; ++i) {
        script.push_back({{"wait", pause_ms}});
        script.push_back({{"sidebarEval", "window.answers"}});
    }
}

// The answers as the last read gave them, per request name.
core::Json last_answers(const std::vector<core::Json>& lines)
{
    // Later lines replace earlier ones, and evaluations that gave a string or a number are
    // skipped. With no reading yet the result is null, which the waiting loop below takes as "not
    // answered".
    core::Json answers;
    for (const core::Json& line : lines)
        if (line.value("step", "") == "sidebarEval" && line["result"].is_object())
            answers = line["result"];
    return answers;
}

// Turns an answer into one comparable string: a failure as "error: " and its message, an object by
// its `message` member, and another value as JSON, so a plain `true` becomes "true". A request
// still at null gives "(no answer)" instead of throwing.
std::string text_of(const core::Json& answer)
{
    if (!answer.is_object())
        return "(no answer)";
    if (answer.contains("error"))
        return "error: " + answer["error"].get<std::string>();
    return answer["ok"].is_object() ? answer["ok"].value("message", "(no message)") : core::dump_json(answer["ok"]);
}

core::Json request(std::string channel, core::Json data) { return {{"channel", std::move(channel)}, {"data", std::move(data)}}; }
// `more` carries what the action needs besides the cluster, such as `endpoint` for an add or
// `index` for a removal. It is taken by value, so the two members are added to a copy.
core::Json rpc(std::string cluster, std::string action, core::Json more = core::Json::object())
{
    more["cluster"] = std::move(cluster);
    more["action"] = std::move(action);
    return request("rpc:update", std::move(more));
}

class WalletRequests : public ::testing::Test {
protected:
    // The cluster is started once and shared by the tests of the suite. Six endpoints are needed
    // because the tests address them as `url(0)` to `url(5)`, giving each a fault or a part of its
    // own.
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions six;
        six.endpoints = 6;
        testing::start_suite_cluster(s_cluster, six);
    }
    static void TearDownTestSuite() { s_cluster.reset(); }
    void SetUp() override
    {
        // Checked before the reset, because the pointer stays empty if the cluster did not start.
        // The reset comes before each test so that one test's chain state does not reach the next.
        ASSERT_TRUE(s_cluster);
        ASSERT_TRUE(s_cluster->reset());
    }
    static std::string url(size_t endpoint) { return s_cluster->endpoint_url(endpoint); }
    static uint64_t balance(const std::string& address)
    {
        // Asks endpoint 0 directly, not through the browser, so the balance is the chain's own
        // word on what the airdrops did.
        return s_cluster->call_result(0, "getBalance", core::Json::array({address})).value()["value"].get<uint64_t>();
    }
    static std::string prefs_with_localnet(const std::vector<std::string>& list)
    {
        // Names localnet alone; the other clusters get their endpoints from the environment or
        // from the program's defaults.
        return core::dump_json({{"rpc", {{"localnet", list}}}});
    }

    static inline std::unique_ptr<LocalCluster> s_cluster;
};

TEST_F(WalletRequests, AnAirdropFromTheSidebar)
{
    // The site is published before the browser starts, since the script's first step opens it.
    testing::SitePublisher publisher(*s_cluster);
    auto site = publisher.create_site("drops");
    ASSERT_TRUE(site);
    testing::SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>Drops</title><p>drops</p>"}};
    ASSERT_TRUE(publisher.publish_version(*site, content));
    const std::string site_url = "sol://" + site->site.to_base32() + ".localnet/";

    testing::TempDir dir;
    // A fresh random key has no balance, so the sum checked at the end can come only from this
    // test's airdrops.
    const core::Keypair key = core::Keypair::from_seed(core::system_random(32)).value();
    std::string numbers;
    const core::SecretBytes bytes = key.to_bytes();
    // Writes the key as a JSON array of decimal byte values, the form of key file that
    // `VORLEN_WALLET` is pointed at below.
    for (uint8_t byte : bytes.span())
        numbers += (numbers.empty() ? "" : ",") + std::to_string(byte);
    testing::write_file(dir.path() / "key.json", "[" + numbers + "]");
    const std::string address = key.public_key().to_base58();

    // The first airdrop's status read passes; the second one's never finds
    // its transaction.
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "answer"}, {"method", "getSignatureStatuses"}, {"skip", 1},
                                            {"count", 1000}, {"result", {{"context", {{"slot", 1}}}, {"value", {nullptr}}}}}));
    const std::string out = dir.path().string();
    // The site is opened before the wallet page and the first request, so the first three airdrops
    // are asked for while a localnet site is shown.
    core::Json script = core::Json::array({{{"go", site_url}}, {{"sidebar", "wallet"}},
        {{"sidebarEval", ask({{"confirmed", request("wallet:airdrop", nullptr)}})}}});
    read_answers(script, 30, 300);
    // Written after the first answer and before the second request, so the newest activity entry
    // in this file is the first airdrop.
    script.push_back({{"ui", out + "/confirmed.json"}});
    script.push_back({{"sidebarEval", ask({{"pending", request("wallet:airdrop", nullptr)}})}});
    // 90 reads at 500 ms are 45 seconds. They must outlast the second airdrop's wait for
    // confirmation and still leave the test time to set the next fault, because the third request
    // follows these reads whatever has happened.
    read_answers(script, 90, 500);
    script.push_back({{"ui", out + "/pending.json"}});
    script.push_back({{"sidebarEval", ask({{"refused", request("wallet:airdrop", nullptr)}})}});
    read_answers(script, 60, 400);
    // The same site read as a mainnet one: mainnet's endpoint is this
    // cluster too. (Typed without a suffix, the browser on localnet would
    // take it for a localnet site.)
    script.push_back({{"go", "sol://" + site->site.to_base32() + ".mainnet/"}});
    // The same request as before; only the site shown has changed, so the refusal comes from that
    // site's cluster.
    script.push_back({{"sidebarEval", ask({{"mainnet", request("wallet:airdrop", nullptr)}})}});
    read_answers(script, 10, 300);
    // Localnet has endpoint 0 as its one node, so faults set there meet the browser's localnet
    // requests. The mainnet list points at endpoint 5, which has no fault in this test.
    testing::AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = script,
            .environment = {"VORLEN_CLUSTER=localnet", "VORLEN_WALLET=" + (dir.path() / "key.json").string(),
                "VORLEN_RPC_MAINNET=" + url(5)},
            .time_limit = std::chrono::seconds(300),
            .profile_files = {{"prefs.json", prefs_with_localnet({url(0)})}}});

    // Once the second airdrop is answered, the node refuses the next.
    std::vector<core::Json> lines;
    // Follows the output while the program runs. Each pass asks for at least one line more than it
    // has seen; if none comes in time, or the program has ended, the assertion stops the loop
    // instead of letting it spin. The first pass starts with no lines, for which the answer is
    // null.
    while (last_answers(lines)["pending"].is_null()) {
        const size_t seen = lines.size();
        lines = launch.await_lines(seen + 1, std::chrono::seconds(240));
        ASSERT_GT(lines.size(), seen) << "the second airdrop was never answered";
    }
    ASSERT_TRUE(s_cluster->set_fault(0, {{"mode", "rpcError"}, {"method", "requestAirdrop"},
                                            {"message", "429 Too Many Requests\nretry later"}}));
    const auto outcome = launch.wait();
    // The closing line is printed when the script has run to its end, so the last reading below
    // covers the four requests.
    ASSERT_EQ(outcome.lines.back(), (core::Json{{"step", "done"}})) << outcome.run.out << outcome.run.err;

    const core::Json answers = last_answers(outcome.lines);
    // The channel answers a confirmed airdrop with a bare `true`, not with an object that has a
    // message.
    EXPECT_EQ(text_of(answers["confirmed"]), "true");
    EXPECT_EQ(text_of(answers["pending"]), "error: " + std::string(kPendingText));
    // The node's message has two lines, "429 Too Many Requests" and "retry later"; only the first
    // may appear in the answer.
    EXPECT_EQ(text_of(answers["refused"]), "error: the localnet RPC refused the airdrop (429 Too Many Requests)");
    EXPECT_EQ(text_of(answers["mainnet"]), "error: no airdrops on mainnet");
    // Both airdrops reached the chain.
    EXPECT_EQ(balance(address), 2 * 2'000'000'000ull);

    // The activity list has its newest entry first: index 0 is the first airdrop in this file and
    // the second airdrop in pending.json.
    const core::Json confirmed = core::parse_json(testing::read_file(dir.path() / "confirmed.json")).value()["sidebar"];
    const core::Json& first = confirmed["activity"][0];
    EXPECT_EQ(first["kind"], "airdrop") << first;
    EXPECT_EQ(first["label"], "2 SOL on localnet");
    // Confirmed when recorded; the wallet overview read since may have
    // brought the node's own later word.
    EXPECT_TRUE(first["status"] == "confirmed" || first["status"] == "finalized") << first;
    // The wallet overview was read again once the airdrop was confirmed.
    EXPECT_EQ(confirmed["wallet"]["balance"], 2'000'000'000ull) << confirmed["wallet"];

    const core::Json pending = core::parse_json(testing::read_file(dir.path() / "pending.json")).value()["sidebar"];
    const core::Json& second = pending["activity"][0];
    // Recorded as pending, and the confirmation watch follows it: once the
    // status fault is gone it may already have seen the transaction land
    // when the file was written, but never as confirmed without having it.
    const bool still_pending = second["status"] == "pending" && second["transactions"][0]["status"] == "signed";
    // The entry and its transaction must agree: an entry that says confirmed over a transaction
    // still at "signed" would match neither condition.
    const bool followed = (second["status"] == "confirmed" || second["status"] == "finalized")
        && second["transactions"][0]["status"] == second["status"];
    EXPECT_TRUE(still_pending || followed) << second;
    EXPECT_EQ(second["transactions"][0]["title"], "airdrop");
    // Different signatures show that the second file's newest entry is a new airdrop and not the
    // first one listed again.
    EXPECT_NE(second["transactions"][0]["signature"], first["signature"]);
}

TEST_F(WalletRequests, EndpointListsFromTheSidebar)
{
    // Six entries fill the list to its limit, so a further add is refused until one is removed.
    // Only the first two are nodes of the test cluster.
    const std::vector<std::string> six{url(0), url(3), "https://a.example/", "https://b.example/",
        "https://c.example/", "https://d.example/"};
    // Endpoints 1 and 2 are localnet nodes made to give other genesis hashes. Both are offered for
    // the mainnet list: the first must be refused as another chain's node, the second accepted.
    ASSERT_TRUE(s_cluster->set_fault(1, {{"mode", "answer"}, {"method", "getGenesisHash"},
                                            {"result", "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG"}}));
    ASSERT_TRUE(s_cluster->set_fault(2, {{"mode", "answer"}, {"method", "getGenesisHash"},
                                            {"result", "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d"}}));
    // The check of this one takes a while: long enough for a removal.
    ASSERT_TRUE(s_cluster->set_fault(4, {{"mode", "delay"}, {"method", "getGenesisHash"}, {"ms", 2000}}));
    // This node fails at the slot read, so its own message becomes the text of the refusal.
    ASSERT_TRUE(s_cluster->set_fault(5, {{"mode", "rpcError"}, {"method", "getSlot"}, {"message", kHostile}}));
    // Reaches the same node as `url(3)` but is a different text, so it can stand in the list
    // beside it. Its query holds a `b` element that would show up if the URL were inserted as
    // HTML.
    const std::string query = url(3) + "/?q=<b>x</b>";

    testing::TempDir dir;
    const std::string out = dir.path().string();
    // Six adds are started by one evaluation, and their answers are told apart by name. Only
    // "mainnetNode" may succeed; the other five each meet a different refusal.
    core::Json script = core::Json::array({{{"sidebar", "chain"}},
        {{"sidebarEval", ask({{"devnetNode", rpc("mainnet", "add", {{"endpoint", url(1)}})},
                                 {"mainnetNode", rpc("mainnet", "add", {{"endpoint", url(2)}})},
                                 {"ftp", rpc("mainnet", "add", {{"endpoint", "ftp://x"}})},
                                 {"plainHttp", rpc("mainnet", "add", {{"endpoint", "http://10.1.2.3"}})},
                                 {"locked", rpc("devnet", "add", {{"endpoint", "https://e.example/"}})},
                                 {"seventh", rpc("localnet", "add", {{"endpoint", "https://e.example/"}})}})}}});
    read_answers(script, 30, 300);
    // Taken before the reset below, while the added mainnet node is still listed.
    script.push_back({{"ui", out + "/added.json"}});
    // A removal while an add is checked, then the add's end.
    script.push_back({{"sidebarEval", ask({{"removeLast", rpc("localnet", "remove", {{"index", 5}})},
                                          {"slowAdd", rpc("localnet", "add", {{"endpoint", url(4)}})},
                                          {"removeDuring", rpc("localnet", "remove", {{"index", 4}})}})}});
    // 30 reads at 400 ms are 12 seconds, well past the 2 seconds by which endpoint 4 delays its
    // genesis answer.
    read_answers(script, 30, 400);
    script.push_back({{"sidebarEval", ask({{"reset", rpc("mainnet", "reset")},
                                          {"hostileSlot", rpc("localnet", "add", {{"endpoint", url(5)}})},
                                          {"hostileQuery", rpc("localnet", "add", {{"endpoint", query}})}})}});
    read_answers(script, 30, 300);
    // Counts the elements that the two markup texts would have made. It gives a number, not an
    // object, so `last_answers` still finds the reading before it.
    script.push_back({{"sidebarEval", "document.querySelectorAll('img, b').length"}});
    script.push_back({{"ui", out + "/final.json"}});
    // The environment sets the devnet list, which is what locks it against the "locked" add. The
    // localnet list comes from the preferences and stays editable.
    testing::AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = script,
            .environment = {"VORLEN_CLUSTER=localnet", "VORLEN_RPC_DEVNET=" + url(0)},
            .time_limit = std::chrono::seconds(240),
            .profile_files = {{"prefs.json", prefs_with_localnet(six)}}});
    const auto outcome = launch.wait();
    ASSERT_EQ(outcome.lines.back(), (core::Json{{"step", "done"}})) << outcome.run.out << outcome.run.err;
    // Answers gather in one object on the page, so the last reading holds the three rounds
    // together.
    const core::Json answers = last_answers(outcome.lines);

    EXPECT_EQ(text_of(answers["devnetNode"]), "error: that node is on another chain (genesis EtWTRABZ…), not mainnet");
    const std::string added = text_of(answers["mainnetNode"]);
    // The slot is shown with commas between groups of three digits, as in "1,234"; its value
    // depends on how long the cluster has run, so only the form is checked.
    EXPECT_TRUE(std::regex_match(added, std::regex(".* answered at slot \\d{1,3}(,\\d{3})* and is on mainnet"))) << added;
    EXPECT_TRUE(added.starts_with(url(2) + " answered at slot ")) << added;
    EXPECT_EQ(text_of(answers["ftp"]), "error: use an http:// or https:// URL");
    EXPECT_EQ(text_of(answers["plainHttp"]), "error: mainnet needs an https:// URL (or a node on this machine)");
    EXPECT_EQ(text_of(answers["locked"]), "error: VORLEN_RPC_DEVNET sets this list for the session");
    EXPECT_EQ(text_of(answers["seventh"]), "error: at most 6 endpoints; every read waits for all of them");
    EXPECT_EQ(text_of(answers["removeLast"]), "removed https://d.example/");
    EXPECT_EQ(text_of(answers["removeDuring"]), "removed https://c.example/");
    EXPECT_TRUE(text_of(answers["slowAdd"]).starts_with(url(4) + " answered at slot ")) << answers["slowAdd"];
    EXPECT_EQ(text_of(answers["reset"]), "mainnet is back to its default endpoint");
    EXPECT_EQ(text_of(answers["hostileSlot"]), "error: " + kHostile);
    EXPECT_TRUE(text_of(answers["hostileQuery"]).starts_with(query + " answered at slot ")) << answers["hostileQuery"];

    // A new endpoint goes to the end of the list, and `custom` tells that the list is no longer
    // the default.
    const core::Json first = core::parse_json(testing::read_file(dir.path() / "added.json")).value()["sidebar"]["rpc"];
    EXPECT_EQ(first["mainnet"]["endpoints"].back(), url(2)) << first;
    EXPECT_EQ(first["mainnet"]["custom"], true);
    EXPECT_EQ(first["devnet"]["locked"], true);

    // The removal made during the check stayed made.
    const core::Json last = core::parse_json(testing::read_file(dir.path() / "final.json")).value()["sidebar"]["rpc"];
    // From six entries, d and c are removed and `url(4)` is appended when its check ends, which
    // gives five; the URL with the query makes six again. Had the slow add written back the list
    // it started from, c would have returned. `url(5)` is missing because its check failed.
    EXPECT_EQ(last["localnet"]["endpoints"],
        (core::Json::array({url(0), url(3), "https://a.example/", "https://b.example/", url(4), query})));
    EXPECT_EQ(last["mainnet"]["custom"], false);
    // Only localnet is saved: the reset leaves no mainnet entry behind, and the devnet list from
    // the environment is not written to the preferences.
    const core::Json saved = core::parse_json(testing::read_file(launch.window().profile() / "prefs.json")).value();
    EXPECT_EQ(saved["rpc"], (core::Json{{"localnet", last["localnet"]["endpoints"]}})) << saved;

    // Texts from nodes and typed URLs make no element in the sidebar.
    size_t elements = 99;
    // The count starts at 99, so a run in which no evaluation gave a number fails the check below
    // instead of passing as zero.
    for (const core::Json& line : outcome.lines)
        if (line.value("step", "") == "sidebarEval" && line["result"].is_number())
            elements = line["result"].get<size_t>();
    EXPECT_EQ(elements, 0u);
}

#endif

} // namespace
} // namespace vorlen::browser
