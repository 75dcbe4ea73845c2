// The sidebar's chain and wallet sections in the interface page harness, fed
// snapshots shaped as the browser builds them: the exact amounts and
// avatar colours, each form of the chain section and the RPC card, each
// state of the wallet and its security, the connect card, the requests and
// their settled rejections, the recipient check's pacing, hostile texts
// from strangers, and how both sections look in either appearance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "browser/src/app/settings.h"
#include "browser/src/ipc/receive_code.h"
#include "core/src/json.h"
#include "core/src/rpc.h"
#include "core/tests/support/temp_dir.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_row_lines.h"
#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"
#include "support/run_program.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

// The shortened forms that tests expect come from this text: the connect card shows its first and
// last four characters as FVen…S96Z. The avatar test also pins the hue this address gives, which
// is 1, so replacing the address means working out both again.
const std::string kAddress = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
// The second account of the wallet, and the stranger or recipient in several tests. The look-alike
// sender in the picture test copies its first four and last four characters, 7nYa and wkpF, so the
// two must change together.
const std::string kSecond = "7nYabs9dUhvxYwdTnrWVBL9MYviKSfrEbdWCUbcnwkpF";
const std::string kMint = "MintAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kTokenAccount = "TokAcctAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Stands in for whatever foreign key a test needs: a delegate, a close authority, or simply a mint
// or account that differs from the defaults. In the token list it is expected as De1e…AAAA, four
// characters from each end.
const std::string kDelegate = "De1egateAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// A transaction without a title is listed by its signature, shortened to eight characters at each
// end, so the history test expects 5VERv8NM…diSZkQUW from this one.
const std::string kSignature =
    "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";

// The width is fixed at 400 pixels, and callers choose the appearance and the height. The connect
// card test checks that its buttons lie inside this window, so a change of size here changes what
// that test demands.
UiPageOptions sidebar_page(std::string theme = "light", int height = 1000)
{
    return sidebar_page_options(std::move(theme), 400, height);
}

// Builds one token account, with any member replaced or added through `extra`. The raw `amount`
// stays at 1500000 unless overridden and is independent of `ui`, the text the token rows draw
// their amount from: a `ui` of 1234.5678 is expected as 1,234.57 although the raw amount says
// otherwise. Callers that need the two to agree must set both.
core::Json token(std::string symbol, std::string name, std::string ui, core::Json extra = core::Json::object())
{
    // The account defaults to the same one for every token. Tests that follow rows from one
    // snapshot to the next override it so that no two rows share an account.
    core::Json t = {{"account", kTokenAccount}, {"program", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
        {"mint", kMint}, {"amount", "1500000"}, {"decimals", 6}, {"ui", std::move(ui)}, {"delegate", nullptr},
        {"delegated", nullptr}, {"frozen", false}, {"native", false}, {"closeAuthority", nullptr}, {"lamports", 2039280},
        {"name", std::move(name)}, {"symbol", std::move(symbol)}};
    // Applied after the defaults, so a caller's value wins over the one above. This is also how
    // the symbol or name can be replaced a second time, as the collectible in the picture test
    // does with its symbol.
    for (auto& [key, value] : extra.items())
        t[key] = value;
    return t;
}

// Holdings of these tokens and nothing else.
core::Json token_holdings(core::Json tokens)
{
    // The two empty lists and the zero rent are spelled out rather than left away, so the page is
    // handed the same members whether or not a wallet has collectibles or empty accounts.
    return {{"tokens", std::move(tokens)}, {"collectibles", core::Json::array()}, {"empty", core::Json::array()},
        {"emptyRent", 0}};
}

// An account overview on localnet holding 2,500,000,000 lamports, which at 10^9 lamports to a SOL
// is the 2.5 SOL the tests look for. The second account's 10,000,000 lamports are 0.01 SOL. Tests
// for another cluster overwrite `cluster` on the result.
core::Json overview(core::Json holdings = nullptr, core::Json signatures = core::Json::array())
{
    // A default argument of null stands for a wallet without tokens. It is turned into the full
    // empty shape here, so the snapshot never carries a null for its holdings.
    if (holdings.is_null())
        holdings = token_holdings(core::Json::array());
    return {{"cluster", "localnet"}, {"address", kAddress}, {"balance", 2500000000ULL}, {"signatures", std::move(signatures)},
        {"holdings", std::move(holdings)}, {"balances", {{kAddress, 2500000000ULL}, {kSecond, 10000000}}}};
}

// `state` is none, locked, unlocked or plaintext in these tests, and `source` tells a key kept in
// the profile from one given by the environment (env). Members the tests vary beyond that, such as
// `backedUp` and `hasPhrase`, are overwritten on the returned value.
core::Json vault(std::string state, std::string source = "profile")
{
    // The imported account has a null `index`, while the derived one has 0. The page is expected
    // to select the second row with index 1, so the index it sends is the row's place in this list
    // and not this member.
    core::Json accounts = core::Json::array({
        {{"address", kAddress}, {"label", "Main"}, {"kind", "derived"}, {"index", 0}, {"active", true}},
        {{"address", kSecond}, {"label", "Savings"}, {"kind", "imported"}, {"index", nullptr}, {"active", false}},
    });
    // Only the account list depends on the state: with none it is empty, while the address and the
    // other members keep their values. The page therefore has to go by `state` to decide that
    // there is no wallet.
    return {{"state", std::move(state)}, {"source", std::move(source)}, {"address", kAddress}, {"autoLockMinutes", 15},
        {"accounts", state == "none" ? core::Json::array() : accounts}, {"active", 0}, {"hasPhrase", true},
        {"backedUp", true}, {"touchId", {{"ready", false}, {"why", nullptr}, {"enabled", false}}}};
}

// One cluster for each form of the RPC card. Localnet is custom and unlocked with two endpoints,
// so it gets tools, a reset button and a field to add another; devnet is locked with a single
// endpoint and gets none of these.
core::Json rpc()
{
    return {{"localnet", {{"endpoints", {"http://127.0.0.1:8899", "http://127.0.0.1:8999"}}, {"locked", false}, {"custom", true}}},
        {"devnet", {{"endpoints", {"https://api.devnet.solana.com"}}, {"locked", true}, {"custom", false}}}};
}

// An endpoint's call figures as the native side writes them, and its probe
// as the cluster's statistics carry it: the probe's own members with the
// call figures of its moment beside them.
core::Json endpoint_stats(const std::string& url, const core::RpcStats& figures)
{
    return core::rpc_stats_json(figures, url, true);
}

// `own` is taken by value and becomes the result, so the caller's braces can hold just what
// differs between a working and a failed probe. A call figure with the same name as one of its
// members replaces that member; the endpoint alone is exempt, having been set from `url` already.
core::Json probe(const std::string& url, core::Json own, const core::RpcStats& figures)
{
    own["endpoint"] = url;
    // Kept in a named value because items() refers to the object it is called on, which has to
    // outlive the loop below.
    const core::Json counted = core::rpc_stats_json(figures, url, false);
    for (const auto& [key, value] : counted.items())
        if (key != "endpoint")
            own[key] = value;
    return own;
}

// Chain statistics with figures picked so that each derived text can be worked out by hand. Two
// endpoints are included, one answering and one down, and both carry the same call figures in
// their probe and in `endpointStats`.
core::Json chain()
{
    // 10 ms over 4 calls is an average of 2.5 ms, which the page is expected to round up and show
    // as "3 ms avg".
    const core::RpcStats live{.calls = 4, .errors = 0, .total_ms = 10, .last_ms = 2.5, .last_error = std::nullopt,
        .methods = {{"getSlot", 2}, {"getVersion", 2}}};
    // With no completed call there is nothing to divide by, so the average has to be drawn as a
    // dash rather than as zero or a failed division. The error text is expected at the end of the
    // same line.
    const core::RpcStats down{.calls = 0, .errors = 2, .total_ms = 0, .last_ms = std::nullopt,
        .last_error = "connection refused", .methods = {}};
    // Slot index 256 of 1,024 gives the 25.0% of the epoch bar. The three TPS samples average (100
    // + 200 + 300) / 3 = 200, with the last one, 300, as both the headline and the maximum. The
    // last slots-per-second sample, 2.456, is shown as 2.46.
    return {{"cluster", "localnet"}, {"at", 1}, {"slot", 5120}, {"blockHeight", 5100},
        {"epoch", {{"epoch", 3}, {"slotIndex", 256}, {"slotsInEpoch", 1024}}}, {"version", "2.1.0"},
        {"tps", {100.0, 200.0, 300.0}}, {"nonVoteTps", {10.0, 20.0, 42.0}}, {"slotsPerSecond", {2.5, 2.456}},
        {"endpoints",
            {probe("http://127.0.0.1:8899", {{"ok", true}, {"slot", 5120}, {"pingMs", 3.4}}, live),
                probe("http://127.0.0.1:8999", {{"ok", false}, {"error", "connection refused"}}, down)}},
        {"endpointStats", {endpoint_stats("http://127.0.0.1:8899", live), endpoint_stats("http://127.0.0.1:8999", down)}}};
}

// A whole sidebar snapshot in which whatever a test does not care about is null or empty. Those
// nulls mean something to the page: a null `chain` draws the polling form, and a null `wallet`
// beside an unlocked vault draws the loading form. Tests set further members on the result before
// they emit it.
core::Json snapshot(std::string section, core::Json wallet = nullptr, core::Json vault_state = vault("unlocked"))
{
    return {{"section", std::move(section)}, {"cluster", "localnet"}, {"endpoint", "http://127.0.0.1:8899"}, {"tab", nullptr},
        {"site", nullptr}, {"chain", nullptr}, {"wallet", std::move(wallet)}, {"activity", core::Json::array()},
        {"programNames", core::Json::object()}, {"explorer", nullptr}, {"cache", {{"blobs", 0}, {"bytes", 0}}},
        {"rpc", rpc()}, {"connect", nullptr}, {"connections", core::Json::array()}, {"vault", std::move(vault_state)},
        {"recipients", core::Json::array()}, {"receive", nullptr}, {"still", true}};
}

// The body's cards by title, and the whole text a user reads.
constexpr std::string_view kShown = R"JS(
  const body = document.getElementById('body');
  return {
    cards: [...body.querySelectorAll('.card > .label > :first-child')].map((n) => n.textContent),
    text: body.textContent,
  };)JS";

// Clicks the body's button whose text is `label` (the first one), as a
// script does: the controls' handling, not the pointer, is under test here.
void press(UiPage& page, const std::string& label)
{
    // The label goes in as dumped JSON, which is also a valid JavaScript string literal, so quotes
    // or other special characters in it cannot break the script. The text must match the button's
    // whole text exactly. Since the script passes through fmt::format, any brace of its own would
    // have to be doubled.
    const core::Json done = eval_ok(page, fmt::format(R"JS(
      const b = [...document.querySelectorAll('#body button')].find((n) => n.textContent === {});
      if (!b) return false;
      b.click();
      return true;)JS",
                                                   core::Json(label).dump()));
    // A fatal assertion in a helper ends the helper alone, so when the button is missing the
    // failure is recorded and the calling test carries on. The label is printed to show which
    // press went wrong.
    ASSERT_EQ(done, true) << label;
}

// Waits for the text instead of reading once, which suits lines drawn after an answer has come
// back. Like the other checks on body text it sees the text of neighbouring elements run together,
// without a space between them.
bool body_has(UiPage& page, const std::string& text)
{
    return page.wait_true(fmt::format("document.getElementById('body').textContent.includes({})", core::Json(text).dump()));
}

// Calls the page's figure functions directly with raw integers as strings, then checks through a
// drawn snapshot that the avatars take their colour from the address. Strings matter because a
// JavaScript number holds whole values exactly only up to 2^53, and token amounts run to 2^64 - 1.
TEST(SidebarWalletPage, ExactAmountsAndAvatarColours)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // The pairs are a raw amount and its decimals. 5 with 3 decimals must gain leading zeros and
    // become 0.005, and 2^64 - 1 with none must keep all twenty digits. With 9 decimals the same
    // number is 18,446,744,073.709551615 and is cut to two places. The last two inputs are not
    // whole numbers, so they are expected as a dash.
    const core::Json amounts = eval_ok(page, R"JS(
      return [['1500000', 6], ['5', 3], ['0', 0], ['18446744073709551615', 0], ['18446744073709551615', 9],
              ['0000', 2], [12, 1], ['1.5', 2], [null, 2]].map(([raw, d]) => walletFigures.amountText(raw, d));)JS");
    EXPECT_EQ(amounts,
        core::Json::array({"1.5", "0.005", "0", "18,446,744,073,709,551,615", "18,446,744,073.71", "0", "1.2", "\u2013",
            "\u2013"}));
    // Changes of balance in lamports, as SOL to four places, rounded half up.
    const core::Json deltas = eval_ok(page, R"JS(
      return ['-250005000', '1234567890123', '-0', -5000, '18446744073709551615', '999950000', '+1500', '12a', null]
        .map(walletFigures.deltaText);)JS");
    // 999,950,000 lamports are 0.99995 SOL, so rounding to four places has to carry all the way
    // into the whole part and give +1.0000. A loss of 5,000 lamports rounds to zero yet keeps its
    // minus sign, while "-0" counts as no loss and gets a plus. Input that is no integer gives
    // null instead of a text.
    EXPECT_EQ(deltas, core::Json::array({"\u22120.2500", "+1,234.5679", "+0.0000", "\u22120.0000", "+18,446,744,073.7096", "+1.0000",
                          "+0.0000", nullptr, nullptr}));
    // The hash is 64 bits wide, more than a JavaScript number holds exactly, so it is compared as
    // sixteen hex digits in a string. Getting the digits right to the last one shows that no step
    // of the calculation was rounded.
    const core::Json hashes = eval_ok(page, "return ['', 'a'].map(walletFigures.fnv1a)");
    EXPECT_EQ(hashes, core::Json::array({"cbf29ce484222325", "af63dc4c8601ec8c"}));

    // The hues as the avatars draw them: two accounts of these addresses.
    core::Json v = vault("unlocked");
    // The addresses are replaced while the labels stay, which separates the two things an avatar
    // shows. The second row now has an address beginning with F but still draws S, the first
    // letter of Savings, while its hue follows the new address.
    v["accounts"][0]["address"] = "11111111111111111111111111111111";
    v["accounts"][1]["address"] = kAddress;
    page.emit("sidebar:snapshot", snapshot("wallet", overview(), v));
    const core::Json hues = eval_ok(page,
        "return [...document.querySelectorAll('.arow .avatar')].map((a) => [Number(a.dataset.hue), a.textContent])");
    EXPECT_EQ(hues, core::Json::array({{304, "M"}, {1, "S"}}));
}

// Feeds one page the forms of the chain section one after another. As the page is not reloaded
// between cases, the texts that must be absent also show that nothing of the previous form was
// left standing.
TEST(SidebarWalletPage, ChainSectionForms)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Figures labelled devnet inside a snapshot for localnet. The page has to treat them as if
    // none had come, because slots and pings of one cluster would be wrong under the name of
    // another.
    core::Json other = chain();
    other["cluster"] = "devnet";
    core::Json empty = chain();
    empty["tps"] = core::Json::array();
    struct Case {
        std::string name;
        core::Json chain;
        // Pieces of the body's text content, where neighbouring elements join without a space.
        // That is why a slot and the line after it are expected as "Slot5,120block height 5,100".
        std::vector<std::string> has;
        std::vector<std::string> hasnt;
    };
    // The RPC card is expected even while polling and after an error, so endpoints can still be
    // repaired when none of them answers. In the normal case the probe's ping of 3.4 ms and the
    // average of 2.5 ms both come out as 3 ms, by rounding in opposite directions.
    const std::vector<Case> cases = {
        {"none yet", nullptr, {"Polling localnet\u2026", "RPC endpoints"}, {"Slot", "Epoch"}},
        {"error", {{"cluster", "localnet"}, {"error", "connection refused\nby host"}, {"at", 1}},
            {"localnet", "connection refused\nby host", "RPC endpoints"}, {"Slot", "Polling"}},
        {"normal", chain(),
            {"Slot5,120block height 5,100", "TPS300200 avg \u00b7 42 non-vote", "Epoch 325.0%", "slot 256 of 1,024 \u00b7 agave 2.1.0",
                "last 3 samples", "max 300 TPS", "2.46 slots/s", "3 ms", "down",
                "4 calls \u00b7 3 ms avg \u00b7 0 errors", "0 calls \u00b7 \u2013 avg \u00b7 2 errors \u00b7 connection refused"},
            {"Polling", "This page"}},
        {"no samples", empty, {"No performance samples yet. Validators publish one a minute."}, {"max"}},
        {"figures of another cluster", other, {"Polling localnet\u2026"}, {"Slot", "3 ms"}},
    };
    // Substring checks over the whole body keep the cases independent of the section's markup. On
    // a failure the full text is printed beside the missing or unwanted piece.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json s = snapshot("chain");
        s["chain"] = c.chain;
        page.emit("sidebar:snapshot", s);
        const std::string text = eval_ok(page, kShown)["text"].get<std::string>();
        for (const std::string& want : c.has)
            EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
        for (const std::string& not_want : c.hasnt)
            EXPECT_EQ(text.find(not_want), std::string::npos) << not_want << " in " << text;
    }
    // A verified tab read at a slot: the page card's age.
    core::Json s = snapshot("chain");
    s["chain"] = chain();
    // The page was read at slot 5,100 and the chain stands at 5,120, so its age is 5,120 - 5,100 =
    // 20 slots. The card needs both the tab's trust information and the chain's figures, which is
    // why the two are set together here.
    s["tab"] = {{"id", 1}, {"url", "sol://a.localnet/"}, {"trust", {{"kind", "sol"}, {"info", {{"readSlot", 5100}}}}}};
    page.emit("sidebar:snapshot", s);
    EXPECT_TRUE(body_has(page, "This pageread atslot 5,100age20 slotscommitmentconfirmed"));
}

// Reads the card in three situations on one page: the tab's own cluster with tools, another
// cluster whose list is locked, and an edit from its opening to its answer. The steps build on
// each other, since choosing a cluster in the card does not change the snapshot.
TEST(SidebarWalletPage, RpcCardLockedCustomAndAnotherCluster)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    core::Json s = snapshot("chain");
    s["chain"] = chain();
    page.emit("sidebar:snapshot", s);
    // Reduces the card to plain values so that the same script serves both clusters. Parts that
    // may be missing, such as the add field and the locked line, become null, while the agreement
    // note and the footnote are read without a guard because both clusters must have them.
    constexpr std::string_view card = R"JS(
      const c = document.querySelector('.rpc-card');
      return {
        rows: [...c.querySelectorAll('.erow')].map((r) => [...r.querySelectorAll('.pill')].map((p) => p.textContent).join(',')),
        tools: [...c.querySelectorAll('.erow-tools button')].map((b) => b.textContent + (b.disabled ? '(off)' : '')),
        add: c.querySelector('.eadd .field') ? c.querySelector('.eadd .field').placeholder : null,
        locked: (c.querySelector('.elocked') || {}).textContent || null,
        reset: !!c.querySelector('.ereset'),
        agree: c.querySelector('.label .note').textContent,
        note: c.querySelector('.enote').textContent,
      };)JS";
    core::Json own = eval_ok(page, card);
    EXPECT_EQ(own["rows"], core::Json::array({"primary,3 ms", "down"}));
    // The first endpoint is primary already, so it has no "Make primary" button; the second one
    // has it before its Edit and Remove. A button that is drawn but disabled would show up here
    // with "(off)" behind its name.
    EXPECT_EQ(own["tools"], core::Json::array({"Edit", "Remove", "Make primary", "Edit", "Remove"}));
    EXPECT_EQ(own["add"], "https://\u2026 another localnet RPC");
    EXPECT_EQ(own["locked"], nullptr);
    EXPECT_EQ(own["reset"], true);
    EXPECT_EQ(own["agree"], "all must agree");
    // rfind with position 0 tests whether the text starts this way, which leaves the rest of the
    // note free to change.
    EXPECT_EQ(own["note"].get<std::string>().rfind("New endpoints must answer and report localnet's genesis hash", 0), 0u);

    // Another cluster: no health, a locked list without tools.
    press(page, "devnet");
    core::Json devnet = eval_ok(page, card);
    // One row without any pill: there is no health to show for a cluster that is not being polled,
    // and a lone endpoint is not marked as primary either.
    EXPECT_EQ(devnet["rows"], core::Json::array({""}));
    EXPECT_EQ(devnet["tools"], core::Json::array());
    EXPECT_EQ(devnet["add"], nullptr);
    EXPECT_EQ(devnet["locked"], "Set by VORLEN_RPC_DEVNET for this session.");
    EXPECT_EQ(devnet["reset"], false);
    EXPECT_EQ(devnet["agree"], "single endpoint");
    EXPECT_EQ(devnet["note"].get<std::string>().rfind("Live health is shown for localnet, the cluster of this tab. ", 0), 0u);

    // An edit saved with Enter; its answer's message is the status and the
    // edit ends.
    press(page, "localnet");
    // The second Edit button belongs to the second endpoint, which is the index 1 expected in the
    // request. Opening the edit has to move the focus into its field, because the next steps reach
    // that field through the active element.
    eval_ok(page, "[...document.querySelectorAll('.erow-tools button')].filter((b) => b.textContent === 'Edit')[1].click()");
    EXPECT_EQ(eval_ok(page, "return document.activeElement.value"), "http://127.0.0.1:8999");
    // Setting a value from a script fires no event, so the input event is sent by hand for the
    // page to notice the new text. The key event bubbles so that a handler on an enclosing element
    // would get it as well.
    eval_ok(page, R"JS(
      const f = document.activeElement; f.value = 'http://127.0.0.1:9999'; f.dispatchEvent(new Event('input'));
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));)JS");
    auto edit = page.wait_for("rpc:update");
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ((*edit)["data"], core::Json({{"cluster", "localnet"}, {"action", "edit"}, {"index", 1}, {"endpoint", "http://127.0.0.1:9999"}}));
    // Read before the request is answered, so this is the state in between: the address being
    // checked is named while the answer is awaited.
    EXPECT_EQ(eval_ok(page, "return document.querySelector('.estatus').textContent"), "Checking http://127.0.0.1:9999…");
    page.settle((*edit)["id"].get<uint64_t>(), core::Json{{"message", "Saved http://127.0.0.1:9999."}});
    EXPECT_TRUE(page.wait_true("(document.querySelector('.estatus.ok') || {}).textContent === 'Saved http://127.0.0.1:9999.'"));
    // The row goes back to its plain form once the edit was accepted, even though no new snapshot
    // has arrived yet.
    EXPECT_EQ(eval_ok(page, "return document.querySelectorAll('.erow.editing').length"), 0);
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Each request the sections send, and its rejection shown in the line of
// the action; a send or upkeep the user cancelled shows nothing.
TEST(SidebarWalletPage, EachRequestsRejectionInItsLine)
{
    // Shaped so that both upkeep buttons exist: the delegate on the first token brings Revoke, and
    // the empty account brings Reclaim with its 2,039,280 lamports of rent.
    core::Json holdings = {{"tokens", {token("USDC", "USD Coin", "1.5", {{"delegate", kDelegate}, {"delegated", "250000"}})}},
        {"collectibles", core::Json::array()},
        {"empty", {token("E", "", "0", {{"account", "Empty1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"amount", "0"}})}},
        {"emptyRent", 2039280}};
    struct Case {
        std::string name;
        std::string section;
        std::string script;  // what the user does
        std::string channel; // the request it sends
        core::Json data;     // what it asks
        std::string line;    // where the rejection is drawn
    };
    // The address is typed with a blank on either side, and the request is expected without them.
    const std::string add = R"JS(
      const f = document.querySelector('.eadd .field');
      f.value = ' https://rpc.example/ '; f.dispatchEvent(new Event('input'));
      [...document.querySelectorAll('#body button')].find((b) => b.textContent === 'Add').click();)JS";
    // Enter is pressed in the same script that typed the recipient, so no answer to the recipient
    // check can have arrived by then. The send has to go out regardless, with the name as typed.
    const std::string send = R"JS(
      document.querySelector('[data-panel="send"]').click();
      const to = document.getElementById('send-to');
      to.value = 'alice.sol'; to.dispatchEvent(new Event('input'));
      const amount = document.getElementById('send-amount');
      amount.value = '0.5'; amount.dispatchEvent(new Event('input'));
      amount.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));)JS";
    const std::string check = R"JS(
      document.querySelector('[data-panel="send"]').click();
      const to = document.getElementById('send-to');
      to.value = 'alice.sol'; to.dispatchEvent(new Event('input'));)JS";
    // Each case names the complete data of its request, so an additional member would fail it just
    // as a missing one would. The airdrop carries null because there is nothing to choose.
    const std::vector<Case> cases = {
        {"add an endpoint", "chain", add, "rpc:update",
            {{"cluster", "localnet"}, {"action", "add"}, {"endpoint", "https://rpc.example/"}}, ".estatus"},
        {"make primary", "chain",
            "[...document.querySelectorAll('#body button')].find((b) => b.textContent === 'Make primary').click();", "rpc:update",
            {{"cluster", "localnet"}, {"action", "primary"}, {"index", 1}}, ".estatus"},
        {"reset", "chain", "document.querySelector('.ereset').click();", "rpc:update",
            {{"cluster", "localnet"}, {"action", "reset"}}, ".estatus"},
        {"airdrop", "wallet", "document.querySelector('[data-fund=\"localnet\"]').click();", "wallet:airdrop", nullptr,
            ".funds-result"},
        {"check the recipient", "wallet", check, "wallet:send-check", {{"to", "alice.sol"}, {"account", nullptr}}, "#send-check"},
        {"send", "wallet", send, "wallet:send", {{"to", "alice.sol"}, {"amount", "0.5"}, {"account", nullptr}}, ".send-result"},
        {"revoke", "wallet", "document.querySelector('[data-revoke]').click();", "wallet:upkeep",
            {{"kind", "revoke"}, {"accounts", {kTokenAccount}}}, ".upkeep-result"},
        {"reclaim", "wallet", "document.querySelector('[data-act=\"reclaim\"]').click();", "wallet:upkeep",
            {{"kind", "close"}, {"accounts", {"Empty1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}}, ".upkeep-result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each request is rejected twice, first with the word for a cancelled action and then with
        // an ordinary message. The ordinary one contains the channel's name, so the line is seen
        // to show that very rejection.
        for (const std::string& answer : {std::string("cancelled"), c.channel + ": not available in this build yet"}) {
            // A fresh page for each, so no line is left from the last.
            UiPage fresh(sidebar_page());
            ASSERT_EQ(fresh.error(), "");
            core::Json s = snapshot(c.section, overview(holdings));
            s["chain"] = chain();
            fresh.emit("sidebar:snapshot", s);
            eval_ok(fresh, c.script);
            auto asked = fresh.wait_for(c.channel);
            ASSERT_TRUE(asked.has_value());
            EXPECT_EQ((*asked)["data"], c.data);
            // An unexpected value settles the request as a rejection; the id ties it to the
            // request just taken from the page.
            fresh.settle((*asked)["id"].get<uint64_t>(), std::unexpected(answer));
            // Cancelling is silent for sends and upkeep alone. For the other channels the same
            // word is treated like any message and must appear in the line.
            const bool quiet = answer == "cancelled" && (c.channel == "wallet:send" || c.channel == "wallet:upkeep");
            const std::string want = quiet ? "" : answer;
            // Two conditions are awaited together: no button in the body is still disabled, and
            // the line holds the expected text. A line that does not exist counts as empty, so
            // without the first condition a silent rejection could pass before it was handled. The
            // doubled braces come out of fmt::format as a single pair.
            EXPECT_TRUE(fresh.wait_true(fmt::format(
                "!document.querySelector('#body button:disabled') && ((document.querySelector('{}') || {{}}).textContent || '') === {}",
                c.line, core::Json(want).dump())))
                << answer << ": " << eval_ok(fresh, kShown)["text"];
        }
    }
}

// Walks one page through the wallet states, then checks what its buttons ask for and how a rename
// ends. Requests are compared by channel and data, in the order in which the buttons were pressed.
TEST(SidebarWalletPage, WalletSectionAndSecurityStates)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    core::Json unbacked = vault("unlocked");
    unbacked["backedUp"] = false;
    // Locked and without a phrase at once, as a wallet made from an imported key alone would be.
    // Neither the lock button nor the one that shows the phrase may appear.
    core::Json no_phrase = vault("locked");
    no_phrase["hasPhrase"] = false;
    struct Case {
        std::string name;
        core::Json vault;
        core::Json wallet;
        std::vector<std::string> cards;
        std::vector<std::string> has;
        std::vector<std::string> hasnt;
    };
    // The card lists name titles that must be present and ignore further ones; an empty list
    // checks no titles. A plaintext key has no Accounts card, and the offer to encrypt it appears
    // just when the key is in the profile, as one read from the environment has to be changed
    // there.
    const std::vector<Case> cases = {
        {"no wallet", vault("none"), nullptr, {"Wallet"},
            {"This browser has no wallet yet.", "Create wallet", "Import recovery phrase"}, {"Loading"}},
        {"no overview yet", vault("unlocked"), nullptr, {}, {"Loading wallet\u2026"}, {"Create wallet"}},
        {"unlocked", vault("unlocked"), overview(),
            {"Main", "Accounts", "Firewall activity", "Recent transactions"},
            {"encrypted \u00b7 unlocked", "Locks after 15 minutes idle, when the screen locks or the computer sleeps, and when you quit.",
                "Lock now", "Show recovery phrase", "2.5SOL", "No transactions on localnet yet.", "No requests from sites yet."},
            {"Back up", "Encrypt with a password"}},
        {"locked", no_phrase, overview(), {"Main", "Accounts"},
            {"encrypted \u00b7 locked", "The next signature asks for your password."}, {"Lock now", "Show recovery phrase"}},
        {"plaintext from the environment", vault("plaintext", "env"), overview(), {"Main", "Firewall activity"},
            {"unencrypted", "The key is read in plain text from VORLEN_WALLET."}, {"Encrypt with a password", "Accounts"}},
        {"plaintext in the profile", vault("plaintext"), overview(), {"Main"},
            {"unencrypted", "The key is stored in plain text in your profile.", "Encrypt with a password"}, {"Accounts"}},
        {"not backed up", unbacked, overview(), {},
            {"Back up your recovery phrase", "Write its words down, on paper, somewhere safe.", "Back up now"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same page takes every state in turn, so moving from one to the next must also remove
        // cards, such as the accounts when an encrypted wallet is followed by a plaintext one.
        page.emit("sidebar:snapshot", snapshot("wallet", c.wallet, c.vault));
        const core::Json seen = eval_ok(page, kShown);
        const std::string text = seen["text"].get<std::string>();
        for (const std::string& card : c.cards)
            EXPECT_NE(std::find(seen["cards"].begin(), seen["cards"].end(), card), seen["cards"].end()) << card << seen["cards"];
        for (const std::string& want : c.has)
            EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
        for (const std::string& not_want : c.hasnt)
            EXPECT_EQ(text.find(not_want), std::string::npos) << not_want << " in " << text;
    }
    // The env pill is red, the profile's amber.
    page.emit("sidebar:snapshot", snapshot("wallet", overview(), vault("plaintext", "env")));
    EXPECT_EQ(eval_ok(page, "return document.querySelector('.security .pill').className"), "pill red");

    // The buttons' messages.
    page.clear_messages();
    // The wallet without a backup is used because it is the one that offers "Back up now" beside
    // the other buttons.
    page.emit("sidebar:snapshot", snapshot("wallet", overview(), unbacked));
    // The order of these labels is the order of the messages expected below, followed by the click
    // on the inactive account that selects it.
    for (const char* label : {"Lock now", "Show recovery phrase", "Back up now", "Add account", "Import private key", "Export private key"})
        press(page, label);
    eval_ok(page, "document.querySelector('.arow:not(.active) .arow-main').click()");
    page.pump(100ms);
    core::Json sent = core::Json::array();
    // The ids are left out, since they depend on how many requests the page has sent before. What
    // remains is a pair of channel and data for each message.
    for (const core::Json& m : page.messages())
        sent.push_back({m["channel"], m["data"]});
    EXPECT_EQ(sent, core::Json::parse(R"([["wallet:lock",null],["wallet:dialog",{"kind":"reveal-phrase"}],
        ["wallet:dialog",{"kind":"backup"}],["wallet:dialog",{"kind":"add"}],["wallet:dialog",{"kind":"import"}],
        ["wallet:dialog",{"kind":"reveal-key","index":0}],["wallet:select",{"index":1}]])"));

    // Rename: Enter saves the label typed; Escape leaves the row as it was.
    press(page, "Rename");
    // Rename must put the focus into the field, as this script and the one for Escape find it
    // through the active element. The typed name replaces the old label as a whole.
    eval_ok(page, R"JS(
      const f = document.activeElement; f.value = 'Spending'; f.dispatchEvent(new Event('input'));
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));)JS");
    auto renamed = page.wait_for("wallet:rename");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ((*renamed)["data"], core::Json({{"index", 0}, {"label", "Spending"}}));
    press(page, "Rename");
    eval_ok(page, "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    EXPECT_EQ(eval_ok(page, "return document.querySelectorAll('.arow.renaming').length"), 0);
    // Escape must not send a rename, so no message may follow within this time.
    EXPECT_EQ(page.quiet_for(200ms), 0u);
}

// The browser refuses a name outside 1 to 40 characters without a word back,
// so the rename field says it itself: it sends nothing, stays open with what
// was typed, and counts characters as the browser does (code points after
// trimming blanks), so a name of letters outside the basic plane fits.
TEST(SidebarWalletPage, RenameRefusesANameOutsideOneToFortyCharacters)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot("wallet", overview()));
    // Each of these letters lies outside the basic plane and takes two UTF-16 units, so forty of
    // them have a JavaScript length of 80. A check on that length would refuse a name the browser
    // accepts.
    const std::string wide = testing::forty_wide_letters();
    struct Case {
        const char* name;
        std::string typed;
        bool sent;
    };
    // The pairs sit on either side of the limit: 40 and 41, in plain letters and in wide ones. The
    // blanks around the forty wide letters show that the count is taken after trimming.
    const std::vector<Case> cases = {
        {"41 characters", std::string(41, 'n'), false},
        {"blanks only", " \t  ", false},
        {"empty", "", false},
        {"41 wide letters", wide + "\U0001D49C", false},
        {"40 wide letters with blanks around", "  " + wide + "\t", true},
        {"40 characters", std::string(40, 'n'), true},
    };
    // Gives the hint's text, the field's value and its aria-invalid attribute, or null once no row
    // is being renamed. One comparison thus covers what is shown, what is kept and what a screen
    // reader is told.
    constexpr std::string_view kHint = R"JS(
      const row = document.querySelector('#body .arow.renaming');
      return row ? [row.querySelector('.rename-hint').textContent, row.querySelector('.field').value,
                    row.querySelector('.field').getAttribute('aria-invalid')] : null;)JS";
    const std::string kRule = "A name is 1 to 40 characters.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of earlier cases are dropped first, so the rename awaited below is the one this
        // case caused.
        page.clear_messages();
        press(page, "Rename");
        eval_ok(page, fmt::format("const f = document.querySelector('#body .arow.renaming .field'); f.value = {};"
                                  " f.dispatchEvent(new Event('input'));",
                          core::Json(c.typed).dump()));
        press(page, "Save");
        if (c.sent) {
            auto renamed = page.wait_for("wallet:rename");
            ASSERT_TRUE(renamed.has_value());
            // The label goes out as it was typed, blanks included. Trimming serves the count in
            // the page and does not alter what is sent.
            EXPECT_EQ((*renamed)["data"], core::Json({{"index", 0}, {"label", c.typed}}));
            // The row closes without waiting for an answer to the request, which this test never
            // gives.
            EXPECT_TRUE(eval_ok(page, kHint).is_null());
            continue;
        }
        EXPECT_EQ(eval_ok(page, kHint), core::Json({kRule, c.typed, "true"}));
        // A snapshot drawn meanwhile keeps the field, its text and its hint.
        eval_ok(page, "document.activeElement.blur()");
        page.emit("sidebar:snapshot", snapshot("wallet", overview()));
        EXPECT_EQ(eval_ok(page, kHint), core::Json({kRule, c.typed, "true"}));
        EXPECT_EQ(page.quiet_for(200ms), 0u);
        // Closes the refused row, so the next case finds a Rename button to press and starts from
        // a fresh field.
        press(page, "Cancel");
    }

    // Typing past 40 shows the hint at once; mending the name clears it, and
    // the mended name is what Enter sends.
    page.clear_messages();
    press(page, "Rename");
    // Replaces the field's text and returns the state straight after the input event, without
    // pressing Save. This shows what typing alone does.
    const auto type = [&](const std::string& text) {
        eval_ok(page, fmt::format("const f = document.querySelector('#body .arow.renaming .field'); f.value = {};"
                                  " f.dispatchEvent(new Event('input'));",
                          core::Json(text).dump()));
        return eval_ok(page, kHint);
    };
    // The attribute is null here because no name has been refused since the row opened. After a
    // refusal and a mended name it reads "false" instead, which tells the two harmless states
    // apart.
    EXPECT_EQ(type(std::string(40, 'n')), core::Json({"", std::string(40, 'n'), nullptr}));
    EXPECT_EQ(type(std::string(41, 'n')), core::Json({kRule, std::string(41, 'n'), "true"}));
    EXPECT_EQ(type("Savings"), core::Json({"", "Savings", "false"}));
    eval_ok(page, "document.querySelector('#body .arow.renaming .field')"
                  ".dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))");
    auto renamed = page.wait_for("wallet:rename");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ((*renamed)["data"], core::Json({{"index", 0}, {"label", "Savings"}}));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// The card names who asks by what the browser knows: the origin, or a
// site's name with its verified state, first; the page's title after it,
// once, marked as the page's own and cut to one line; the declared programs
// only for a site with a manifest; both buttons in the sidebar whatever the
// title, in either appearance.
TEST(SidebarWalletPage, ConnectCardNamesTheOriginFirst)
{
    // A page title written to look like the sidebar's own words for a verified site. The card must
    // keep it out of the heading and show it behind the words that mark it as the page's own.
    const std::string posing = "Good site \u00b7 goodsite.sol (verified)";
    // Filled up to 2,000 bytes in total; size() counts bytes, and the middle dot takes two. A
    // title this long would push the buttons out of the window if it were allowed to wrap.
    const std::string long_title = posing + std::string(2000 - posing.size(), 'x');
    // The beginning shared by all cases. The sentence ends in " first." for a site without a
    // manifest and goes on with the declared programs for one that has it.
    const std::string start = "It will see your wallet's address on localnet, FVen\u2026S96Z. It cannot move funds: every "
                              "transaction it asks for still comes to you";
    struct Case {
        const char* name;
        core::Json connect;
        // The title, the verified line, the page's title line and the text.
        core::Json drawn;
    };
    // Builds the request so that `title` is the page's title whenever there is one, while `label`
    // stays what the browser knows. A card that drew its heading from `title` would therefore fail
    // the first three cases.
    auto connect = [](core::Json label, core::Json page_title, bool verified, bool manifest, bool here) {
        return core::Json{{"id", 17}, {"title", page_title.is_string() ? page_title : label}, {"label", label},
            {"cluster", "localnet"}, {"here", here}, {"pageTitle", page_title}, {"verified", verified},
            {"manifest", manifest}};
    };
    // The trust line is expected as "verifiedlocalnet" because its two parts are read as one text.
    // It is null for the unverified pages, and the untitled page also has no line for a title.
    const std::vector<Case> cases{
        {"a loopback page titled as a site", connect("http://127.0.0.1:4000", posing, false, false, true),
            {"http://127.0.0.1:4000 wants to connect", nullptr, "The page's own title: " + posing, start + " first."}},
        {"a long title, from another tab", connect("http://127.0.0.1:4000", long_title, false, false, false),
            {"http://127.0.0.1:4000 wants to connect", nullptr, "The page's own title: " + long_title, start + " first."}},
        {"a verified site with a manifest", connect("gallery.sol", "The Gallery", true, true, true),
            {"gallery.sol wants to connect", "verifiedlocalnet", "The page's own title: The Gallery",
                start + ", checked against the programs it declares."}},
        {"an untitled page", connect("https://a.example", nullptr, false, false, true),
            {"https://a.example wants to connect", nullptr, nullptr, start + " first."}},
    };
    for (const std::string theme : {"light", "dark"}) {
        UiPage page(sidebar_page(theme, 1000));
        ASSERT_EQ(page.error(), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(theme + ", " + c.name);
            core::Json s = snapshot("wallet", overview());
            s["connect"] = c.connect;
            page.emit("sidebar:snapshot", s);
            const core::Json card = eval_ok(page, R"JS(
              const c = document.querySelector('.connect-card');
              const text = (s) => { const e = c.querySelector(s); return e ? e.textContent : null; };
              const line = c.querySelector('.connect-page');
              const inside = (b) => { const r = b.getBoundingClientRect();
                return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
              return { drawn: [text('.connect-title'), text('.connect-trust'), text('.connect-page'), text('.card-text')],
                oneLine: !line || line.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(line).lineHeight),
                titles: c.textContent.split(c.querySelector('.connect-page-title')?.textContent ?? '\u0000').length - 1,
                away: !!c.querySelector('.connect-away'),
                buttons: [...c.querySelectorAll('.btns button')].map(inside) };)JS");
            EXPECT_EQ(card["drawn"], c.drawn);
            EXPECT_EQ(card["oneLine"], true);
            EXPECT_EQ(card["titles"], c.connect["pageTitle"].is_string() ? 1 : 0);
            EXPECT_EQ(card["away"], !c.connect["here"].get<bool>());
            EXPECT_EQ(card["buttons"], core::Json({true, true}));
            // Taken for the first case alone, the one whose title poses as a verified site, once
            // in each appearance.
            if (c.connect["pageTitle"] == posing)
                page.shot("connect-card-origin-" + theme);
            // Approves the requests of the tab in view and declines the one from another tab, so
            // both buttons are pressed and the answer is checked with the id it belongs to.
            const bool here = c.connect["here"].get<bool>();
            press(page, here ? "Connect" : "Not now");
            auto answer = page.wait_for("wallet:connect-answer");
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ((*answer)["data"], core::Json({{"id", 17}, {"approved", here}}));
        }
        EXPECT_EQ(page.violations(), core::Json::array());
    }
}

TEST(SidebarWalletPage, HostileTextStaysText)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    const std::string style = "<style>*{display:none}</style>";
    const std::string img = "<img src=https://x.invalid/a>";
    // Markup is placed in each text a token's issuer controls: the symbol, the name and the reason
    // given for the warning. If the style were ever parsed, it would hide the whole page, which
    // the display checks below would notice.
    core::Json holdings = token_holdings(core::Json::array({token(img, style, "12", {{"suspicious", "Looks like a scam airdrop: " + img}})}));
    // The title contains U+202E, which turns the direction of the text after it. The character is
    // expected to stay in the title, while the element's direction is left to its content.
    core::Json history = core::Json::array({{{"signature", kSignature}, {"slot", 9}, {"time", 1700000000}, {"status", "finalized"},
        {"error", nullptr}, {"kind", "receive"}, {"title", "Received 1 SOL from \u202eevil"}, {"counterparty", kSecond},
        {"amounts", {"+1 SOL"}}, {"poisoning", "Looks like <b>your</b> address"}}});
    core::Json s = snapshot("wallet", overview(holdings, history));
    page.emit("sidebar:snapshot", s);
    // Counts image, style and bold elements in the body, leaving out bold text inside activity
    // rows, which the page uses itself. With the markup kept as text the count is 0. The warning
    // pill is measured as well as read, since a hidden one would warn nobody.
    const core::Json seen = eval_ok(page, R"JS(
      const row = document.querySelector('.token-row');
      const scam = [...row.querySelectorAll('.pill')].find((p) => p.textContent === 'likely scam');
      return {
        symbol: row.querySelector('.token-symbol').textContent,
        name: row.querySelector('.token-name').textContent,
        scam: scam ? [getComputedStyle(scam).display !== 'none', scam.getBoundingClientRect().width > 0] : null,
        rowShown: getComputedStyle(row).display,
        title: document.querySelector('.hist-title').textContent,
        titleDir: document.querySelector('.hist-title').getAttribute('dir'),
        poison: document.querySelector('.hist-warn').textContent,
        elements: document.querySelectorAll('#body img, #body style, #body b:not(.act-row b)').length,
      };)JS");
    EXPECT_EQ(seen["symbol"], img);
    EXPECT_EQ(seen["name"], style);
    EXPECT_EQ(seen["scam"], core::Json::array({true, true}));
    EXPECT_NE(seen["rowShown"], "none");
    EXPECT_EQ(seen["title"], "Received 1 SOL from \u202eevil");
    // With dir set to auto the browser works out the direction for this element by itself, which
    // keeps a title from a stranger apart from the text around it.
    EXPECT_EQ(seen["titleDir"], "auto");
    EXPECT_EQ(seen["poison"], "Looks like <b>your</b> address");
    EXPECT_EQ(seen["elements"], 0);

    // An RPC error with a line break and a version of markup.
    core::Json c = snapshot("chain");
    c["chain"] = chain();
    c["chain"]["version"] = "<i>9</i>";
    // Changes the second endpoint's probe, whose error is the one drawn at the end of its line.
    // The line break has to survive next to the script tag, both as plain characters.
    c["chain"]["endpoints"][1]["error"] = "refused\n<script>alert(1)</script>";
    page.emit("sidebar:snapshot", c);
    const core::Json chain_seen = eval_ok(page, R"JS(
      return [document.querySelector('.eline').textContent, document.querySelectorAll('#body .erow-line')[1].textContent,
              document.querySelectorAll('#body i, #body script').length];)JS");
    EXPECT_EQ(chain_seen[0], "slot 256 of 1,024 \u00b7 agave <i>9</i>");
    EXPECT_EQ(chain_seen[1], "0 calls \u00b7 \u2013 avg \u00b7 2 errors \u00b7 refused\n<script>alert(1)</script>");
    EXPECT_EQ(chain_seen[2], 0);
    // Nothing asked for an image, and the policy saw nothing refused.
    EXPECT_EQ(eval_ok(page, "return performance.getEntriesByType('resource').filter((e) => e.name.includes('x.invalid')).length"), 0);
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(SidebarWalletPage, RecipientCheckIsPacedAndKeepsTheNewestAnswer)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    core::Json s = snapshot("wallet", overview());
    // A past recipient makes the panel offer its "Recent" list, which is awaited once Send is
    // pressed.
    s["recipients"] = {kSecond};
    page.emit("sidebar:snapshot", s);
    press(page, "Send");
    EXPECT_TRUE(body_has(page, "Recent"));
    // Five characters within one turn of the page: one check, of the whole text.
    eval_ok(page, R"JS(
      const to = document.getElementById('send-to');
      to.focus();
      for (const c of 'alice') { to.value += c; to.dispatchEvent(new Event('input')); })JS");
    EXPECT_EQ(eval_ok(page, "return document.getElementById('send-check').textContent"), "Checking the address\u2026");
    auto first = page.wait_for("wallet:send-check");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["data"], core::Json({{"to", "alice"}, {"account", nullptr}}));
    // No further check may follow from the other four events. The first request is left unanswered
    // on purpose, so that its answer can be made late below.
    EXPECT_EQ(page.quiet_for(500ms), 0u);

    // A newer text; the older answer arrives after the newer one.
    eval_ok(page, "const to = document.getElementById('send-to'); to.value = ' alice.sol '; to.dispatchEvent(new Event('input'))");
    auto second = page.wait_for("wallet:send-check");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)["data"]["to"], "alice.sol");
    // The newer request is answered first and the older one is then rejected. If the page took
    // whatever arrived last, the rejection would replace the address and the warning, so it has to
    // remember which request is current.
    page.settle((*second)["id"].get<uint64_t>(),
        core::Json{{"input", "alice.sol"}, {"address", kSecond}, {"name", "alice.sol"}, {"own", nullptr},
            {"blockers", core::Json::array()}, {"warnings", {"This address has never been used. Check it with whoever gave it to you."}},
            {"notes", {"You've sent to this address before."}}});
    page.settle((*first)["id"].get<uint64_t>(), std::unexpected(std::string("wallet:send-check: not available in this build yet")));
    // Gives both answers time to reach the page before the lines are read, including the stale one
    // that should leave no trace.
    page.pump(200ms);
    // Each line is reduced to its style and its text, which checks the order too: first the
    // address the name stands for, then warnings, then dimmed notes.
    const core::Json lines = eval_ok(page, R"JS(
      return [...document.querySelectorAll('#send-check .check-line')].map((n) => n.className.replace('check-line', '').trim() + ':' + n.textContent);)JS");
    EXPECT_EQ(lines, core::Json::array({"mono:" + kSecond, "warn:This address has never been used. Check it with whoever gave it to you.",
                         "dim:You've sent to this address before."}));
    // Still focused: the field kept its text through a snapshot.
    page.emit("sidebar:snapshot", s);
    // The blanks are still there: the request used the trimmed text, but the field itself is not
    // rewritten under the user's hands.
    EXPECT_EQ(eval_ok(page, "return document.getElementById('send-to').value"), " alice.sol ");

    // "Max" then "Review" sends "max"; an edited amount sends the text.
    press(page, "Max");
    // The field shows the balance as a figure, 2,500,000,000 lamports being 2.5 SOL, although the
    // request below carries the word "max". That leaves the exact amount, fees included, to be
    // settled outside the page.
    EXPECT_EQ(eval_ok(page, "return document.getElementById('send-amount').value"), "2.5");
    press(page, "Review");
    auto max = page.wait_for("wallet:send");
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ((*max)["data"], core::Json({{"to", "alice.sol"}, {"amount", "max"}, {"account", nullptr}}));
    EXPECT_TRUE(page.wait_true("document.querySelector('[data-act=\"review\"]').textContent === 'Preparing\u2026'"));
    page.settle((*max)["id"].get<uint64_t>(), std::unexpected(std::string("wallet:send: not available in this build yet")));
    EXPECT_TRUE(page.wait_true(
        "(document.querySelector('.send-result') || {}).textContent === 'wallet:send: not available in this build yet'"));
    // The input event is what ends the "Max" choice. From then on the request holds the typed
    // figure again.
    eval_ok(page, R"JS(
      const a = document.getElementById('send-amount'); a.value = '2.4'; a.dispatchEvent(new Event('input'));)JS");
    press(page, "Review");
    auto typed = page.wait_for("wallet:send");
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ((*typed)["data"]["amount"], "2.4");
    // A plain null is a success: the panel closes and a line points to where the progress can be
    // followed.
    page.settle((*typed)["id"].get<uint64_t>(), core::Json(nullptr));
    EXPECT_TRUE(body_has(page, "Sent. Its progress is under Firewall activity."));
    EXPECT_EQ(eval_ok(page, "return !!document.getElementById('send-to')"), false);
}

// The key that starts a check, and the one that empties the field, leave
// everything below the recipient field where it was: the check's area holds
// one line's place either way. The box of the field and the area then has a
// height of its own, the one its content would give it.
TEST(SidebarWalletPage, StartingOrClearingACheckMovesNothingBelowTheField)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot("wallet", overview()));
    press(page, "Send");
    // The whole sequence runs in one script, so no answer to a check can slip in between the
    // measurements. Taking the class `one` off the box for a moment shows the height its content
    // would give it; it is put back before the next text so that each round starts alike.
    const core::Json seen = eval_ok(page, R"JS(
      const to = document.getElementById('send-to');
      const amount = document.getElementById('send-amount');
      to.focus();
      return ['', 'a', 'ab', '', 'a'].map((text) => {
        to.value = text;
        to.dispatchEvent(new Event('input'));
        const check = document.getElementById('send-check');
        // Where the amount field stands below the box as it is, and below
        // the box left to its content's height.
        const box = check.parentElement;
        const fixed = amount.getBoundingClientRect().top;
        box.classList.remove('one');
        const free = amount.getBoundingClientRect().top;
        box.classList.add('one');
        return [check.textContent, Math.round(fixed), fixed === free ? 'same' : `${fixed} for ${free}`];
      });)JS");
    // Fatal, because the lines below index into the result.
    ASSERT_EQ(seen.size(), 5u);
    // The place under the empty field is the measure for all the others, so the texts must return
    // to it both when a check starts and when it is cleared.
    const int amount_top = seen[0][1].get<int>();
    const std::vector<std::string> texts = {"", "Checking the address\u2026", "Checking the address\u2026", "", "Checking the address\u2026"};
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i][0], texts[i]);
        EXPECT_EQ(seen[i][1], amount_top);
        EXPECT_EQ(seen[i][2], "same");
    }
}

// Fills the wallet section with one example of each kind of row and reads the texts back, then
// follows two of its actions. Most examples leave something out, such as a name, a title or a
// time, to pin what the page shows in its place.
TEST(SidebarWalletPage, TokensCollectiblesActivityAndHistory)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // 25 empty accounts, 3 of them closable only by another key.
    core::Json empty = core::Json::array();
    // Every account holds 1,000,000,000 lamports, or 1 SOL, which keeps the sums readable. The
    // first three name another key as close authority, so 22 of the 25 can be closed by this
    // wallet.
    for (int i = 0; i < 25; ++i)
        empty.push_back(token("", "", "0",
            {{"account", fmt::format("Empty{:02}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", i)}, {"amount", "0"}, {"lamports", 1000000000},
                {"closeAuthority", i < 3 ? core::Json(kDelegate) : core::Json(nullptr)}}));
    // The delegated amount is 2^64 - 1 with 9 decimals, expected as 18,446,744,073.71, so it has
    // to be scaled without passing through a JavaScript number. The second token has neither name
    // nor symbol and is frozen, and the collectible has no name.
    core::Json holdings = {{"tokens",
                               {token("USDC", "USD Coin", "1234.5678", {{"delegate", kDelegate}, {"delegated", "18446744073709551615"},
                                                                          {"decimals", 9}, {"program", "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"}}),
                                   token("", "", "0.1", {{"frozen", true}, {"mint", kSecond}})}},
        {"collectibles", {token("", "", "1", {{"decimals", 0}, {"mint", kDelegate}})}}, {"empty", empty},
        {"emptyRent", 25000000000ULL}};
    // The first entry ends in three ways at once: one transaction confirmed, one failed with a
    // reason and one that never landed and has no title. The second was rejected, and the third is
    // an airdrop that carries its signature directly instead of a list of transactions.
    core::Json activity = core::Json::array({
        {{"kind", "send"}, {"label", "Send 1 SOL"}, {"approved", true}, {"delta", "-1000000000"},
            {"programs", {{{"address", "11111111111111111111111111111111"}, {"name", "System"}, {"declared", true}},
                             {{"address", kMint}, {"declared", false}}}},
            {"transactions", {{{"index", 1}, {"signature", kSignature}, {"status", "confirmed"}, {"title", "Transfer"}},
                                 {{"index", 2}, {"signature", kSignature}, {"status", "failed"}, {"title", "Swap"}, {"error", "slippage"}},
                                 {{"index", 3}, {"signature", kSignature}, {"status", "never landed"}}}},
            {"counts", {{"confirmed", 1}, {"failed", 1}, {"never landed", 1}}}, {"status", "failed"}, {"at", 1}, {"seq", 1}},
        {{"kind", "connect"}, {"label", "The Gallery"}, {"approved", false}, {"at", 1}, {"seq", 2}},
        {{"kind", "airdrop"}, {"label", "2 SOL"}, {"approved", true}, {"signature", kSignature}, {"status", "confirmed"}, {"at", 1}},
    });
    // Without a time the row falls back to the slot, and without a title to the shortened
    // signature.
    core::Json history = core::Json::array({{{"signature", kSignature}, {"slot", 77}, {"time", nullptr}, {"status", "failed"},
        {"error", "InstructionError"}, {"title", nullptr}, {"counterparty", nullptr}, {"amounts", {"\u22120.5 SOL"}}}});
    core::Json s = snapshot("wallet", overview(holdings, history));
    s["activity"] = activity;
    page.emit("sidebar:snapshot", s);
    const core::Json seen = eval_ok(page, R"JS(
      const texts = (sel) => [...document.querySelectorAll(sel)].map((n) => n.textContent);
      return {
        tokens: texts('.token-row .trow-head'),
        delegate: texts('.delegate-text'),
        amounts: texts('.trow-amount'),
        empty: texts('.empty-accounts')[0],
        collectible: texts('.collectible-row .trow-head'),
        pills: texts('.act-head .pill'),
        outcome: texts('.outcome-pills .pill'),
        boxes: [...document.querySelectorAll('.outcome-box')].map((b) => b.firstChild.textContent),
        chips: texts('.act-main .chips .chip'),
        deltas: texts('.act-delta'),
        sigs: texts('.act-sig .dim'),
        history: texts('.hist-row')[0],
      };)JS");
    EXPECT_EQ(seen["tokens"], core::Json::array({"USDCUSD CoinToken-2022", "Unknown tokenfrozen"}));
    EXPECT_EQ(seen["delegate"], core::Json::array({"De1e\u2026AAAA may spend 18,446,744,073.71"}));
    EXPECT_EQ(seen["amounts"], core::Json::array({"1,234.57", "0.1"}));
    // The sentence counts all 25 accounts and their 25 SOL, while the button offers what one
    // request can do: 20 accounts of 1 SOL each.
    EXPECT_EQ(seen["empty"], "25 empty token accounts hold 25 SOL of rent that closing them would return.Reclaim 20 SOL (20 of 25)");
    EXPECT_EQ(seen["collectible"], core::Json::array({"Unnamed collectible"}));
    EXPECT_EQ(seen["pills"], core::Json::array({"failed", "rejected", "airdrop"}));
    // "3 signed" is the number of transactions in the entry, and the pills after it split that
    // number by outcome: 1 + 1 + 1.
    EXPECT_EQ(seen["outcome"], core::Json::array({"3 signed", "1 confirmed", "1 failed", "1 never landed"}));
    // Only the transactions that went wrong get a box, numbered by their own index, which is why
    // the list begins at 2. The one without a title is simply called a transaction.
    EXPECT_EQ(seen["boxes"],
        core::Json::array({"2. Swap failed: slippage", "3. transaction never landed (not sent, or dropped before it expired)"}));
    // A declared program shows its name alone. The other has no name, so its shortened address
    // stands in and the word "undeclared" is added to the chip.
    EXPECT_EQ(seen["chips"], core::Json::array({"System", "Mint\u2026AAAAundeclared"}));
    EXPECT_EQ(seen["deltas"], core::Json::array({"\u22121.0000"}));
    EXPECT_EQ(seen["sigs"], core::Json::array({"confirmed"}));
    EXPECT_EQ(seen["history"], "5VERv8NM\u2026diSZkQUWfailedslot 77 \u00b7 failedInstructionError\u22120.5 SOL");

    // The send panel offers neither the frozen token nor a suspicious one.
    press(page, "Send");
    EXPECT_EQ(eval_ok(page, "return [...document.querySelectorAll('.send-asset option')].map((o) => o.textContent)"),
        core::Json::array({"SOL", "USDC"}));
    EXPECT_EQ(eval_ok(page, "return document.querySelector('.available').textContent"), "2.5 SOL available");

    // The reclaim asks for the first 20 of the 22 closable.
    press(page, "Reclaim 20 SOL (20 of 25)");
    auto close = page.wait_for("wallet:upkeep");
    ASSERT_TRUE(close.has_value());
    const core::Json& accounts = (*close)["data"]["accounts"];
    // Fatal, so that front() and back() below are not reached with an empty list.
    ASSERT_EQ(accounts.size(), 20u);
    // The accounts 00 to 02 are passed over because another key must close them. Twenty from 03 on
    // end at 22, which leaves 23 and 24 for a later request.
    EXPECT_EQ(accounts.front(), "Empty03AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(accounts.back(), "Empty22AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

// A wallet whose newest token, activity and transaction come first, `n` of
// each, the n-th on top.
core::Json newest_first(int n)
{
    // Everything in a row depends on its number alone, so the result for 3 is the result for 2
    // with one new row on top of each list. A page that keeps its rows can then be seen to push
    // the old ones down.
    core::Json tokens = core::Json::array();
    core::Json activity = core::Json::array();
    core::Json history = core::Json::array();
    for (int i = n; i >= 1; --i) {
        tokens.push_back(token(fmt::format("T{}", i), "", "1", {{"account", fmt::format("Account{}", i)}}));
        activity.push_back({{"kind", "send"}, {"label", fmt::format("Entry {}", i)}, {"approved", true}, {"at", 1}, {"seq", i}});
        history.push_back({{"signature", fmt::format("Sig{}", i)}, {"slot", i}, {"time", nullptr}, {"status", "finalized"},
            {"error", nullptr}, {"title", fmt::format("Sent {}", i)}, {"counterparty", nullptr}, {"amounts", core::Json::array()}});
    }
    core::Json s = snapshot("wallet", overview(token_holdings(tokens), history));
    s["activity"] = activity;
    return s;
}

// A row arriving above a list's first row: the row it pushes down gets the
// line between rows at once, as styled (read before the page draws a frame)
// and then on the screen, and the new first row has none.
TEST(SidebarWalletPage, ARowArrivingOnTopDrawsTheLineAboveTheRowItPushesDown)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", newest_first(2));
    page.settle();
    const std::vector<std::string> lists = {".token-row", ".act-row", ".hist-row"};
    // Each row's top border: a line (one pixel, solid, of the colour of the
    // security block's rule) or clear.
    const core::Json styled = eval_ok(page, fmt::format("__vorlenEmit('sidebar:snapshot', {});", newest_first(3).dump()) + R"JS(
      const rule = getComputedStyle(document.querySelector('#body .security')).borderTopColor;
      const line = (row) => {
        const style = getComputedStyle(row);
        const colour = style.borderTopColor;
        return style.borderTopStyle === 'solid' && style.borderTopWidth === '1px' && colour === rule ? 'line' : 'clear';
      };
      return ['.token-row', '.act-row', '.hist-row'].map((rows) => [...document.querySelectorAll('#body ' + rows)].map(line));)JS");
    // The style gives all three rows the border, the first one included. That the first row shows
    // none can be seen only on the screen, which is what the loop below looks at.
    const core::Json each = {"line", "line", "line"};
    EXPECT_EQ(styled, core::Json::array({each, each, each}));
    page.settle();
    // On the screen: a line above each list's second row, none above its first.
    for (const std::string& rows : lists) {
        SCOPED_TRACE(rows);
        // The pair stands for the first and second row of a list. The page has settled by now, so
        // the picture holds the frame with the new rows.
        EXPECT_EQ(first_rows_lined(page, "#body " + rows), (std::array<bool, 2>{false, true}));
    }
}

// A token row of the common shape has a height of its own, so it is laid
// out alone; it is the height its content would give it, whatever its head
// holds. Rows with a warning or a delegate line keep their content's height.
TEST(SidebarWalletPage, AFixedTokenRowIsAsTallAsItsContent)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Separate accounts keep the seven rows apart, as they would all share the default one
    // otherwise.
    const auto account = [](int i) { return fmt::format("Account{}", i); };
    // The five rows meant to be fixed try to stretch their head: a frozen pill, a second program's
    // label, a name of 200 wide letters and scripts that may need other fonts. A `suspicious` of
    // true adds just a pill, while one with a text adds a line of its own and makes the row free.
    core::Json tokens = core::Json::array({
        token("USDC", "USD Coin", "1234.5678", {{"account", account(1)}}),
        token("", "", "0.1", {{"account", account(2)}, {"frozen", true}}),
        token("BONK", "Bonk", "18446744073709.551615", {{"account", account(3)}, {"program", "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"}}),
        token("FREE", std::string(200, 'W'), "1", {{"account", account(4)}, {"suspicious", true}}),
        token("\u05e9\u05dc\u05d5\u05dd", "\u65e5\u672c\u8a9e", "7", {{"account", account(5)}}),
        token("SCAM", "", "1", {{"account", account(6)}, {"suspicious", "Named like a link."}}),
        token("DLG", "", "1", {{"account", account(7)}, {"delegate", kDelegate}, {"delegated", "5"}}),
    });
    page.emit("sidebar:snapshot", snapshot("wallet", overview(token_holdings(tokens))));
    // Each row: fixed or not, and its height as shown and as its content
    // alone makes it (a copy of the row, unfixed, laid out beside it).
    const core::Json rows = eval_ok(page, R"JS(
      return [...document.querySelectorAll('#body .token-row')].map((row) => {
        const copy = row.cloneNode(true);
        copy.classList.remove('fixed');
        for (const box of [row, copy]) box.style.setProperty('content-visibility', 'visible');
        row.after(copy);
        const shown = row.getBoundingClientRect().height;
        const content = copy.getBoundingClientRect().height;
        copy.remove();
        row.style.removeProperty('content-visibility');
        return [row.classList.contains('fixed'), shown === content ? 'same' : `${shown} for ${content}`];
      });)JS");
    const core::Json same = {true, "same"};
    const core::Json free = {false, "same"};
    // The order is that of the tokens above: the last two, with a warning text and with a
    // delegate, are the free ones.
    EXPECT_EQ(rows, core::Json::array({same, same, same, same, same, free, free}));
}

// A token row with a warning or a delegate under it keeps its height
// whatever its amount: an amount that gains digits moves no row below it.
TEST(SidebarWalletPage, ATokenRowKeepsItsHeightAsItsAmountGrows)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // The first two tokens take the changing amount and stand above a third that stays the same,
    // so any growth in either would also move the third one's top.
    const auto holdings = [](const std::string& ui) {
        core::Json tokens = core::Json::array({
            token("DLG", "Delegated", ui, {{"account", "Account1"}, {"delegate", kDelegate}, {"delegated", "250000"}}),
            token("SCAM", "Claim", ui,
                {{"account", "Account2"}, {"suspicious", "This token is named like a link: likely a scam airdrop."}}),
            token("USDC", "USD Coin", "1", {{"account", "Account3"}}),
        });
        return token_holdings(tokens);
    };
    // Each row's height, the last row's top, and the amount shown; read
    // two frames on, once the rows in sight are laid out in full.
    constexpr const char* kPlaces = R"JS(
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const rows = [...document.querySelectorAll('#body .token-row')];
      return [...rows.map((row) => row.getBoundingClientRect().height), rows[2].getBoundingClientRect().top,
        rows[0].querySelector('.trow-amount').textContent];)JS";
    core::Json first;
    core::Json shown;
    // The amounts run from one digit to the longest a 64-bit amount with 6 decimals can have, so a
    // row that wrapped its amount would grow along the way.
    for (const char* ui : {"1", "1.000031", "123456.123456", "18446744073709.551615"}) {
        SCOPED_TRACE(ui);
        page.emit("sidebar:snapshot", snapshot("wallet", overview(holdings(ui))));
        core::Json places = eval_ok(page, kPlaces);
        // Three heights, one top and one text make five values. The check is fatal because the
        // text is taken out by its position below.
        ASSERT_TRUE(places.is_array() && places.size() == 5) << places;
        // Guards the comparison: had the new amount not been drawn, the places would match for the
        // wrong reason. On the first pass `shown` is still null and differs from any text.
        EXPECT_NE(places[4], shown) << "the new amount was not drawn";
        shown = places[4];
        places.erase(4);
        // The first amount sets the measure that the later ones are compared with.
        if (first.is_null())
            first = places;
        EXPECT_EQ(places, first);
    }
}

// A wallet of hundreds of tokens gets a snapshot every few seconds: the
// same one again touches nothing in the body, a new amount or change of
// balance is written into its row alone, and a row whose look changed is
// built again. A copy mark on an activity's signature comes and goes like
// any other.
TEST(SidebarWalletPage, SnapshotsTouchOnlyWhatChanged)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // The second token has an account and mint of its own, so the two rows can be told apart from
    // one snapshot to the next.
    core::Json holdings = token_holdings(core::Json::array(
        {token("USDC", "USD Coin", "1234.5678"), token("BONK", "Bonk", "5", {{"account", kDelegate}, {"mint", kSecond}})}));
    core::Json history = core::Json::array({{{"signature", kSignature}, {"slot", 77}, {"time", 1}, {"status", "finalized"},
        {"error", nullptr}, {"title", "Sent 1 SOL"}, {"counterparty", kSecond}, {"amounts", {"\u22121 SOL"}}}});
    core::Json s = snapshot("wallet", overview(holdings, history));
    s["activity"] = core::Json::array({{{"kind", "send"}, {"label", "Send 1 SOL"}, {"approved", true}, {"delta", "-1000000000"},
        {"signature", kSignature}, {"status", "confirmed"}, {"at", 1}, {"seq", 1}}});
    page.emit("sidebar:snapshot", s);
    ASSERT_TRUE(body_has(page, "Send 1 SOL"));
    // Every change in the body from one snapshot: the class of the element
    // each change was made in (a text's parent for a text).
    const auto changes_from = [&page](const core::Json& next) {
        // The row elements themselves are kept on the window, so that a row built again with the
        // same content can still be recognised as a different element. The observer starts just
        // before the snapshot and covers the entire body.
        eval_ok(page, R"JS(
          window.__rows = [...document.querySelectorAll('#body .token-row, #body .act-row, #body .hist-row')];
          window.__records = [];
          window.__watch = new MutationObserver((records) => window.__records.push(...records));
          window.__watch.observe(document.getElementById('body'), { subtree: true, childList: true, attributes: true, characterData: true });
          return true;)JS");
        page.emit("sidebar:snapshot", next);
        // takeRecords fetches the changes not yet handed to the callback and has to come before
        // disconnect, which would discard them. Class names are read now, after all the changes,
        // so a record made before a class changed is already listed under the new one.
        return eval_ok(page, R"JS(
          const records = window.__records.concat(window.__watch.takeRecords());
          window.__watch.disconnect();
          const rows = [...document.querySelectorAll('#body .token-row, #body .act-row, #body .hist-row')];
          return {
            changed: records.map((r) => (r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target).className),
            same: rows.map((row, i) => row === window.__rows[i]),
            amounts: [...document.querySelectorAll('#body .balance-value, #body .trow-amount, #body .act-delta')].map((n) => n.textContent),
            symbols: [...document.querySelectorAll('#body .token-symbol')].map((n) => n.textContent),
          };)JS");
    };
    // Two token rows, one activity and one transaction, in the order of the document.
    const core::Json all_same = {true, true, true, true};

    const core::Json again = changes_from(s);
    EXPECT_EQ(again["changed"], core::Json::array());
    EXPECT_EQ(again["same"], all_same);

    s["wallet"]["balance"] = 4500000000ULL;
    s["wallet"]["holdings"]["tokens"][0]["ui"] = "99";
    s["activity"][0]["delta"] = "2000000000";
    const core::Json amounts = changes_from(s);
    // The change of balance appears twice: it went from a loss to a gain, so its class was changed
    // as well as its text. Both records carry the new class, since the names are read afterwards.
    EXPECT_EQ(amounts["changed"], core::Json::array({"balance-value", "trow-amount", "act-delta gain", "act-delta gain"}));
    EXPECT_EQ(amounts["same"], all_same);
    EXPECT_EQ(amounts["amounts"], core::Json::array({"4.5", "99", "5", "+2.0000"}));

    s["wallet"]["holdings"]["tokens"][1]["symbol"] = "WIF";
    const core::Json symbol = changes_from(s);
    // Only the second token's row is a new element. Its neighbours, and the lists below it, keep
    // theirs.
    EXPECT_EQ(symbol["same"], core::Json::array({true, false, true, true}));
    EXPECT_EQ(symbol["symbols"], core::Json::array({"USDC", "WIF"}));
    EXPECT_EQ(symbol["amounts"], core::Json::array({"4.5", "99", "5", "+2.0000"}));

    const std::string chip = "document.querySelector('#body .act-sig [data-copy]')";
    // Clicked and read in one script: the mark lasts a second and a half.
    EXPECT_EQ(eval_ok(page, chip + ".click(); return !!" + chip + ".querySelector('.tag')"), true);
    // Allows ten seconds for the mark to go, far more than it should need, so a slow machine does
    // not fail the test.
    EXPECT_TRUE(page.wait_true("!" + chip + ".querySelector('.tag')", 10s));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A snapshot that changes every amount of a long list writes the rows in
// sight at once and those out of sight once snapshots pause, or before the
// frame a scroll draws, so the rows a scroll brings show the new amounts;
// the rows stay in the snapshot's order as rows come and go.
TEST(SidebarWalletPage, RowsOutOfSightTakeTheirAmountsBeforeTheyAreSeen)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // All rows share one amount, so the set of amounts on the page tells at once whether some rows
    // still wait: two values mean yes, one means all are written. `first` puts an extra row on top
    // when it is not empty.
    const auto wallet = [](const std::string& ui, const std::string& first) {
        core::Json tokens = core::Json::array();
        if (!first.empty())
            tokens.push_back(token(first, "", ui, {{"account", "Account" + first}}));
        for (int i = 0; i < 120; ++i)
            tokens.push_back(token(fmt::format("T{}", i), "", ui, {{"account", fmt::format("Account{}", i)}}));
        return snapshot("wallet", overview(token_holdings(tokens)));
    };
    page.emit("sidebar:snapshot", wallet("1", ""));
    page.settle();
    // Each row's amount, and whether its box meets the body's.
    const std::string rows = R"JS(
      const rows = () => {
        const view = document.getElementById('body').getBoundingClientRect();
        return [...document.querySelectorAll('#body .token-row')].map((row) => {
          const box = row.getBoundingClientRect();
          return { seen: box.bottom > view.top && box.top < view.bottom, amount: row.querySelector('.trow-amount').textContent,
                   symbol: row.querySelector('.token-symbol').textContent };
        });
      };
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const amounts = (list) => [...new Set(list.map((r) => r.amount))];)JS";

    // Drawn, once the page has seen where its rows stand (two frames): the
    // rows in sight show the new amount, some out of sight wait.
    const core::Json drawn = eval_ok(page, rows + "await frame(); await frame(); await new Promise((r) => setTimeout(r));"
        + fmt::format("__vorlenEmit('sidebar:snapshot', {});", wallet("2", "").dump()) + R"JS(
      const now = rows();
      return { seen: amounts(now.filter((r) => r.seen)), away: amounts(now.filter((r) => !r.seen)).sort() };)JS");
    EXPECT_EQ(drawn["seen"], core::Json::array({"2"}));
    // Both values must occur: rows just outside the view may be written early, but at least one
    // must still wait, or the page would be paying for the whole list. The values are sorted
    // because either could come first.
    EXPECT_EQ(drawn["away"], core::Json::array({"1", "2"}));

    // A scroll to the end: the frame it draws shows the new amounts.
    const core::Json scrolled = eval_ok(page, rows + R"JS(
      document.getElementById('body').scrollTop = 1e6;
      await frame();
      const now = rows();
      return { seen: now.filter((r) => r.seen).length > 3 ? amounts(now.filter((r) => r.seen)) : 'too few rows in sight',
               all: amounts(now) };)JS");
    EXPECT_EQ(scrolled["seen"], core::Json::array({"2"}));
    EXPECT_EQ(scrolled["all"], core::Json::array({"2"}));

    // Snapshots pause: the rows out of sight, now at the top, catch up.
    const core::Json paused = eval_ok(page, rows + "await frame(); await frame(); await new Promise((r) => setTimeout(r));"
        + fmt::format("__vorlenEmit('sidebar:snapshot', {});", wallet("3", "").dump()) + R"JS(
      const first = rows()[0].amount;
      await new Promise((r) => setTimeout(r, 1000));
      return { first, all: amounts(rows()) };)JS");
    EXPECT_EQ(paused["first"], "2");
    EXPECT_EQ(paused["all"], core::Json::array({"3"}));

    // A row arriving on top moves every row down a place, in order.
    page.emit("sidebar:snapshot", wallet("3", "NEW"));
    const core::Json order = eval_ok(page, rows + "return rows().map((r) => r.symbol);");
    // 120 rows and the new one. The check is fatal so that the loop does not index past a shorter
    // list.
    ASSERT_EQ(order.size(), 121u);
    EXPECT_EQ(order[0], "NEW");
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(order[i + 1], fmt::format("T{}", i));
    EXPECT_EQ(page.violations(), core::Json::array());
}

TEST(SidebarWalletPage, ReceiveCodeAndFunding)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Not a real code, but a pattern that is easy to count: every odd row is fully dark and every
    // even one is light.
    core::Json rows = core::Json::array();
    for (int y = 0; y < 29; ++y)
        rows.push_back(std::string(29, y % 2 ? '1' : '0'));
    core::Json s = snapshot("wallet", overview());
    s["receive"] = {{"size", 29}, {"rows", rows}};
    page.emit("sidebar:snapshot", s);
    press(page, "Receive");
    const core::Json qr = eval_ok(page, R"JS(
      const svg = document.querySelector('.qr');
      const box = svg.getBoundingClientRect();
      return [svg.getAttribute('viewBox'), svg.getAttribute('shape-rendering'), svg.querySelector('rect').getAttribute('fill'),
              svg.querySelector('path').getAttribute('d').split('z').length - 1, Math.round(box.width), Math.round(box.height),
              document.querySelector('.receive-panel').textContent];)JS");
    // 29 modules and a quiet border of 4 on each side make 29 + 4 + 4 = 37 units.
    EXPECT_EQ(qr[0], "0 0 37 37");
    EXPECT_EQ(qr[1], "crispEdges");
    // The ground is white in the drawing itself, as a reader needs a light border around the code
    // also when the sidebar is dark.
    EXPECT_EQ(qr[2], "#fff");
    // Each dark module is its own closed square in the path. The odd rows from 1 to 27 are 14 rows
    // of 29 modules, 406 squares in all.
    EXPECT_EQ(qr[3], 14 * 29);
    EXPECT_EQ(qr[4], 176);
    EXPECT_EQ(qr[5], 176);
    EXPECT_EQ(qr[6], kAddress + "Copy addressSend only Solana tokens on localnet to this address.");

    // Devnet: the address copied, the faucet opened, a line saying so.
    core::Json devnet = overview();
    devnet["cluster"] = "devnet";
    // Cleared right before the press, so that the count of one message below speaks for the
    // funding button alone.
    page.clear_messages();
    page.emit("sidebar:snapshot", snapshot("wallet", devnet));
    press(page, "Get devnet SOL");
    page.pump(100ms);
    // The copy happens in the page itself; only the faucet's tab is asked for.
    ASSERT_EQ(page.messages().size(), 1u) << core::Json(page.messages());
    EXPECT_EQ(page.messages()[0]["channel"], "tab:open");
    EXPECT_EQ(page.messages()[0]["data"], std::string(browser::kDevnetFaucet));
    EXPECT_EQ(eval_ok(page, "return await navigator.clipboard.readText()"), kAddress);
    EXPECT_TRUE(body_has(page, "Your address is copied. Paste it into the faucet with devnet selected"));
    // Mainnet has no funding button.
    core::Json mainnet = overview();
    mainnet["cluster"] = "mainnet";
    page.emit("sidebar:snapshot", snapshot("wallet", mainnet));
    EXPECT_EQ(eval_ok(page, "return document.querySelectorAll('[data-fund]').length"), 0);
}

// The receive code as the screen shows it, read by a QR reader as the
// address it stands for, on either appearance's ground.
TEST(SidebarWalletPage, TheReceiveCodeReadsAsTheAddressInLightAndDark)
{
    // The real encoder is used here, unlike the test above, because the picture has to be readable
    // and must lead back to the address.
    const auto code = browser::encode_receive_code(kAddress);
    ASSERT_TRUE(code.has_value());
    TempDir dir;
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        UiPage page(sidebar_page(theme));
        ASSERT_EQ(page.error(), "");
        core::Json s = snapshot("wallet", overview());
        s["receive"] = *code;
        page.emit("sidebar:snapshot", s);
        press(page, "Receive");
        // The position in the page is used to cut the code out of a picture of the whole window,
        // so it relies on one page pixel being one pixel of that picture.
        const core::Json box = eval_ok(page, R"JS(
          const b = document.querySelector('.qr').getBoundingClientRect();
          return [Math.round(b.left), Math.round(b.top), Math.round(b.width)];)JS");
        // Fatal, because the cut below is made with this size as a constant.
        ASSERT_EQ(box[2], 176);
        page.settle();
        const auto whole = dir.path() / (theme + ".ppm");
        const auto cut = dir.path() / (theme + "-code.ppm");
        // The picture is taken of the window by its X id, after the page has settled, so it shows
        // what reached the screen and not what the page believes it drew.
        ASSERT_EQ(run_command({VORLEN_WINDOW_SHOT, std::to_string(page.xid()), whole.string()}, display_environment()).status, 0);
        ASSERT_TRUE(crop_ppm(whole, cut, box[0].get<int>(), box[1].get<int>(), 176));
        // With --raw the reader prints the content without naming the type of code, followed by
        // the line break expected below. A picture without a readable code gives a status other
        // than 0.
        const ProgramRun read = run_command({"/usr/bin/zbarimg", "--raw", "-q", cut.string()}, {});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, kAddress + "\n");
    }
}

// Pictures of the chain section and of each state of the wallet section in
// both appearances, for the developer to look at.
TEST(SidebarWalletPage, LooksInLightAndDark)
{
    // Holds one example of each look a token row can have here: with a delegate, with the second
    // token program, and with a warning, plus a named collectible and an empty account to reclaim.
    core::Json rich_holdings = {{"tokens",
                                    {token("USDC", "USD Coin", "1234.5678", {{"delegate", kDelegate}, {"delegated", "250000"}}),
                                        token("BONK", "Bonk", "1500000", {{"mint", kSecond}, {"program", "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"}}),
                                        token("FREE", "Claim your airdrop at scam.example", "100000",
                                            {{"mint", kDelegate}, {"suspicious", "This token is named like a link: likely a scam airdrop."}})}},
        {"collectibles", {token("", "Harbour at dusk #12", "1", {{"decimals", 0}, {"mint", kTokenAccount}, {"symbol", "HARB"}})}},
        {"empty", {token("", "", "0", {{"account", "Empty1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"amount", "0"}})}},
        {"emptyRent", 2039280}};
    // The second sender begins with 7nYa and ends with wkpF like the Savings account but differs
    // in between, which makes it the look-alike its warning describes. The third has no title and
    // failed, for the fallback look.
    core::Json history = core::Json::array({
        {{"signature", kSignature}, {"slot", 90}, {"time", 1700000000}, {"status", "finalized"}, {"error", nullptr}, {"kind", "send"},
            {"title", "Sent 0.25 SOL to Savings"}, {"counterparty", kSecond}, {"amounts", {"\u22120.25 SOL"}}},
        {{"signature", kSignature}, {"slot", 88}, {"time", 1700000000}, {"status", "finalized"}, {"error", nullptr}, {"kind", "receive"},
            {"title", "Received 0.000001 SOL from 7nYa\u2026wkpF"}, {"counterparty", "7nYaXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXwkpF"},
            {"amounts", {"+0.000001 SOL"}},
            {"poisoning", "This sender's address starts and ends like one you've sent to: do not copy it from here."}},
        {{"signature", kSignature}, {"slot", 77}, {"time", 1700000000}, {"status", "failed"}, {"error", "InstructionError"},
            {"title", nullptr}, {"counterparty", nullptr}, {"amounts", core::Json::array()}},
    });
    core::Json activity = core::Json::array({
        {{"kind", "send"}, {"label", "Send 0.25 SOL"}, {"approved", true}, {"delta", "-250005000"},
            {"programs", {{{"address", "11111111111111111111111111111111"}, {"name", "System"}, {"declared", true}}}},
            {"transactions", {{{"index", 1}, {"signature", kSignature}, {"status", "confirmed"}, {"title", "Transfer"}}}},
            {"counts", {{"confirmed", 1}}}, {"status", "confirmed"}, {"at", 1}, {"seq", 1}},
        {{"kind", "sign-and-send"}, {"label", "The Gallery"}, {"approved", true}, {"delta", "-5000"},
            {"programs", {{{"address", kMint}, {"declared", false}}}},
            {"transactions", {{{"index", 1}, {"signature", kSignature}, {"status", "failed"}, {"title", "Mint"}, {"error", "custom program error: 0x1"}},
                                 {{"index", 2}, {"signature", kSignature}, {"status", "signed"}}}},
            {"counts", {{"failed", 1}, {"signed", 1}}}, {"status", "failed"}, {"at", 1}, {"seq", 2}},
        {{"kind", "connect"}, {"label", "The Gallery"}, {"approved", false}, {"at", 1}, {"seq", 3}},
    });
    core::Json rich = snapshot("wallet", overview(rich_holdings, history));
    rich["activity"] = activity;
    rich["connections"] = {{{"key", "https://gallery.example|localnet"}, {"title", "The Gallery"}, {"cluster", "localnet"}, {"at", 1}}};
    core::Json unbacked = vault("unlocked");
    unbacked["backedUp"] = false;
    // Joins two cards that can appear at the same time, a request from another tab and the
    // reminder to back up, so one picture shows how they stack.
    core::Json connecting = snapshot("wallet", overview(), unbacked);
    connecting["connect"] = {{"id", 3}, {"title", "The Gallery"}, {"label", "gallery"}, {"cluster", "localnet"}, {"here", false}};
    core::Json chain_snapshot = snapshot("chain");
    chain_snapshot["chain"] = chain();
    core::Json receive = snapshot("wallet", overview());
    receive["receive"] = *browser::encode_receive_code(kAddress);
    core::Json send = snapshot("wallet", overview(rich_holdings));
    send["recipients"] = {kSecond};
    // The names become part of the picture files. Ten states and two further scroll positions of
    // the unlocked wallet give twelve pictures in each appearance. The pictures are compared with
    // nothing: the test fails on a page error, a missing button or request, or something the
    // page's policy refused.
    const std::vector<std::pair<std::string, core::Json>> states = {
        {"chain", chain_snapshot},
        {"chain-polling", snapshot("chain")},
        {"wallet-none", snapshot("wallet", nullptr, vault("none"))},
        {"wallet-plaintext", snapshot("wallet", overview(), vault("plaintext"))},
        {"wallet-locked", snapshot("wallet", overview(), vault("locked"))},
        {"wallet-connect-backup", connecting},
        {"wallet-unlocked", rich},
        {"wallet-receive", receive},
        {"wallet-send", send},
        {"wallet-rename-refused", snapshot("wallet", overview())},
    };
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        UiPage page(sidebar_page(theme, 1000));
        ASSERT_EQ(page.error(), "");
        for (const auto& [name, s] : states) {
            page.emit("sidebar:snapshot", s);
            if (name == "wallet-receive")
                press(page, "Receive");
            // The recipient check is answered by hand so that the picture shows the panel with an
            // address, a warning and a note instead of the line shown while waiting.
            if (name == "wallet-send") {
                press(page, "Send");
                eval_ok(page, "const to = document.getElementById('send-to'); to.value = 'alice.sol'; to.dispatchEvent(new Event('input'))");
                auto asked = page.wait_for("wallet:send-check");
                ASSERT_TRUE(asked.has_value());
                page.settle((*asked)["id"].get<uint64_t>(),
                    core::Json{{"address", kSecond}, {"name", "alice.sol"}, {"blockers", core::Json::array()},
                        {"warnings", {"This address has never been used. Check it with whoever gave it to you."}},
                        {"notes", {"You've sent to this address before."}}});
                page.pump(100ms);
            }
            // The scroll position could remain from an earlier state, so the picture of the top
            // starts from a known place.
            if (name == "wallet-unlocked")
                eval_ok(page, "document.getElementById('body').scrollTop = 0");
            // The name typed here has more than forty characters, so the hint is visible without
            // pressing Save. The card is brought to the middle of the view, as it may lie below
            // the window otherwise.
            if (name == "wallet-rename-refused") {
                press(page, "Rename");
                eval_ok(page, "const f = document.querySelector('#body .arow.renaming .field');"
                              " f.value = 'Savings for the house, the car and the trip'; f.dispatchEvent(new Event('input'));"
                              " f.closest('.card').scrollIntoView({ block: 'center' })");
            }
            page.settle();
            page.shot("sidebar-" + name + "-" + theme);
            if (name == "wallet-unlocked") {
                // Rows skipped while out of sight are drawn a frame after the
                // jump that brings them in: the picture waits for that frame.
                eval_ok(page, "document.getElementById('body').scrollTop = 900");
                page.settle();
                page.shot("sidebar-wallet-unlocked-lower-" + theme);
                // Beyond the end of the list, so the browser stops at the last position whatever
                // the height of the content.
                eval_ok(page, "document.getElementById('body').scrollTop = 99999");
                page.settle();
                page.shot("sidebar-wallet-unlocked-end-" + theme);
            }
            // The page is shared by all states of an appearance, so an open panel or rename would
            // show in the next picture. Pressing Receive a second time closes its panel; the other
            // two have a Cancel button.
            if (name == "wallet-receive" || name == "wallet-send" || name == "wallet-rename-refused")
                press(page, name == "wallet-receive" ? "Receive" : "Cancel");
        }
        EXPECT_EQ(page.violations(), core::Json::array());
    }
}

} // namespace
} // namespace vorlen::testing
