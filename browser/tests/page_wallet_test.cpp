// The wallet calls of web pages: who asks (the requester and its
// connection key), connect grants and their cluster, the hold while a
// site resolves, sign-in and message signing, each through the page gate
// as a page sends them.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "browser/src/app/app_events.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/automation/wallet_commands.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/requester.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/sign_in.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet_errors.h"
#include "support/flows_fixture.h"
#include "support/page_calls.h"

namespace vorlen::browser {
namespace {

using testing::FlowsFixture;
using testing::Pages;
using testing::refused;
using testing::resolved;
using testing::site_trust;
using testing::WalletState;

// Turns text into the array of byte numbers in which pages send messages and get signed ones back.
// The tests use it both to build a call and to compare an answer byte for byte.
core::Json byte_array_of(const std::string& text)
{
    // Starts as an explicit array, since a default Json is null and an empty text must still give
    // [] for the row that signs an empty message.
    core::Json array = core::Json::array();
    // The cast goes through uint8_t because char may be signed: the byte \xc3 has to become 195,
    // not -61.
    for (char c : text)
        array.push_back(static_cast<uint8_t>(c));
    return array;
}

TEST(Requester, NamesThePageThatAsked)
{
    struct Case {
        const char* name;
        std::string url;
        // Null for the web page rows, which have no site behind them; a site row carries its key,
        // its cluster and perhaps a manifest.
        core::Json trust;
        // The document's title, or "".
        std::string title;
        // Where the tab's address moved to since the page committed, or "".
        std::string moved;
        core::Json brief;
        // The name a grant is stored under: the site's key for a resolved site, the origin for a
        // web page. A site's grant therefore does not hang on the name it was opened by.
        std::string key;
    };
    // The title imitates the look of a verified label. It may come back only in the brief's title,
    // while the label stays the origin and verified stays false.
    const std::string posing = "Good site \u00b7 goodsite.sol (verified)";
    // Builds the expected brief. For declared, null and an empty array differ: null is a web page,
    // which cannot declare programs, and [] is a site that declared none.
    auto brief = [](std::string label, core::Json site, core::Json declared, std::string cluster, bool verified,
                     core::Json title) {
        return core::Json{{"label", std::move(label)}, {"site", std::move(site)}, {"declared", std::move(declared)},
            {"cluster", std::move(cluster)}, {"verified", verified}, {"title", std::move(title)}};
    };
    // In the first row the programs P1, 7, P2 give P1 and P2, as an entry that is not text is
    // dropped, and the manifest's title "Shop" wins over the document's "Doc". The cluster follows
    // the site's trust, so the second row says devnet, while the web pages get localnet.
    const std::vector<Case> cases{
        {"a site", "sol://shop.sol/", site_trust("Site1", "localnet", {{"programs", {"P1", 7, "P2"}}, {"title", "Shop"}}),
            "Doc", "", brief("shop.sol", "Site1", {"P1", "P2"}, "localnet", true, "Shop"), "Site1"},
        {"a site without a manifest", "sol://shop.sol/", site_trust("Site1", "devnet"), "",
            "", brief("shop.sol", "Site1", core::Json::array(), "devnet", true, nullptr), "Site1"},
        {"a web page", "https://a.example:8443/x", nullptr, "", "",
            brief("https://a.example:8443", nullptr, nullptr, "localnet", false, nullptr), "https://a.example:8443"},
        // A page may call itself anything: it is named by its origin, and
        // its title travels beside it as its own.
        {"a loopback page titled as a site", "http://127.0.0.1:4000/", nullptr, posing, "",
            brief("http://127.0.0.1:4000", nullptr, nullptr, "localnet", false, posing), "http://127.0.0.1:4000"},
        // A refused download left the tab naming another address while the
        // first page still shows and asks.
        {"a web page whose tab moved on", "http://127.0.0.1:4000/", nullptr, "Moved", "http://127.0.0.2:5000/file.bin",
            brief("http://127.0.0.1:4000", nullptr, nullptr, "localnet", false, nullptr), "http://127.0.0.1:4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        const uint32_t tab = p.open(c.url, c.trust);
        // Built from the opening address before the events below run, so it keeps standing for the
        // page that asked even when the tab's own address moves on.
        const PageReply reply{tab, 1, c.url, p.app.find_tab(tab)->token->get()};
        // The title is set before the move. In the last row the tab therefore holds the title
        // "Moved" when its address changes, and the brief is still expected with a null title
        // rather than one that may belong to the other address.
        if (!c.title.empty())
            handle_app_event(p.app, AppEvent(UserEvent(TitleChanged{tab, c.title})));
        // Only the Committed stage is sent, which leaves the tab naming the new address while the
        // reply still names the old one.
        if (!c.moved.empty())
            handle_app_event(p.app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Committed, c.moved, 0})));
        const Requester requester = requester_json(p.app, tab, reply);
        EXPECT_EQ(requester_brief_json(requester), c.brief);
        // The key has to agree with the brief about who asked: a key taken from the tab's new
        // address would file the grant under an origin that never asked.
        EXPECT_EQ(connection_key(p.app, requester, tab, reply), c.key);
    }
}

// Plays all the stages of a load that turned out to be a download, then Kept with the first page's
// address, and checks that the tab names the first page again everywhere.
TEST(Requester, ATabGoesBackToThePageItKeptAfterARefusedDownload)
{
    Pages p;
    const uint32_t tab = p.open("http://127.0.0.1:4000/");
    // The download's load committed and finished; then the page still shown
    // was given its token back.
    handle_app_event(p.app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Started, "http://127.0.0.2:5000/f.bin", 0})));
    handle_app_event(p.app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Committed, "http://127.0.0.2:5000/f.bin", 0})));
    handle_app_event(p.app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Finished, "http://127.0.0.2:5000/f.bin", 0})));
    handle_app_event(p.app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Kept, "http://127.0.0.1:4000/", 0})));
    const Tab& t = *p.app.find_tab(tab);
    EXPECT_EQ(t.url, "http://127.0.0.1:4000/");
    EXPECT_EQ(t.load_url, "http://127.0.0.1:4000/");
    EXPECT_EQ(t.guard->url, "http://127.0.0.1:4000/");
    EXPECT_EQ(t.info["origin"], "http://127.0.0.1:4000");
}

// Stores a grant, or none, before the page opens, sends one connect and looks at what happens at
// once. Where a card comes up it is approved, and the grant left in the store is checked as a
// whole.
TEST(ConnectGrants, ConnectsAskOnceAndAreGrantedPerCluster)
{
    struct Case {
        const char* name;
        core::Json stored;
        // A silent connect never raises a card: it gets the account if there is a grant for this
        // cluster, and null otherwise.
        bool silent;
        // What the page is told at once (null: it waits for the card).
        bool answered_at_once;
        // The opposite of answered_at_once in each row: a connect is either answered straight away
        // or waits on a card, never both.
        bool card;
    };
    // The two grants differ in their cluster alone. Their title "Old" is unlike the site's present
    // "Shop", so a grant that was merely kept can be told from one written anew.
    const core::Json devnet_grant{{"Site1", {{"title", "Old"}, {"label", "shop.sol"}, {"cluster", "devnet"}, {"at", 1}}}};
    const core::Json localnet_grant{
        {"Site1", {{"title", "Old"}, {"label", "shop.sol"}, {"cluster", "localnet"}, {"at", 1}}}};
    const std::vector<Case> cases{
        {"not granted", nullptr, false, false, true},
        {"not granted, silent", nullptr, true, true, false},
        {"granted on the cluster", localnet_grant, false, true, false},
        {"granted on the cluster, silent", localnet_grant, true, true, false},
        {"granted on another cluster", devnet_grant, false, false, true},
        {"granted on another cluster, silent", devnet_grant, true, true, false},
        {"a forgotten grant (null)", core::Json{{"Site1", nullptr}}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        // A null here leaves the store without any connections entry, which is another state than
        // the last row's entry whose value for Site1 is null. Both count as not granted.
        if (!c.stored.is_null())
            store_set(p.app.prefs, "connections", c.stored);
        const uint32_t tab = p.open("sol://shop.sol/", site_trust("Site1", "localnet", {{"title", "Shop"}}));
        const uint64_t call = p.send(tab, "wallet:connect", {{"silent", c.silent}});
        // is_object() has to come before the cluster is read, because asking a const null for a
        // member throws, and the forgotten grant is such a null.
        const bool granted = !c.stored.is_null() && c.stored["Site1"].is_object()
            && c.stored["Site1"]["cluster"] == "localnet";
        // A silent connect without a grant resolves with null and is not rejected, so a page can
        // probe for a grant on load without handling an error.
        if (c.answered_at_once)
            EXPECT_EQ(p.settled(call), resolved(granted ? connected_account_json(p.app) : core::Json(nullptr)));
        else
            EXPECT_TRUE(p.settled(call).is_null());
        // Asserted rather than expected, since the lines below index the first request.
        ASSERT_EQ(p.app.connect_requests.size(), c.card ? 1u : 0u);
        if (!c.card)
            continue;
        // The card is filled from the site's current trust, not from an older stored grant, which
        // would have given "Old" and devnet.
        EXPECT_EQ(p.app.connect_requests[0].title, "Shop");
        EXPECT_EQ(p.app.connect_requests[0].cluster, "localnet");
        answer_connect_request(p.app, p.app.connect_requests[0].id, true);
        EXPECT_EQ(p.settled(call), resolved(connected_account_json(p.app)));
        // One grant under the key, of this cluster, replacing the other's.
        ASSERT_EQ(p.connections().size(), 1u);
        const core::Json grant = p.connections()["Site1"];
        // The whole object is compared, so a member left over from the older grant would show. The
        // time is compared with the clock read afterwards, which holds as long as the test's clock
        // stands still.
        EXPECT_EQ(grant, (core::Json{{"title", "Shop"}, {"label", "shop.sol"}, {"cluster", "localnet"},
                             {"at", p.app.now_ms()}}));
    }
}

// Sends two connects from one tab and one from another tab of the same origin, then answers the
// first card each way. Cards belong to a tab, though the grant belongs to the origin.
TEST(ConnectGrants, AsksOfOneTabShareACardAndEveryTabHasItsOwn)
{
    for (const bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "approved" : "rejected");
        Pages p;
        const uint32_t a = p.open("https://a.example/");
        const uint32_t b = p.open("https://a.example/");
        const uint64_t first = p.send(a, "wallet:connect");
        const uint64_t second = p.send(a, "wallet:connect");
        const uint64_t other = p.send(b, "wallet:connect");
        // Three calls but two cards: the second call of tab a joined the card that was already
        // waiting.
        ASSERT_EQ(p.app.connect_requests.size(), 2u);
        EXPECT_EQ(p.app.connect_requests[0].tab, a);
        EXPECT_EQ(p.app.connect_requests[1].tab, b);
        // Asking from a tab in the background brings it to the front.
        EXPECT_EQ(p.app.active_tab, b);

        // Answering takes the request off the list, so the card of tab b moves to index 0 for the
        // steps below.
        answer_connect_request(p.app, p.app.connect_requests[0].id, approve);
        const core::Json answer = approve ? resolved(connected_account_json(p.app)) : refused(kRejectedText);
        EXPECT_EQ(p.settled(first), answer);
        EXPECT_EQ(p.settled(second), answer);
        // Approving tab a grants the origin that tab b shares, yet the card of tab b stays open
        // and its call goes on waiting for its own answer.
        EXPECT_TRUE(p.settled(other).is_null());
        // The user decided once, so one activity is recorded although two calls were settled.
        EXPECT_EQ(p.app.activities.size(), 1u);
        EXPECT_EQ(p.app.activities[0]["kind"], "connect");
        EXPECT_EQ(p.app.activities[0]["approved"], approve);
        EXPECT_EQ(p.connections().is_object() ? p.connections().size() : 0u, approve ? 1u : 0u);
        // The other tab's card answers its page alone, and an answer given
        // twice does nothing.
        const uint64_t left = p.app.connect_requests[0].id;
        // The id was read beforehand because the first answer empties the list. The second answer
        // is the opposite one on purpose: had it counted, there would be a third activity.
        answer_connect_request(p.app, left, false);
        answer_connect_request(p.app, left, true);
        EXPECT_EQ(p.settled(other), refused(kRejectedText));
        EXPECT_EQ(p.app.activities.size(), 2u);
    }
}

// Lets two tabs wait on a card each, makes the first page go away, and expects its call to be
// rejected and its card gone while the other tab's card stays.
TEST(ConnectGrants, APageThatGoesAwayTakesItsConnectWithIt)
{
    struct Case {
        const char* name;
        std::function<void(App&, uint32_t)> leave;
    };
    const std::vector<Case> cases{
        {"tab closed", [](App& app, uint32_t tab) { close_tab(app, tab); }},
        {"page reloaded",
            [](App& app, uint32_t tab) {
                // The reload starts at the same address, so it is the new load that ends the
                // request and not a change of origin. The Started stage alone is enough.
                handle_app_event(app, AppEvent(UserEvent(PageLoad{tab, LoadStage::Started, "https://a.example/", 0})));
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        const uint32_t a = p.open("https://a.example/");
        const uint32_t b = p.open("https://b.example/");
        const uint64_t call = p.send(a, "wallet:connect");
        // The second tab is the control: its card must outlive the first tab's leaving.
        p.send(b, "wallet:connect");
        c.leave(p.app, a);
        EXPECT_EQ(p.settled(call), refused(kRejectedText));
        ASSERT_EQ(p.app.connect_requests.size(), 1u);
        EXPECT_EQ(p.app.connect_requests[0].tab, b);
    }
}

// Records three grants, forgets one by its key and reads back the order of the rest.
TEST(ConnectGrants, ForgettingMovesTheLastGrantIntoThePlace)
{
    struct Case {
        const char* forget;
        std::vector<std::string> left;
    };
    // A removed entry is overwritten by the last one instead of closing the gap: taking "first"
    // out of first, second, third leaves third, second. Removing the last entry moves nothing, and
    // an unknown key changes nothing.
    const std::vector<Case> cases{
        {"first", {"third", "second"}},
        {"second", {"first", "third"}},
        {"third", {"first", "second"}},
        {"unknown", {"first", "second", "third"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forget);
        Pages p;
        for (const char* key : {"first", "second", "third"})
            record_connection(p.app, key, "T", "L", "localnet");
        forget_connection(p.app, c.forget);
        std::vector<std::string> keys;
        // Held in a named variable because items() only refers to the object, which has to live as
        // long as the loop. The walk is in stored order, which is what the test compares.
        const core::Json left = p.connections();
        for (const auto& item : left.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, c.left);
        EXPECT_TRUE(p.f.pending(TimerKind::StoreSave));
    }
}

// Connects from a browser that has no wallet yet: the setup dialog comes first, and the connect
// card follows for the calls that waited behind it.
TEST(ConnectGrants, WithoutAWalletTheSetupComesFirstAndThenTheCard)
{
    Pages p(WalletState::None);
    const uint32_t tab = p.open("https://a.example/");
    // A silent connect must not raise any dialog, so it gets null and the approval queue stays
    // empty rather than offering a setup.
    EXPECT_EQ(p.settled(p.send(tab, "wallet:connect", {{"silent", true}})), resolved(nullptr));
    EXPECT_TRUE(p.app.approvals.empty());
    const uint64_t call = p.send(tab, "wallet:connect");
    const uint64_t again = p.send(tab, "wallet:connect");
    // Both connects wait behind one setup; a second dialog would have the user create a wallet
    // twice.
    ASSERT_EQ(p.app.approvals.size(), 1u);
    EXPECT_EQ(p.f.head()["kind"], "setup");
    EXPECT_EQ(p.f.head()["mode"], "create");
    EXPECT_EQ(p.f.head()["requester"]["label"], "https://a.example");
    EXPECT_EQ(p.f.head()["tabId"], tab);
    answer_approval(p.app, p.app.approvals[0].id, true,
        DialogReplyFields{core::secret_from_text("a long password"), core::secret_from_text("a long password"), {}});
    p.f.run_jobs();
    // One card for both asks, once the wallet exists.
    ASSERT_EQ(p.app.connect_requests.size(), 1u);
    answer_connect_request(p.app, p.app.connect_requests[0].id, true);
    EXPECT_EQ(p.settled(call), resolved(connected_account_json(p.app)));
    EXPECT_EQ(p.settled(again), resolved(connected_account_json(p.app)));
    // Compared on its own because the two checks above would also hold if both sides described an
    // account without an address.
    EXPECT_FALSE(connected_account_json(p.app)["address"].is_null());
}

// The setup a page asked for outlives the page, but what the page asked
// for after it does not: once the wallet exists, a page that was left gets
// no card and no dialog, only the rejection.
TEST(ConnectGrants, ASetupApprovedAfterThePageWasLeftAsksNothingForIt)
{
    struct Case {
        const char* name;
        std::string method;
        std::string then;
    };
    // The second row loads the very address that asked. It still counts as left, because the new
    // document never made the call.
    const std::vector<Case> cases{
        {"connect, another page", "wallet:connect", "https://b.example/"},
        {"connect, the page reloaded", "wallet:connect", "https://a.example/"},
        {"sign-in, another page", "wallet:signIn", "https://b.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p(WalletState::None);
        const uint32_t tab = p.open("https://a.example/");
        // The same parameters go to both methods; a null input is a valid sign-in request that
        // uses the defaults.
        const uint64_t call = p.send(tab, c.method, {{"input", nullptr}});
        ASSERT_EQ(p.app.approvals.size(), 1u);
        ASSERT_EQ(p.f.head()["kind"], "setup");
        p.load(tab, c.then);
        // The load does not take the setup off the queue, unlike a connect card, which goes away
        // with its page.
        ASSERT_EQ(p.app.approvals.size(), 1u);
        answer_approval(p.app, p.app.approvals[0].id, true,
            DialogReplyFields{core::secret_from_text("a long password"), core::secret_from_text("a long password"), {}});
        p.f.run_jobs();
        EXPECT_FALSE(connected_account_json(p.app)["address"].is_null());
        EXPECT_TRUE(p.app.connect_requests.empty());
        // The finished setup may leave a card of the kind "secret". Any other kind would be a
        // question asked for the page that was left.
        for (const Approval& approval : p.app.approvals)
            EXPECT_EQ(approval.payload["kind"], "secret");
        EXPECT_EQ(p.settled(call), refused(kRejectedText));
        EXPECT_TRUE(p.connections().is_null() || p.connections().empty()) << p.connections();
    }
}

// Covers the report that drives connects without a user: with nothing waiting its title is null,
// and with a request waiting the one call both reports it and approves it.
TEST(ConnectGrants, TheAutomationLineNamesTheFirstRequestAndAnswersIt)
{
    Pages p;
    const core::Json empty = connect_report_line(p.app, true);
    EXPECT_TRUE(empty["title"].is_null());
    // The title holds markup and a right-to-left override (U+202E). It has to come through the
    // report and the stored grant unchanged, so whoever displays it must do the escaping.
    const uint32_t tab = p.open("sol://shop.sol/", site_trust("Site1", "localnet", {{"title", "</script><img src=x>\u202e"}}));
    const uint64_t call = p.send(tab, "wallet:connect");
    // No answer_connect_request follows: the call below is settled by this line alone.
    const core::Json line = connect_report_line(p.app, true);
    EXPECT_EQ(line["title"], "</script><img src=x>\u202e");
    EXPECT_EQ(p.settled(call), resolved(connected_account_json(p.app)));
    EXPECT_EQ(p.connections()["Site1"]["title"], "</script><img src=x>\u202e");
}

// A site's calls cannot be judged before it is known which site it is, so they are held on the
// tab. The rows let the resolution succeed, let it fail, or start a new load first.
TEST(PageWallet, CallsOfASiteStillResolvingWaitForItsTrust)
{
    struct Case {
        const char* name;
        // Before the resolution: how many connects, and whether a new load
        // comes first.
        size_t calls;
        bool new_load;
        core::Json trust;
        // One entry for each call, true for the account and false for null. It is empty in the
        // last row, where no call is ever answered.
        std::vector<bool> granted_answer;
    };
    const core::Json failed{{"kind", "error"}, {"message", "no such site"}, {"error", "NotFound"}};
    const std::vector<Case> cases{
        {"run after the resolution", 2, false, site_trust("Site1", "localnet"), {true, true}},
        {"run with a failed trust", 1, false, failed, {false}},
        {"dropped at a new load", 2, true, site_trust("Site1", "localnet"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        // The grant is there from the start, so whether a call gets the account depends only on
        // what the site resolves to.
        record_connection(p.app, "Site1", "Shop", "shop.sol", "localnet");
        // Opened without a trust, which leaves the site resolving until resolve() is called.
        const uint32_t tab = p.open("sol://shop.sol/");
        std::vector<uint64_t> calls;
        for (size_t i = 0; i < c.calls; ++i)
            calls.push_back(p.send(tab, "wallet:connect", {{"silent", true}}));
        // Even a silent connect, which is otherwise answered at once, has to wait here: an early
        // null would tell a granted page that it is not connected.
        for (uint64_t call : calls)
            EXPECT_TRUE(p.settled(call).is_null());
        if (c.new_load)
            p.load(tab, "sol://shop.sol/");
        // After a failed resolution there is no site key to match the grant of Site1, so the held
        // call runs and gets null. After a new load the resolution belongs to the new document.
        p.resolve(tab, c.trust);
        for (size_t i = 0; i < calls.size(); ++i) {
            // Dropped calls are neither resolved nor rejected, as the document that would have
            // heard the answer is gone.
            if (c.new_load)
                EXPECT_TRUE(p.settled(calls[i]).is_null());
            else
                EXPECT_EQ(p.settled(calls[i]), resolved(c.granted_answer[i] ? connected_account_json(p.app) : nullptr));
        }
    }
}

TEST(PageWallet, TheSeventeenthWaitingCallIsRefused)
{
    Pages p;
    const uint32_t tab = p.open("sol://shop.sol/");
    std::vector<uint64_t> calls;
    // The bound is inclusive to send one call more than the limit: with a limit of 16, i runs from
    // 0 to 16 and makes 17 calls.
    for (size_t i = 0; i <= kHeldWalletCallLimit; ++i)
        calls.push_back(p.send(tab, "wallet:connect", {{"silent", true}}));
    // The newest call is the one refused. The oldest keeps its place and goes on waiting, so a
    // flood of calls cannot push out earlier ones.
    EXPECT_EQ(p.settled(calls.back()), refused("too many wallet requests are waiting"));
    EXPECT_TRUE(p.settled(calls.front()).is_null());
    EXPECT_EQ(p.app.find_tab(tab)->held_wallet_calls.size(), kHeldWalletCallLimit);
}

// Builds the text straight from an input, with "a.example" as the domain to fall back on, and
// compares the signed message with the parts that the dialog shows separately.
TEST(SignIn, TheMessageHoldsTheUsedMembersInOrder)
{
    const std::string a = "Addr1";
    struct Case {
        const char* name;
        core::Json input;
        std::string message;
        // The lines below the statement, one entry each, exactly as they stand in the message.
        std::vector<std::string> fields;
        core::Json statement;
    };
    // The shortest message there is: the fallback domain and the account, with no blank line after
    // them.
    const std::string header = "a.example wants you to sign in with your Solana account:\nAddr1";
    // In the first row the empty version and the number 5 for chainId are left out, as only text
    // that is not empty is used. The fifth row gives its members in reverse and still gets the
    // fixed order, and skips the 3 among its resources. An empty resources list still writes its
    // heading. The statement and the fields are each set off by a blank line, so a message without
    // a statement has just one.
    const std::vector<Case> cases{
        {"domain, statement, uri and nonce",
            {{"domain", "b.example"}, {"statement", "Hi"}, {"uri", "https://b.example/"}, {"nonce", "abc"},
                {"version", ""}, {"chainId", 5}},
            "b.example wants you to sign in with your Solana account:\nAddr1\n\nHi\n\nURI: https://b.example/\nNonce: abc",
            {"URI: https://b.example/", "Nonce: abc"}, "Hi"},
        {"an empty input", core::Json::object(), header, {}, nullptr},
        {"input null", nullptr, header, {}, nullptr},
        {"an empty statement is left out", {{"statement", ""}, {"nonce", "n"}}, header + "\n\nNonce: n", {"Nonce: n"},
            nullptr},
        {"every label, then the request id and the resources",
            {{"resources", {"r1", 3, "r2"}}, {"requestId", "q"}, {"notBefore", "nb"}, {"expirationTime", "e"},
                {"issuedAt", "i"}, {"nonce", "n"}, {"chainId", "c"}, {"version", "1"}, {"uri", "u"}},
            header + "\n\nURI: u\nVersion: 1\nChain ID: c\nNonce: n\nIssued At: i\nExpiration Time: e\nNot Before: nb"
                     "\nRequest ID: q\nResources:\n- r1\n- r2",
            {"URI: u", "Version: 1", "Chain ID: c", "Nonce: n", "Issued At: i", "Expiration Time: e", "Not Before: nb",
                "Request ID: q", "Resources:", "- r1", "- r2"},
            nullptr},
        {"no resources", {{"resources", core::Json::array()}}, header + "\n\nResources:", {"Resources:"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignInText text = build_sign_in_text(c.input, "a.example", a);
        EXPECT_EQ(text.message, c.message);
        EXPECT_EQ(text.fields, c.fields);
        // The optional is turned into a Json, with null for none, so that a missing statement and
        // an empty one cannot be confused.
        EXPECT_EQ(text.statement ? core::Json(*text.statement) : core::Json(nullptr), c.statement);
    }
}

// Puts a line break into one member at a time and expects the request to be refused by that
// member's name. Each member is written on a line of its own, so a break would let a page add
// lines that look like other members.
TEST(SignIn, ALineBreakInAnyUsedTextIsRefusedBeforeAnythingIsQueued)
{
    const std::vector<std::string> members{"domain", "statement", "uri", "version", "chainId", "nonce", "issuedAt",
        "expirationTime", "notBefore", "requestId", "resources"};
    // Line feed, carriage return and, in UTF-8, the next line (U+0085), line separator (U+2028)
    // and paragraph separator (U+2029) characters, all of which can be displayed as a new line.
    const std::vector<std::string> breaks{"\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    Pages p;
    const uint32_t tab = p.open("https://a.example/");
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string& member = members[i];
        // The five breaks take turns over the eleven members, so each break is used at least
        // twice, though not with every member. The tail "Nonce: 1" would read as a genuine field
        // if the break were let through.
        const std::string text = "a" + breaks[i % breaks.size()] + "Nonce: 1";
        SCOPED_TRACE(member);
        core::Json input = core::Json::object();
        // The bad text comes second in the resources, so looking at the first entry alone would
        // miss it.
        input[member] = member == "resources" ? core::Json::array({"fine", text}) : core::Json(text);
        EXPECT_EQ(sign_in_line_break(input), member);
        const uint64_t call = p.send(tab, "wallet:signIn", {{"input", input}});
        EXPECT_EQ(p.settled(call), refused(fmt::format("the sign-in request's {} has a line break", member)));
    }
    // All the calls went to the same page, so one look after the loop shows that none of them
    // reached the user.
    EXPECT_TRUE(p.app.approvals.empty());
    // Unused members do not count.
    EXPECT_EQ(sign_in_line_break({{"foo", "a\nb"}, {"chainId", 1}}), std::nullopt);
}

// Checks an Ed25519 signature given as byte arrays. Both must be arrays of numbers, or the
// conversion throws and the test fails.
bool verifies(const core::Json& signature, const core::Json& message, const core::Address& key)
{
    std::vector<uint8_t> sig = signature.get<std::vector<uint8_t>>();
    std::vector<uint8_t> bytes = message.get<std::vector<uint8_t>>();
    // The length is checked first because libsodium reads 64 bytes from the signature whatever its
    // size. It returns 0 for a valid signature.
    return sig.size() == 64
        && crypto_sign_verify_detached(sig.data(), bytes.data(), bytes.size(), key.bytes.data()) == 0;
}

// Follows one sign-in from the dialog to the page's answer, with a domain that fits the page's
// host in two ways and one that does not.
TEST(SignIn, TheDialogShowsTheMessageAndApprovingSignsItAndConnects)
{
    struct Case {
        const char* name;
        std::string domain;
        bool mismatch;
    };
    // The host may be named with or without its port. Another host is only flagged: the last row
    // is approved and signed like the others, so the decision stays with the user.
    const std::vector<Case> cases{
        {"the page's host", "127.0.0.1:4000", false},
        {"the host without its port", "127.0.0.1", false},
        {"another host", "evil.example", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        const uint32_t tab = p.open("http://127.0.0.1:4000/app");
        // The empty chainId leaves no line, which is why the dialog's fields hold the nonce alone.
        const uint64_t call = p.send(tab, "wallet:signIn",
            {{"input", {{"domain", c.domain}, {"statement", "Hi"}, {"nonce", "abc"}, {"chainId", ""}}}});
        ASSERT_EQ(p.app.approvals.size(), 1u);
        // Copied before the answer takes the approval off the queue, as the signed bytes are
        // compared with the shown message further down.
        const core::Json head = p.f.head();
        const std::string address = p.active_key().to_base58();
        EXPECT_EQ(head["kind"], "signin");
        EXPECT_EQ(head["domain"], c.domain);
        EXPECT_EQ(head["host"], "127.0.0.1:4000");
        EXPECT_EQ(head["mismatch"], c.mismatch);
        EXPECT_EQ(head["statement"], "Hi");
        EXPECT_EQ(head["fields"], core::Json::array({"Nonce: abc"}));
        EXPECT_EQ(head["wallet"], address);
        EXPECT_EQ(head["connected"], false);
        EXPECT_EQ(head["requester"]["label"], "http://127.0.0.1:4000");
        answer_approval(p.app, head["id"].get<uint64_t>(), true, std::nullopt);
        // Signed on the wallet worker, not at the answer.
        EXPECT_TRUE(p.settled(call).is_null());
        // Runs the wallet's queued work; without it the call would stay unsettled.
        p.f.run_jobs();
        const core::Json answer = p.settled(call);
        // The first element tells a resolved call from a rejected one and the second is its value,
        // so nothing below makes sense unless this holds.
        ASSERT_EQ(answer[0], true) << answer;
        EXPECT_EQ(answer[1]["account"], connected_account_json(p.app));
        const auto& signed_bytes = answer[1]["signedMessage"];
        // What was signed is what the user read, byte for byte, including the domain as the page
        // gave it.
        EXPECT_EQ(signed_bytes, byte_array_of(head["message"].get<std::string>()));
        EXPECT_TRUE(verifies(answer[1]["signature"], signed_bytes, p.active_key()));
        // Approving a sign-in also connects the page, for the current cluster and under its
        // origin. The dialog above still said it was not connected.
        EXPECT_EQ(p.connections()["http://127.0.0.1:4000"]["cluster"], "localnet");
        // The activity shortens the address to its first four and last four characters.
        EXPECT_EQ(p.app.activities[0]["label"],
            fmt::format("{} as {}…{}", c.domain, address.substr(0, 4), address.substr(address.size() - 4)));
    }
}

TEST(SignIn, ARejectedSignInConnectsNothing)
{
    Pages p;
    const uint32_t tab = p.open("https://a.example/");
    const uint64_t rejected = p.send(tab, "wallet:signIn", {{"input", nullptr}});
    answer_approval(p.app, p.app.approvals[0].id, false, std::nullopt);
    // No jobs are run before this check: a rejection needs no signature and is told to the page at
    // once.
    EXPECT_EQ(p.settled(rejected), refused(kRejectedText));
    EXPECT_EQ(p.app.activities[0]["approved"], false);
    // The store may hold no object at all when nothing was ever granted, so its type is checked
    // before its keys.
    EXPECT_FALSE(p.connections().is_object() && p.connections().contains("https://a.example"));
}

// A page that guesses the wallet's address with sign-ins learns nothing:
// each guess waits for the user like the right one, and whatever the user
// does, a guess and the right one are answered alike and in the order asked.
TEST(SignIn, ASignInForAnotherAccountWaitsAndIsAnsweredAsARefusal)
{
    // Static so that the lambda below can use it without capturing it.
    static constexpr size_t kGuesses = 50;
    // What the page heard after each of the user's answers: the calls
    // settled so far, in the order they were, with what they were told.
    auto heard_while_rejecting = [](std::optional<size_t> right) {
        // Each run starts from a fresh browser, so runs with and without the right address differ
        // in nothing but that one call.
        Pages p;
        const uint32_t tab = p.open("https://a.example/");
        std::vector<uint64_t> calls;
        for (size_t i = 0; i < kGuesses; ++i) {
            // An empty optional equals no index, so without a right guess every address is a wrong
            // one. The seeds are filled with the bytes 1 to 50, which makes the accounts distinct
            // and the same in each run.
            const std::string guess = i == right ? p.active_key().to_base58()
                                                 : core::Keypair::from_seed(core::Bytes(32, static_cast<uint8_t>(i + 1)))
                                                       ->public_key()
                                                       .to_base58();
            calls.push_back(p.send(tab, "wallet:signIn", {{"input", {{"address", guess}}}}));
        }
        std::vector<core::Json> heard;
        // Takes a snapshot of every call settled so far. Comparing the snapshots shows at which of
        // the user's answers each call was settled, not just what it was told.
        auto listen = [&] {
            core::Json now = core::Json::array();
            for (size_t i = 0; i < calls.size(); ++i)
                if (!p.settled(calls[i]).is_null())
                    now.push_back({i, p.settled(calls[i])});
            heard.push_back(std::move(now));
        };
        // The snapshot before any answer: a call settled here would have given away a guess
        // without the user.
        listen();
        // Reported by hand because an ASSERT returns nothing, and this lambda has to return a
        // list.
        if (p.app.approvals.size() != kGuesses) {
            ADD_FAILURE() << "queued " << p.app.approvals.size() << " of " << kGuesses;
            return heard;
        }
        for (size_t i = 0; i < kGuesses; ++i) {
            // The user is shown that the request names another account. Only the page is kept from
            // telling the two apart.
            EXPECT_EQ(p.f.head()["otherAccount"], i != right) << i;
            // The queue is answered from its front, so the answer numbered i belongs to the call
            // numbered i.
            answer_approval(p.app, p.app.approvals.front().id, false, std::nullopt);
            listen();
        }
        return heard;
    };
    const auto unguessed = heard_while_rejecting(std::nullopt);
    // One snapshot before the answers and one after each of them, 51 in all.
    ASSERT_EQ(unguessed.size(), kGuesses + 1);
    EXPECT_EQ(unguessed[0], core::Json::array());
    // After the answer numbered i the last settled call must be i itself, with the ordinary
    // rejection.
    for (size_t i = 0; i < kGuesses; ++i)
        EXPECT_EQ(unguessed[i + 1].back(), (core::Json{i, refused(kRejectedText)}));
    // The right address is tried first, within and last in the row, since a shortcut for it could
    // show at one position and not at another.
    for (const size_t right : {size_t{0}, size_t{17}, kGuesses - 1}) {
        SCOPED_TRACE(right);
        EXPECT_EQ(heard_while_rejecting(right), unguessed);
    }

    // Approving a guess signs nothing and connects nothing: the page hears
    // what a refusal tells it.
    Pages p;
    const uint32_t tab = p.open("https://a.example/");
    // A fixed seed gives an account that is not the wallet's.
    const std::string other = core::Keypair::from_seed(core::Bytes(32, 9))->public_key().to_base58();
    const uint64_t call = p.send(tab, "wallet:signIn", {{"input", {{"address", other}}}});
    EXPECT_TRUE(p.settled(call).is_null());
    answer_approval(p.app, p.app.approvals.front().id, true, std::nullopt);
    p.f.run_jobs();
    EXPECT_EQ(p.settled(call), refused(kRejectedText));
    // The activity is recorded as not approved although the user said yes, in line with what the
    // page is told.
    EXPECT_EQ(p.app.activities[0]["approved"], false);
    EXPECT_TRUE(p.connections().is_null() || p.connections().empty()) << p.connections();
}

// Changes the active account while the dialog is open. Signing with the new account would use one
// the user did not see, and signing with the old one would use an account that is no longer
// active, so the call is refused.
TEST(PageWallet, TheAccountTheDialogShowedSignsOrNothingDoes)
{
    for (const std::string method : {"wallet:signIn", "wallet:signMessage"}) {
        SCOPED_TRACE(method);
        Pages p;
        const uint32_t tab = p.open("https://a.example/");
        // Message signing needs a grant or it would be refused before any dialog; the sign-in does
        // not need one.
        record_connection(p.app, "https://a.example", "A", "https://a.example", "localnet");
        // One set of parameters serves both methods: the bytes (the text "hi") for signMessage and
        // the input for signIn.
        const uint64_t call = p.send(tab, method, {{"bytes", {104, 105}}, {"input", nullptr}});
        ASSERT_EQ(p.app.approvals.size(), 1u);
        {
            // The lock is held for this block only, so it is free again when the answer and its
            // job run.
            auto wallet = p.app.wallet->lock();
            // The account has to be added before it can be made active.
            ASSERT_TRUE(core::add_derived_account(*wallet, 1));
            ASSERT_TRUE(wallet->set_active(1));
        }
        answer_approval(p.app, p.app.approvals[0].id, true, std::nullopt);
        p.f.run_jobs();
        EXPECT_EQ(p.settled(call), refused(kAccountChangedText));
    }
}

// Goes through the refusals that come before any dialog: no grant, a grant of another cluster,
// and, once connected, bytes that form a transaction.
TEST(MessageSigning, OnlyAConnectedSiteAsksAndNeverForATransaction)
{
    Pages p;
    const uint32_t tab = p.open("https://a.example/");
    const uint64_t unconnected = p.send(tab, "wallet:signMessage", {{"bytes", {104, 105}}});
    EXPECT_EQ(p.settled(unconnected), refused(kNotConnectedText));
    // A grant of another cluster does not count.
    record_connection(p.app, "https://a.example", "A", "https://a.example", "devnet");
    EXPECT_EQ(p.settled(p.send(tab, "wallet:signMessage", {{"bytes", {104, 105}}})), refused(kNotConnectedText));
    // Recorded under the same key, so it takes the place of the devnet grant.
    record_connection(p.app, "https://a.example", "A", "https://a.example", "localnet");
    core::Instruction transfer{core::Address{}, {}, core::Bytes{2, 0, 0, 0}};
    auto message = core::compile_message(p.active_key(), std::span(&transfer, 1), core::Hash32{});
    ASSERT_TRUE(message);
    // A Solana transaction is signed over exactly these encoded bytes, so a signature given out
    // for a "message" like this would authorize the transaction. Being connected does not lift the
    // refusal.
    const core::Bytes bytes = core::encode_message(*message);
    EXPECT_EQ(p.settled(p.send(tab, "wallet:signMessage", {{"bytes", bytes}})),
        refused(std::string(core::kMessageIsTransaction)));
    EXPECT_TRUE(p.app.approvals.empty());
}

// A page the user never connected is told the same whether or not the
// browser has a wallet.
TEST(PageWallet, APageWithoutAGrantLearnsNothingOfTheWallet)
{
    // Each method is sent once without a wallet and once with an unlocked one, and the two answers
    // are compared side by side.
    for (const std::string method : {"wallet:signMessage", "wallet:sign", "wallet:signBatch"}) {
        core::Json told = core::Json::array();
        for (const WalletState state : {WalletState::None, WalletState::Unlocked}) {
            Pages p(state);
            const uint32_t tab = p.open("https://a.example/");
            // The parameters are the union of what the three methods take, so one call shape
            // serves them all.
            told.push_back(p.settled(p.send(tab, method,
                {{"bytes", {104, 105}}, {"chain", "solana:localnet"}, {"send", false}, {"list", {{1, 2}}}})));
            // Without a wallet these methods do not offer a setup as a connect does: the dialog
            // would delay the answer, and the page could tell the two states apart.
            EXPECT_TRUE(p.app.approvals.empty());
        }
        EXPECT_EQ(told, core::Json::array({refused(kNotConnectedText), refused(kNotConnectedText)})) << method;
    }
}

TEST(MessageSigning, TheTextIsShownAndTheExactBytesAreSigned)
{
    // The opening line of a sign-in text. A page can send such a text as a plain message, so the
    // dialog has to recognize it and compare its domain with the page's host.
    const std::string own_header = "a.example wants you to sign in with your Solana account:";
    const std::string other_header = "b.example wants you to sign in with your Solana account:";
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
        // The domain found in a sign-in text, or null when the message is not read as one.
        core::Json sign_in_for;
        bool mismatch;
    };
    // In the first row the byte \xff is not valid UTF-8 and is shown as the replacement character
    // U+FFFD, so the 8 bytes sent become 10 bytes of shown text. An empty message is still put to
    // the user. The header line and one more are enough to be taken for a sign-in text.
    const std::vector<Case> cases{
        {"text with an invalid byte", "h\xc3\xa9llo \xff", "h\xc3\xa9llo \xef\xbf\xbd", nullptr, false},
        {"empty", "", "", nullptr, false},
        {"a sign-in text of the page's host", own_header + "\nX", own_header + "\nX", "a.example", false},
        {"a sign-in text of another host", other_header + "\nX", other_header + "\nX", "b.example", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pages p;
        const uint32_t tab = p.open("https://a.example/");
        record_connection(p.app, "https://a.example", "A", "https://a.example", "localnet");
        const core::Json bytes = byte_array_of(c.bytes);
        const uint64_t call = p.send(tab, "wallet:signMessage", {{"bytes", bytes}});
        ASSERT_EQ(p.app.approvals.size(), 1u);
        const core::Json head = p.f.head();
        EXPECT_EQ(head["kind"], "message");
        EXPECT_EQ(head["message"], c.shown);
        EXPECT_EQ(head["signInFor"], c.sign_in_for);
        EXPECT_EQ(head["mismatch"], c.mismatch);
        EXPECT_EQ(head["host"], "a.example");
        answer_approval(p.app, head["id"].get<uint64_t>(), true, std::nullopt);
        p.f.run_jobs();
        const core::Json answer = p.settled(call);
        ASSERT_EQ(answer[0], true) << answer;
        // Checked against the bytes the page sent and not the shown text: in the first row a
        // signature over the repaired text would fail. Here the answer is the signature itself,
        // while a sign-in wraps it in an object.
        EXPECT_TRUE(verifies(answer[1], bytes, p.active_key()));
        EXPECT_EQ(p.app.activities[0]["kind"], "message");
    }
}

} // namespace
} // namespace vorlen::browser
