// The sidebar's jobs against real chains: a local cluster of two endpoints
// and a second one standing in for mainnet, with a site published in three
// versions, a route program, a program only mainnet has, and a funded
// wallet that has received an airdrop and sent a transfer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/automation/sidebar_commands.h"
#include "browser/src/ipc/chain_metrics.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/site_inspector.h"
#include "browser/src/ipc/wallet_overview.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/site_info.h"
#include "core/src/tx.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/transfer.h"
#include "core/src/wallet/wallet.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/request_counts.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/vectors.h"
#include "support/automation_fixture.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/sidebar_fixture.h"

namespace vorlen::browser {
namespace {

using testing::LocalCluster;
using testing::PublishedSite;
using testing::SiteContent;
using testing::SitePublisher;

// Lamports in one SOL. The amounts below are whole lamports, so kSol / 4 is exactly 250,000,000.
constexpr uint64_t kSol = 1'000'000'000;
// The address expected last among a site's inspected programs, in the role of hosting the site.
const std::string kHost = "VorLenSites11111111111111111111111111111111";
// A manifest title that would make an element if it were read as markup,
// and turn what follows it around if it were not isolated.
const std::string kHostileTitle = "<img src=x onerror=alert(1)>\u202E";

// An executable program account made from a generated route handler.
void deploy_program(const LocalCluster& cluster, const std::string& address)
{
    // The account is written straight into the cluster, with no deployment transaction. The
    // function has to return void for ASSERT_TRUE to compile, and that assertion ends only this
    // function, not its caller.
    testing::AccountFixture program;
    program.pubkey = address;
    program.lamports = 10'000'000;
    // The sidebar test expects the loader of this account to read "loader-v2", so this owner and
    // that expectation change together.
    program.owner = "BPFLoader2111111111111111111111111111111111";
    program.executable = true;
    program.data_base64 = testing::load_vectors("route_programs.json")["page"].get<std::string>();
    ASSERT_TRUE(cluster.set_account(program));
}

SiteContent version_content(int version, const core::Json& extra)
{
    SiteContent content;
    content.files = {{"/index.html", "<!doctype html><title>Versions</title><p>three versions</p>"},
        {"/app.js", version < 3 ? "console.log('one')" : "console.log('three')", "text/javascript"}};
    if (version >= 2)
        content.files.push_back({"/notes.txt", "added in the second version", "text/plain"});
    // Further manifest fields. They do not touch the file list, so a caller who needs just the
    // files may pass null.
    content.extra = extra;
    return content;
}

// The clusters, sites and wallet are built once for the whole suite because publishing takes many
// transactions. Tests share them and may set faults or read request logs, which the reset in SetUp
// clears again. A test must not publish to the sites or move the wallet's funds, since others
// compare exact versions, totals and history.
class SidebarChain : public ::testing::Test {
protected:
    // The order matters: the programs' addresses must exist before the manifest that names them,
    // and the wallet comes last. A failed assertion here returns early and leaves the later
    // pointers null, which SetUp turns into a failure of each test.
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions two;
        two.endpoints = 2;
        testing::start_suite_cluster(s_local, two);
        testing::start_suite_cluster(s_mainnet);
        // Without both clusters nothing below can work. The pointers stay null, and SetUp reports
        // it.
        if (!s_local || !s_mainnet)
            return;
        s_route_program = new std::string(SitePublisher::random_address().to_base58());
        s_mainnet_program = new std::string(SitePublisher::random_address().to_base58());
        deploy_program(*s_local, *s_route_program);
        deploy_program(*s_mainnet, *s_mainnet_program);
        // The first program is both declared and used by a route, so it gets two roles; the second
        // is declared and nothing else. Their order here is the order the tests index by:
        // programs[0] is the route program, programs[1] the one on mainnet. The explicit arrays
        // keep the single route a list instead of leaving its shape to brace deduction.
        const core::Json extra = {{"programs", core::Json::array({*s_route_program, *s_mainnet_program})},
            {"routes", core::Json::array({{{"path", "/api"}, {"program", *s_route_program}, {"accounts", core::Json::array()}}})}};
        SitePublisher publisher(*s_local);
        auto site = publisher.create_site("versions");
        ASSERT_TRUE(site);
        // Versions are published in ascending order to the same site object, which collects them.
        // That makes versions.back() version 3, as published_totals assumes.
        for (int version = 1; version <= 3; ++version)
            ASSERT_TRUE(publisher.publish_version(*site, version_content(version, extra)));
        // Moved out only after the last version is published, so a non-null s_site has all three.
        s_site = new PublishedSite(std::move(*site));
        auto hostile = publisher.create_site("hostile");
        ASSERT_TRUE(hostile);
        // One version is enough here; what matters is the title in its manifest.
        SiteContent titled = version_content(1, {{"title", kHostileTitle}});
        ASSERT_TRUE(publisher.publish_version(*hostile, titled));
        s_hostile = new PublishedSite(std::move(*hostile));
        fund_wallet();
    }
    // Deleting a null pointer does nothing, so this also copes with a set-up that stopped halfway.
    static void TearDownTestSuite()
    {
        delete s_site;
        delete s_hostile;
        delete s_route_program;
        delete s_mainnet_program;
        delete s_wallet_file;
        delete s_transfer;
        s_local.reset();
        s_mainnet.reset();
    }
    // s_transfer is the last pointer the set-up assigns, so checking it also covers s_hostile and
    // the wallet file. The resets remove faults and request counts left by an earlier test, while
    // the sites, programs and wallet history have to survive them, as nothing creates those again.
    void SetUp() override
    {
        ASSERT_TRUE(s_local && s_mainnet && s_site && s_transfer);
        ASSERT_TRUE(s_local->reset());
        ASSERT_TRUE(s_mainnet->reset());
    }

    // A keypair file funded by an airdrop that then sent a transfer with
    // the wallet's own signing path.
    static void fund_wallet()
    {
        // Static, so that the directory outlives this function: later tests and the launched
        // browser still read the key file in it.
        static testing::TempDir dir;
        const core::Keypair key = core::Keypair::from_seed(core::system_random(32)).value();
        std::string numbers;
        // The key file is a JSON array of byte values: bytes 12, 0 and 255 become "12,0,255" and
        // then "[12,0,255]". The text is empty only before the first byte, as even a zero byte
        // adds a digit, so no comma leads.
        const core::SecretBytes bytes = key.to_bytes();
        for (uint8_t byte : bytes.span())
            numbers += (numbers.empty() ? "" : ",") + std::to_string(byte);
        s_wallet_file = new std::filesystem::path(dir.path() / "key.json");
        testing::write_file(*s_wallet_file, "[" + numbers + "]");
        // This is the older of the wallet's two history entries, the one the tests expect as
        // "receive".
        ASSERT_TRUE(s_local->call_result(0, "requestAirdrop", core::Json::array({key.public_key().to_base58(), 2 * kSol})));

        // Loaded from the file instead of built from the key in hand, so the file itself is proven
        // usable before any test depends on it.
        core::SharedWallet wallet(load_wallet_file());
        auto client = std::make_shared<core::RpcClient>(s_local->endpoint_url(0), core::HttpAgent::create(10, {}), 0);
        auto latest = core::fetch_latest_blockhash(*client);
        ASSERT_TRUE(latest) << latest.error().message();
        const core::Hash32 blockhash = *latest;
        // A quarter SOL to a fresh address leaves the wallet 1.75 SOL less the fee. Tests
        // therefore ask the chain for the balance and do not hard-code it.
        const auto instructions = core::transfer_instructions(
            key.public_key(), SitePublisher::random_address(), std::nullopt, kSol / 4, false);
        core::Message message = core::compile_message(key.public_key(), instructions, blockhash).value();
        // Built from the message alone, with no signature supplied; send_transaction below gets
        // the wallet for that.
        const core::Bytes transaction = core::serialize_transaction(core::serialize_message(std::move(message)));
        auto signature = core::send_transaction(wallet, transaction, *client);
        ASSERT_TRUE(signature) << signature.error().message();
        // Kept so that tests can recognise the transfer as the newest entry of the wallet's
        // history.
        s_transfer = new std::string(*signature);
    }

    // Gives each caller a wallet of its own, so tests share no wallet state. EXPECT_TRUE is used
    // because ASSERT_TRUE cannot appear in a function that returns a value.
    static core::Wallet load_wallet_file()
    {
        auto wallet = core::load_wallet({s_wallet_file->parent_path() / "profile", *s_wallet_file});
        EXPECT_TRUE(wallet) << wallet.error().message();
        return std::move(*wallet);
    }

    // No version label, so the newest version is served; a "v2." in front of the site's name would
    // pin version 2.
    static std::string site_url() { return "sol://" + s_site->site.to_base32() + ".localnet/"; }

    // Localnet gets both endpoints of its cluster, in the order the tests index them. Without the
    // mainnet entry the resolver has no endpoint to ask for that cluster, which is how a browser
    // with no mainnet configured is imitated.
    static std::shared_ptr<core::Resolver> resolver(bool with_mainnet)
    {
        core::ResolverOptions options;
        options.endpoints = {{"localnet", s_local->endpoint_urls()}};
        if (with_mainnet)
            options.endpoints["mainnet"] = s_mainnet->endpoint_urls();
        return core::Resolver::create(std::move(options));
    }

    // The publisher's own sums of the newest version's files and manifest.
    static core::Json published_totals()
    {
        // The newest version, which is version 3 as long as the set-up publishes in ascending
        // order.
        const testing::PublishedVersion& version = s_site->versions.back();
        uint64_t raw = 0;
        // The stored size and the blob count start from the manifest, while the raw size counts
        // files alone. For instance, a 400-byte manifest in one blob and three files stored as 50,
        // 40 and 30 bytes in one blob each give stored 520 and blobs 4.
        uint64_t stored = version.manifest.size();
        uint64_t blobs = version.record.blob_hashes.size();
        for (size_t i = 0; i < version.files.size(); ++i) {
            // The original sizes come from rebuilding the content, as the published record is read
            // here for the stored form. This needs both lists to hold the files in the same order.
            raw += version_content(3, nullptr).files[i].content.size();
            stored += version.files[i].stored.size();
            blobs += version.files[i].blobs.size();
        }
        // The manifest's share is listed again on its own, though stored and blobs already include
        // it. Nothing is missing because each blob was published.
        return {{"files", version.files.size()}, {"raw", raw}, {"stored", stored}, {"blobs", blobs}, {"missing", 0},
            {"manifestBytes", version.manifest.size()}, {"manifestBlobs", version.record.blob_hashes.size()}};
    }

    // Filled once by SetUpTestSuite and released by TearDownTestSuite; tests change the clusters'
    // faults and accounts, but not these pointers.
    static inline std::unique_ptr<LocalCluster> s_local;
    static inline std::unique_ptr<LocalCluster> s_mainnet;
    static inline PublishedSite* s_site = nullptr;
    static inline PublishedSite* s_hostile = nullptr;
    static inline std::string* s_route_program = nullptr;
    static inline std::string* s_mainnet_program = nullptr;
    // A test that sends from or to this wallet would break the expectation of exactly two
    // signatures in its history.
    static inline std::filesystem::path* s_wallet_file = nullptr;
    static inline std::string* s_transfer = nullptr;
};

#ifdef VORLEN_PROGRAM

// Runs the real program with a script and checks the JSON lines it prints, then the files it
// wrote. The last step aims at a directory that does not exist, so one run covers the figures and
// the fatal ending together.
TEST_F(SidebarChain, TheSidebarsFiguresThroughTheProgram)
{
    testing::TempDir out;
    const std::string t = out.path().string();
    testing::AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, {{"sidebar", "site"}}, {{"waitSiteMetrics", true}}, {{"sidebar", "storage"}},
             {{"waitStorage", true}}, {{"sidebar", "chain"}}, {{"waitChain", true}}, {{"shot", t + "/a.png"}},
             {{"ui", t + "/b.json"}}, {{"ui", t + "/missing/c.json"}}},
            .environment = {"VORLEN_CLUSTER=localnet", "VORLEN_RPC_MAINNET=" + s_mainnet->endpoint_url(0),
                "VORLEN_WALLET=" + s_wallet_file->string()},
            .localnet = s_local->endpoint_urls(),
            .time_limit = std::chrono::seconds(150)});
    // The program must have ended before the files are listed, or the directory could still
    // change.
    const auto outcome = launch.wait();
    const std::vector<std::string> lines = testing::dump_lines(outcome.lines);
    EXPECT_EQ(outcome.run.status, 1) << outcome.run.err;
    // Ten steps give seven lines, because the three "sidebar" steps print none: go, site metrics,
    // storage, chain, shot, the first ui, and the fatal line in place of the second. The indexes
    // below follow from this.
    ASSERT_EQ(lines.size(), 7u) << outcome.run.out << outcome.run.err;

    EXPECT_EQ(outcome.lines[0]["status"], "sol") << lines[0];
    const std::string host = kHost;
    const std::string route = *s_route_program;
    const std::string mainnet = *s_mainnet_program;
    // Newest first, each version with what changed since the one before.
    EXPECT_EQ(core::dump_json(outcome.lines[1]["versions"]),
        R"([{"version":3,"files":3,"diff":{"added":0,"removed":0,"changed":1}},)"
        R"({"version":2,"files":3,"diff":{"added":1,"removed":0,"changed":0}},{"version":1,"files":2,"diff":null}])");
    const core::Json& programs = outcome.lines[1]["programs"];
    // The two programs of the manifest in its order, then the one that hosts the site.
    ASSERT_EQ(programs.size(), 3u) << lines[1];
    EXPECT_EQ(programs[0]["address"], route);
    EXPECT_EQ(programs[0]["roles"], (core::Json::array({"declared", "route /api"})));
    EXPECT_EQ(programs[0]["loader"], "loader-v2");
    EXPECT_EQ(programs[1]["address"], mainnet);
    EXPECT_EQ(programs[1]["roles"], core::Json::array({"declared"}));
    EXPECT_EQ(programs[2]["address"], host);
    // Only the last role is checked, so the host may have others before it.
    EXPECT_EQ(programs[2]["roles"].back(), "hosts this site");

    EXPECT_EQ(outcome.lines[2]["step"], "storage");
    EXPECT_EQ(outcome.lines[2]["totals"], published_totals()) << lines[2];
    // A single publisher wrote all the site's versions.
    EXPECT_EQ(outcome.lines[2]["writers"], 1);

    const core::Json& chain = outcome.lines[3];
    EXPECT_EQ(chain["step"], "chain");
    // The slot keeps moving while the test runs, so no exact value can be expected.
    EXPECT_GT(chain["slot"].get<uint64_t>(), 0u);
    ASSERT_EQ(chain["endpoints"].size(), 2u) << lines[3];
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(chain["endpoints"][i], (core::Json{{"endpoint", s_local->endpoint_url(i)}, {"ok", true}}));

    // The picture is reported as skipped, yet the step still leaves its a.ui.json, as the
    // directory listing below shows.
    EXPECT_EQ(lines[4], R"({"step":"shot","path":")" + t + R"(/a.png","skipped":true})");
    EXPECT_EQ(lines[5], R"({"step":"ui","path":")" + t + R"(/b.json"})");
    EXPECT_EQ(outcome.lines[6]["step"], "fatal");
    EXPECT_EQ(outcome.lines[6]["error"], "could not write " + t + "/missing/c.json: No such file or directory");
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
        written.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::ranges::sort(written);
    // Exact equality also shows that neither a.png nor any temporary file is left behind.
    EXPECT_EQ(written, (std::vector<std::string>{"a.ui.json", "b.json"}));

    const std::string text = testing::read_file(out.path() / "b.json");
    const core::Json state = core::parse_json(text).value();
    // Parsing and writing again must give the same bytes, which pins both the indentation and the
    // order of keys.
    EXPECT_EQ(text, core::dump_json_pretty(state));
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    // Keys come in the order they were written; sorted, "layout" would stand before "sidebar".
    EXPECT_EQ(keys, (std::vector<std::string>{"chrome", "sidebar", "layout"}));
    const core::Json& sidebar = state["sidebar"];
    EXPECT_EQ(sidebar["section"], "chain");
    // The program that localnet lacks. It is found because this run, unlike the next ones, passes
    // a mainnet endpoint in the environment.
    const core::Json& inspected = sidebar["site"]["data"]["programs"][1];
    EXPECT_EQ(inspected["cluster"], "mainnet") << inspected;
    EXPECT_EQ(inspected["exists"], true);

    // The wallet's overview: its balance as the chain has it, its history
    // described, the balance of each account.
    const std::string address = load_wallet_file().accounts().at(0).public_key.to_base58();
    // Read from the node after the run. The comparison holds because nothing moves the wallet's
    // funds in between.
    const core::Json balance = s_local->call_result(0, "getBalance", core::Json::array({address})).value()["value"];
    const core::Json& wallet = sidebar["wallet"];
    EXPECT_EQ(wallet["cluster"], "localnet") << wallet;
    EXPECT_EQ(wallet["balance"], balance);
    EXPECT_EQ(wallet["balances"], (core::Json{{address, balance}}));
    // Newest first: the transfer of the set-up, then the airdrop.
    ASSERT_EQ(wallet["signatures"].size(), 2u) << wallet;
    EXPECT_EQ(wallet["signatures"][0]["signature"], *s_transfer);
    EXPECT_EQ(wallet["signatures"][0]["kind"], "send");
    EXPECT_EQ(wallet["signatures"][1]["kind"], "receive");
    EXPECT_TRUE(wallet.contains("holdings"));
}

// The sidebar page as the browser shows it: what it reads of the site,
// a version row that pins the site, and a hostile title shown as text.
TEST_F(SidebarChain, TheSidebarPageShowsTheSite)
{
    // Reads the page into plain data so that one line of output carries it all. Images are counted
    // in the whole document, so an element made from a title would show wherever it landed.
    const std::string read = R"JS((() => {
      const body = document.getElementById('body');
      return {
        title: document.getElementById('head-title').textContent,
        pills: [...document.querySelectorAll('#head-pills > *')].map((n) => n.textContent),
        path: [...body.querySelectorAll('.step .step-name')].map((n) => n.textContent),
        versions: [...body.querySelectorAll('.vrow')].map((r) =>
          [r.querySelector('.vrow-version').textContent, ...[...r.querySelectorAll('.pill')].map((p) => p.textContent)]),
        images: document.querySelectorAll('img').length,
      };
    })())JS";
    const std::string hostile_url = "sol://" + s_hostile->site.to_base32() + ".localnet/";
    // Rows stand newest first, so the row at index 1 is version 2. The wait after the click lets
    // the pinned site load before the tabs are read. The hostile site is then opened in the same
    // run and read with the same script.
    testing::AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = {{{"go", site_url()}}, {{"sidebar", "site"}}, {{"waitSiteMetrics", true}}, {{"sidebarEval", read}},
             {{"sidebarEval", "document.querySelectorAll('#body .vrow')[1].click()"}}, {{"waitSiteMetrics", true}},
             {{"tabs", true}}, {{"go", hostile_url}}, {{"waitSiteMetrics", true}}, {{"sidebarEval", read}}},
            .environment = {"VORLEN_CLUSTER=localnet"},
            .localnet = s_local->endpoint_urls(),
            .time_limit = std::chrono::seconds(150)});
    const auto outcome = launch.wait();
    const std::vector<std::string> lines = testing::dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), 10u) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(lines[9], R"({"step":"done"})");

    const core::Json& shown = outcome.lines[2]["result"];
    // The version served and the number of versions; both are 3 because the address pins none.
    EXPECT_EQ(shown["pills"], core::Json::array({"verified", "v3 of 3"})) << lines[2];
    ASSERT_TRUE(shown["path"].is_array()) << lines[2];
    // Only the two ends of the path are fixed here, so steps between them can change without
    // breaking the test.
    EXPECT_EQ(shown["path"][0], "Site account") << lines[2];
    EXPECT_EQ(shown["path"].back(), "Manifest") << lines[2];
    // Version 3 is both the newest and the one served, and older rows have no pills.
    EXPECT_EQ(shown["versions"], core::Json::parse(R"([["v3","latest","serving"],["v2"],["v1"]])")) << lines[2];

    // The tab went to the site pinned at version 2.
    const core::Json& tabs = outcome.lines[5];
    EXPECT_EQ(tabs["step"], "tabs");
    // Still one tab: the click navigates the tab in place and opens no other.
    ASSERT_EQ(tabs["tabs"].size(), 1u) << lines[5];
    EXPECT_EQ(tabs["tabs"][0]["url"], "sol://v2." + s_site->site.to_base32() + ".localnet/") << lines[5];

    const core::Json& hostile = outcome.lines[8]["result"];
    // The text must match to the last character, including the direction override: it is displayed
    // as sent, not stripped. Had the title been parsed as markup, the count of images would not be
    // zero.
    EXPECT_EQ(hostile["title"], kHostileTitle) << lines[8];
    EXPECT_EQ(hostile["images"], 0) << lines[8];
}

// The SOL text the wallet section shows for a balance: up to six decimals,
// trailing zeros dropped.
std::string sol_text(uint64_t lamports)
{
    // Rounds half up to millionths of a SOL: 1,749,995,000 lamports give 1,749,995 and then
    // "1.749995", while 1,500 lamports give 2 and then "0.000002".
    const uint64_t micro = (lamports + 500) / 1000;
    std::string text = std::to_string(micro / 1'000'000);
    // Padding to six digits keeps the place value. Without it 5 millionths would read "0.5" and
    // not "0.000005".
    std::string fraction = fmt::format("{:06}", micro % 1'000'000);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // A whole amount loses all six zeros and the point with them, so 2,000,000,000 lamports read
    // "2".
    return fraction.empty() ? text : text + "." + fraction;
}

// The wallet and chain sections in the browser a user runs, with the
// funded key of VORLEN_WALLET: the balance as the chain has it, the key's
// warning, the receive code opened by a real click and read back from the
// screen, and the live figures of both endpoints; in either appearance.
TEST_F(SidebarChain, TheWalletAndChainSectionsInTheBrowser)
{
    // Gives null until the wallet section is drawn, which lets the test tell an early look from a
    // finished one. The last value is the middle of the "Receive" button, in whole pixels of the
    // sidebar page, not of the window.
    const std::string read_wallet = R"JS((() => {
      const balance = document.querySelector('#body .balance-value');
      const receive = document.querySelector('#body [data-panel="receive"]');
      if (!balance || !receive) return null;
      const r = receive.getBoundingClientRect();
      return {
        balance: balance.textContent,
        pill: document.querySelector('#body .security .pill').textContent,
        security: document.querySelector('#body .security-text').textContent,
        address: document.querySelector('#body .main-addr [data-copy]').dataset.copy,
        receive: [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)],
      };
    })())JS";
    // The code's place within the sidebar page, or null while the panel is closed. The width also
    // serves as its height when the picture is cut.
    const std::string read_code = R"JS((() => {
      const code = document.querySelector('#body .qr');
      if (!code) return null;
      const r = code.getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top), Math.round(r.width)];
    })())JS";
    // Each pill becomes its colour class and its text: class "pill green" with text x gives
    // "green:x".
    const std::string read_chain = R"JS((() => ({
      slot: document.querySelector('#body .tile-value').textContent,
      rows: [...document.querySelectorAll('#body .erow')].map((row) => [row.querySelector('.erow-url').textContent,
        [...row.querySelectorAll('.pill')].map((p) => p.className.replace('pill', '').trim() + ':' + p.textContent)]),
    }))())JS";
    const std::string address = load_wallet_file().accounts().at(0).public_key.to_base58();
    // Read before the launch and compared with what the page shows, as nothing spends from the
    // wallet meanwhile.
    const uint64_t lamports
        = s_local->call_result(0, "getBalance", core::Json::array({address})).value()["value"].get<uint64_t>();
    // Each appearance gets a new launch, with its own output directory and its preference in the
    // profile, so nothing carries over from the first round.
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        testing::TempDir out;
        // Twelve looks at the wallet, two seconds apart, for the overview to
        // arrive on a busy machine; then the window's layout, a pause for
        // the click, the code's place and a pause for the picture.
        core::Json script = core::Json::array({{{"sidebar", "wallet"}}});
        for (int i = 0; i < 12; ++i) {
            script.push_back({{"wait", 2000}});
            script.push_back({{"sidebarEval", read_wallet}});
        }
        const std::string report = (out.path() / "ui.json").string();
        // The script and the test run side by side, so the pauses are deadlines. The click has to
        // land within the 15 seconds after the layout report, and the picture within the 20
        // seconds after the code's place is printed, before the chain section replaces the wallet.
        for (const core::Json& step : core::Json::array({{{"ui", report}}, {{"wait", 15000}}, {{"sidebarEval", read_code}},
                 {{"wait", 20000}}, {{"sidebar", "chain"}}, {{"waitChain", true}}, {{"sidebarEval", read_chain}}}))
            script.push_back(step);
        testing::AutomationLaunch launch(VORLEN_PROGRAM,
            {.script = script,
                .environment = {"VORLEN_CLUSTER=localnet", "VORLEN_WALLET=" + s_wallet_file->string()},
                .localnet = s_local->endpoint_urls(),
                .time_limit = std::chrono::seconds(240),
                .profile_files = {{"prefs.json", R"({"appearance": ")" + appearance + R"("})"}}});
        testing::WindowLaunch& window_launch = launch.window();
        ASSERT_TRUE(window_launch.started());
        // Twelve looks and the layout report; "sidebar" and "wait" print nothing. The program
        // keeps running while the test acts on these lines.
        const std::vector<core::Json> looks = launch.await_lines(13, std::chrono::seconds(150));
        ASSERT_EQ(looks.size(), 13u) << window_launch.output_so_far();
        // Takes the first look that already shows the right balance, skipping those that came
        // before the overview. If none did, this stays null and the assertion below prints the
        // output so far.
        core::Json seen;
        for (size_t i = 0; i < 12 && seen.is_null(); ++i)
            if (looks[i]["result"].is_object() && looks[i]["result"]["balance"] == sol_text(lamports))
                seen = looks[i]["result"];
        ASSERT_TRUE(seen.is_object()) << window_launch.output_so_far();
        EXPECT_EQ(seen["pill"], "unencrypted");
        EXPECT_EQ(seen["security"], "The key is read in plain text from VORLEN_WALLET.");
        EXPECT_EQ(seen["address"], address);

        // A real click on "Receive", at the button's place in the window:
        // the sidebar stands at the window's right edge, under the toolbar.
        const core::Json layout = core::parse_json(testing::read_file(report)).value_or(core::Json())["layout"];
        ASSERT_TRUE(layout.is_object()) << looks[12];
        // The page's coordinates begin at the sidebar's corner, so its offset must be added. In a
        // window 1200 wide with a sidebar of 360, left is 840, and a button at 100 is clicked at
        // 940.
        const int left = static_cast<int>(layout["width"].get<double>() - layout["side"].get<double>());
        const int top = static_cast<int>(layout["top"].get<double>());
        const std::string window = window_launch.find_window("New tab \u00b7 vorlen");
        ASSERT_FALSE(window.empty());
        const int x = left + seen["receive"][0].get<int>();
        const int y = top + seen["receive"][1].get<int>();
        // Focus comes first, and --sync waits for it, so the click goes to a window that is
        // already active.
        window_launch.on_display({"xdotool", "windowfocus", "--sync", window});
        EXPECT_EQ(window_launch.on_display({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                      "click", "1"}).status, 0);
        // The fourteenth line is the code's place. It appears only when the 15-second pause is
        // over, hence the generous limit.
        const std::vector<core::Json> coded = launch.await_lines(14, std::chrono::seconds(60));
        ASSERT_EQ(coded.size(), 14u) << window_launch.output_so_far();
        const core::Json& box = coded[13]["result"];
        ASSERT_TRUE(box.is_array()) << coded[13];
        // The same 176 is the side of the square cut out below, so the two must change together.
        ASSERT_EQ(box[2], 176);
        const auto whole = out.path() / "window.ppm";
        const auto cut = out.path() / "code.ppm";
        // The whole window is captured, then cut at the same offset the click used. Decoding real
        // pixels shows that the code is readable on screen in this appearance, which the page's
        // markup alone could not prove.
        ASSERT_EQ(window_launch.on_display({VORLEN_WINDOW_SHOT, window, whole.string()}).status, 0);
        ASSERT_TRUE(testing::crop_ppm(whole, cut, left + box[0].get<int>(), top + box[1].get<int>(), 176));
        // With --raw the decoder prints the bare content and a newline, so the code must hold the
        // address alone, with no prefix.
        const testing::ProgramRun decoded = testing::run_command({VORLEN_ZBARIMG, "--raw", "-q", cut.string()}, {});
        EXPECT_EQ(decoded.out, address + "\n") << decoded.err;

        const auto outcome = launch.wait();
        // The fourteen lines so far, then the chain figures, the chain page and "done".
        ASSERT_EQ(outcome.lines.size(), 17u) << outcome.run.out << outcome.run.err;
        EXPECT_EQ(outcome.lines[16], core::Json({{"step", "done"}}));
        const uint64_t slot = outcome.lines[14]["slot"].get<uint64_t>();
        const core::Json& chain = outcome.lines[15]["result"];
        std::string tile = chain["slot"].get<std::string>();
        // The page groups digits with commas, and stoull would stop at the first one, reading
        // "1,234" as 1.
        std::erase(tile, ',');
        // The page may have refreshed since the figures were printed, so its slot can be later but
        // not earlier.
        EXPECT_GE(std::stoull(tile), slot) << outcome.lines[15];
        ASSERT_EQ(chain["rows"].size(), 2u) << outcome.lines[15];
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(chain["rows"][i][0], s_local->endpoint_url(i));
            const core::Json& pills = chain["rows"][i][1];
            ASSERT_FALSE(pills.empty()) << outcome.lines[15];
            // A search anchored at position 0 is a test for the prefix; the last pill of a row
            // must be green, whatever its text.
            EXPECT_EQ(pills.back().get<std::string>().rfind("green:", 0), 0u) << pills;
        }
    }
}

#endif

// The inspection shows the programs as this cluster has them; those missing
// here are then looked for on mainnet, all in one request that is never
// sent again, however mainnet fails.
TEST_F(SidebarChain, ProgramsMissingHereAreLookedForOnMainnetOnlyWhenItIsConfigured)
{
    // One way mainnet can be set up or fail, and whether the program that exists only there is
    // then found. A null fault leaves the cluster working.
    struct Case {
        const char* name;
        bool with_mainnet;
        core::Json fault;
        bool found;
    };
    const Case cases[] = {
        {"mainnet configured", true, nullptr, true},
        {"no mainnet endpoints", false, nullptr, false},
        {"mainnet failing", true, {{"mode", "rpcError"}, {"message", "mainnet is down"}}, false},
        {"mainnet dropping every connection", true, {{"mode", "drop"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) {
            ASSERT_TRUE(s_mainnet->set_fault(0, c.fault));
        }
        auto resolver_ = resolver(c.with_mainnet);
        auto resolution = core::resolve_sol_address(*resolver_, site_url()).value();
        // The last flag leaves storage out, which is why its figures are null below. The
        // inspection itself still reports the mainnet program as missing in each case; the lookup
        // is a separate step.
        const InspectionRequest request{core::site_info(*resolver_, *resolution), c.with_mainnet, false};
        const auto data = site_inspector_job(request, *resolver_, *resolution);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ((*data)["storage"], nullptr);
        // A copy, because look_up_on_mainnet changes the records in place.
        core::Json programs = (*data)["programs"];
        EXPECT_EQ(programs[1]["exists"], false) << programs[1];
        // Two more programs that no cluster has: still one request.
        for (int i = 0; i < 2; ++i)
            programs.push_back({{"address", SitePublisher::random_address().to_base58()}, {"exists", false}});
        // At least three records are missing by now, those at 1, 3 and 4, so a lookup made per
        // program would show up in the count below.
        look_up_on_mainnet(*resolver_, programs);
        const core::Json& record = programs[1];
        EXPECT_EQ(record["address"], *s_mainnet_program);
        EXPECT_EQ(record["exists"], c.found) << record;
        // The cluster is noted only on a record that was found; a failed lookup leaves it as it
        // was, with its roles kept in both cases.
        EXPECT_EQ(record.contains("cluster"), c.found);
        EXPECT_EQ(record["roles"], core::Json::array({"declared"}));
        // A program that mainnet does not have either stays missing, even when mainnet answers.
        EXPECT_EQ(programs[3]["exists"], false);
        const auto asked = testing::request_counts(*s_mainnet, 0);
        ASSERT_TRUE(asked);
        // One call even when the connection was dropped or answered with an error, so a retry
        // would make this fail.
        EXPECT_EQ(asked->calls("getMultipleAccounts"), c.with_mainnet ? 1 : 0);
        // Removes the fault and the counts, so that the next case starts from zero.
        ASSERT_TRUE(s_mainnet->reset());
    }
}

TEST_F(SidebarChain, AnInspectionEndsWithTheFirstReadThatFails)
{
    auto resolver_ = resolver(false);
    auto resolution = core::resolve_sol_address(*resolver_, site_url()).value();
    core::Json info = core::site_info(*resolver_, *resolution);
    // Runs the job with altered site information but the same resolver and resolution, so each
    // failure comes from the altered field alone. Mainnet is off and storage is on.
    const auto run = [&](const core::Json& with) { return site_inspector_job({with, false, true}, *resolver_, *resolution); };

    core::Json bad = info;
    bad["site"]["address"] = "not base58!";
    EXPECT_EQ(run(bad).error(), "bad site address");
    bad = info;
    // The resolver knows localnet only, so any other name has no endpoints.
    bad["cluster"] = "devnet";
    EXPECT_EQ(run(bad).error(), "no RPC endpoints configured for cluster devnet");

    // With storage asked for, its figures come along.
    const auto data = run(info);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ((*data)["storage"]["totals"], published_totals());
}

TEST_F(SidebarChain, EndpointTextsAreKeptAsSent)
{
    // Markup and a line break would both be altered by escaping or trimming on the way, so these
    // texts show whether each stage leaves them alone.
    const std::string version = "<img src=x>";
    const std::string message = "first line\nsecond line";
    // The faults are split by endpoint and by method: the first gives a made-up version, the
    // second fails its slot request. One refresh then shows a good and a bad endpoint together.
    ASSERT_TRUE(s_local->set_fault(0, {{"mode", "answer"}, {"method", "getVersion"},
                                          {"result", {{"solana-core", version}, {"feature-set", 1}}}}));
    ASSERT_TRUE(s_local->set_fault(1, {{"mode", "rpcError"}, {"method", "getSlot"}, {"message", message}}));
    testing::AutomationFixture f;
    App& app = f.test.app;
    app.resolver = resolver(false);
    app.launch.cluster = "localnet";
    fill_sidebar_slots(app);
    app.sidebar_section = "chain";
    start_chain_metrics(app);
    // Starting the refresh only queues a job. The test runs it by hand, so the figures are
    // complete on the next line without any waiting.
    ASSERT_EQ(f.test.shell->spawned.size(), 1u);
    testing::run_spawned_jobs(f.test);

    ASSERT_TRUE(app.chain_metrics);
    const core::Json& figures = *app.chain_metrics;
    EXPECT_EQ(figures["cluster"], "localnet");
    EXPECT_EQ(figures["version"], version);
    EXPECT_EQ(figures["endpoints"][0]["ok"], true);
    EXPECT_EQ(figures["endpoints"][1]["ok"], false);
    const std::string error = figures["endpoints"][1]["error"].get<std::string>();
    // Searched for and not compared whole, since the error may put other words around the
    // endpoint's message.
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_NE(figures["endpointStats"][1]["lastError"].get<std::string>().find(message), std::string::npos);
    EXPECT_EQ(figures["endpointStats"][0]["methods"]["getVersion"], 1);
    // And so they reach the sidebar and the state file.
    EXPECT_EQ(build_sidebar_snapshot(app)["chain"], figures);
    ASSERT_TRUE(write_snapshot_files(f.context, f.dir.path() / "state.json"));
    const core::Json state = core::parse_json(testing::read_file(f.dir.path() / "state.json")).value();
    EXPECT_EQ(state["sidebar"]["chain"]["version"], version);
    EXPECT_EQ(state["sidebar"]["chain"]["endpoints"][1]["error"], error);
}

// A failed read of the signatures must yield an overview with an error and leave the activities
// alone; a later good read fills it and updates the activity the chain knows.
TEST_F(SidebarChain, TheWalletOverviewAndAFailedSignatureRead)
{
    testing::AutomationFixture f;
    App& app = f.test.app;
    app.resolver = resolver(false);
    app.launch.cluster = "localnet";
    fill_sidebar_slots(app);
    app.wallet = std::make_shared<core::SharedWallet>(load_wallet_file());
    const std::string address = app.wallet->snapshot()->active_key->to_base58();
    // One activity the chain knows, one with a signature it does not, and one with no signature at
    // all. Only the first may change.
    app.activities = {{{"seq", 1}, {"signature", *s_transfer}, {"status", "sent"}},
        {{"seq", 2}, {"signature", "unknown"}, {"status", "sent"}}, {{"seq", 3}, {"status", "rejected"}}};
    const std::vector<core::Json> activities = app.activities;

    ASSERT_TRUE(s_local->set_fault(0, {{"mode", "rpcError"}, {"method", "getSignaturesForAddress"},
                                          {"message", "signatures are not kept here"}}));
    refresh_wallet_overview(app, true);
    testing::run_spawned_jobs(f.test);
    ASSERT_TRUE(app.wallet_overview);
    const core::Json& failed = *app.wallet_overview;
    EXPECT_EQ(failed["cluster"], "localnet");
    EXPECT_EQ(failed["address"], address);
    // Only the signatures fail here, yet the balance is null as well: the overview does not mix
    // figures from a partly failed read.
    EXPECT_EQ(failed["balance"], nullptr);
    EXPECT_EQ(failed["signatures"], core::Json::array());
    EXPECT_NE(failed["error"].get<std::string>().find("signatures are not kept here"), std::string::npos) << failed;
    // A failed read says nothing about what was sent, so no status may change.
    EXPECT_EQ(app.activities, activities);

    ASSERT_TRUE(s_local->reset());
    refresh_wallet_overview(app, true);
    testing::run_spawned_jobs(f.test);
    // Taken anew, because the second refresh replaces the overview that the earlier reference
    // named.
    const core::Json& overview = *app.wallet_overview;
    EXPECT_EQ(overview["balance"], s_local->call_result(0, "getBalance", core::Json::array({address})).value()["value"]);
    EXPECT_EQ(overview["signatures"][0]["kind"], "send");
    const core::Json node = s_local->call_result(0, "getSignaturesForAddress", core::Json::array({address})).value();
    // Compared with the node's own answer and not a fixed word, as a transaction's confirmation
    // status advances with time.
    EXPECT_EQ(app.activities[0]["status"], node[0]["confirmationStatus"]);
    EXPECT_EQ(app.activities[1], activities[1]);
    EXPECT_EQ(app.activities[2], activities[2]);
}

TEST_F(SidebarChain, AccountBalancesAreReadAHundredAtATime)
{
    auto client = std::make_shared<core::RpcClient>(s_local->endpoint_url(0), core::HttpAgent::create(10, {}), 0);
    std::vector<std::string> accounts;
    for (int i = 0; i < 250; ++i)
        accounts.push_back(SitePublisher::random_address().to_base58());
    // The first and the last account get different amounts, so a balance paired with the wrong
    // address, or a mix-up between groups, would show.
    ASSERT_TRUE(s_local->call_result(0, "requestAirdrop", core::Json::array({accounts[0], kSol + 7})));
    ASSERT_TRUE(s_local->call_result(0, "requestAirdrop", core::Json::array({accounts[249], kSol + 9})));
    // Drops the airdrops from the log, which must then hold nothing but the balance reads.
    ASSERT_TRUE(s_local->clear_requests());

    const auto balances = account_balances(*client, accounts);
    ASSERT_TRUE(balances);
    ASSERT_EQ(balances->size(), 250u);
    EXPECT_EQ((*balances)[accounts[0]], kSol + 7);
    // An account the chain does not have counts as zero and is not left out.
    EXPECT_EQ((*balances)[accounts[1]], 0);
    EXPECT_EQ((*balances)[accounts[249]], kSol + 9);
    std::vector<size_t> groups;
    const core::Json log = s_local->requests(0).value();
    for (const core::Json& request : log) {
        EXPECT_EQ(request["method"], "getMultipleAccounts");
        // A data slice of length zero asks for no account data, as the balance is all that is
        // needed.
        EXPECT_EQ(request["params"][1], (core::Json{{"commitment", "confirmed"}, {"dataSlice", {{"offset", 0}, {"length", 0}}}}));
        groups.push_back(request["params"][0].size());
    }
    // 250 accounts split into two full groups and a rest of 50, sent in order.
    EXPECT_EQ(groups, (std::vector<size_t>{100, 100, 50}));

    // An answer one account short pairs what it has; a failed group leaves
    // no balances at all.
    const std::vector<std::string> three(accounts.begin(), accounts.begin() + 3);
    ASSERT_TRUE(s_local->set_fault(0, {{"mode", "wrongCount"}}));
    // Three accounts were asked for and two answered, so two balances come back.
    EXPECT_EQ(account_balances(*client, three)->size(), 2u);
    // The first two groups pass and the third fails, so even 200 balances already read are given
    // up.
    ASSERT_TRUE(s_local->set_fault(0, {{"mode", "rpcError"}, {"method", "getMultipleAccounts"}, {"skip", 2}}));
    EXPECT_FALSE(account_balances(*client, accounts));
}

} // namespace
} // namespace vorlen::browser
