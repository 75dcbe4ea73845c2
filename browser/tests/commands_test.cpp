#include "browser/src/commands/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/tabs.h"
#include "browser/src/nav/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::browser {
namespace {

// "C" Control, "S" Shift, "A" Alt, "M" Meta.
core::Json key(std::string_view modifiers, std::string key, std::string code)
{
    core::Json json = {{"key", std::move(key)}, {"code", std::move(code)}};
    for (auto [letter, name] : {std::pair{'C', "ctrl"}, {'S', "shift"}, {'A', "alt"}, {'M', "meta"}})
        if (modifiers.find(letter) != std::string_view::npos)
            json[name] = true;
    return json;
}

TEST(CommandKeys, MapsKeys)
{
    struct Case {
        const char* modifiers;
        const char* key;
        const char* code;
        std::optional<std::string> command;
    };
    const Case cases[] = {
        {"C", "t", "KeyT", "new-tab"},
        {"C", "Tab", "Tab", "next-tab"},
        {"C", "9", "Digit9", "tab:9"},
        {"C", "0", "Digit0", "zoom-reset"},
        {"C", "+", "NumpadAdd", "zoom-in"},
        {"C", "F5", "F5", std::nullopt},
        {"C", "x", "KeyX", std::nullopt},
        {"CS", "Tab", "Tab", "previous-tab"},
        {"CS", "T", "KeyT", "reopen-tab"},
        {"CS", "I", "KeyI", "devtools"},
        {"CS", "!", "Digit1", std::nullopt},
        {"A", "Home", "Home", "home"},
        {"A", "ArrowLeft", "ArrowLeft", "back"},
        {"AS", "Home", "Home", std::nullopt},
        {"", "F5", "F5", "reload"},
        {"S", "F5", "F5", "reload"},
        {"CA", "F12", "F12", "devtools"},
        {"", "a", "KeyA", std::nullopt},
        {"M", "t", "KeyT", "new-tab"},
        {"M", "3", "Digit3", "tab:3"},
        {"M", "[", "BracketLeft", "back"},
        {"MS", "{", "BracketLeft", "previous-tab"},
        {"MS", "T", "KeyT", "reopen-tab"},
        {"MS", "W", "KeyW", std::nullopt},
        {"M", "ArrowLeft", "ArrowLeft", "back"},
        {"MS", "ArrowLeft", "ArrowLeft", "back"},
        {"MC", "t", "KeyT", "new-tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.modifiers, c.key, c.code));
        EXPECT_EQ(map_key_to_command(key(c.modifiers, c.key, c.code)), c.command);
    }
    // Members of the wrong type read as empty or unset.
    EXPECT_EQ(map_key_to_command(core::Json{{"code", "KeyT"}, {"ctrl", 1}}), std::nullopt);
    EXPECT_EQ(map_key_to_command(core::Json{{"key", 5}, {"code", "KeyT"}, {"ctrl", true}}), "new-tab");
    EXPECT_EQ(map_key_to_command(core::Json("F5")), std::nullopt);
}

struct Commands : ::testing::Test {
    Commands()
        : test(dir.path())
    {
        fill_tab_slots(test.app);
        fill_navigation_slots(test.app);
        test.app.slots.set_appearance = [this](App&, std::string choice) { calls.push_back("appearance " + choice); };
        test.app.slots.set_sidebar = [this](App&, std::optional<bool> open, std::optional<std::string> section) {
            calls.push_back(fmt::format("sidebar {} {}", open.value_or(false), section.value_or("-")));
        };
        test.app.slots.zoom_step = [this](App&, int step) { calls.push_back(fmt::format("zoom {}", step)); };
        for (int i = 1; i <= 5; ++i)
            open_tab(test.app, fmt::format("https://{}.example/", i), false);
        test.shell->log()->clear();
    }

    size_t active_index()
    {
        for (size_t i = 0; i < test.app.tabs.size(); ++i)
            if (test.app.tabs[i].id == test.app.active_tab)
                return i;
        return 99;
    }

    testing::TempDir dir;
    testing::TestApp test;
    std::vector<std::string> calls;
};

TEST_F(Commands, SelectTabs)
{
    const std::pair<const char*, size_t> cases[] = {{"tab:9", 4}, {"tab:2", 1}, {"tab:6", 1}, {"tab:+3", 2},
        {"tab:0", 2}, {"tab:-1", 2}, {"tab:x", 2}, {"tab:", 2}, {"tab:1 ", 2}, {"previous-tab", 1},
        {"show-next-tab", 2}, {"tab:1", 0}, {"previous-tab", 4}, {"next-tab", 0}};
    for (const auto& [id, index] : cases) {
        run_command(test.app, id);
        EXPECT_EQ(active_index(), index) << id;
    }
}

TEST_F(Commands, ActOnTheActiveTab)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"reload", {"tab-1.reload_page()"}},
        {"devtools", {"tab-1.open_inspector()"}},
        {"back", {"tab-1.go_back_forward(false)"}},
        {"forward", {"tab-1.go_back_forward(true)"}},
        {"history:-2", {"tab-1.history_go(-2)"}},
        {"history:+3", {"tab-1.history_go(3)"}},
        {"history:", {}},
        {"history:x", {}},
        {"history:+-2", {}},
        {"history:4294967296", {}},
        {"find", {"emit_to_ui(chrome, chrome:find-open, null)"}},
        {"open-location", {"focus_ui_webview(chrome)", "emit_to_ui(chrome, chrome:focus-address, null)"}},
        {"home", {"tab-1.load_url(vorlen://newtab/)"}},
        {"no-such-command", {}},
    };
    for (const auto& [id, log] : cases) {
        test.shell->log()->clear();
        run_command(test.app, id);
        EXPECT_EQ(*test.shell->log(), log) << id;
    }
}

TEST_F(Commands, OpenCloseAndReopen)
{
    App& app = test.app;
    run_command(app, "open:");
    EXPECT_EQ(app.tabs.back().url, "vorlen://newtab/");
    EXPECT_EQ(app.active_tab, app.tabs.back().id);
    run_command(app, "close-tab");
    run_command(app, "reopen-tab");
    EXPECT_EQ(app.tabs.size(), 5u);
    run_command(app, "tab:2");
    run_command(app, "close-tab");
    EXPECT_EQ(app.tabs.size(), 4u);
    run_command(app, "reopen-tab");
    EXPECT_EQ(app.tabs[1].url, "https://2.example/");
    EXPECT_EQ(active_index(), 1u);
    run_command(app, "new-tab");
    EXPECT_EQ(app.tabs.size(), 6u);
}

TEST_F(Commands, SidebarZoomAndAppearance)
{
    for (const char* id : {"toggle-sidebar", "site-info", "zoom-in", "zoom-out", "zoom-reset", "toggle-theme",
             "appearance:light"})
        run_command(test.app, id);
    test.shell->dark = true;
    run_command(test.app, "toggle-theme");
    EXPECT_EQ(calls, (std::vector<std::string>{"sidebar false -", "sidebar true site", "zoom 1", "zoom -1", "zoom 0",
                         "appearance dark", "appearance light", "appearance light"}));
}

TEST(CommandsWithoutTabs, DoNothing)
{
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    for (const char* id : {"reload", "close-tab", "devtools", "back", "home", "history:1", "tab:9", "next-tab",
             "reopen-tab"})
        run_command(test.app, id);
    EXPECT_TRUE(test.app.tabs.empty());
    EXPECT_TRUE(test.shell->log()->empty());
}

} // namespace
} // namespace vorlen::browser
