// A page published on the local cluster asks the browser program's wallet
// through the Wallet Standard's own app library, driven by a script: a
// connect and its grant, a sign-in, message signing and a connect without
// a wallet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/wallet_errors.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "support/automation_launch.h"
#include "support/files.h"

namespace vorlen::testing {
namespace {

#ifdef VORLEN_PROGRAM

// Each call writes its outcome into #out as text: "connected <address>",
// a JSON answer, or "error <message>".
constexpr const char* kPageScript = R"(
const vorlen = () => window.walletStandardWallet('vorlen');
const show = (text) => { document.getElementById('out').textContent = text; };
const numbers = (bytes) => Array.from(bytes);
window.run = async (what, arg) => {
  show('running ' + what);
  try {
    const w = vorlen();
    if (what === 'connect' || what === 'silent') {
      const r = await w.features['standard:connect'].connect({ silent: what === 'silent' });
      show('connected ' + (r.accounts[0] ? r.accounts[0].address : 'none'));
    } else if (what === 'signIn') {
      const [r] = await w.features['solana:signIn'].signIn(arg);
      show(JSON.stringify({ address: r.account.address, signedMessage: numbers(r.signedMessage),
        signature: numbers(r.signature) }));
    } else if (what === 'signMessage') {
      const [r] = await w.features['solana:signMessage'].signMessage({ account: w.accounts[0],
        message: new Uint8Array(arg) });
      show(JSON.stringify({ signature: numbers(r.signature) }));
    }
  } catch (error) {
    show('error ' + error.message);
  }
  return what;
};
)";

// Holds a script end tag, an image element and a right-to-left override. Put into a page as markup
// it would create an `img` element, which is why the tests count images wherever this text is
// shown.
constexpr const char* kHostile = "</script><img src=x onerror=alert(1)>\u202e";

// The middle of the connect card's shown part as the sidebar lays it out,
// from the sidebar's right
// edge, which is the window's; the sidebar's own ground, and what the card
// holds; null while there is no card.
constexpr const char* kCardPlace = R"((() => {
  const card = document.querySelector('.connect-card');
  if (!card) return null;
  const box = card.getBoundingClientRect();
  const top = Math.max(box.top, 0);
  const bottom = Math.min(box.bottom, innerHeight);
  return { fromRight: innerWidth - (box.x + box.width / 2), ringFromRight: innerWidth - (box.left - 2),
    y: (top + bottom) / 2,
    ground: getComputedStyle(document.body).backgroundColor, images: card.querySelectorAll('img').length,
    text: card.querySelector('.connect-title').textContent };
})())";

// The approval dialog's elements made from outside text: images (none may
// be), and the texts it shows.
// How many times a test reads a dialog, a second apart, before it counts
// as not drawn.
constexpr size_t kLooks = 10;
// The result is a string of JSON, so a reader has to parse the line's result once more. A dialog
// without a message box gives a null message, not an exception, through the empty object that
// stands in for the element.
constexpr const char* kDialogContents = R"(JSON.stringify({
  images: document.querySelectorAll('#approval img').length,
  text: document.querySelector('#approval').textContent,
  message: (document.querySelector('#approval .message-box') || {}).textContent || null }))";

std::string hostile_title() { return kHostile + std::string(10000, 'A'); }

// A text as a script literal that no "</script>" inside it can end.
std::string script_text(const std::string& text)
{
    // A JSON string is also a valid script string literal, so quotes and control characters are
    // already escaped here.
    std::string literal = core::dump_json(core::Json(text));
    // `</script>` becomes `<\/script>`, which a script reads as the same text while the HTML
    // parser no longer sees an end tag. The replaced spot doesn't match again, so searching on
    // from the same position still moves forward.
    for (size_t at = literal.find("</"); at != std::string::npos; at = literal.find("</", at))
        literal.replace(at, 2, "<\\/");
    return literal;
}

// Builds the one page both sites share. `extra` goes into the site's manifest, while `page_title`
// is set by an inline script after the other two have loaded; a test can so make the two titles
// differ and see which one the browser names.
SiteContent wallet_site(core::Json extra, const std::string& page_title)
{
    SiteContent content;
    content.files = {
        {"/index.html",
            "<!doctype html><meta charset=\"utf-8\"><title></title><p id=\"out\">idle</p><script src=\"/app.js\"></script>"
            "<script src=\"/page.js\"></script><script>document.title = "
                + script_text(page_title) + ";</script>"},
        {"/app.js", read_file(VORLEN_BROWSER_TEST_DATA "/wallet_standard_app.js"), "text/javascript"},
        {"/page.js", kPageScript, "text/javascript"},
    };
    content.extra = std::move(extra);
    return content;
}

// The cluster and two published sites are shared by the whole suite, while each launch gets its
// own profile files. A test builds a list of script steps, launches the program with it and then
// looks up the lines it printed by step name and position, so adding a step can shift the
// positions a test reads.
class WalletPages : public ClusterSuite<WalletPages, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        if (HasFatalFailure())
            return;
        // Publishing needs the running cluster, so the base's setup comes first and a fatal
        // failure in it ends this one. The first site has the hostile title in its manifest and a
        // plain page title; the second has no manifest title and the hostile one on its page.
        SitePublisher publisher(cluster());
        auto site = publisher.publish("walletpage", wallet_site({{"title", hostile_title()}}, "Page title"));
        ASSERT_TRUE(site) << site.error().message();
        s_site = new PublishedSite(std::move(*site));
        auto untitled = publisher.publish("untitled", wallet_site(nullptr, hostile_title()));
        ASSERT_TRUE(untitled) << untitled.error().message();
        s_untitled = new PublishedSite(std::move(*untitled));
    }
    static void TearDownTestSuite()
    {
        // Both pointers stay null when setup stopped early, and deleting null does nothing.
        delete s_site;
        delete s_untitled;
        ClusterSuite::TearDownTestSuite();
    }
    // Host names ignore case, which base58 depends on, so the address is written in base32 here.
    // The stored grants and the connect card use the base58 form of the same key.
    static std::string host(const PublishedSite& site) { return site.site.to_base32() + ".localnet"; }
    static std::string url(const PublishedSite& site) { return "sol://" + host(site) + "/"; }

    // A profile holding an unencrypted key file, and its key's address.
    static std::vector<std::pair<std::string, std::string>> key_file()
    {
        const core::SecretBytes bytes = key().to_bytes();
        std::string text = "[";
        // Writes the key as a JSON array of numbers, with a comma before each value but the first:
        // bytes 7 and 8 would give `[7,8]`.
        for (size_t i = 0; i < bytes.size(); ++i)
            text += fmt::format("{}{}", i ? "," : "", bytes[i]);
        return {{"dev-wallet.json", text + "]"}};
    }
    // The key file beside the appearance's preference.
    static std::vector<std::pair<std::string, std::string>> key_file(const std::string& appearance)
    {
        auto files = key_file();
        // The appearance is put into the JSON unescaped, so it must be a plain word such as
        // `dark`.
        files.emplace_back("prefs.json", R"({"appearance": ")" + appearance + R"("})");
        return files;
    }
    // A fixed seed of 32 equal bytes gives the same key and address in every run, so scripts can
    // wait for the address by name.
    static core::Keypair key() { return *core::Keypair::from_seed(core::Bytes(32, 45)); }
    static std::string address() { return key().public_key().to_base58(); }

    static AutomationLaunch::Outcome run(core::Json script, bool wallet = true)
    {
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = std::move(script), .localnet = cluster().endpoint_urls(),
                .profile_files = wallet ? key_file() : std::vector<std::pair<std::string, std::string>>{}});
        auto outcome = launch.wait();
        // Read while `launch` is still in scope, since its window gives the profile's path. Each
        // call overwrites `s_prefs`, so a test must look at it before it runs another script.
        s_prefs = read_file(launch.window().profile() / "prefs.json");
        return outcome;
    }

    static core::Json wait_out(const std::string& includes)
    {
        // Matches any part of the text. The page writes "running ..." before it asks the wallet,
        // so an answer left over from an earlier call can't satisfy the wait for a later one.
        return {{"waitForText", {{"selector", "#out"}, {"includes", includes}}}};
    }
    static core::Json call(const std::string& what, core::Json arg = nullptr)
    {
        // A missing argument becomes the script value `null`, as in `run('connect', null)`. The
        // scripts answer an approval in a step after the call that raised it, so they rely on this
        // step finishing while the page's promise is still pending.
        return {{"eval", fmt::format("run('{}', {})", what, core::dump_json(arg))}};
    }
    // Also an `eval` step, so it takes a place of its own when a test counts `eval` lines.
    static core::Json read_out() { return {{"eval", "document.getElementById('out').textContent"}}; }

    static inline PublishedSite* s_site = nullptr;
    static inline PublishedSite* s_untitled = nullptr;
    static inline std::string s_prefs;
};

const core::Json* line_of(const AutomationLaunch::Outcome& outcome, const std::string& step, size_t nth = 0)
{
    for (const core::Json& line : outcome.lines)
        if (line["step"] == step && nth-- == 0)
            return &line;
    return nullptr;
}

bool verifies(const core::Json& signature, const std::vector<uint8_t>& message, const core::Address& key)
{
    const auto sig = signature.get<std::vector<uint8_t>>();
    // The length is checked first because libsodium reads 64 bytes from the pointer whatever the
    // vector holds. It returns 0 for a valid signature.
    return sig.size() == 64
        && crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.bytes.data()) == 0;
}

// The run ended well, and its connect line named the site by its hostile
// title, byte for byte.
void expect_ended_titled(const AutomationLaunch::Outcome& outcome)
{
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const core::Json* connect = line_of(outcome, "connect");
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(connect) << outcome.run.out;
    EXPECT_EQ((*connect)["title"], hostile_title());
}

TEST_F(WalletPages, AConnectAskedOnceIsGrantedOnTheCluster)
{
    // The second visit asks silently and has no `connect` step to answer it, so it can succeed
    // only through the grant stored by the first. The last step counts images in the sidebar,
    // where the title is hostile markup.
    const auto outcome = run({{{"go", url(*s_site)}}, call("connect"), {{"connect", "approve"}},
        wait_out("connected " + address()), {{"go", url(*s_site)}}, call("silent"), wait_out("connected " + address()),
        {{"sidebarEval", "document.querySelectorAll('img').length"}}});
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const core::Json* connect = line_of(outcome, "connect");
    ASSERT_TRUE(connect) << outcome.run.out;
    // The title travels byte for byte, and is stored so.
    EXPECT_EQ((*connect)["title"], hostile_title());
    EXPECT_EQ((*connect)["section"], "wallet");
    EXPECT_EQ((*connect)["open"], true);
    const core::Json prefs = core::Json::parse(s_prefs);
    // Must hold before the lookup below: indexing a const JSON object with a key it lacks is
    // undefined in nlohmann.
    ASSERT_EQ(prefs["connections"].size(), 1u) << s_prefs;
    const core::Json& grant = prefs["connections"][s_site->site.to_base58()];
    EXPECT_EQ(grant["cluster"], "localnet");
    EXPECT_EQ(grant["title"], hostile_title());
    EXPECT_EQ((*line_of(outcome, "sidebarEval"))["result"], 0);
}

TEST_F(WalletPages, APageTitleStandsInForAMissingManifestTitle)
{
    // The title comes from the page's own script, and the pause lies between opening the page and
    // the connect whose line has to carry it. Denying is enough, as the connect line is printed
    // either way.
    const auto outcome = run({{{"go", url(*s_untitled)}}, {{"wait", 500}}, call("connect"), {{"connect", "deny"}},
        wait_out("error rejected in the vorlen browser")});
    expect_ended_titled(outcome);
}

TEST_F(WalletPages, ASignInShowsItsDomainAndSignsTheMessageShown)
{
    const core::Json own{{"domain", host(*s_site)}, {"statement", "Hi"}, {"nonce", "abc"}};
    const core::Json other{{"domain", "evil.example"}, {"statement", "Hi"}, {"nonce", "abc"}};
    // Three sign-ins without any earlier connect. The first is refused before an approval, because
    // a line break in the statement could pass for a further field, here a nonce, in the
    // line-based message. The second names the site's own host and is approved; the third names
    // another domain and is rejected.
    const auto outcome = run({{{"go", url(*s_site)}}, call("signIn", {{"statement", "a\nNonce: 1"}}),
        wait_out("error the sign-in request's statement has a line break"), call("signIn", own), {{"waitApproval", true}},
        {{"answer", "approve"}}, wait_out("signature"), read_out(), call("signIn", other), {{"waitApproval", true}},
        {{"answer", "reject"}}, wait_out("error rejected")});
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const core::Json* first = line_of(outcome, "waitApproval");
    const core::Json* second = line_of(outcome, "waitApproval", 1);
    ASSERT_TRUE(first && second) << outcome.run.out;
    EXPECT_EQ((*first)["kind"], "signin");
    EXPECT_EQ((*first)["mismatch"], false);
    EXPECT_EQ((*second)["mismatch"], true);
    // The `eval` lines count from zero: the refused call, the approved call, then the read of its
    // answer. The result is itself JSON text and is parsed again.
    const core::Json answer = core::Json::parse((*line_of(outcome, "eval", 2))["result"].get<std::string>());
    EXPECT_EQ(answer["address"], address());
    const auto message = answer["signedMessage"].get<std::vector<uint8_t>>();
    EXPECT_TRUE(std::string(message.begin(), message.end()).starts_with(host(*s_site) + " wants you to sign in"));
    // Checked over the bytes handed back to the page, so the signature has to belong to the very
    // message the page was told was signed.
    EXPECT_TRUE(verifies(answer["signature"], message, key().public_key()));
}

TEST_F(WalletPages, MessagesAreSignedAsTheyAreAndNeverATransaction)
{
    // The instruction is never sent; it only has to compile into a well-formed transaction
    // message, whose bytes are then offered as if they were an ordinary message.
    core::Instruction transfer{core::Address{}, {}, core::Bytes{2, 0, 0, 0}};
    auto compiled = core::compile_message(key().public_key(), std::span(&transfer, 1), core::Hash32{});
    ASSERT_TRUE(compiled);
    const core::Bytes transaction = core::encode_message(*compiled);
    // Two bytes form one accented letter, and the final 0xff is not valid UTF-8. Any conversion to
    // text and back would change the bytes and make the signature check fail.
    const std::vector<uint8_t> text{'h', 0xc3, 0xa9, 'l', 'l', 'o', ' ', 0xff};
    // The same text is refused before the connect and signed after it. In between, the
    // transaction's bytes must bring an error with no approval to answer, so the only
    // `waitApproval` belongs to the text.
    const auto outcome = run({{{"go", url(*s_site)}}, call("signMessage", text),
        wait_out("error this site isn't connected"), call("connect"), {{"connect", "approve"}},
        wait_out("connected"), call("signMessage", transaction),
        wait_out("error " + std::string(core::kMessageIsTransaction)), call("signMessage", text),
        {{"waitApproval", true}}, {{"answer", "approve"}}, wait_out("signature"), read_out()});
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    const core::Json* approval = line_of(outcome, "waitApproval");
    ASSERT_TRUE(approval) << outcome.run.out;
    EXPECT_EQ((*approval)["kind"], "message");
    const core::Json* out = line_of(outcome, "eval", 4);
    ASSERT_TRUE(out) << outcome.run.out;
    const core::Json answer = core::Json::parse((*out)["result"].get<std::string>());
    EXPECT_TRUE(verifies(answer["signature"], text, key().public_key()));
}

TEST_F(WalletPages, WithoutAWalletTheSetupNamesThePageAndThenTheCardComes)
{
    // The card comes as soon as the wallet exists, beside the new phrase's
    // dialog.
    const auto outcome = run({{{"go", url(*s_site)}}, call("connect"), {{"waitApproval", true}},
                                 {{"answer", "approve"}, {"password", "a long password"}, {"confirm", "a long password"}},
                                 {{"connect", "approve"}}, wait_out("connected "), {{"waitApproval", true}},
                                 {{"answer", "approve"}}, {{"wallet", true}}},
        false);
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    // The first approval creates the wallet. The second, with the new phrase, is answered only
    // after the connect has been approved and has reached the page, which shows that the open
    // dialog doesn't hold the connect up.
    const core::Json* setup = line_of(outcome, "waitApproval");
    const core::Json* secret = line_of(outcome, "waitApproval", 1);
    ASSERT_TRUE(setup && secret) << outcome.run.out;
    EXPECT_EQ((*setup)["kind"], "setup");
    EXPECT_EQ((*setup)["mode"], "create");
    EXPECT_EQ((*secret)["kind"], "secret");
    const core::Json* connect = line_of(outcome, "connect");
    ASSERT_TRUE(connect) << outcome.run.out;
    EXPECT_EQ((*connect)["title"], hostile_title());
    const core::Json* wallet = line_of(outcome, "wallet");
    ASSERT_TRUE(wallet) << outcome.run.out;
    const std::string address = (*wallet)["wallet"]["address"].get<std::string>();
    const core::Json* shown = line_of(outcome, "waitForText");
    ASSERT_TRUE(shown);
    EXPECT_FALSE(address.empty());
}

// The `nth` line of a step whose result passes `ready`, read while the
// program runs; null once it ended without one.
const core::Json* await_step(AutomationLaunch& launch, std::vector<core::Json>& lines, const std::string& step,
    const std::function<bool(const core::Json&)>& ready, size_t nth = 0)
{
    for (;;) {
        // Counting starts over on each pass, because `lines` is replaced as a whole. The returned
        // pointer leads into `lines` and is dead after the next call, so a caller copies what it
        // still needs.
        size_t passed = 0;
        for (const core::Json& line : lines)
            if (line["step"] == step && ready(line["result"]) && passed++ == nth)
                return &line;
        const size_t seen = lines.size();
        lines = launch.await_lines(seen + 1, std::chrono::seconds(120));
        // No new line means there is nothing more to wait for; without this the loop would never
        // end.
        if (lines.size() == seen)
            return nullptr;
    }
}

std::array<int, 3> css_colour(const std::string& text)
{
    // Text of another form, such as `rgba(0, 0, 0, 0)`, stops the scan at the "a" and leaves every
    // channel at -1, which the caller tests for.
    std::array<int, 3> rgb{-1, -1, -1};
    std::sscanf(text.c_str(), "rgb(%d, %d, %d)", &rgb[0], &rgb[1], &rgb[2]);
    return rgb;
}

bool differs(const std::array<int, 3>& a, const std::array<int, 3>& b)
{
    int most = 0;
    for (size_t i = 0; i < 3; ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    // Compares by the largest difference in one channel: 250 against 247 is still the same colour,
    // 250 against 246 is not. A negative first channel in `a` counts as no difference, so the
    // pixel read from the window goes first and the known ground second.
    return a[0] >= 0 && most >= 4;
}

TEST_F(WalletPages, TheConnectCardIsDrawnInTheSidebarAndHoldsTheTitleAsText)
{
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        core::Json script = {{{"go", url(*s_site)}}, call("connect")};
        // The card is looked for until it shows, then kept on screen while
        // the window is read; the chrome's size is asked beside it, as the
        // chrome may answer only once its page has loaded.
        for (int i = 0; i < 60; ++i) {
            // Sixty rounds of a quarter second give the card at least 15 seconds to appear. The
            // rounds that remain once it is found also keep it on screen.
            script.push_back({{"wait", 250}});
            script.push_back({{"sidebarEval", kCardPlace}});
            script.push_back({{"chromeEval", "JSON.stringify([innerWidth, innerHeight])"}});
        }
        // Ten more seconds before the deny, so that a card found in a late round can still be read
        // from the window.
        script.push_back({{"wait", 10000}});
        script.push_back({{"connect", "deny"}});
        script.push_back(wait_out("error "));
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = std::chrono::seconds(200),
                .profile_files = key_file(appearance)});
        std::vector<core::Json> lines;
        // The script gives null until there is a card, so the first object is the first sighting.
        // The launch is read live here, unlike in `run`, because the pixels exist only while the
        // program is open.
        const core::Json* card = await_step(launch, lines, "sidebarEval", [](const core::Json& r) { return r.is_object(); });
        ASSERT_TRUE(card) << launch.wait().run.out;
        // A copy, since the next `await_step` replaces the lines `card` points into.
        const core::Json place = (*card)["result"];
        const core::Json* chrome = await_step(launch, lines, "chromeEval", [](const core::Json& r) { return r.is_string(); });
        ASSERT_TRUE(chrome && (*chrome)["result"].is_string());
        const core::Json window_size = core::Json::parse((*chrome)["result"].get<std::string>());
        EXPECT_EQ(place["images"], 0);
        // Named by its address, not by the title it gives itself.
        EXPECT_EQ(place["text"], s_site->site.to_base58() + " wants to connect");

        // The sidebar ends at the window's right edge and begins below the chrome, so x is taken
        // from the right and y is moved down by the chrome's height. With a window 1280 wide, a
        // chrome 80 high and a card at 150 from the right and 200 down, the point is 1130, 280.
        const int x = window_size[0].get<int>() - static_cast<int>(place["fromRight"].get<double>());
        const int y = window_size[1].get<int>() + static_cast<int>(place["y"].get<double>());
        ASSERT_TRUE(place["ground"].is_string()) << place;
        const auto ground = css_colour(place["ground"].get<std::string>());
        ASSERT_GE(ground[0], 0) << place["ground"];
        // The window is named by the page's title, while the connect line carries the manifest's.
        const std::string window = launch.window().find_window("Page title · vorlen");
        // The card's ring, the accent's tint just outside its border, tells
        // it from the other sections' cards.
        const int ring_x = window_size[0].get<int>() - static_cast<int>(place["ringFromRight"].get<double>());
        std::array<int, 3> pixel{};
        std::array<int, 3> ring{};
        // Read once the card painted.
        EXPECT_TRUE(eventually([&] {
            ring = launch.window().pixel(window, ring_x, y);
            pixel = launch.window().pixel(window, x, y);
            // The ring must also lean towards blue: 240, 244, 250 passes, as 250 is at least 240
            // plus 8, while an even grey fails however far it is from the ground.
            return differs(pixel, ground) && differs(ring, ground) && ring[2] >= ring[0] + 8;
        }, std::chrono::seconds(20)))
            << pixel[0] << "," << pixel[1] << "," << pixel[2] << " at " << x << "," << y << "; ring " << ring[0] << ","
            << ring[1] << "," << ring[2] << " at " << ring_x;
        launch.window().save_shot(window, "connect-card-" + appearance);

        expect_ended_titled(launch.wait());
    }
}

TEST_F(WalletPages, TheSignInAndMessageDialogsDrawWhatTheyAreGivenAsText)
{
    const core::Json own{{"domain", host(*s_site)}, {"statement", "Hi"}, {"nonce", "abc"}};
    const core::Json other{{"domain", "evil.example"}, {"statement", kHostile}, {"nonce", "abc"}};
    const std::vector<uint8_t> text{'h', 0xc3, 0xa9, 'l', 'l', 'o', ' ', 0xff};
    const bool pictures = std::getenv("VORLEN_TEST_SHOTS") != nullptr;
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        // Connected first, because message signing is refused on a site without a grant.
        core::Json script = {{{"go", url(*s_site)}}, call("connect"), {{"connect", "approve"}}, wait_out("connected ")};
        for (const auto& [what, arg] : std::vector<std::pair<std::string, core::Json>>{
                 {"signIn", own}, {"signIn", other}, {"signMessage", text}}) {
            script.push_back(call(what, arg));
            script.push_back({{"waitApproval", true}});
            // The chrome draws the dialog once the window has stretched it,
            // which a busy machine does well after the approval is queued:
            // the dialog is read each second, and the first reading that
            // finds it drawn counts.
            for (size_t look = 0; look < kLooks; ++look) {
                script.push_back({{"wait", 1000}});
                script.push_back({{"chromeEval", kDialogContents}});
            }
            // Time for a picture of the dialog, when pictures are asked for.
            if (pictures)
                script.push_back({{"wait", 5000}});
            // Rejecting closes each dialog, and the error must reach the page before the next call
            // is made, so no two dialogs overlap.
            script.push_back({{"answer", "reject"}});
            script.push_back(wait_out("error "));
        }
        AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script, .localnet = cluster().endpoint_urls(), .time_limit = std::chrono::seconds(200),
                .profile_files = key_file(appearance)});
        std::vector<core::Json> lines;
        size_t shown = 0;
        for (const std::string name : {"signin", "signin-mismatch", "message"}) {
            const core::Json* dialog
                = await_step(launch, lines, "chromeEval", [](const core::Json&) { return true; }, ++shown * kLooks - 1);
            ASSERT_TRUE(dialog) << launch.wait().run.out;
            if (pictures) {
                // Lands about halfway through that wait, which leaves time on both sides for the
                // picture.
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                launch.window().save_shot(launch.window().find_window("Page title · vorlen"), name + "-" + appearance);
            }
        }
        const auto outcome = launch.wait();
        ASSERT_EQ(outcome.run.status, 0) << outcome.run.err << outcome.run.out;
        std::vector<core::Json> dialogs;
        for (size_t i = 0; i < 3; ++i) {
            core::Json reading;
            // Dialog `i` owns the ten readings from `i * kLooks` on. The first with any text is
            // kept; if none has any, the last empty one stays and the text checks below fail.
            for (size_t look = 0; look < kLooks && !(reading.is_object() && reading["text"] != ""); ++look)
                reading = core::Json::parse((*line_of(outcome, "chromeEval", i * kLooks + look))["result"].get<std::string>());
            dialogs.push_back(std::move(reading));
        }
        for (const core::Json& dialog : dialogs)
            EXPECT_EQ(dialog["images"], 0) << dialog;
        EXPECT_NE(dialogs[0]["text"].get<std::string>().find("Sign in to " + host(*s_site)), std::string::npos);
        // A statement holding markup is shown as written.
        EXPECT_NE(dialogs[1]["text"].get<std::string>().find(kHostile), std::string::npos) << dialogs[1];
        // The lone byte that is no UTF-8 shows as the replacement character.
        EXPECT_EQ(dialogs[2]["message"], "h\u00e9llo \ufffd");
    }
}

#endif

} // namespace
} // namespace vorlen::testing
