/*
 * Exercises the reading-style catalogue, the storing of a choice, its application to open tabs and
 * the editing of the user's own sheet. The choice lives in the "style" member of the preferences
 * document, as a "default" and a "sites" map keyed by host. Tests drive a TestApp whose shell
 * keeps a text log of calls, and what a page was told is read from that log. Setup gives tabs a
 * token value and a webview first, then clears the log, so the entries counted afterwards come
 * from the call under test alone.
 */
#include "browser/src/app/reading_styles.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/embedded/ui_files.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

TEST(ReadingStyles, TheCatalogue)
{
    const core::Json& catalogue = reading_style_catalogue();
    std::vector<std::string> ids;
    for (const core::Json& entry : catalogue)
        ids.push_back(entry["id"]);
    // The vectors are compared in order, so moving a style within the catalogue fails here as much
    // as removing one.
    EXPECT_EQ(ids, (std::vector<std::string>{"site", "paper", "ostrand", "newsprint", "solarized", "grotesk",
                       "lowpower", "phosphor", "unstyled", "user"}));
    // Index 9 is "user", the last of the ten ids. The entry is compared as dumped text, which pins
    // the order of its members along with their values.
    EXPECT_EQ(core::dump_json(catalogue[9]),
        R"J({"id":"user","name":"Your stylesheet","note":"user.css in your profile","specimen":{"bg":"transparent","fg":"currentColor","font":"var(--serif)","dashed":true}})J");
    // Every style but the site's own and the user's has its sheet.
    for (const std::string& id : ids)
        EXPECT_EQ(lookup_ui_asset("styles/" + id + ".css").has_value(), id != "site" && id != "user") << id;
}

// Tabs: an https page (active unless the case says otherwise), a sol://
// site and the new-tab page.
TEST(ReadingStyles, ChoosingStoresTheChoiceAndRestylesEverySite)
{
    struct Case {
        const char* name;
        // JSON text of the whole "style" member before the call; "null" stores a JSON null there.
        const char* before;
        const char* id;
        const char* scope;
        bool internal_active;
        const char* after;
    };
    // In the second case grotesk is stored for a.example and paper is chosen, which is also the
    // default: the entry is dropped instead of rewritten, leaving "sites" empty. In the third,
    // phosphor becomes the default and the active site's grotesk entry goes, since it would
    // otherwise hide the new default there.
    const Case cases[] = {
        {"for the site", R"({"default":"site","sites":{}})", "paper", "site", false,
            R"({"default":"site","sites":{"a.example":"paper"}})"},
        {"the site's default removes its entry", R"({"default":"paper","sites":{"a.example":"grotesk"}})", "paper",
            "site", false, R"({"default":"paper","sites":{}})"},
        {"for all sites the active one follows", R"({"default":"site","sites":{"a.example":"grotesk"}})", "phosphor",
            "all", false, R"({"default":"phosphor","sites":{}})"},
        {"no style member yet", "null", "unstyled", "site", false, R"({"sites":{"a.example":"unstyled"}})"},
        {"sites that are not an object", R"({"sites":7})", "unstyled", "site", false,
            R"({"sites":{"a.example":"unstyled"}})"},
        {"an internal page changes no preference", R"({"default":"site","sites":{}})", "paper", "site", true,
            R"({"default":"site","sites":{}})"},
        {"an internal page still sets the default", R"({"default":"site","sites":{}})", "paper", "all", true,
            R"({"default":"paper","sites":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::TestApp t(dir.path());
        App& app = t.app;
        app.prefs.document["style"] = core::Json::parse(c.before);
        // The order matters: the tabs are expected to get ids 1, 2 and 3, which active_tab and the
        // log checks use. The capital A shows that the stored key is the lower-case host.
        for (const char* url : {"https://A.example/x", "sol://site.sol/", "vorlen://newtab/"}) {
            Tab& tab = t.add_tab(url);
            tab.token->value = fmt::format("t{}", tab.id);
            tab.webview = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
        }
        app.active_tab = c.internal_active ? 3 : 1;
        t.shell->log()->clear();
        choose_reading_style(app, c.id, c.scope);
        EXPECT_EQ(core::dump_json(app.prefs.document["style"]), c.after);
        // Holds for the internal page too, where the document ends up equal to what it was.
        EXPECT_TRUE(app.prefs.dirty);
        // The two sites are restyled in tab order; the internal page is not.
        const auto& log = *t.shell->log();
        // Fatal, because the next lines index both entries.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_TRUE(log[0].starts_with("tab-1.eval_isolated_script(window.__vorlenStyle_t1?.(")) << log[0];
        EXPECT_TRUE(log[1].starts_with("tab-2.eval_isolated_script(window.__vorlenStyle_t2?.(")) << log[1];
    }
}

TEST(ReadingStyles, AnUnknownStyleIsIgnored)
{
    testing::TempDir dir;
    testing::TestApp t(dir.path());
    t.add_tab("https://a.example/");
    t.app.active_tab = 1;
    const core::Json before = t.app.prefs.document;
    // "sepia" is not in the catalogue. The scope "all" would change the default even without a
    // usable site, so an unchanged document shows that the id itself was refused.
    choose_reading_style(t.app, "sepia", "all");
    EXPECT_EQ(t.app.prefs.document, before);
    EXPECT_FALSE(t.app.prefs.dirty);
}

TEST(ReadingStyles, ApplyingGivesTheSheetOfTheSitesStyle)
{
    testing::TempDir dir;
    testing::write_file(dir.path() / "user.css", "body{color:red}");
    testing::TestApp t(dir.path());
    App& app = t.app;
    // Covers the three ways a site gets its style: a.example has no entry and falls back to the
    // default, b.example opts out of it with "site", and c.example takes the profile's user.css.
    app.prefs.document["style"]
        = core::Json::parse(R"({"default":"paper","sites":{"b.example":"site","c.example":"user"}})");
    const std::string paper(*lookup_ui_asset("styles/paper.css"));
    struct Case {
        const char* url;
        // The argument list expected in the page call: whether a sheet applies, then the sheet as
        // a JSON string or null.
        std::string arguments;
        const char* applied;
    };
    // The last two pages get no sheet although the default is paper, so the default does not reach
    // internal or data: pages.
    const Case cases[] = {
        {"https://a.example/", "true, " + core::json_quote(paper), "paper"},
        {"https://b.example/", "false, null", "site"},
        {"https://c.example/", R"(true, "body{color:red}")", "user"},
        {"vorlen://newtab/", "false, null", "site"},
        {"data:text/html,x", "false, null", "site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Tab& tab = t.add_tab(c.url);
        tab.token->value = "tk";
        // No style has this id, so the final check passes only if the call really wrote
        // applied_style, even where the result is "site".
        tab.applied_style = "?";
        tab.webview = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
        t.shell->log()->clear();
        apply_reading_style(app, tab.id);
        ASSERT_EQ(t.shell->log()->size(), 1u);
        EXPECT_EQ(t.shell->log()->front(),
            fmt::format("tab-{}.eval_isolated_script(window.__vorlenStyle_tk?.({}))", tab.id, c.arguments));
        EXPECT_EQ(app.find_tab(tab.id)->applied_style, c.applied);
    }
}

// The editor is started with the sheet's path as its only argument: no
// shell ever reads the path, whatever it holds.
TEST(ReadingStyles, EditingOpensTheSheetAndSelectsIt)
{
    testing::TempDir dir;
    // Were this path pasted into a shell command, the space and semicolon would split it and the
    // substitution would create a file named pwned.
    const std::filesystem::path profile = dir.path() / "a profile; $(touch pwned) 'x'";
    const std::filesystem::path bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path record = dir.path() / "args";
    // This xdg-open writes each argument on a line of its own. It fills a temporary file and
    // renames it, so the record appears only when complete and the polling below cannot read half
    // of it.
    testing::write_file(bin / "xdg-open",
        fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{}.tmp'\nmv '{}.tmp' '{}'\n",
            record.string(), record.string(), record.string()));
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    testing::TestApp t(profile);
    // With no sheet in the profile, editing has to create one from the template.
    std::filesystem::remove(profile / "user.css");
    t.add_tab("https://a.example/");
    t.app.active_tab = 1;
    edit_user_style(t.app);
    ::setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(testing::read_file(profile / "user.css"), *lookup_ui_asset("styles/user-template.css"));
    EXPECT_EQ(core::dump_json(t.app.prefs.document["style"]["sites"]), R"({"a.example":"user"})");
    // The editor runs on its own; its record appears when it has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A single line holding the whole path shows it arrived as one argument, not split at its
    // spaces.
    EXPECT_EQ(testing::read_file(record), (profile / "user.css").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

} // namespace
} // namespace vorlen::browser
