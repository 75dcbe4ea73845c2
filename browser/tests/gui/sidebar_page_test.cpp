// The sidebar page in the interface page harness, fed snapshots shaped as
// the browser builds them: the header for each trust, the states of a tab
// with nothing on chain, the site, page and storage sections, the explorer
// links, the switcher and the controls, hostile text from sites, and how
// each section looks in either appearance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "browser/src/app/settings.h"
#include "core/src/json.h"
#include "support/gui_row_lines.h"
#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

// The page shortens addresses to their first and last six characters, so this one shows as
// "9fJwR8…tKcVdZ". The made-up addresses below mostly end in the same run of X and are told apart
// by their first six characters alone ("Dom4in", "B1nd1n", "0wnerX", "AuthXX", "Vers3X"). A new
// one needs its own beginning, or two accounts would read the same in the expected texts.
const std::string kSite = "9fJwR8s5nTzD6oQkXgYpC3vLmB2aEhU4iW7rN1tKcVdZ";
const std::string kDomain = "Dom4inAcc0untXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const std::string kBinding = "B1nd1ngAcc0untXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const std::string kOwner = "0wnerXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const std::string kAuthority = "AuthXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const std::string kVersion3 = "Vers3XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
// Shown in two lengths: the manifest step keeps ten characters and eight ("7d865e959b…ded97730"),
// a version row eight and six ("7d865e95…d97730"). The expected texts of both spell these out, so
// changing the hash means changing them too.
const std::string kHash = "7d865e959b2466918c9863afca942d0fb89d7c9ac0c99bafc3749504ded97730";

// The size decides what fits without scrolling. Most tests keep the tall default, while the scroll
// test asks for a height of 400 so that the body overflows.
UiPageOptions sidebar_page(std::string theme = "light", int width = 380, int height = 900)
{
    return sidebar_page_options(std::move(theme), width, height);
}

// Clicks with real input at the middle of the element `element` (a
// script expression) names, brought into view first.
void click_on(UiPage& page, const std::string& element)
{
    // The expression is spliced in as the initial value of a constant, so it must be a single
    // expression without a semicolon. The rectangle is read after the scroll, in the same script:
    // read before it, the middle would be where the element used to be and the click would land on
    // something else.
    const core::Json at = eval_ok(page, "const e = " + element + R"JS(;
      e.scrollIntoView({ block: 'center' });
      const b = e.getBoundingClientRect();
      return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];)JS");
    page.settle();
    // The script's array arrives as JSON: item 0 is the x and item 1 the y of the middle, already
    // rounded to whole pixels. For an element at left 10 and 25 wide, 22.5 becomes 23.
    page.click(at[0].get<int>(), at[1].get<int>());
}

// The site information a resolved tab carries, as the core's site_info
// writes it: three versions, two endpoints, served at the newest.
core::Json site_info(bool named)
{
    // The key stays in the result with a null value when the site was reached by its address. That
    // null takes the name, domain account and name binding out of the resolution path, which drops
    // from six steps to three.
    core::Json via = nullptr;
    if (named)
        via = {{"name", "gallery.sol"}, {"domain", kDomain}, {"binding", kBinding}, {"owner", kOwner}};
    // The expected texts hang on these values: two endpoints give "2 RPCs agree", served version 3
    // with latest version 3 gives "v3 of 3", and the published slot 4211 appears as "slot 4,211"
    // in the manifest step. The tests take a copy and edit single members of it, so a changed
    // default reaches all the cases that leave that member alone.
    return {{"url", "sol://" + kSite + ".localnet/"}, {"cluster", "localnet"},
        {"endpoints", {"http://127.0.0.1:8899", "http://127.0.0.1:8999"}}, {"program", "VorLenSites11111111111111111111111111111111"},
        {"site", {{"address", kSite}, {"slug", "gallery"}, {"creator", kAuthority}, {"authority", kAuthority},
                     {"frozen", false}, {"latestVersion", 3}}},
        {"served", {{"version", 3}, {"account", kVersion3}, {"pinned", false}, {"publishedSlot", 4211},
                       {"manifestHash", kHash}, {"manifestBlobs", 1}}},
        {"readSlot", 4300}, {"via", via},
        {"manifest", {{"title", "The Gallery"}, {"programs", core::Json::array({"Prog1111111111111111111111111111111111111111"})},
                         {"connect", core::Json::array({"https://gallery.example"})},
                         {"routes", core::Json::array({{{"path", "/api"}, {"program", "Prog1111111111111111111111111111111111111111"}}})},
                         {"files", 3}, {"blobs", 3}, {"bytes", 5000}}}};
}

core::Json version(int n, core::Json diff, uint64_t lamports = 2000000)
{
    // Several values follow from the number: version 3 gets slot 4003 and 4003 bytes, shown as
    // "slot 4,003" and "3.9 KiB". Version 1 has two files and the others three, to match the file
    // that version 2 adds. The three default balances of 2,000,000 lamports add up to the 0.006
    // SOL the storage section shows for versions.
    return {{"version", n}, {"account", fmt::format("V{}XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", n)}, {"lamports", lamports},
        {"slot", 4000 + n}, {"time", nullptr}, {"manifestHash", kHash}, {"manifestBytes", 420}, {"files", n == 1 ? 2 : 3},
        {"bytes", 4000 + n}, {"diff", std::move(diff)}};
}

core::Json inspection()
{
    // Newest first, the order in which the rows are expected. One changed file shows as "~1", one
    // added file as "+1", and the null diff of version 1 as "first publish", which is not the same
    // as a diff with three empty lists.
    core::Json versions = core::Json::array({
        version(3, {{"added", core::Json::array()}, {"removed", core::Json::array()}, {"changed", {"/app.js"}}}),
        version(2, {{"added", {"/notes.txt"}}, {"removed", core::Json::array()}, {"changed", core::Json::array()}}),
        version(1, nullptr),
    });
    // One program that nobody can upgrade and one with an upgrade authority, so both kinds of row
    // are drawn. The first has no entry in the snapshot's program names and shows its short
    // address instead; the second is named there. The sizes 1024 and 90000 show as 1.0 KiB and 88
    // KiB.
    core::Json programs = core::Json::array({
        {{"address", "Prog1111111111111111111111111111111111111111"}, {"exists", true}, {"loader", "loader-v2"},
            {"size", 1024}, {"upgradeable", false}, {"upgradeAuthority", nullptr}, {"roles", {"declared", "route /api"}}},
        {{"address", "VorLenSites11111111111111111111111111111111"}, {"exists", true}, {"loader", "upgradeable"},
            {"size", 90000}, {"upgradeable", true}, {"upgradeAuthority", kAuthority}, {"deploySlot", 12},
            {"roles", {"hosts this site"}}},
    });
    // The wrapper around the data carries the state of the reading. Tests swap the status while
    // keeping or dropping the data, as the two decide separately what a card shows. Storage is
    // null here, which the storage section takes as not read yet.
    return {{"status", "ready"}, {"at", 1}, {"data", {{"versions", versions}, {"storage", nullptr}, {"programs", programs}}}};
}

// A snapshot with one tab of the given trust; the site inspection, page
// summary and section as given.
core::Json snapshot(core::Json trust, std::string section = "site", core::Json site = nullptr,
    std::string url = "sol://" + kSite + ".localnet/")
{
    // The kind is copied out of the trust before the trust is moved into the same list. Braced
    // lists are evaluated from left to right, so putting the trust member ahead of the kind would
    // read an object that has already been moved from. The tab's own title, "Tab title", shows in
    // the header where the trust brings no site information.
    core::Json tab = {{"id", 4}, {"title", "Tab title"}, {"favicon", nullptr}, {"loading", false},
        {"kind", core::json_member(trust, "kind")}, {"url", url}, {"display", url}, {"trust", std::move(trust)},
        {"page", {{"started", 0}, {"requests", 0}, {"failed", 0}, {"bytes", 0}, {"stored", 0}, {"blobs", 0}, {"hits", 0},
                     {"misses", 0}, {"rpcBytes", 0}, {"dynamic", 0}, {"computeUnits", 0}, {"ms", 0},
                     {"log", core::Json::array()}}}};
    // Every member is present even when it has nothing to tell, as null or as an empty list or
    // object. A test that needs another value overwrites it in the returned copy, the way a case
    // without a tab sets the tab to null.
    return {{"section", section}, {"cluster", "localnet"}, {"endpoint", "http://127.0.0.1:8899"}, {"tab", std::move(tab)},
        {"site", std::move(site)}, {"chain", nullptr}, {"wallet", nullptr}, {"activity", core::Json::array()},
        {"programNames", {{"VorLenSites11111111111111111111111111111111", "vorlen sites"}}}, {"explorer", nullptr},
        {"cache", {{"blobs", 0}, {"bytes", 0}}}, {"rpc", core::Json::object()}, {"connect", nullptr},
        {"connections", core::Json::array()}, {"vault", core::Json::object()}, {"recipients", nullptr}, {"receive", nullptr},
        {"still", true}};
}

// Builds a new object on each call, so a test may change the returned site information without
// touching another case.
core::Json sol_trust(bool named = true) { return {{"kind", "sol"}, {"info", site_info(named)}}; }

// What the header and the body show, read as a user reads them.
constexpr std::string_view shown = R"JS(
  const texts = (root, selector) => [...root.querySelectorAll(selector)].map((n) => n.textContent);
  const head = document.getElementById('head');
  const body = document.getElementById('body');
  const box = document.getElementById('head-icon');
  return {
    icon: (box.querySelector('[data-icon]') || { dataset: { icon: box.querySelector('img') ? 'image' : '?' } }).dataset.icon,
    tint: box.classList.contains('good') ? 'good' : box.classList.contains('bad') ? 'bad' : '',
    title: document.getElementById('head-title').textContent,
    pills: [...document.getElementById('head-pills').children].map((n) =>
      (n.classList.contains('pill') ? [...n.classList].filter((c) => c !== 'pill').join(' ') + ': ' : '') + n.textContent),
    cards: texts(body, '.card > .label > span:first-child'),
    body: body.textContent,
  };)JS";

TEST(SidebarPage, HeaderFollowsTheTrust)
{
    UiPage page(sidebar_page());
    // Stops the test when the page did not come up, since each later check would then fail for
    // that one reason. The other tests of this page begin the same way.
    ASSERT_EQ(page.error(), "");
    // Changes three things at once to show how the pills combine: frozen turns "verified" into
    // "immutable", pinned adds a purple pill, and served version 2 against latest version 3 gives
    // "v2 of 3".
    core::Json frozen = sol_trust();
    frozen["info"]["site"]["frozen"] = true;
    frozen["info"]["served"]["pinned"] = true;
    frozen["info"]["served"]["version"] = 2;
    // Without a title in the manifest the header falls back to the site's slug, "gallery", and not
    // to the tab's title.
    core::Json untitled = sol_trust();
    untitled["info"]["manifest"]["title"] = nullptr;
    struct Case {
        std::string name;
        core::Json trust;
        core::Json expected;
    };
    // A pill is written as its colour class, a colon and its text, so a wrong colour fails like a
    // wrong word. An entry without the pill class, such as "v3 of 3", is its text alone. The tint
    // is empty for the trusts that are neither good nor bad.
    const std::vector<Case> cases = {
        {"verified", sol_trust(),
            {{"icon", "shield"}, {"tint", "good"}, {"title", "The Gallery"}, {"pills", {"green: verified", "v3 of 3"}}}},
        {"frozen and pinned", frozen,
            {{"icon", "shield"}, {"tint", "good"}, {"title", "The Gallery"},
                {"pills", {"green: immutable", "purple: pinned v2", "v2 of 3"}}}},
        {"no manifest title", untitled,
            {{"icon", "shield"}, {"tint", "good"}, {"title", "gallery"}, {"pills", {"green: verified", "v3 of 3"}}}},
        {"secure web", {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}},
            {{"icon", "globe"}, {"tint", ""}, {"title", "Tab title"}, {"pills", {"gray: ordinary web"}}}},
        {"plain web", {{"kind", "web"}, {"secure", false}, {"origin", "http://a.example"}},
            {{"icon", "globe"}, {"tint", ""}, {"title", "Tab title"}, {"pills", {"amber: not secure"}}}},
        {"internal", {{"kind", "internal"}},
            {{"icon", "sol"}, {"tint", ""}, {"title", "Tab title"}, {"pills", {"gray: browser page"}}}},
        {"loading", {{"kind", "loading"}},
            {{"icon", "globe"}, {"tint", ""}, {"title", "Tab title"}, {"pills", {"gray: resolving\u2026"}}}},
    };
    // The cases share one page and run in order, so each snapshot also has to undo the one before.
    // A shield or a green tint left over from the verified site would show up in the web cases
    // that follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.emit("sidebar:snapshot", snapshot(c.trust));
        core::Json seen = eval_ok(page, shown);
        // Compares the four header keys one by one, so a failure names the part that differs. The
        // script also returns the cards and the body, which this test leaves alone.
        for (const char* key : {"icon", "tint", "title", "pills"})
            EXPECT_EQ(seen[key], c.expected[key]) << key;
    }
    // Without a tab: "On-chain", resolving.
    core::Json none = snapshot(sol_trust());
    // The snapshot is built with a tab and then loses it, because the builder makes one each time.
    // The header has no title to take from a tab here and shows a fixed one.
    none["tab"] = nullptr;
    page.emit("sidebar:snapshot", none);
    const core::Json seen = eval_ok(page, shown);
    EXPECT_EQ(seen["title"], "On-chain");
    EXPECT_EQ(seen["pills"], core::Json::array({"gray: resolving\u2026"}));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Each error name's text in the header and in the site section's card; a
// name not in the table is shown as it is.
TEST(SidebarPage, ErrorNamesAndTheirTexts)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Several names share a text: a missing account reads like a missing site, and both address
    // errors read alike. The name "toString" is there because ordinary JavaScript objects inherit
    // a member of that name: a plain lookup in a table object would find a function instead of
    // nothing, and the name would not be shown as it is.
    const std::vector<std::pair<std::string, std::string>> names = {{"NotFoundError", "not found"},
        {"AccountError", "not found"}, {"IntegrityError", "integrity check failed"},
        {"QuorumError", "RPC endpoints disagree"}, {"ManifestError", "bad manifest"}, {"RpcError", "RPC error"},
        {"SolUrlError", "not a sol:// address"}, {"InvalidAddress", "not a sol:// address"},
        {"LoadFailed", "could not load"}, {"SomethingNew", "SomethingNew"}, {"toString", "toString"}};
    for (const auto& [name, text] : names) {
        SCOPED_TRACE(name);
        page.emit("sidebar:snapshot", snapshot({{"kind", "error"}, {"message", "the site said no"}, {"error", name}}));
        const core::Json seen = eval_ok(page, shown);
        EXPECT_EQ(seen["icon"], "alert");
        EXPECT_EQ(seen["tint"], "bad");
        // Two entries in order: a red pill that is the same for each error, then the error's text
        // without the pill class and so without a colour in front.
        EXPECT_EQ(seen["pills"], (core::Json{"red: not verified", text}));
        EXPECT_EQ(seen["cards"], core::Json::array({"Could not verify"}));
        // The body's text is read as one string, so heading, message and error text follow each
        // other without a space. The two literals are joined by the compiler before the text is
        // appended.
        EXPECT_EQ(seen["body"], "Could not verify" "the site said no" + text);
    }
}

// Site and storage without a verified site, and the page section without a
// sol:// address, each show what the tab is instead.
TEST(SidebarPage, NothingOnChainStates)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Heading and sentence run together here because the text of neighbouring elements is read
    // without a separator. The same holds for the longer texts below.
    const std::string empty = "Nothing on-chain hereOpen a sol:// site and this panel shows everything the browser verified about it.";
    const std::string web = "Ordinary websitehttps://a.example is served by whoever controls that host today. There is no "
                            "on-chain manifest, so nothing here can be verified and its transactions can\u2019t be checked "
                            "against declared programs.";
    struct Case {
        std::string name;
        core::Json trust;
        std::string url;
        std::string body;
    };
    // The first two cases expect the same text: having no tab and showing one of the browser's own
    // pages are both nothing on chain. The error case has a name from the table, so its last words
    // are the table's text and not the name.
    const std::vector<Case> cases = {
        {"no tab", nullptr, "", empty},
        {"internal", {{"kind", "internal"}}, "vorlen://newtab/", empty},
        {"loading", {{"kind", "loading"}}, "https://a.example/", "Resolving the site on-chain\u2026"},
        {"web", {{"kind", "web"}, {"secure", true}, {"origin", "https://a.example"}}, "https://a.example/", web},
        {"error", {{"kind", "error"}, {"message", "no such site"}, {"error", "InvalidAddress"}}, "https://a.example/",
            "Could not verifyno such sitenot a sol:// address"},
    };
    for (const Case& c : cases) {
        // The three sections must give the same text for a case, so each case runs three times on
        // the same page. A section that tried to draw its usual cards without site information
        // would differ from the other two.
        for (const std::string section : {"site", "page", "storage"}) {
            SCOPED_TRACE(c.name + " " + section);
            core::Json s = snapshot(c.trust, section, nullptr, c.url);
            if (c.trust.is_null())
                s["tab"] = nullptr;
            page.emit("sidebar:snapshot", s);
            EXPECT_EQ(eval_ok(page, shown)["body"], c.body);
        }
    }
    EXPECT_EQ(page.violations(), core::Json::array());
}

// The resolution path, who may change the site, its versions and programs,
// with a name and without, and the cards while the inspection is missing,
// failed, or failed after an earlier success.
TEST(SidebarPage, SiteSection)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // A step's head holds its name and its value in one text, so the script cuts off as many
    // characters as the name has and keeps the rest. A step without a note gives an empty last
    // part instead of an error. The first key-value block in the body is the one about who can
    // change the site.
    constexpr std::string_view steps = R"JS(
      const body = document.getElementById('body');
      return {
        agree: body.querySelector('.card .label .tag').textContent,
        steps: [...body.querySelectorAll('.step')].map((s) => s.querySelector('.step-name').textContent + ' | '
          + s.querySelector('.step-head').textContent.slice(s.querySelector('.step-name').textContent.length) + ' | '
          + (s.querySelector('.step-note') || { textContent: '' }).textContent),
        who: [...body.querySelectorAll('.kv')][0].textContent,
        versions: [...body.querySelectorAll('.vrow')].map((r) => [r.textContent, r.classList.contains('serving'), r.dataset.go]),
        programs: [...body.querySelectorAll('.prow')].map((r) => r.textContent),
        connect: [...body.querySelectorAll('.chips .chip')].map((c) => c.textContent),
        cards: [...body.querySelectorAll('.card > .label')].map((l) => l.textContent),
      };)JS";
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    core::Json seen = eval_ok(page, steps);
    EXPECT_EQ(seen["agree"], "2 RPCs agree");
    // Six steps, from the name down to the manifest, each as name, value and note. The last note
    // joins three facts: the number of manifest blobs, the hash check and the slot of publication
    // with its thousands separator.
    EXPECT_EQ(seen["steps"], core::Json::parse(R"([
      "Name | gallery.sol | Solana Name Service",
      "Domain account | Dom4in…XXXXXX | owned by 0wnerX…XXXXXX",
      "Name binding | B1nd1n…XXXXXX | written by the domain owner",
      "Site account | 9fJwR8…tKcVdZ | slug “gallery”",
      "Version 3 account | Vers3X…XXXXXX | immutable snapshot",
      "Manifest | 7d865e959b…ded97730 | 1 blob · sha256 verified · slot 4,211"])"));
    EXPECT_EQ(seen["who"], "authorityAuthXX…XXXXXXcan publish new versionscreatorAuthXX…XXXXXX");
    const std::string url = "sol://" + kSite + ".localnet/";
    // Ends the test if the number of rows is wrong, as the loop below reads exactly three and
    // would only add misleading failures.
    ASSERT_EQ(seen["versions"].size(), 3u);
    const std::string hash_short = "7d865e95\u2026d97730";
    // The text of a whole row, newest version first. Only the served version carries "serving" and
    // only the highest "latest"; here both fall on version 3. The sizes 4003, 4002 and 4001 bytes
    // all round to 3.9 KiB, so it is the slot that tells the rows apart.
    const std::vector<std::string> rows = {
        "v3latestserving~1" + hash_short + " · 3 files · 3.9 KiBslot 4,003",
        "v2+1" + hash_short + " · 3 files · 3.9 KiBslot 4,002",
        "v1first publish" + hash_short + " · 2 files · 3.9 KiBslot 4,001"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen["versions"][i][0], rows[i]);
        EXPECT_EQ(seen["versions"][i][1], i == 0);
        EXPECT_EQ(seen["versions"][i][2], fmt::format("sol://v{}.{}", 3 - i, url.substr(6)));
    }
    // The first program has no known name, so its short address appears twice, once as its heading
    // and once as its address. The upgrade authority is cut shorter than other addresses, to four
    // characters at each end. The roles come last, in the order of the record.
    EXPECT_EQ(seen["programs"], core::Json::parse(R"([
      "Prog11…111111immutableProg11…111111BPF loader v2, no upgrade authority · 1.0 KiBdeclaredroute /api",
      "vorlen sitesupgradeableVorLen…111111upgrade authority Auth…XXXX · deployed slot 12 · 88 KiBhosts this site"])"));
    EXPECT_EQ(seen["connect"], core::Json::array({"https://gallery.example"}));
    EXPECT_EQ(seen["cards"], core::Json::parse(R"(["Resolution path2 RPCs agree", "Who can change it",
      "Versions3click to pin", "Programs1 declared · 1 routes", "May connect to"])"));

    // Unnamed, one endpoint, frozen: the path starts at the site account.
    core::Json bare = sol_trust(false);
    // Three separate changes on the unnamed site: one endpoint leaves nobody to agree with, so the
    // tag says "hash-checked"; frozen replaces the authority line by a status; and an empty
    // connect list must give no chips.
    bare["info"]["endpoints"] = core::Json::array({"http://127.0.0.1:8899"});
    bare["info"]["site"]["frozen"] = true;
    bare["info"]["manifest"]["connect"] = core::Json::array();
    page.emit("sidebar:snapshot", snapshot(bare, "site", inspection()));
    seen = eval_ok(page, steps);
    EXPECT_EQ(seen["agree"], "hash-checked");
    EXPECT_EQ(seen["steps"][0], "Site account | 9fJwR8…tKcVdZ | slug “gallery”");
    // What is left without a name: the site account, the version account and the manifest.
    EXPECT_EQ(seen["steps"].size(), 3u);
    EXPECT_EQ(seen["who"], "statusfrozen: no one can ever publish againcreatorAuthXX…XXXXXX");
    EXPECT_EQ(seen["connect"], core::Json::array());

    // The inspection's stand-ins: reading, failed, failed after a success.
    struct Case {
        std::string name;
        core::Json site;
        std::vector<std::string> bodies;
    };
    // A later reading failed, but the data of the earlier one is still in the wrapper. The cards
    // must go on showing that data and must not put the error in its place.
    core::Json failed_again = inspection();
    failed_again["status"] = "error";
    failed_again["error"] = "RPC error: too many requests";
    const std::vector<Case> cases = {
        {"none yet", nullptr, {"Reading version accounts\u2026", "Reading program accounts\u2026"}},
        {"loading", {{"status", "loading"}, {"at", 1}, {"data", nullptr}},
            {"Reading version accounts\u2026", "Reading program accounts\u2026"}},
        {"failed", {{"status", "error"}, {"at", 1}, {"error", "RPC error: gone"}, {"data", nullptr}},
            {"RPC error: gone", "RPC error: gone"}},
        {"failed after a success", failed_again, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", c.site));
        // Cards 2 and 3, counted from zero, are the versions and the programs; the resolution path
        // and "Who can change it" come before them. They need no inspection, so they are not part
        // of this check.
        const core::Json got = eval_ok(page, R"(
          const cards = [...document.querySelectorAll('#body .card')].slice(2, 4);
          return { stand: cards.map((c) => (c.querySelector('.waiting, .failure') || { textContent: '' }).textContent),
                   rows: document.querySelectorAll('#body .vrow, #body .prow').length };)");
        EXPECT_EQ(got["stand"], core::Json(c.bodies));
        // Five rows are the three versions and the two programs of the inspection. The expected
        // number follows the data and not the status, so the case that failed after a success
        // still counts five.
        EXPECT_EQ(got["rows"], c.site.is_object() && c.site["data"].is_object() ? 5 : 0);
    }
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A version row sends the pinned address; a copy chip or an explorer mark
// inside it does only its own work.
TEST(SidebarPage, VersionRowsPinTheSite)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    page.settle();
    // Row 1 counted from zero is version 2, as the newest comes first. The click lands on the
    // version label inside the row and must still act for the whole row.
    click_on(page, "document.querySelectorAll('#body .vrow')[1].querySelector('.vrow-version')");
    const auto go = page.wait_for("nav:go");
    // The reply is dereferenced on the next line, so the test stops here when no message came.
    ASSERT_TRUE(go);
    EXPECT_EQ((*go)["data"], "sol://v2." + kSite + ".localnet/");

    // A copy chip in a step: copied in the page, marked, and nothing sent.
    page.clear_messages();
    // Finds the chip by the full address it copies, not by its shortened text. The name is a
    // script expression that the following checks extend, so the element is looked up anew each
    // time and a redraw in between does no harm.
    const std::string chip = "document.querySelector('#body .step [data-copy=\"" + kSite + "\"]')";
    // Clicked and read in one script: the mark lasts a second and a half.
    EXPECT_EQ(eval_ok(page, chip + ".click(); return " + chip + ".textContent"), "9fJwR8\u2026tKcVdZcopied");
    EXPECT_EQ(eval_ok(page, "return " + chip + ".title"), kSite + " (click to copy)");
    // Waits for the mark to go away by itself. The limit of ten seconds is far above the time the
    // mark lasts and only ends a test that would otherwise wait for good.
    EXPECT_TRUE(page.wait_true("!" + chip + ".querySelector('.tag')", 10s));
    eval_ok(page, "document.querySelector('#body .step .mark').click()");
    const auto open = page.wait_for("tab:open");
    ASSERT_TRUE(open);
    // The messages were cleared before the chip was clicked, so this covers both clicks: the copy
    // sent nothing, and the explorer mark sent nothing but the request to open a tab.
    EXPECT_EQ(page.channels(), std::vector<std::string>{"tab:open"});
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Every status and loader a program record can have.
TEST(SidebarPage, ProgramRowsAndLoaderNames)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    const std::string a = "ProgAXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
    struct Case {
        core::Json record;
        std::string head;
        std::string detail;
    };
    // The loader and the flag are separate: a program under the "upgradeable" loader whose flag is
    // false counts as immutable. Size and deploy slot are left out of the detail when the record
    // lacks them, together with the dot before them. A cluster in the record adds "on mainnet" to
    // the heading, since the program is then not on the site's own cluster.
    const std::vector<Case> cases = {
        {{{"exists", false}}, "ProgAX…XXXXXX missing", "account not found"},
        {{{"exists", true}, {"loader", "native"}, {"upgradeable", false}}, "ProgAX…XXXXXX native", "built into the validator"},
        {{{"exists", true}, {"loader", "upgradeable"}, {"upgradeable", true}, {"upgradeAuthority", kOwner}, {"deploySlot", 7}},
            "ProgAX…XXXXXX upgradeable", "upgrade authority 0wne…XXXX · deployed slot 7"},
        {{{"exists", true}, {"loader", "upgradeable"}, {"upgradeable", false}, {"size", 2048}},
            "ProgAX…XXXXXX immutable", "BPF loader v3, no upgrade authority · 2.0 KiB"},
        {{{"exists", true}, {"loader", "loader-v2"}, {"upgradeable", false}}, "ProgAX…XXXXXX immutable",
            "BPF loader v2, no upgrade authority"},
        {{{"exists", true}, {"loader", "loader-v1"}, {"upgradeable", false}}, "ProgAX…XXXXXX immutable",
            "BPF loader v1, no upgrade authority"},
        {{{"exists", true}, {"loader", "loader-v4"}, {"upgradeable", false}, {"deploySlot", 9}}, "ProgAX…XXXXXX immutable",
            "loader v4, no upgrade authority · deployed slot 9"},
        {{{"exists", true}, {"loader", "other"}, {"upgradeable", false}}, "ProgAX…XXXXXX immutable",
            "unknown loader, no upgrade authority"},
        {{{"exists", true}, {"loader", "loader-v2"}, {"upgradeable", false}, {"cluster", "mainnet"}},
            "ProgAX…XXXXXX immutable on mainnet", "BPF loader v2, no upgrade authority"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head + " " + c.detail);
        // The case is constant, so its record is copied before it gets the address and the role
        // that all cases share. It then takes the place of the whole program list, which leaves a
        // single row for the script to find.
        core::Json record = c.record;
        record["address"] = a;
        record["roles"] = core::Json::array({"declared"});
        core::Json site = inspection();
        site["data"]["programs"] = core::Json::array({record});
        page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", site));
        const core::Json got = eval_ok(page, R"(
          const r = document.querySelector('#body .prow');
          return [[...r.querySelector('.prow-head').children].map((n) => n.textContent).join(' '),
                  r.querySelector('.prow-detail').textContent,
                  [...r.querySelector('.prow-head').querySelectorAll('.pill')].map((p) => p.className).join(';')];)");
        EXPECT_EQ(got[0], c.head);
        EXPECT_EQ(got[1], c.detail);
    }
}

// A program row arriving above the first (another version's manifest that
// declares as many programs, one of them new and first): the row it pushes
// down, kept as it was, gets the line between rows at once, as styled (read
// before the page draws a frame) and then on the screen, and the new first
// row has none.
TEST(SidebarPage, AProgramRowArrivingOnTopDrawsTheLineAboveTheRowItPushesDown)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    core::Json site = inspection();
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", site));
    page.settle();
    // A copy of the first program under another address, so the new row differs in nothing that
    // could explain a different border. Putting it at the front moves both existing rows down by
    // one.
    core::Json arriving = site["data"]["programs"][0];
    arriving["address"] = "ProgNewXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
    site["data"]["programs"].insert(site["data"]["programs"].begin(), arriving);
    // Each row's top border: a line (one pixel, solid, of the colour of the
    // card's own border) or clear; and whether the second row is the one
    // that was first.
    const core::Json styled = eval_ok(page, "window.__first = document.querySelector('#body .prow');"
            + fmt::format("__vorlenEmit('sidebar:snapshot', {});", snapshot(sol_trust(true), "site", site).dump()) + R"JS(
      const rows = [...document.querySelectorAll('#body .prow')];
      const rule = getComputedStyle(rows[0].closest('.card')).borderTopColor;
      const line = (row) => {
        const style = getComputedStyle(row);
        return style.borderTopStyle === 'solid' && style.borderTopWidth === '1px' && style.borderTopColor === rule ? 'line' : 'clear';
      };
      return [rows[1] === window.__first, rows.slice(1).map(line)];)JS");
    // Three rows are shown now, and the script skips the first, so two lines are expected. The
    // leading true says that the row now second is the element that was first.
    EXPECT_EQ(styled, core::Json::array({true, {"line", "line"}}));
    page.settle();
    // On the screen: a line above the second row, none above the first.
    EXPECT_EQ(first_rows_lined(page, "#body .prow"), (std::array<bool, 2>{false, true}));
}

// Where an address opens: the registry's explorer site, else the public
// explorer told the cluster, and a custom endpoint's origin only.
TEST(SidebarPage, ExplorerLinks)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    const std::string address = "/address/" + kSite;
    const std::string base(browser::kPublicExplorer);
    struct Case {
        std::string name;
        std::string cluster;
        std::string endpoint;
        core::Json explorer;
        std::string url;
        std::string title;
    };
    // The mainnet needs no query and the devnet is given by name, while any other cluster is
    // passed as a custom one with its endpoint in percent-encoding. Of that endpoint only scheme,
    // host and port may remain: user, password, path and query are dropped. With a registry
    // explorer the address goes behind a "#", and the title takes its name from the explorer's
    // host.
    const std::vector<Case> cases = {
        {"devnet", "devnet", "https://api.devnet.solana.com", nullptr,
            base + address + "?cluster=devnet", "Open in Solana Explorer"},
        {"mainnet", "mainnet", "https://api.mainnet-beta.solana.com", nullptr, base + address,
            "Open in Solana Explorer"},
        {"localnet", "localnet", "http://127.0.0.1:8899", nullptr,
            base + address + "?cluster=custom&customUrl=http%3A%2F%2F127.0.0.1%3A8899",
            "Open in Solana Explorer"},
        {"custom with a key", "staging", "https://user:pw@rpc.example:8443/v1/SECRETKEY?api-key=SECRET2", nullptr,
            base + address + "?cluster=custom&customUrl=https%3A%2F%2Frpc.example%3A8443",
            "Open in Solana Explorer"},
        {"registry explorer", "devnet", "https://api.devnet.solana.com", "sol://dravik.sol.devnet/",
            "sol://dravik.sol.devnet/#" + address, "Open in the dravik explorer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Json s = snapshot(sol_trust(false), "site", inspection());
        s["cluster"] = c.cluster;
        s["endpoint"] = c.endpoint;
        s["explorer"] = c.explorer;
        page.emit("sidebar:snapshot", s);
        // Finds the step by the text it starts with, as its position depends on whether the site
        // has a name. The link is read from the mark's data and nothing is clicked, so no message
        // is sent.
        const core::Json got = eval_ok(page, R"(
          const mark = [...document.querySelectorAll('#body .step')].find((s) => s.textContent.startsWith('Site account')).querySelector('.mark');
          return [mark.dataset.open, mark.title];)");
        EXPECT_EQ(got[0], c.url);
        EXPECT_EQ(got[1], c.title);
        // Checked apart from the exact comparison, so that a leaked key is reported as such even
        // if someone later adjusts the expected address.
        EXPECT_EQ(got[0].get<std::string>().find("SECRET"), std::string::npos);
    }
}

// A log entry as the serving records it.
core::Json log_entry(int i)
{
    // Every tenth entry, starting with 3, calls a program, and every twenty-fifth, starting with
    // 7, fails. The two never meet, as the first leave 3 when divided by five and the second leave
    // 2. Among 150 entries that makes 15 program calls and 6 failures, the figures the page
    // summary states.
    const bool program = i % 10 == 3;
    const bool failed = i % 25 == 7;
    // The time runs from 4 to 10 ms with the number, except for entry 149 with its 400 ms. Entries
    // with an odd number came from the cache and even ones did not, so entry 3 says "1 cached, 0
    // from RPC".
    return {{"at", 1000 + i}, {"startedAt", 1000 + i}, {"path", fmt::format("/assets/file-{}.js", i)},
        {"type", program ? "fetch" : "script"}, {"status", failed ? 404 : 200}, {"ms", i == 149 ? 400 : 4 + i % 7},
        {"bytes", 1000 + i}, {"stored", 600}, {"blobs", 1}, {"hits", i % 2}, {"misses", 1 - i % 2}, {"rpcBytes", 600},
        {"kind", program ? "program" : failed ? "error" : "file"}, {"encoding", program ? core::Json() : core::Json("br")},
        {"program", program ? core::Json("Prog1111111111111111111111111111111111111111") : core::Json()},
        {"computeUnits", program ? core::Json(1400) : core::Json()},
        {"error", failed ? core::Json("NotFoundError: no such file") : core::Json()}};
}

TEST(SidebarPage, PageSectionTilesAndTheLog)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    core::Json s = snapshot(sol_trust(true), "page");
    core::Json& summary = s["tab"]["page"];
    // The tiles are worked out from these totals and not from the log: 75 hits and 25 misses give
    // "75% from cache", 1500 ms over 150 requests give 10 ms on average, and 180000 bytes show as
    // 176 KiB. The 15 program calls of 1400 units each make the 21,000 compute units.
    summary = {{"started", 0}, {"requests", 150}, {"failed", 6}, {"bytes", 180000}, {"stored", 90000}, {"blobs", 150},
        {"hits", 75}, {"misses", 25}, {"rpcBytes", 15000}, {"dynamic", 15}, {"computeUnits", 21000}, {"ms", 1500},
        {"log", core::Json::array()}};
    for (int i = 0; i < 150; ++i)
        summary["log"].push_back(log_entry(i));
    page.emit("sidebar:snapshot", s);
    const core::Json got = eval_ok(page, R"(
      const body = document.getElementById('body');
      const rows = [...body.querySelectorAll('.log tbody tr')];
      return {
        tiles: [...body.querySelectorAll('.tile')].map((t) => [...t.children].map((c) => c.textContent).join(' | ')),
        badTile: [...body.querySelectorAll('.tile-sub.bad')].length,
        count: body.querySelector('.card .label .count').textContent,
        head: [...body.querySelectorAll('.log thead th')].map((t) => t.textContent),
        rows: rows.length,
        first: rows[0].textContent,
        program: rows[3].textContent,
        failed: [rows[7].querySelector('.l-status').className, rows[7].textContent],
        tip: rows[3].title,
        widths: rows.slice(0, 3).map((r) => r.querySelector('.l-fill .l-end').getAttribute('x2')),
      };)");
    EXPECT_EQ(got["tiles"], core::Json::parse(R"([
      "Requests | 150 | 6 failed", "Verified | 176 KiB | sha256-checked before render",
      "Blobs | 150 | 75% from cache", "From RPC | 15 KiB | 25 blob reads",
      "Program calls | 15 | 21,000 compute units", "Resolve time | 1500 ms | 10 ms average"])"));
    EXPECT_EQ(got["badTile"], 1);
    EXPECT_EQ(got["count"], "150");
    EXPECT_EQ(got["head"], core::Json::parse(R"(["", "path", "st", "size", "time"])"));
    // Only the first 80 of the 150 entries become rows, although the count beside the heading says
    // 150. Entry 149 with its 400 ms is therefore not shown and must not stretch the scale of the
    // bars.
    EXPECT_EQ(got["rows"], 80);
    EXPECT_EQ(got["first"], "/assets/file-0.jsrpc2001000 B4ms");
    EXPECT_EQ(got["program"], "/assets/file-3.jsprogram2001003 B7ms");
    EXPECT_EQ(got["failed"], core::Json::parse(R"(["l-status bad", "/assets/file-7.js4041007 B4ms"])"));
    // The lines of the tooltip are split by line breaks. The last two come only with a program
    // call; a failed entry has its error as the last line instead.
    EXPECT_EQ(got["tip"], "/assets/file-3.js\nfetch\n1 blobs (1 cached, 0 from RPC)\nprogram Prog1111111111111111111111111111111111111111\n1,400 CU");
    // The slowest row shown is 10 ms, so 4 ms draws 40 %.
    EXPECT_EQ(got["widths"], core::Json::parse(R"(["40%", "50%", "60%"])"));

    // No entries, no requests: the empty line and no average.
    s["tab"]["page"]["log"] = core::Json::array();
    // With no hits and no misses there is no share to work out, and with no requests no average.
    // The total time keeps its 1500 ms on purpose, so a division by zero would show in the text
    // instead of the dash and the empty line.
    s["tab"]["page"]["requests"] = 0;
    s["tab"]["page"]["failed"] = 0;
    s["tab"]["page"]["hits"] = 0;
    s["tab"]["page"]["misses"] = 0;
    page.emit("sidebar:snapshot", s);
    EXPECT_EQ(eval_ok(page, R"(
      const body = document.getElementById('body');
      return [body.querySelector('.card p').textContent, body.querySelectorAll('.tile-sub')[0].textContent,
              body.querySelectorAll('.tile-sub')[2].textContent, body.querySelectorAll('.tile-sub')[5].textContent];)"),
        core::Json::parse(R"(["No sol:// requests yet.", "all served", "– from cache", ""])"));
}

core::Json storage_inspection()
{
    core::Json site = inspection();
    // The figures agree with each other. The seven files add up to 18400 bytes raw and 7900
    // stored; the manifest's 420 bytes bring the stored total to 8320, and its blob brings the
    // count from seven to eight. The two writers share these eight as six and two. A file added
    // here has to be added to the totals as well.
    site["data"]["storage"] = {
        {"files", core::Json::parse(R"([
          {"path":"/app.js","type":"text/javascript","encoding":"br","size":9000,"stored":3000,"blobs":1},
          {"path":"/index.html","type":"text/html; charset=utf-8","encoding":"br","size":4000,"stored":1500,"blobs":1},
          {"path":"/logo.svg","type":"image/svg+xml","encoding":"br","size":2000,"stored":800,"blobs":1},
          {"path":"/photo.png","type":"image/png","encoding":"identity","size":2000,"stored":2000,"blobs":1},
          {"path":"/data.json","type":"application/json","encoding":"br","size":700,"stored":300,"blobs":1},
          {"path":"/style.css","type":"text/css","encoding":"br","size":600,"stored":200,"blobs":1},
          {"path":"/font.woff2","type":"font/woff2","encoding":"identity","size":100,"stored":100,"blobs":1}])")},
        {"totals", {{"files", 7}, {"raw", 18400}, {"stored", 8320}, {"blobs", 8}, {"missing", 0}, {"manifestBytes", 420},
                       {"manifestBlobs", 1}}},
        {"rent", {{"blobs", 120000000}, {"site", 3000000}}},
        {"writers", core::Json::parse(fmt::format(R"([{{"address":"{}","count":6,"own":true}},
          {{"address":"{}","count":2,"own":false}}])", kAuthority, kOwner))}};
    return site;
}

TEST(SidebarPage, StorageSection)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "storage", storage_inspection()));
    // The cards are taken by position: rent is number 1 counted from zero, the files number 2 and
    // the writers number 3. The first table row is the head, so the two rows read are the head and
    // the first file.
    const core::Json got = eval_ok(page, R"(
      const body = document.getElementById('body');
      const cards = [...body.querySelectorAll('.card')];
      return {
        tiles: [...body.querySelectorAll('.tile')].map((t) => [...t.children].map((c) => c.textContent).join(' | ')),
        groups: [...body.querySelectorAll('.legend-item')].map((g) => g.textContent),
        parts: [...body.querySelectorAll('.typebar-part')].map((p) => p.title),
        rent: cards[1].querySelector('.kv').textContent,
        files: [cards[2].querySelector('.label').textContent,
                ...[...cards[2].querySelectorAll('tr')].slice(0, 2).map((r) => r.textContent)],
        fileTip: cards[2].querySelector('tbody .f-path .bidi').title,
        writers: [...cards[3].querySelectorAll('.wrow')].map((r) => r.textContent),
        note: cards[3].querySelectorAll('.card-note').length,
      };)");
    // Worked from the totals: 8320 of 18400 bytes is 45 %, and 8320 bytes is 8.1 KiB. The rent is
    // 0.12 SOL for blobs, 0.003 for the site and 0.006 for three version accounts, 0.129 together,
    // with a billion lamports to one SOL.
    EXPECT_EQ(got["tiles"], core::Json::parse(R"([
      "Files | 7 | 18 KiB uncompressed", "Stored on-chain | 8.1 KiB | 45% of raw after brotli",
      "Blobs | 8 | all sealed", "Rent locked | 0.129 | SOL in site, versions, blobs"])"));
    // Grouped by the first word found: the SVG picture counts as SVG, the
    // font as other; largest first.
    EXPECT_EQ(got["groups"], core::Json::parse(R"(["JS2.9 KiB", "images2.0 KiB", "HTML1.5 KiB", "SVG800 B",
      "JSON300 B", "CSS200 B", "other100 B"])"));
    EXPECT_EQ(got["parts"].size(), 7u);
    EXPECT_EQ(got["rent"], "blobs0.12 SOLsite0.003 SOLversions0.006 SOL (3 accounts)manifest420 B in 1 blob");
    EXPECT_EQ(got["files"], core::Json::parse(R"(["Files7", "pathencrawstoredblobs", "/app.jsbr8.8 KiB2.9 KiB1"])"));
    EXPECT_EQ(got["fileTip"], "/app.js \u00b7 text/javascript");
    EXPECT_EQ(got["writers"], core::Json::array({"this site\u2019s authority6 blobs",
        "someone elseshared0wnerX\u2026XXXXXX2 blobs"}));
    // The note about reuse is for sites whose blobs are all their own. Here a second writer
    // already shows that blobs are shared.
    EXPECT_EQ(got["note"], 0);

    // Only own blobs: the note; missing blobs in the bad colour.
    core::Json site = storage_inspection();
    // Takes out the writer that is not the site's own, which leaves one and brings the note. The
    // missing blobs are set in the same copy, since the two show in different cards.
    site["data"]["storage"]["writers"].erase(1);
    site["data"]["storage"]["totals"]["missing"] = 2;
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "storage", site));
    EXPECT_EQ(eval_ok(page, R"(
      const body = document.getElementById('body');
      return [body.querySelector('.tile-sub.bad').textContent, body.querySelector('.card-note').textContent];)"),
        core::Json::parse(R"(["2 missing", "Blobs are content-addressed, so identical bytes uploaded by any site are reused for free."])"));

    // Stand-ins while there is nothing to show.
    core::Json no_storage = inspection();
    // Storage can fail while the rest of the inspection succeeds. The error then stands in a
    // member of its own beside the data, and the section must show it instead of waiting for a
    // reading that has already failed.
    core::Json storage_failed = inspection();
    storage_failed["storageError"] = "RPC error: blob read failed";
    // Four ways to have no storage data: no inspection at all, a failed one, one without storage
    // so far, and one whose storage alone failed. The two failures carry the heading "Storage",
    // which runs into the message because the text is read without separators.
    const std::vector<std::pair<core::Json, std::string>> cases = {
        {nullptr, "Reading blob accounts\u2026"},
        {{{"status", "error"}, {"error", "RPC error: gone"}, {"data", nullptr}}, "StorageRPC error: gone"},
        {no_storage, "Reading blob accounts\u2026"},
        {storage_failed, "StorageRPC error: blob read failed"},
    };
    for (const auto& [inspected, body] : cases) {
        SCOPED_TRACE(body);
        page.emit("sidebar:snapshot", snapshot(sol_trust(true), "storage", inspected));
        EXPECT_EQ(eval_ok(page, shown)["body"], body);
    }
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Text from the site and its requests is shown as it came, whatever it
// holds, and makes no element.
TEST(SidebarPage, HostileTextStaysText)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // Markup that would run a script, a closing script tag, entities that must not be turned into
    // characters, direction overrides with and without their end mark, and the two Unicode line
    // separators, which older JavaScript did not allow inside a string literal.
    const std::vector<std::string> hostile = {R"(<img src=x onerror="window.__hit=1"><b>bold</b>)",
        "</script><script>window.__hit=1</script>", "&amp; &lt;b&gt;", "\u202Egnp.exe\u202C trusted", "\u202Eexe.gnp",
        "one\u2028two\u2029three"};
    for (const std::string& h : hostile) {
        SCOPED_TRACE(h);
        core::Json trust = sol_trust(true);
        trust["info"]["manifest"]["title"] = h;
        trust["info"]["site"]["slug"] = h;
        // The storage fixture holds the versions and programs as well, so one object serves both
        // the site section and the storage section.
        core::Json site = storage_inspection();
        site["data"]["programs"][0]["roles"] = core::Json::array({"route " + h});
        site["data"]["storage"]["files"][0]["path"] = h;
        // Quoting as JSON also makes a valid script literal, so the script can compare what is
        // shown with the very same text. Splicing the text in without quotes would break the
        // script itself.
        const std::string quoted = core::json_quote(h);
        // Counts the elements a browser would have built had the text been read as markup, and the
        // marked elements whose text is exactly the hostile one. The two extra forms allow for
        // what the page puts in front: the word "route" of a role and the opening quote mark of a
        // slug.
        const std::string check = "const h = " + quoted + R"(;
          const body = document.getElementById('body');
          const all = [...document.querySelectorAll('#head *, #body *')];
          return { made: all.filter((n) => ['IMG', 'B', 'SCRIPT', 'IFRAME'].includes(n.tagName)).length,
                   hit: window.__hit === 1,
                   title: document.getElementById('head-title').textContent,
                   found: [...document.querySelectorAll('.bidi')].filter((n) => n.textContent === h || n.textContent === 'route ' + h
                     || n.textContent === '\u201c' + h).length };)";
        page.emit("sidebar:snapshot", snapshot(trust, "site", site));
        core::Json got = eval_ok(page, check);
        EXPECT_EQ(got["title"], h);
        EXPECT_EQ(got["made"], 0);
        EXPECT_EQ(got["hit"], false);
        // The title, the slug in the path's note and the route's role.
        EXPECT_EQ(got["found"], 3);

        page.emit("sidebar:snapshot", snapshot(trust, "storage", site));
        got = eval_ok(page, check);
        EXPECT_EQ(got["made"], 0);
        EXPECT_EQ(got["found"], 2); // the title and the file path

        core::Json s = snapshot(trust, "page");
        // Entry 7 is one of the failing ones, so its row has an error to show. Path and error are
        // both replaced by the hostile text: the path is visible in the row, while the error
        // appears only in its tooltip.
        core::Json entry = log_entry(7);
        entry["path"] = h;
        entry["error"] = h;
        s["tab"]["page"]["log"] = core::Json::array({entry});
        page.emit("sidebar:snapshot", s);
        got = eval_ok(page, check + "");
        EXPECT_EQ(got["made"], 0);
        EXPECT_EQ(got["found"], 2); // the title and the log path
        // The error is the last line of the tooltip, so the text is split at line feeds and the
        // last piece taken. None of the hostile texts holds a line feed; the Unicode separators in
        // the last one do not count as such and stay in the piece.
        EXPECT_EQ(eval_ok(page, "return document.querySelector('#body .lrow').title.split('\\n').pop()"), h);

        // The text serves as message and as error name. A name that is not in the table is shown
        // unchanged, which puts the same text in three places.
        core::Json error = snapshot({{"kind", "error"}, {"message", h}, {"error", h}}, "site");
        page.emit("sidebar:snapshot", error);
        got = eval_ok(page, check);
        EXPECT_EQ(got["made"], 0);
        EXPECT_EQ(got["found"], 3); // the header's error, the message and the name
    }
    EXPECT_EQ(page.violations(), core::Json::array());
}

// The switcher shows a clicked section at once and keeps it until the
// browser's snapshot agrees; the close and refresh buttons ask the browser.
TEST(SidebarPage, SwitcherAndButtons)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    page.settle();
    // Returns the chosen segment's label, whether the sliding thumb covers that segment to within
    // a pixel, and the heading of the first card. The first two tell what the switcher shows, the
    // third what the body shows, and the two may differ for a while.
    constexpr std::string_view where = R"JS(
      const on = document.querySelector('#switcher .seg.on');
      const thumb = document.getElementById('thumb').getBoundingClientRect();
      const b = on.getBoundingClientRect();
      return [on.textContent, Math.abs(thumb.left - b.left) < 1 && Math.abs(thumb.width - b.width) < 1,
              document.querySelector('#body .card .label span').textContent];)JS";
    EXPECT_EQ(eval_ok(page, where), core::Json::parse(R"(["Site", true, "Resolution path"])"));
    click_on(page, "[...document.querySelectorAll('#switcher .seg')].find((s) => s.textContent === 'Storage')");
    const auto set = page.wait_for("sidebar:set");
    ASSERT_TRUE(set);
    EXPECT_EQ((*set)["data"], (core::Json{{"open", true}, {"section", "storage"}}));
    page.settle();
    // The switcher has moved on, but the body still shows the site's first card: its content comes
    // with the browser's snapshot, and none has arrived since the click.
    EXPECT_EQ(eval_ok(page, where), core::Json::parse(R"(["Storage", true, "Resolution path"])"));
    // A snapshot still on the site keeps the clicked section in the switcher.
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    EXPECT_EQ(eval_ok(page, where)[0], "Storage");
    // This snapshot agrees with the click, which ends the wait. From here on the switcher follows
    // the browser again, as the snapshot after it checks with a section nobody clicked.
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "storage", storage_inspection()));
    EXPECT_EQ(eval_ok(page, where), core::Json::parse(R"(["Storage", true, "Stored bytes by type"])"));
    // Picked is cleared: the next snapshot's section shows again.
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "page"));
    EXPECT_EQ(eval_ok(page, where)[0], "Page");

    // The click on the switcher sent a message on the same channel that the close button uses.
    // Without clearing it, the wait below could take that older message for the one from the close
    // button.
    page.clear_messages();
    for (const std::string button : {"refresh", "close"})
        click_on(page, "document.getElementById('" + button + "')");
    ASSERT_TRUE(page.wait_for("sidebar:refresh"));
    const auto close = page.wait_for("sidebar:set");
    ASSERT_TRUE(close);
    EXPECT_EQ((*close)["data"], (core::Json{{"open", false}}));
    // The expected text in the next line needs a raw string with a delimiter of its own, because
    // the shortcut in brackets is followed by a quote mark, and those two characters would end a
    // plain raw string.
    EXPECT_EQ(eval_ok(page, "return [document.getElementById('refresh').title, document.getElementById('close').title]"),
        core::Json::parse(R"json(["Refresh on-chain data", "Close (Ctrl+B)"])json"));
    EXPECT_EQ(page.violations(), core::Json::array());
}

// Typing in a field of the body is never interrupted by a snapshot; the
// header still follows. Scroll offsets are kept per section and tab.
TEST(SidebarPage, RedrawKeepsTypingAndScroll)
{
    // The low window makes the site section taller than the body. With the default height an
    // offset of 150 might not be reachable, and the browser would cut it down.
    UiPage page(sidebar_page("light", 380, 400));
    ASSERT_EQ(page.error(), "");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    // The test adds a field of its own to the body and gives it the focus. A redraw of the body
    // would throw it away, so finding the same field afterwards, still focused and with its text,
    // proves that none took place.
    eval_ok(page, R"(
      const field = document.getElementById('body').appendChild(kit.el('input.field', { type: 'text', value: 'half typed' }));
      field.focus();)");
    core::Json renamed = sol_trust(true);
    renamed["info"]["manifest"]["title"] = "Renamed";
    // Changes the section and the title together: the body has to hold back the new section while
    // the header takes the new title at once.
    page.emit("sidebar:snapshot", snapshot(renamed, "storage", storage_inspection()));
    EXPECT_EQ(eval_ok(page, R"(
      const field = document.querySelector('#body .field');
      return [field !== null && document.activeElement === field, field && field.value,
              document.getElementById('head-title').textContent];)"),
        core::Json::parse(R"([true, "half typed", "Renamed"])"));

    // Giving up the focus lets the body be drawn again, so the next snapshot really shows the site
    // section, which is then scrolled.
    eval_ok(page, "document.activeElement.blur()");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    eval_ok(page, "document.getElementById('body').scrollTop = 150");
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "storage", storage_inspection()));
    // The storage section was never scrolled and starts at the top; it does not take over the 150
    // of the section before it. Returning to the site section brings its own offset back.
    EXPECT_EQ(eval_ok(page, "return document.getElementById('body').scrollTop"), 0);
    page.emit("sidebar:snapshot", snapshot(sol_trust(true), "site", inspection()));
    EXPECT_EQ(eval_ok(page, "return document.getElementById('body').scrollTop"), 150);
}

// A page summary of the given log, for the page section.
core::Json page_with_log(core::Json log)
{
    core::Json s = snapshot(sol_trust(true), "page");
    // The size is read before the log is moved away on the next line; in the other order the count
    // would come from an emptied value.
    s["tab"]["page"]["requests"] = log.size();
    s["tab"]["page"]["log"] = std::move(log);
    return s;
}

// Log entries `from` to `to`, the highest first, as the browser sends them,
// each of 4 to 10 ms.
core::Json log_of(int from, int to)
{
    core::Json log = core::Json::array();
    for (int i = to; i >= from; --i) {
        log.push_back(log_entry(i));
        // Sets the time again because one entry of the builder, number 149, takes 400 ms. With it
        // the slowest shown entry would change as the log moves on, each bar would be redrawn, and
        // the test could not tell which rows were really rewritten.
        log.back()["ms"] = 4 + i % 7;
    }
    return log;
}

// Log entries of these times, the first the newest.
core::Json log_timed(const std::vector<int>& ms)
{
    core::Json log = core::Json::array();
    for (std::size_t i = 0; i < ms.size(); ++i) {
        // Numbers the entries downwards, so the last one is always number 1. For eight times the
        // first is entry 8; with one more time put in front, that one becomes 9 and the other
        // eight keep their numbers and paths, as in a log that grew.
        log.push_back(log_entry(static_cast<int>(ms.size() - i)));
        log.back()["ms"] = ms[i];
    }
    return log;
}

// A bar's fill is its entry's share of the slowest entry shown, at least
// 4 %: below 7 % the square-ended line draws it, from 7 % on the round-ended
// one, and the other stays at no length. A log whose slowest entry moves on
// redraws each bar with the line its new share asks for.
TEST(SidebarPage, LogBarsDrawTheirShare)
{
    struct Case {
        const char* name;
        core::Json log;
        // Per row: the square-ended line's end, the round-ended one's.
        std::vector<std::vector<std::string>> fills;
    };
    // The slowest is 100 ms, so each time is also its share in percent. The values sit at the
    // edges: 0 and 1 are raised to 4 %, 6 is still below the change of line and 7 is the first
    // above it.
    const std::vector<int> first = {100, 1, 0, 5, 6, 7, 50, 99};
    // The same entries again under a new one of 1000 ms.
    std::vector<int> then = {1000};
    then.insert(then.end(), first.begin(), first.end());
    // In the second case the scale is ten times larger: 100 ms falls to 10 %, 50 ms to 5 %, and 99
    // ms is 9.9 %, rounded to 10. The 50 ms entry thereby changes from the round-ended line to the
    // square-ended one, and the line it no longer uses has to go back to zero.
    const std::vector<Case> cases = {
        {"shares of the slowest", log_timed(first),
            {{"0", "100%"}, {"4%", "0"}, {"4%", "0"}, {"5%", "0"}, {"6%", "0"}, {"0", "7%"}, {"0", "50%"}, {"0", "99%"}}},
        {"a slower entry came", log_timed(then),
            {{"0", "100%"}, {"0", "10%"}, {"4%", "0"}, {"4%", "0"}, {"4%", "0"}, {"4%", "0"}, {"4%", "0"}, {"5%", "0"},
                {"0", "10%"}}},
    };
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    // The second log is drawn over the first on the same page. A new page for each case would
    // never show a line left over from an earlier share.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.emit("sidebar:snapshot", page_with_log(c.log));
        const core::Json got = eval_ok(page, R"(
          return [...document.querySelectorAll('#body .log tbody tr')].map((r) =>
            [r.querySelector('.l-cut').getAttribute('x2'), r.querySelector('.l-end').getAttribute('x2')]);)");
        EXPECT_EQ(got, core::Json(c.fills));
    }
}

// Each row of the request log stays with the entry it shows: a log that
// moved on keeps the rows of the entries still shown as they stand (their
// bars follow the slowest entry shown), and a row comes anew or is written
// over only for an entry that came.
TEST(SidebarPage, LogRowsStayWithTheirEntries)
{
    // Takes both by value and returns the changed log, so the logs it is given stay as they are.
    const auto with_first = [](core::Json log, core::Json entry) {
        log.insert(log.begin(), std::move(entry));
        return log;
    };
    // At 40 ms it is slower than the 10 ms the other entries reach at most, so the scale changes
    // and each shown bar has to be redrawn.
    core::Json slow = log_entry(400);
    slow["ms"] = 40;
    // Differs from entry 5 in its path alone. Matching rows by time or number would mistake it for
    // one of the two equal entries shown beside it.
    core::Json twin = log_entry(5);
    twin["path"] = "/assets/file-5.js#1";
    struct Case {
        const char* name;
        core::Json before;
        core::Json after;
        // The row each row of `after` was in `before` (-1: a new one), and
        // the rows shown before whose contents were written.
        std::vector<int> from;
        std::vector<int> written;
    };
    // Eighty is the number of rows shown at most. With one new entry on top, the row that falls
    // off the end is used again for it and the others move down by one: row 0 was row 79, row 1
    // was row 0, row 5 was row 4.
    std::vector<int> same(80), all(80), moved(80);
    for (int i = 0; i < 80; ++i) {
        same[i] = all[i] = i;
        moved[i] = i == 0 ? 79 : i - 1;
    }
    // One request more shows entries 150 to 71 after 149 to 70, so only the row taken over from
    // entry 70 is written. A log with no entry in common uses the rows again in place. The shorter
    // log keeps three rows and drops the rest. For the repeated request the two equal entries keep
    // their rows in order and only the third gets a new one.
    const std::vector<Case> cases = {
        {"the same log again", log_of(0, 149), log_of(0, 149), same, {}},
        {"one request more", log_of(0, 149), log_of(1, 150), moved, {0}},
        {"a request slower than all", log_of(0, 149), with_first(log_of(1, 149), slow), moved, all},
        {"every request new", log_of(0, 149), log_of(200, 349), same, all},
        {"the same request twice", {log_entry(5), log_entry(5)}, {log_entry(5), log_entry(5), twin}, {0, 1, -1}, {}},
        {"a shorter log", log_of(0, 149), log_of(200, 202), {0, 1, 2}, {0, 1, 2}},
    };
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.emit("sidebar:snapshot", page_with_log(c.before));
        // Each row is stamped with its old position before the observer starts, so the stamping is
        // not recorded as a change. The stamp lives on the element and moves with it, which later
        // shows where a row came from.
        eval_ok(page, R"(
          [...document.querySelectorAll('#body .log tbody tr')].forEach((r, i) => { r.dataset.was = i; });
          window.__records = [];
          window.__writes = new MutationObserver((records) => window.__records.push(...records));
          window.__writes.observe(document.querySelector('#body .log tbody'),
            { subtree: true, childList: true, attributes: true, characterData: true });)");
        page.emit("sidebar:snapshot", page_with_log(c.after));
        // Adding, removing or moving a row is recorded on the table body, which lies in no row, so
        // it does not count as writing. A changed text has no element of its own and is traced
        // through its parent. Records the observer has not delivered yet are fetched directly. At
        // the end the stamps are removed, or a row kept for the next case would carry an old one.
        const core::Json got = eval_ok(page, R"(
          const tbody = document.querySelector('#body .log tbody');
          const rows = [...tbody.querySelectorAll('tr')];
          const written = new Set();
          for (const m of [...window.__records, ...window.__writes.takeRecords()]) {
            const at = (m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement).closest('tr');
            if (at !== null && !(m.type === 'attributes' && m.attributeName === 'data-was')) written.add(rows.indexOf(at));
          }
          window.__writes.disconnect();
          const from = rows.map((r) => (r.dataset.was === undefined ? -1 : Number(r.dataset.was)));
          rows.forEach((r) => { delete r.dataset.was; });
          return { from, written: [...written].sort((a, b) => a - b),
                   paths: rows.map((r) => r.querySelector('.l-path .clip').textContent) };)");
        EXPECT_EQ(got["from"], core::Json(c.from));
        EXPECT_EQ(got["written"], core::Json(c.written));
        std::vector<std::string> paths;
        // Expects the paths of the first 80 entries in the order of the log. Rows could otherwise
        // keep their place and yet show the wrong entry.
        for (const core::Json& e : c.after)
            if (paths.size() < 80)
                paths.push_back(e["path"].get<std::string>());
        EXPECT_EQ(got["paths"], core::Json(paths));
    }
}

// The theme's figures are tabular in every element of the page: its body
// and its buttons and switcher set their type with a `font` shorthand,
// which would set them back to proportional, and the slot and the counts
// would shift as they change.
TEST(SidebarPage, FiguresAreTabularThroughout)
{
    UiPage page(sidebar_page());
    ASSERT_EQ(page.error(), "");
    for (const char* section : {"site", "page"}) {
        SCOPED_TRACE(section);
        page.emit("sidebar:snapshot", snapshot(sol_trust(true), section, inspection()));
        // The first value guards the second: an empty page would have no element with wrong
        // figures either. It asks for more than 40 elements and more than three segments and
        // buttons. The second lists the offenders by tag and class, so a failure names them.
        const core::Json seen = eval_ok(page, R"JS(
          const all = [document.body, ...document.body.querySelectorAll('*')];
          return {
            checked: all.length > 40 && document.querySelectorAll('.switcher .seg, .btn').length > 3,
            proportional: all.filter((e) => getComputedStyle(e).fontVariantNumeric !== 'tabular-nums')
              .map((e) => `${e.localName}.${e.getAttribute('class') || ''}`),
          };)JS");
        EXPECT_EQ(seen["checked"], true);
        EXPECT_EQ(seen["proportional"], core::Json::array());
    }
}

// Pictures of each section and state in both appearances, for the
// developer to look at; the panel's ground follows the appearance.
TEST(SidebarPage, LooksInLightAndDark)
{
    // Markup, a direction override and a long text in one title, to see that it stays within the
    // header.
    core::Json hostile = sol_trust(true);
    hostile["info"]["manifest"]["title"] = "<img src=x onerror=alert(1)>\u202E a very long title that goes on";
    core::Json page_snapshot = snapshot(sol_trust(true), "page");
    page_snapshot["tab"]["page"] = {{"started", 0}, {"requests", 150}, {"failed", 6}, {"bytes", 180000}, {"stored", 90000},
        {"blobs", 150}, {"hits", 75}, {"misses", 25}, {"rpcBytes", 15000}, {"dynamic", 15}, {"computeUnits", 21000},
        {"ms", 1500}, {"log", core::Json::array()}};
    for (int i = 0; i < 150; ++i)
        page_snapshot["tab"]["page"]["log"].push_back(log_entry(i));
    // The tab is removed after building, as the builder makes one even when there is no trust.
    core::Json none = snapshot(nullptr);
    none["tab"] = nullptr;
    // Each name becomes part of a picture's file name and so has to be different from the others.
    // The unnamed site has no inspection and shows its waiting lines. The short log has times of 1
    // to 30 ms under a slowest of 100 ms, which puts many bars around the smallest share and the
    // change of line.
    const std::vector<std::pair<std::string, core::Json>> states = {
        {"site-named", snapshot(sol_trust(true), "site", inspection())},
        {"site-unnamed", snapshot(sol_trust(false), "site", nullptr)},
        {"site-hostile", snapshot(hostile, "site", inspection())},
        {"page-log", page_snapshot},
        {"page-few", page_with_log(log_of(0, 2))},
        {"page-short", page_with_log(log_timed({100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 30}))},
        {"storage", snapshot(sol_trust(true), "storage", storage_inspection())},
        {"empty", none},
        {"loading", snapshot({{"kind", "loading"}}, "site")},
        {"web", snapshot({{"kind", "web"}, {"secure", false}, {"origin", "http://plain.example"}}, "storage", nullptr,
                    "http://plain.example/")},
        {"error", snapshot({{"kind", "error"}, {"message", "The manifest's hash does not match its bytes."},
                               {"error", "IntegrityError"}}, "site")},
    };
    // The appearance is an option of the page, so each one gets a page of its own. The states then
    // follow each other on it, and the pictures are named like "sidebar-empty-dark".
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        UiPage page(sidebar_page(theme, 400, 900));
        ASSERT_EQ(page.error(), "");
        for (const auto& [name, s] : states) {
            page.emit("sidebar:snapshot", s);
            // The picture is taken only after the page has settled, so that it shows the new state
            // and not a step on the way there.
            page.settle();
            page.shot("sidebar-" + name + "-" + theme);
        }
        const core::Json ground = eval_ok(page, "return getComputedStyle(document.body).backgroundColor");
        // These are the same two colours that the window test expects for the sidebar, {248, 248,
        // 247} and {22, 22, 24}. A change of the panel's ground has to be made in both places.
        EXPECT_EQ(ground, theme == "light" ? "rgb(248, 248, 247)" : "rgb(22, 22, 24)");
        EXPECT_EQ(page.violations(), core::Json::array());
    }
}

} // namespace
} // namespace vorlen::testing
