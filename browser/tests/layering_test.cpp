// The browser's folders in one order, lowest first: a file includes headers
// of its own folder, of folders below it and of the core, never of a folder
// beside or above it. Upper parts reach lower ones through calls; lower parts
// reach upper ones only through the App's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/tests/support/source_includes.h"

namespace vorlen::browser {
namespace {

namespace fs = std::filesystem;

struct Layer {
    std::string_view folder;
    int level;
};

// Folders of one level hold unrelated parts and do not include each other.
// A folder in this table may not exist yet: its place is kept for it.
constexpr Layer kLayers[] = {
    {"embedded", 0},
    {"profile", 1},
    {"nav", 1},
    {"app", 2},
    {"serve", 3},
    {"commands", 3},
    {"ipc", 4},
    {"flows", 5},
    {"send", 6},
    {"accounts", 6},
    {"touchid", 6},
    {"automation", 7},
    {"shell", 8},
};
// The program's entry, the one file outside every folder.
constexpr std::string_view kMain = "main.cpp";
constexpr int kMainLevel = 9;

// The level of a file named relative to browser/src; none when its folder
// has no place in the order.
std::optional<int> level_of(std::string_view file)
{
    const size_t slash = file.find('/');
    if (slash == std::string_view::npos)
        return file == kMain ? std::optional<int>(kMainLevel) : std::nullopt;
    const std::string_view folder = file.substr(0, slash);
    auto layer = std::ranges::find(kLayers, folder, &Layer::folder);
    return layer == std::end(kLayers) ? std::nullopt : std::optional<int>(layer->level);
}

std::string_view folder_of(std::string_view file) { return file.substr(0, file.find('/')); }

// Why `file` (relative to browser/src) may not include `included` (as
// written), or none when the include keeps the order.
std::optional<std::string> layering_fault(std::string_view file, std::string_view included)
{
    constexpr std::string_view kBrowser = "browser/src/";
    const std::string quoted = "\"" + std::string(included) + "\"";
    const std::optional<int> level = level_of(file);
    if (!level)
        return std::string(file) + " is in no folder of the order";
    if (included.find("..") != std::string_view::npos)
        return std::string(file) + " includes " + quoted + " by a relative path";
    if (included.starts_with("core/src/"))
        return std::nullopt;
    if (!included.starts_with(kBrowser))
        return std::string(file) + " includes " + quoted + ", which is neither a browser nor a core header";
    const std::string_view target = included.substr(kBrowser.size());
    const std::optional<int> target_level = level_of(target);
    if (!target_level)
        return std::string(file) + " includes " + quoted + " from no folder of the order";
    if (folder_of(target) == folder_of(file))
        return std::nullopt;
    if (*target_level == *level)
        return std::string(file) + " includes " + quoted + " from a folder beside its own";
    if (*target_level > *level)
        return std::string(file) + " includes " + quoted + " from a folder above its own";
    return std::nullopt;
}

TEST(BrowserLayering, IncludesGoOnlyDownward)
{
    const auto files = testing::read_source_includes(fs::path(VORLEN_SOURCE_DIR) / "browser" / "src");
    ASSERT_TRUE(std::ranges::any_of(files, [](const auto& file) { return file.name == kMain; }));
    for (const auto& file : files) {
        for (const std::string& included : file.includes) {
            if (auto fault = layering_fault(file.name, included))
                ADD_FAILURE() << *fault;
        }
    }
}

TEST(BrowserLayering, Rules)
{
    struct Case {
        std::string_view file;
        std::string_view included;
        bool allowed;
    };
    const Case cases[] = {
        // Includes that once went the wrong way.
        {"profile/history.cpp", "browser/src/app/app.h", false},
        {"profile/saved_endpoints.cpp", "browser/src/app/environment.h", false},
        {"profile/user_css.cpp", "browser/src/serve/ui_files.h", false},
        {"nav/address.cpp", "browser/src/app/app.h", false},
        {"nav/address.cpp", "browser/src/profile/url_keys.h", false},
        {"app/app_events.cpp", "browser/src/serve/request_log.h", false},
        {"app/page_messages.cpp", "browser/src/commands/commands.h", false},
        {"app/reading_styles.cpp", "browser/src/serve/ui_files.h", false},
        // Beside and above, among the homes still to come.
        {"serve/site_jobs.cpp", "browser/src/commands/commands.h", false},
        {"ipc/channels.cpp", "browser/src/flows/approvals.h", false},
        {"send/send.cpp", "browser/src/accounts/accounts.h", false},
        {"touchid/touchid.cpp", "browser/src/automation/automation.h", false},
        {"automation/automation.cpp", "browser/src/shell/shell.h", false},
        {"shell/shell.cpp", "browser/src/main.cpp", false},
        // Outside the order.
        {"widgets/panel.cpp", "browser/src/app/app.h", false},
        {"helpers.cpp", "browser/src/app/app.h", false},
        {"app/app.cpp", "browser/src/widgets/panel.h", false},
        {"app/app.cpp", "../serve/request_log.h", false},
        {"app/app.cpp", "browser/src/app/../serve/request_log.h", false},
        {"app/app.cpp", "browser/tests/support/test_app.h", false},
        // Downward, within a folder, and the core.
        {"profile/user_css.cpp", "browser/src/embedded/ui_files.h", true},
        {"app/tabs.cpp", "browser/src/nav/address.h", true},
        {"app/app.cpp", "browser/src/app/app_slots.h", true},
        {"serve/site_jobs.cpp", "browser/src/app/app.h", true},
        {"ipc/channels.cpp", "browser/src/commands/commands.h", true},
        {"flows/approvals.cpp", "browser/src/ipc/channels.h", true},
        {"send/send.cpp", "browser/src/flows/approvals.h", true},
        {"accounts/lock.cpp", "browser/src/flows/worker.h", true},
        {"touchid/touchid.cpp", "browser/src/profile/touch_id_record.h", true},
        {"automation/automation.cpp", "browser/src/send/send.h", true},
        {"shell/startup.cpp", "browser/src/automation/automation.h", true},
        {"main.cpp", "browser/src/shell/startup.h", true},
        {"embedded/ui_files.cpp", "core/src/hash.h", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> " + std::string(c.included));
        EXPECT_EQ(!layering_fault(c.file, c.included).has_value(), c.allowed);
    }
}

} // namespace
} // namespace vorlen::browser
