#include "browser/src/app/settled_trim.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>

#include "support/loop_waits.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

AppEvent loaded(UiWebviewId id) { return UserEvent(UiLoaded{id}); }

// Runs what the main loop has ready, and what becomes ready at once.
void run_pending()
{
    for (int i = 0; i < 10; ++i)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
}

// The heap is trimmed once, only after each of the three interface pages
// has loaded; pages that load again and other events trim nothing more.
TEST(SettledTrim, TrimsOnceWhenTheInterfaceHasLoaded)
{
    int trims = 0;
    SettledTrim trim(0ms, [&] { ++trims; });
    // The sidebar twice and a tab's message: still no chrome.
    for (const AppEvent& event : {loaded(UiWebviewId::Sidebar), loaded(UiWebviewId::Sidebar),
             AppEvent(UserEvent(PageIpc{1, "{}", PageChannel::Page})), loaded(UiWebviewId::Handle)})
        trim.saw(event);
    run_pending();
    EXPECT_EQ(trims, 0);
    trim.saw(loaded(UiWebviewId::Chrome));
    ASSERT_TRUE(testing::run_until([&] { return trims > 0; }));
    for (UiWebviewId id : {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome})
        trim.saw(loaded(id));
    run_pending();
    EXPECT_EQ(trims, 1);
}

// A trim still waiting when its owner goes never runs.
TEST(SettledTrim, NothingRunsOnceGone)
{
    int trims = 0;
    {
        SettledTrim trim(0ms, [&] { ++trims; });
        for (UiWebviewId id : {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome})
            trim.saw(loaded(id));
    }
    run_pending();
    EXPECT_EQ(trims, 0);
}

} // namespace
} // namespace vorlen::browser
