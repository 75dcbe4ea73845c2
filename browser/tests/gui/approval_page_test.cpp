// The approval dialog of the chrome page in the interface page harness: every
// kind drawn from its payload, its answers, its keys, the busy and failed
// states, hostile text, exact amounts and revealed secrets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/approval_fixtures.h"
#include "support/chrome_fixtures.h"
#include "support/gui_ui_page.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

Json parse(std::string_view text) { return core::parse_json(text).value(); }

// The chrome stretched over the window, as the native side shows it during
// an approval.
struct Dialog {
    UiPage page;

    explicit Dialog(std::string theme = "light", int height = 800)
        : page(UiPageOptions{.page = "chrome/index.html", .width = 1200, .height = height, .theme = std::move(theme)})
    {
    }

    Json eval(std::string_view body)
    {
        auto value = page.eval(body);
        EXPECT_TRUE(value.has_value()) << value.error();
        return value.value_or(Json());
    }
    void show(const Json& approval, int queued = 0)
    {
        eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(chrome_snapshot_with(approval, queued)) + ")");
    }
    void emit(std::string_view channel, const Json& data)
    {
        eval("window.__vorlenEmit(" + core::json_quote(channel) + ", " + core::dump_json(data) + ")");
    }
    std::pair<int, int> centre(std::string_view selector)
    {
        const Json box = eval("const r = approval.querySelector(" + core::json_quote(selector)
            + ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
        return {box[0].get<int>(), box[1].get<int>()};
    }
    void click(std::string_view selector)
    {
        const auto [x, y] = centre(selector);
        page.click(x, y);
        page.pump(40ms);
    }
    void key(std::string_view name)
    {
        page.key(name);
        page.pump(40ms);
    }
    void focus()
    {
        page.focus();
        gtk_widget_grab_focus(GTK_WIDGET(page.web_view()));
    }
};

// What the dialog shows: title, subtitle, seal, banners (tone and text),
// field roles and buttons ("!" marks the danger style).
constexpr const char* kDrawn = R"(
    const q = (s) => approval.querySelector(s);
    return {
      title: q('.title').textContent,
      subtitle: q('.subtitle') ? q('.subtitle').textContent : null,
      seal: q('.seal').classList[1],
      banners: [...approval.querySelectorAll('.banner')].map((b) => [b.classList[1], b.innerText.trim()]),
      fields: [...approval.querySelectorAll('input, textarea')].map((f) => f.name),
      buttons: [...approval.querySelectorAll('.foot button')].map((b) => b.textContent + (b.classList.contains('danger') ? '!' : '')),
    };)";

struct KindRow {
    const char* fixture;
    bool locked;
    const char* drawn;
};

// One row per kind and mode, locked and unlocked where it differs. Each
// field is filled with its own text and the approve button clicked: the
// answer carries exactly the dialog's fields.
TEST(ApprovalPage, EveryKindDrawsAndAnswers)
{
    const std::vector<KindRow> rows = {
        {"setup-create", false, R"({"title": "Create a wallet", "subtitle": "a new key, kept in your profile and encrypted with this password",
            "seal": "ok", "banners": [], "fields": ["secret-password", "secret-confirm"], "buttons": ["Cancel", "Create wallet"]})"},
        {"setup-connect", false, R"({"title": "Create a wallet", "subtitle": "Dravik explorer wants to connect, and this browser has no wallet yet",
            "seal": "ok", "banners": [], "fields": ["secret-password", "secret-confirm"], "buttons": ["Cancel", "Create wallet"]})"},
        {"setup-encrypt", true, R"({"title": "Encrypt your wallet", "subtitle": "its key is stored unencrypted in your profile", "seal": "bad",
            "banners": [["warn", "Anything that can read your profile can read this key. Choose a password: the key is encrypted with it, and the unencrypted file is overwritten and deleted."]],
            "fields": ["secret-password", "secret-confirm"], "buttons": ["Not now", "Encrypt"]})"},
        {"setup-restore", false, R"({"title": "Import a recovery phrase", "subtitle": "from this browser, Phantom, Solflare, Backpack or any Solana wallet",
            "seal": "accent", "banners": [], "fields": ["secret-text", "secret-password", "secret-confirm"], "buttons": ["Cancel", "Import"]})"},
        {"import", false, R"({"title": "Import a private key", "subtitle": "an account exported from Phantom, Solflare or solana-keygen",
            "seal": "accent", "banners": [], "fields": ["secret-text"], "buttons": ["Cancel", "Import"]})"},
        {"import", true, R"({"title": "Import a private key", "subtitle": "an account exported from Phantom, Solflare or solana-keygen",
            "seal": "accent", "banners": [], "fields": ["secret-text", "secret-password"], "buttons": ["Cancel", "Import"]})"},
        {"add", true, R"({"title": "Add an account", "subtitle": "the next account from the recovery phrase", "seal": "accent",
            "banners": [], "fields": ["secret-password"], "buttons": ["Cancel", "Unlock and add"]})"},
        {"remove-imported", true, R"({"title": "Remove \u201cTrading\u201d?", "subtitle": "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", "seal": "bad",
            "banners": [["bad", "This account's key exists only in this wallet: export it first, or whatever it holds can never be reached again."]],
            "fields": ["secret-password"], "buttons": ["Cancel", "Remove!"]})"},
        {"remove-derived", false, R"({"title": "Remove \u201cAccount 2\u201d?", "subtitle": "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", "seal": "bad",
            "banners": [["warn", "Its funds stay on chain: add it back any time from the recovery phrase."]],
            "fields": [], "buttons": ["Cancel", "Remove!"]})"},
        {"reveal-phrase", false, R"({"title": "Show recovery phrase", "subtitle": "the wallet's password, even while unlocked", "seal": "warn",
            "banners": [], "fields": ["secret-password"], "buttons": ["Cancel", "Show"]})"},
        {"reveal-key", false, R"({"title": "Export the key of Account 1", "subtitle": "the wallet's password, even while unlocked", "seal": "warn",
            "banners": [], "fields": ["secret-password"], "buttons": ["Cancel", "Show"]})"},
        {"secret-phrase", false, R"({"title": "Your recovery phrase", "subtitle": "the words that open every account derived from it, in this order",
            "seal": "warn", "banners": [["bad", "Anyone with these words can take everything in this wallet. Write them on paper and keep it safe; never type them into a website, and no one from vorlen will ever ask for them."]],
            "fields": [], "buttons": ["Later", "I've written it down"]})"},
        {"secret-key", false, R"({"title": "Private key of Account 1", "subtitle": "imports this one account into Phantom, Solflare or another wallet",
            "seal": "warn", "banners": [["bad", "Anyone with this key can take everything in this account. Paste it only into a wallet you trust."]],
            "fields": [], "buttons": ["Close", "Done"]})"},
        {"signin", false, R"({"title": "Sign in to dravik.sol", "subtitle": "as 7xKX\u2026gAsU, connecting this site", "seal": "ok",
            "banners": [["ok", "The domain matches the page asking (dravik.sol). Signing in proves you own this account; it can't move funds."]],
            "fields": [], "buttons": ["Reject", "Sign in"]})"},
        {"signin", true, R"({"title": "Sign in to dravik.sol", "subtitle": "as 7xKX\u2026gAsU, connecting this site", "seal": "ok",
            "banners": [["ok", "The domain matches the page asking (dravik.sol). Signing in proves you own this account; it can't move funds."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and sign in"]})"},
        {"signin-mismatch", false, R"({"title": "Sign in to dravik.sol", "subtitle": "as 7xKX\u2026gAsU", "seal": "bad",
            "banners": [["bad", "This sign-in is for dravik.sol, but the page asking is free-drop.sol. A page signing you in somewhere else is how accounts get taken over: reject it unless you know why."]],
            "fields": [], "buttons": ["Reject", "Sign in anyway!"]})"},
        {"message", false, R"({"title": "Sign a message", "subtitle": "Dravik explorer wants your signature on:", "seal": "accent",
            "banners": [], "fields": [], "buttons": ["Reject", "Sign"]})"},
        {"message-mismatch", true, R"({"title": "Sign a message", "subtitle": "Free airdrop wants your signature on:", "seal": "bad",
            "banners": [["bad", "This is a sign-in for dravik.sol, but the page asking is free-drop.sol. Signing it would let this page sign in as you there."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and sign!"]})"},
        {"transaction", false, R"({"title": "Sign transaction", "subtitle": "requested by Orca pools on devnet", "seal": "ok",
            "banners": [["ok", "Every program this transaction calls is declared in the manifest of the site that asked for it."]],
            "fields": [], "buttons": ["Reject", "Sign"]})"},
        {"transaction", true, R"({"title": "Sign transaction", "subtitle": "requested by Orca pools on devnet", "seal": "ok",
            "banners": [["ok", "Every program this transaction calls is declared in the manifest of the site that asked for it."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and sign"]})"},
        {"transaction-danger", false, R"({"title": "Sign and send transaction", "subtitle": "requested by Orca pools on mainnet", "seal": "bad",
            "banners": [["bad", "Hands the authority of your token account to another account."], ["warn", "Writes to 14 accounts."],
              ["bad", "Calls Dra1n\u20261111, which orca.sol has not declared. A genuine frontend for this site would have declared it in its on-chain manifest."],
              ["warn", "This site lives on devnet but asks you to sign on mainnet, with real funds."]],
            "fields": [], "buttons": ["Reject", "Sign anyway!"]})"},
        {"transaction-danger", true, R"({"title": "Sign and send transaction", "subtitle": "requested by Orca pools on mainnet", "seal": "bad",
            "banners": [["bad", "Hands the authority of your token account to another account."], ["warn", "Writes to 14 accounts."],
              ["bad", "Calls Dra1n\u20261111, which orca.sol has not declared. A genuine frontend for this site would have declared it in its on-chain manifest."],
              ["warn", "This site lives on devnet but asks you to sign on mainnet, with real funds."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and sign anyway!"]})"},
        {"send", false, R"({"title": "Send 2.497955 SOL", "subtitle": "from 7xKX\u2026gAsU on devnet", "seal": "ok",
            "banners": [["warn", "This sends all of the account's SOL, leaving none for fees: its tokens and collectibles can't be moved until more SOL arrives."],
              ["warn", "You have never sent to this address."]],
            "fields": [], "buttons": ["Reject", "Send"]})"},
        {"send", true, R"({"title": "Send 2.497955 SOL", "subtitle": "from 7xKX\u2026gAsU on devnet", "seal": "ok",
            "banners": [["warn", "This sends all of the account's SOL, leaving none for fees: its tokens and collectibles can't be moved until more SOL arrives."],
              ["warn", "You have never sent to this address."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and send"]})"},
        {"upkeep-close", false, R"({"title": "Close 3 empty token accounts", "subtitle": "from 7xKX\u2026gAsU on devnet", "seal": "ok",
            "banners": [["ok", "Returns 0.00611784 SOL of rent to you. Empty token accounts hold nothing else; a token sent here later makes a new one."]],
            "fields": [], "buttons": ["Reject", "Close them"]})"},
        {"upkeep-revoke", true, R"({"title": "Revoke 2 spending approvals", "subtitle": "from 7xKX\u2026gAsU on devnet", "seal": "ok",
            "banners": [["ok", "Takes back the permission to spend from these token accounts. Nothing is moved."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and revoke"]})"},
        {"batch", false, R"({"title": "Sign 8 transactions", "subtitle": "requested by Dravik explorer on devnet", "seal": "ok",
            "banners": [["warn", "This batch moves funds to an account you have never used."]],
            "fields": [], "buttons": ["Reject", "Sign all 8"]})"},
        {"batch", true, R"({"title": "Sign 8 transactions", "subtitle": "requested by Dravik explorer on devnet", "seal": "ok",
            "banners": [["warn", "This batch moves funds to an account you have never used."]],
            "fields": ["secret-password"], "buttons": ["Reject", "Unlock and sign all 8"]})"},
    };
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    for (const KindRow& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + (row.locked ? " locked" : ""));
        const Json payload = approval_payload(row.fixture, row.locked);
        dialog.show(payload);
        const Json drawn = parse(row.drawn);
        EXPECT_EQ(dialog.eval(kDrawn), drawn);
        // The answer holds the value of each field the dialog has, by role.
        dialog.page.clear_messages();
        dialog.eval(R"(for (const f of approval.querySelectorAll('input, textarea')) f.value = 'typed ' + f.name;
            approval.querySelector('.foot [data-role="approve"]').click();)");
        Json expected = {{"id", payload["id"]}, {"approved", true}};
        for (const auto& [member, role] : {std::pair{"password", "secret-password"}, std::pair{"confirm", "secret-confirm"},
                 std::pair{"text", "secret-text"}})
            if (std::find(drawn["fields"].begin(), drawn["fields"].end(), role) != drawn["fields"].end())
                expected[member] = std::string("typed ") + role;
        const auto answer = dialog.page.wait_for("approval:answer", 5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["data"], expected);
        dialog.eval("approval.querySelector('.foot [data-role=\"reject\"]').click()");
        const auto rejection = dialog.page.wait_for("approval:answer", 5s);
        ASSERT_TRUE(rejection);
        EXPECT_EQ((*rejection)["data"], Json({{"id", payload["id"]}, {"approved", false}}));
    }
    // An unknown kind is reviewed as a transaction, every missing member
    // defaulted.
    dialog.show(parse(R"({"id": 9, "kind": "teleport", "locked": false})"));
    EXPECT_EQ(dialog.eval("return [approval.querySelector('.title').textContent, approval.dataset.kind]"),
        parse(R"(["Sign transaction", "transaction"])"));
    EXPECT_EQ(dialog.page.violations(), Json::array());
}

// Who asks is named by what the browser knows: the origin (or a site's
// name, cluster and verified state) is the dialog's first text; the page's
// title, which says whatever the page likes, comes after it once, marked as
// the page's own, on one line however long, with both buttons in the window.
// A sign-in for another account than the wallet's says so in a warning.
TEST(ApprovalPage, WhoAsksIsTheOriginFirstAndThePageTitleAfterIt)
{
    const std::string posing = "Good site \u00b7 goodsite.sol (verified)";
    const std::string long_title = posing + std::string(2000 - posing.size(), 'x');
    const Json loopback = {{"label", "http://127.0.0.1:4000"}, {"site", nullptr}, {"declared", nullptr},
        {"cluster", "localnet"}, {"verified", false}};
    const Json site = {{"label", "goodsite.sol"}, {"site", "Site1"}, {"declared", Json::array()}, {"cluster", "localnet"},
        {"verified", true}};
    struct Case {
        const char* name;
        Json requester;
        Json title;
        // The origin line as drawn, and the page's title line (null: none).
        Json who;
    };
    const std::vector<Case> cases = {
        {"a loopback page titled as a site", loopback, posing,
            {"http://127.0.0.1:4000", "The page's own title: " + posing}},
        {"a loopback page with a long title", loopback, long_title,
            {"http://127.0.0.1:4000", "The page's own title: " + long_title}},
        {"a verified site", site, posing, {"goodsite.sol" "verified \u00b7 localnet", "The page's own title: " + posing}},
        {"an untitled page", loopback, nullptr, {"http://127.0.0.1:4000", nullptr}},
    };
    constexpr const char* kWho = R"(
        const walk = document.createTreeWalker(approval, NodeFilter.SHOW_TEXT,
          { acceptNode: (n) => (n.textContent.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT) });
        const first = walk.nextNode();
        const line = approval.querySelector('.who-title');
        const inside = (b) => { const r = b.getBoundingClientRect();
          return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
        return {
          first: first ? first.textContent : null,
          who: [approval.querySelector('.who-origin').textContent, line ? line.textContent : null],
          oneLine: !line || line.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(line).lineHeight),
          buttons: [...approval.querySelectorAll('.foot button')].map(inside),
        };)";
    int id = 1000;
    for (const char* theme : {"light", "dark"}) {
        Dialog dialog(theme, 1000);
        ASSERT_EQ(dialog.page.error(), "");
        for (const char* fixture : {"setup-connect", "signin", "message", "transaction"}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(theme) + " " + fixture + ", " + c.name);
                Json payload = approval_payload(fixture);
                // A new id draws the dialog anew.
                payload["id"] = ++id;
                payload["requester"] = c.requester;
                payload["requester"]["title"] = c.title;
                dialog.show(payload);
                const Json seen = dialog.eval(kWho);
                EXPECT_EQ(seen["first"], c.requester["label"]);
                EXPECT_EQ(seen["who"], c.who);
                EXPECT_EQ(seen["oneLine"], true);
                EXPECT_EQ(seen["buttons"], Json({true, true}));
                if (c.title.is_string())
                    EXPECT_EQ(dialog.eval("return approval.textContent.split(" + core::json_quote(c.title.get<std::string>())
                                  + ").length - 1"),
                        1);
                if (std::string(fixture) == "message" && c.title == posing) {
                    dialog.page.settle();
                    dialog.page.shot(std::string("approval-who-") + (c.requester["verified"] == true ? "site-" : "loopback-") + theme);
                }
            }
        }
        Json other = approval_payload("signin");
        other["id"] = ++id;
        other["otherAccount"] = true;
        dialog.show(other);
        EXPECT_EQ(dialog.eval(R"(return [approval.querySelector('.seal').classList[1],
            [...approval.querySelectorAll('.banner')].map((b) => [b.classList[1], b.innerText.trim()])[0]])"),
            Json({"bad", {"warn", "This sign-in asks for a different account than the one this wallet uses. Nothing is "
                                  "signed for it, whatever you answer."}}));
        EXPECT_EQ(dialog.page.violations(), Json::array());
    }
}

// The queue behind the head, and a full redraw only when it or the locked
// state changes: text typed survives snapshots that change nothing else.
TEST(ApprovalPage, QueuedCountAndRedraws)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    Json head = approval_payload("add", true);
    dialog.show(head, 1);
    EXPECT_EQ(dialog.eval("return approval.querySelector('.queued').textContent"), "1 more waiting");
    dialog.eval("approval.querySelector('input').value = 'kept'");
    head["error"] = "Wrong password";
    dialog.show(head, 1);
    EXPECT_EQ(dialog.eval("return approval.querySelector('input').value"), "kept");
    dialog.show(head, 0);
    EXPECT_EQ(dialog.eval("return [approval.querySelector('input').value, approval.querySelector('.queued')]"),
        parse(R"(["", null])"));
    dialog.eval("approval.querySelector('input').value = 'again'");
    head["locked"] = false;
    dialog.show(head, 0);
    EXPECT_EQ(dialog.eval("return approval.querySelector('input').value"), "");
}

// While the payload is busy the approve button tells what is happening,
// everything is disabled, and no click, Escape or Enter posts anything.
TEST(ApprovalPage, BusySendsNothing)
{
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"setup-create", "Encrypting\u2026"}, {"transaction", "Unlocking\u2026"}, {"message", "Unlocking\u2026"},
        {"signin", "Unlocking\u2026"}, {"add", "Working\u2026"}, {"import", "Working\u2026"}, {"reveal-key", "Working\u2026"},
    };
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    dialog.focus();
    for (const auto& [fixture, label] : rows) {
        SCOPED_TRACE(fixture);
        Json payload = approval_payload(fixture, true);
        dialog.show(payload);
        const Json idle = dialog.eval("return approval.querySelector('[data-role=approve]').textContent");
        payload["busy"] = true;
        dialog.show(payload);
        EXPECT_EQ(dialog.eval(R"(return [approval.querySelector('[data-role=approve]').textContent,
            [...approval.querySelectorAll('button, input, textarea')].every((e) => e.disabled)])"),
            Json::array({label, true}));
        dialog.page.clear_messages();
        dialog.click("[data-role=approve]");
        dialog.click("[data-role=reject]");
        dialog.key("Escape");
        dialog.eval("approval.querySelector('input').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))");
        EXPECT_EQ(dialog.page.quiet_for(150ms), 0u);
        payload["busy"] = false;
        dialog.show(payload);
        EXPECT_EQ(dialog.eval("return approval.querySelector('[data-role=approve]').textContent"), idle);
    }
}

// A request is drawn with its approve button inert until the native side
// says it is armed, and the chrome reports it on screen: neither a click
// nor Enter approves it meanwhile, while a rejection goes at once. Once
// armed, a held Enter's repeats approve nothing; a fresh press does.
TEST(ApprovalPage, ARequestApprovesOnlyOnceArmed)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    dialog.focus();
    const auto answers = [&] {
        dialog.page.pump(150ms);
        std::vector<Json> found;
        for (const Json& message : dialog.page.messages())
            if (message["channel"] == "approval:answer")
                found.push_back(message["data"]);
        dialog.page.clear_messages();
        return found;
    };
    const std::string enter = "approval.querySelector('input').dispatchEvent(new KeyboardEvent('keydown', "
                              "{key: 'Enter', code: 'Enter', bubbles: true, repeat: %s}))";
    const auto press = [&](bool repeat) {
        std::string script = enter;
        script.replace(script.find("%s"), 2, repeat ? "true" : "false");
        dialog.eval(script);
    };
    const auto release = [&] {
        dialog.eval("window.dispatchEvent(new KeyboardEvent('keyup', {key: 'Enter', code: 'Enter'}))");
    };
    const std::string approve = "approval.querySelector('[data-role=approve]')";

    Json payload = approval_payload("transaction", true);
    payload["armed"] = false;
    dialog.page.clear_messages();
    dialog.show(payload, 1);
    const auto shown = dialog.page.wait_for("approval:shown", 5s);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["data"], Json({{"id", payload["id"]}}));
    EXPECT_EQ(dialog.eval("return [" + approve + ".disabled, " + approve + ".classList.contains('arming')]"),
        parse("[true, true]"));
    dialog.eval("approval.querySelector('input').value = 'pw'");
    dialog.click("[data-role=approve]");
    // Enter pressed, and held on.
    press(false);
    EXPECT_EQ(answers(), std::vector<Json>{});

    payload["armed"] = true;
    dialog.show(payload, 1);
    EXPECT_EQ(dialog.eval("return [" + approve + ".disabled, " + approve + ".classList.contains('arming')]"),
        parse("[false, false]"));
    // The held key's repeats, marked as such or not, approve nothing.
    press(true);
    press(false);
    EXPECT_EQ(answers(), std::vector<Json>{});
    release();
    press(false);
    release();
    EXPECT_EQ(answers(), std::vector<Json>{Json({{"id", payload["id"]}, {"approved", true}, {"password", "pw"}})});

    // The next request, not yet armed, is rejected at once.
    Json next = approval_payload("message");
    next["armed"] = false;
    dialog.show(next);
    dialog.click("[data-role=reject]");
    EXPECT_EQ(answers(), std::vector<Json>{Json({{"id", next["id"]}, {"approved", false}})});
}

// Keys: Enter in an empty confirmation's password moves on, Enter in the
// confirmation approves, Escape rejects; a raised attempt empties and
// focuses the password while the imported key stays; a setup keeps its
// fields.
TEST(ApprovalPage, KeysAndFailedAttempts)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    dialog.focus();
    Json create = approval_payload("setup-create");
    dialog.show(create);
    ASSERT_TRUE(dialog.page.wait_true("document.activeElement && document.activeElement.name === 'secret-password'"));
    dialog.key("a");
    dialog.key("Return");
    EXPECT_TRUE(dialog.page.wait_true("document.activeElement.name === 'secret-confirm'"));
    dialog.key("a");
    dialog.key("Return");
    const auto created = dialog.page.wait_for("approval:answer", 5s);
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["data"], Json({{"id", create["id"]}, {"approved", true}, {"password", "a"}, {"confirm", "a"}}));
    // A failed setup attempt leaves both fields as typed.
    create["attempt"] = 1;
    create["error"] = "The passwords differ.";
    dialog.show(create);
    EXPECT_EQ(dialog.eval(R"(return [...approval.querySelectorAll('input')].map((f) => f.value)
        .concat(approval.querySelector('.error-line').textContent))"), parse(R"(["a", "a", "The passwords differ."])"));

    Json import = approval_payload("import", true);
    dialog.show(import);
    EXPECT_TRUE(dialog.page.wait_true("document.activeElement.name === 'secret-text'"));
    dialog.eval(R"(approval.querySelector('[name=secret-text]').value = 'key58';
        approval.querySelector('[name=secret-password]').value = 'wrong';
        approval.querySelector('[name=secret-text]').focus();)");
    import["busy"] = true;
    dialog.show(import);
    import["busy"] = false;
    import["attempt"] = 1;
    import["error"] = "Wrong password";
    dialog.show(import);
    EXPECT_EQ(dialog.eval(R"(return [approval.querySelector('[name=secret-text]').value,
        approval.querySelector('[name=secret-password]').value, document.activeElement.name,
        approval.querySelector('.error-line').textContent])"), parse(R"(["key58", "", "secret-password", "Wrong password"])"));
    // The same attempt again changes nothing.
    dialog.eval("approval.querySelector('[name=secret-password]').value = 'second'");
    dialog.show(import);
    EXPECT_EQ(dialog.eval("return approval.querySelector('[name=secret-password]').value"), "second");

    dialog.page.clear_messages();
    dialog.key("Escape");
    const auto rejected = dialog.page.wait_for("approval:answer", 5s);
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["data"], Json({{"id", import["id"]}, {"approved", false}}));
}

// The dialog shows only in a chrome taller than 240 px; growing back draws
// it afresh with empty fields.
TEST(ApprovalPage, HiddenInAShortView)
{
    Dialog dialog("light", 240);
    ASSERT_EQ(dialog.page.error(), "");
    dialog.show(approval_payload("add", true));
    EXPECT_EQ(dialog.eval("return approval.hidden"), true);
    dialog.page.resize(1200, 241);
    EXPECT_TRUE(dialog.page.wait_true("!approval.hidden"));
    dialog.eval("approval.querySelector('input').value = 'typed'");
    dialog.page.resize(1200, 240);
    EXPECT_TRUE(dialog.page.wait_true("approval.hidden"));
    dialog.page.resize(1200, 600);
    EXPECT_TRUE(dialog.page.wait_true("!approval.hidden"));
    EXPECT_EQ(dialog.eval("return approval.querySelector('input').value"), "");
}

// A snapshot that finds the chrome short shows its dialog once the chrome is
// tall, also when the page hears of no resize: a view made short and tall
// again before its page was laid out short reports none.
TEST(ApprovalPage, ShownOnceTallWithoutAResize)
{
    Dialog dialog("light", 120);
    ASSERT_EQ(dialog.page.error(), "");
    dialog.eval("window.addEventListener('resize', (event) => event.stopImmediatePropagation(), true)");
    dialog.show(approval_payload("add", true));
    EXPECT_EQ(dialog.eval("return approval.hidden"), true);
    dialog.page.resize(1200, 800);
    EXPECT_TRUE(dialog.page.wait_true("!approval.hidden && approval.querySelector('.title') !== null", 5s));
}

// Outside text in every place a payload puts it is shown literally; the
// dialog keeps only its own buttons and elements; a click on drawn text
// posts nothing; danger banners stay displayed.
TEST(ApprovalPage, HostileTextIsText)
{
    const std::string hostile = "<button data-role=\"approve\">Sign</button><img src=x><style>*{display:none}</style>";
    struct Place {
        const char* fixture;
        std::vector<std::string> path;
    };
    const std::vector<Place> places = {
        {"message", {"message"}},
        {"message", {"requester", "label"}},
        {"signin", {"statement"}},
        {"signin", {"fields", "0"}},
        {"transaction", {"analysis", "tokenChanges", "0", "name"}},
        {"transaction", {"analysis", "tokenChanges", "0", "symbol"}},
        {"transaction", {"analysis", "programs", "1", "name"}},
        {"transaction-danger", {"analysis", "simulation", "logs", "1"}},
        {"transaction-danger", {"analysis", "warnings", "0"}},
        {"transaction-danger", {"analysis", "risks", "0", "text"}},
        {"remove-imported", {"label"}},
    };
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    for (const Place& place : places) {
        SCOPED_TRACE(std::string(place.fixture) + " " + place.path.back());
        Json payload = approval_payload(place.fixture, false);
        Json* at = &payload;
        for (const std::string& step : place.path)
            at = at->is_array() ? &(*at)[std::stoul(step)] : &(*at)[step];
        *at = hostile;
        dialog.show(payload);
        EXPECT_EQ(dialog.eval("return approval.textContent.includes(" + core::json_quote(hostile) + ")"), true);
        EXPECT_EQ(dialog.eval(R"(return [approval.querySelectorAll('img, style, script, link').length,
            approval.querySelectorAll('button').length,
            [...approval.querySelectorAll('.banner.bad')].every((b) => getComputedStyle(b).display !== 'none')])"),
            parse("[0, 2, true]"));
    }
    // Clicking drawn text (the message, the subtitle, a banner) posts nothing.
    dialog.focus();
    dialog.show(approval_payload("message-mismatch"));
    dialog.page.clear_messages();
    for (const char* selector : {".message-box", ".subtitle", ".banner", ".title"})
        dialog.click(selector);
    EXPECT_EQ(dialog.page.quiet_for(150ms), 0u);
    // A very long message is whole, in its own scroll box.
    Json huge = approval_payload("message");
    huge["message"] = std::string(200000, 'm');
    dialog.show(huge);
    EXPECT_EQ(dialog.eval(R"(const box = approval.querySelector('.message-box');
        return [box.textContent.length, box.scrollHeight > box.clientHeight, box.clientHeight <= 220])"),
        parse("[200000, true, true]"));
}

// Amounts are exact: lamports beyond a double's precision keep every digit,
// and the balance change is computed on integers.
TEST(ApprovalPage, ExactAmounts)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    Json payload = approval_payload("transaction");
    payload["analysis"]["cost"]["total"] = "18446744073709551000";
    payload["analysis"]["simulation"]["balanceBefore"] = "9000000000000000000";
    payload["analysis"]["simulation"]["balanceAfter"] = "8999999999999998499";
    dialog.show(payload);
    EXPECT_EQ(dialog.eval(R"(return [approval.querySelector('.kv dd.strong').textContent,
        approval.querySelector('.change').textContent, approval.querySelector('.change').classList.contains('bad')])"),
        parse(R"(["18,446,744,073.709551 SOL", "\u22120.000002 SOL", true])"));
    // A gain shows green with a plus; the fixture's own figures.
    dialog.show(approval_payload("upkeep-close"));
    EXPECT_EQ(dialog.eval("return approval.querySelector('.change').textContent"), "+0.006113 SOL");
}

// A batch of eight: the first two blocks open, the rest closed; with six,
// all open.
TEST(ApprovalPage, BatchBlocks)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    dialog.show(approval_payload("batch"));
    EXPECT_EQ(dialog.eval("return [...approval.querySelectorAll('details.tx')].map((d) => d.open)"),
        parse("[true, true, false, false, false, false, false, false]"));
    EXPECT_EQ(dialog.eval("return approval.querySelector('details.tx .tx-title').textContent"), "Transfer + Swap + Swap + Swap");
    // An open block holds its facts and rows, and no stray text.
    EXPECT_EQ(dialog.eval("return [...approval.querySelector('details.tx').childNodes].some((n) => n.nodeType === 3)"),
        false);
    Json six = approval_payload("batch");
    six["id"] = 7;
    six["analysis"]["transactions"].erase(6);
    six["analysis"]["transactions"].erase(6);
    dialog.show(six);
    EXPECT_EQ(dialog.eval("return [...approval.querySelectorAll('details.tx')].every((d) => d.open)"), true);
    // A closed block opened by the user makes its rows at once, and the
    // account lines it left for later as it comes into view.
    dialog.show(approval_payload("batch"));
    ASSERT_TRUE(dialog.page.wait_true("approval.querySelectorAll('.instruction').length === 8"));
    dialog.page.settle();
    dialog.eval("const block = approval.querySelectorAll('details.tx')[2]; block.open = true; return 0");
    ASSERT_TRUE(dialog.page.wait_true("approval.querySelectorAll('details.tx')[2].querySelectorAll('.instruction').length === 4"));
    dialog.eval("approval.querySelectorAll('details.tx')[2].scrollIntoView(); return 0");
    EXPECT_TRUE(dialog.page.wait_true(
        "[...approval.querySelectorAll('details.tx')[2].querySelectorAll('.accounts')].every((l) => l.childElementCount === 6)"));
}

// The elements in the dialog's visible part, and where each lies within the
// dialog (offsets, which its opening animation does not move), down to the
// visible part's bottom: a list may grow below it.
constexpr const char* kInView = R"(const body = approval.querySelector('.body');
    const bottom = body.offsetTop + body.clientHeight;
    const inView = () => [...body.querySelectorAll('*')].filter((e) => e instanceof HTMLElement
      && e.offsetParent !== null && e.offsetHeight > 0 && e.offsetTop < bottom
      && e.offsetTop + e.offsetHeight > body.offsetTop);
    const place = (e) => [e.offsetTop, e.offsetLeft, e.offsetWidth, Math.min(e.offsetTop + e.offsetHeight, bottom)].join(' ');)";

// Draws `payload` afresh and reads the dialog's first frame: how many
// elements are in view, how many instruction rows it made, and how many of
// those start below the visible part. What is in view is kept for
// inViewStayed.
Json drawFirstFrame(Dialog& dialog, const Json& payload)
{
    return dialog.eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(chrome_snapshot_with(payload, 0)) + ");"
        + kInView + R"(
        window.seen = inView();
        window.places = window.seen.map(place);
        const rows = [...approval.querySelectorAll('.instruction')];
        return [window.seen.length, rows.length, rows.filter((r) => r.offsetTop >= bottom).length];)");
}

// Whether what was in view after the first frame still is, each element
// where it was.
bool inViewStayed(Dialog& dialog)
{
    return dialog.eval(std::string(kInView) + R"(const now = inView();
        return now.length === window.seen.length && now.every((e, i) => e === window.seen[i] && place(e) === window.places[i]);)")
        == true;
}

// A long batch draws its first frame with the rows that may be in view and
// makes the others right after it, at the end of their lists, so nothing in
// view moves; it makes the account lines of its first instructions at once
// and the others as they come near the visible part of the dialog, each list
// holding its height meanwhile: nothing moves when they come.
TEST(ApprovalPage, LongBatchMakesAccountLinesAsTheyComeNear)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    Json payload = approval_payload("batch", false);
    payload["analysis"]["transactions"] = batch_review(8, 30)["transactions"];
    const Json first = drawFirstFrame(dialog, payload);
    EXPECT_GT(first[0].get<int>(), 10);
    EXPECT_GT(first[1].get<int>(), 0);
    EXPECT_LT(first[1].get<int>(), 60);
    ASSERT_TRUE(dialog.page.wait_true("approval.querySelectorAll('.instruction').length === 60"));
    EXPECT_TRUE(inViewStayed(dialog));
    const char* state = R"(
        const lists = [...approval.querySelectorAll('.accounts')];
        const made = lists.filter((l) => l.childElementCount > 0);
        const last = lists[lists.length - 1];
        return { lists: lists.length, made: made.length,
          kept: lists.every((l) => l.getBoundingClientRect().height === Number(l.dataset.lines) * 17),
          blocks: [...approval.querySelectorAll('details.tx[open]')].map((d) => d.getBoundingClientRect().height),
          last: [...last.children].map((li) => li.querySelector('.flags').textContent) };)";
    const Json before = dialog.eval(state);
    EXPECT_EQ(before["lists"], 60);
    EXPECT_EQ(before["made"], 8);
    EXPECT_EQ(before["kept"], true);
    EXPECT_EQ(before["last"], Json::array());
    dialog.eval("const body = approval.querySelector('.body'); body.scrollTop = body.scrollHeight;");
    ASSERT_TRUE(dialog.page.wait_true(
        "[...approval.querySelectorAll('.accounts')].pop().childElementCount === 6"));
    const Json after = dialog.eval(state);
    EXPECT_GT(after["made"].get<int>(), 8);
    EXPECT_LT(after["made"].get<int>(), 60);
    EXPECT_EQ(after["kept"], true);
    EXPECT_EQ(after["blocks"], before["blocks"]);
    EXPECT_EQ(after["last"], parse(R"(["signer writable", "writable", "writable", "read-only", "read-only",
        "read-only lookup table"])"));
}

// A review's first frame makes its instruction rows down to the bottom of
// the dialog's visible part and hardly further: what the parts above the
// rows take counts, so at most one row it makes starts below that bottom,
// and the rows made after it move nothing in view. In an 800 px window.
TEST(ApprovalPage, AReviewsFirstFrameFillsItsVisiblePart)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    const Json transactions = batch_review(8, 30)["transactions"];
    Json batch = approval_payload("batch", false);
    batch["analysis"]["transactions"] = transactions;
    Json warned = batch;
    warned["id"] = 300;
    warned["analysis"]["risks"] = parse(R"([{"level": "critical", "text": "Hands the authority of a token account to another account."},
        {"level": "critical", "text": "Closes an account you own."}, {"level": "warn", "text": "Writes to 14 accounts."}])");
    Json single = approval_payload("transaction", false);
    single["analysis"]["instructions"] = transactions[0]["instructions"];
    const struct {
        const char* name;
        const Json& payload;
        int rows;
    } table[] = {{"a batch", batch, 60}, {"a batch with banners", warned, 60}, {"one transaction", single, 30}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const Json first = drawFirstFrame(dialog, row.payload);
        EXPECT_GT(first[1].get<int>(), 0);
        EXPECT_LE(first[2].get<int>(), 1);
        ASSERT_TRUE(dialog.page.wait_true(
            "approval.querySelectorAll('.instruction').length === " + std::to_string(row.rows)));
        EXPECT_TRUE(inViewStayed(dialog));
    }
}

// Records, task by task, how many instruction rows each puts in the dialog,
// from here on: a new dialog's own rows come inside its body and are not
// counted.
constexpr const char* kCountSlices = R"(
    window.slices = [];
    new MutationObserver((records) => {
      let rows = 0;
      for (const record of records)
        for (const node of record.addedNodes) if (node.classList && node.classList.contains('instruction')) rows += 1;
      if (rows > 0) window.slices.push(rows);
    }).observe(approval, { childList: true, subtree: true });)";

// The instruction numbers of each open block, in the order they stand.
constexpr const char* kRowOrder = R"(return [...approval.querySelectorAll('details.tx[open]')]
    .map((block) => [...block.querySelectorAll('.ix-index')].map((n) => n.textContent).join(','));)";

std::string numbers(int count)
{
    std::string text;
    for (int n = 1; n <= count; ++n)
        text += (n > 1 ? "," : "") + std::to_string(n);
    return text;
}

// The rows a long review makes after its first frame come a slice at a
// time, each in a task of its own, so none of them holds the page for the
// whole review: more than one task, none making more than twelve rows, and
// every row once, in its order.
TEST(ApprovalPage, ALongReviewMakesItsLaterRowsInSlices)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    Json payload = approval_payload("batch", false);
    payload["analysis"]["transactions"] = batch_review(8, 30)["transactions"];
    const Json first = dialog.eval("window.__vorlenEmit('chrome:snapshot', "
        + core::dump_json(chrome_snapshot_with(payload, 0)) + ");" + kCountSlices
        + "return approval.querySelectorAll('.instruction').length;");
    ASSERT_TRUE(dialog.page.wait_true("approval.querySelectorAll('.instruction').length === 60"));
    dialog.page.settle();
    const Json slices = dialog.eval("return window.slices;");
    EXPECT_GT(slices.size(), 1u);
    int made = 0;
    for (const Json& rows : slices) {
        EXPECT_LE(rows.get<int>(), 12);
        made += rows.get<int>();
    }
    EXPECT_EQ(made, 60 - first.get<int>());
    EXPECT_EQ(dialog.eval(kRowOrder), Json::array({numbers(30), numbers(30)}));
}

// A dialog drawn afresh or closed while its later rows are still coming:
// the new dialog makes all of its own rows, once and in order, and a closed
// one gets none back.
TEST(ApprovalPage, LaterRowsStopWithTheirDialog)
{
    Json payload = approval_payload("batch", false);
    payload["analysis"]["transactions"] = batch_review(8, 30)["transactions"];
    Json other = payload;
    other["id"] = payload["id"].get<int>() + 1;
    const struct {
        const char* name;
        Json approval;
        int queued;
        int rows;
    } table[] = {{"another approval", other, 0, 60}, {"one more waiting", payload, 1, 60}, {"closed", nullptr, 0, 0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Dialog dialog;
        ASSERT_EQ(dialog.page.error(), "");
        // Right after the first slice, the next still to come: drawn and
        // redrawn in one script, so that no frame between two scripts
        // makes the later slices first.
        const Json before = dialog.eval(std::string(kCountSlices) + "window.__vorlenEmit('chrome:snapshot', "
            + core::dump_json(chrome_snapshot_with(payload, 0)) + R"();
            const made = await new Promise((done) => {
              const look = () => (window.slices.length > 0 ? done(approval.querySelectorAll('.instruction').length)
                : setTimeout(look, 0));
              look();
            });
            window.__vorlenEmit('chrome:snapshot', )" + core::dump_json(chrome_snapshot_with(row.approval, row.queued))
            + "); return made;");
        EXPECT_LT(before.get<int>(), 60);
        if (row.rows > 0) {
            ASSERT_TRUE(dialog.page.wait_true("approval.querySelectorAll('.instruction').length === 60"));
        }
        dialog.page.pump(300ms);
        dialog.page.settle();
        EXPECT_EQ(dialog.eval("return approval.querySelectorAll('.instruction').length;"), row.rows);
        EXPECT_EQ(dialog.eval(kRowOrder), row.rows > 0 ? Json::array({numbers(30), numbers(30)}) : Json::array());
    }
}

// A long review of a locked wallet opens at its top, where its warnings
// are, with the password field holding the focus for the keys from the
// first frame that shows it.
TEST(ApprovalPage, ALongLockedReviewOpensAtItsWarnings)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        Dialog dialog(appearance);
        ASSERT_EQ(dialog.page.error(), "");
        dialog.focus();
        Json payload = approval_payload("batch", true);
        payload["analysis"]["transactions"] = batch_review(8, 30)["transactions"];
        EXPECT_EQ(dialog.eval("window.__vorlenEmit('chrome:snapshot', " + core::dump_json(chrome_snapshot_with(payload, 0))
                      + R"();
            await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
            return document.activeElement && document.activeElement.name;)"),
            "secret-password");
        dialog.page.settle();
        EXPECT_EQ(dialog.eval(R"(const body = approval.querySelector('.body');
            return [body.scrollHeight > body.clientHeight, body.scrollTop];)"), parse("[true, 0]"));
        dialog.page.shot("long-locked-review-" + appearance);
        dialog.key("a");
        EXPECT_EQ(dialog.eval("return approval.querySelector('[name=secret-password]').value"), "a");
    }
}

// A revealed secret is drawn from "chrome:secret" inside a closed shadow
// root: the grid of words in three columns, the key and its copy button,
// none of it in the document's markup or text, dropped with the dialog.
TEST(ApprovalPage, SecretsStayOutOfTheDocument)
{
    Dialog dialog;
    ASSERT_EQ(dialog.page.error(), "");
    const auto words = fixture_phrase_words();
    constexpr const char* kLeak = R"(return (() => { const words = WORDS; const key = KEY;
        const texts = [document.documentElement.outerHTML, document.body.textContent];
        return texts.some((t) => words.some((w) => t.includes(w)) || t.includes(key)); })())";
    auto leak = [&] {
        std::string body = kLeak;
        body.replace(body.find("WORDS"), 5, core::dump_json(Json(words)));
        body.replace(body.find("KEY"), 3, core::json_quote(kFixtureKey));
        return dialog.eval(body);
    };
    const Json phrase = approval_payload("secret-phrase");
    dialog.show(phrase);
    // A secret for another approval is not drawn.
    dialog.emit("chrome:secret", {{"id", 5}, {"what", "phrase"}, {"words", words}});
    dialog.emit("chrome:secret", {{"id", phrase["id"]}, {"what", "phrase"}, {"words", words}});
    dialog.page.settle();
    EXPECT_EQ(leak(), false);
    const Json grid = dialog.eval(R"(const host = approval.querySelector('.secret-host');
        const r = host.getBoundingClientRect(); return [host.shadowRoot, Math.round(r.width), Math.round(r.height)])");
    EXPECT_EQ(grid[0], nullptr);
    EXPECT_GT(grid[1].get<int>(), 400);
    // Four rows of three words fill the box.
    EXPECT_GT(grid[2].get<int>(), 100);
    dialog.page.shot("approval-secret-phrase-light");
    dialog.show(Json(nullptr));
    EXPECT_EQ(leak(), false);

    const Json key = approval_payload("secret-key");
    dialog.show(key);
    dialog.emit("chrome:secret", {{"id", key["id"]}, {"what", "key"}, {"key", kFixtureKey}});
    EXPECT_EQ(leak(), false);
    dialog.page.clear_messages();
    dialog.focus();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    dialog.click(".copy-key");
    std::string copied;
    for (int i = 0; i < 100 && copied != kFixtureKey; ++i) {
        dialog.page.pump(30ms);
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        copied = text ? text : "";
        g_free(text);
    }
    EXPECT_EQ(copied, kFixtureKey);
    EXPECT_EQ(dialog.page.quiet_for(100ms), 0u);
    dialog.page.shot("approval-secret-key-light");
    dialog.show(approval_payload("add"));
    EXPECT_EQ(leak(), false);
}

// Every kind in light and dark, for the developer to look at; each fits
// the window and raises no policy violation.
TEST(ApprovalPage, Screenshots)
{
    for (const char* theme : {"light", "dark"}) {
        Dialog dialog(theme, 1000);
        ASSERT_EQ(dialog.page.error(), "");
        for (const std::string& name : approval_payload_names()) {
            const bool locked = name == "add" || name == "remove-imported" || name == "transaction-danger";
            const Json payload = approval_payload(name, locked);
            dialog.show(payload, name == "batch" ? 2 : 0);
            if (name == "secret-phrase")
                dialog.emit("chrome:secret", {{"id", payload["id"]}, {"what", "phrase"}, {"words", fixture_phrase_words()}});
            if (name == "secret-key")
                dialog.emit("chrome:secret", {{"id", payload["id"]}, {"what", "key"}, {"key", kFixtureKey}});
            EXPECT_EQ(dialog.eval(R"(const r = approval.getBoundingClientRect();
                return r.bottom <= innerHeight && r.top >= 84)"), true) << name;
            dialog.page.settle();
            dialog.page.shot("approval-" + name + "-" + theme);
        }
        EXPECT_EQ(dialog.page.violations(), Json::array());
    }
}

} // namespace
} // namespace vorlen::testing
