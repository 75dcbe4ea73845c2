/*
 * Builds an app over a fake shell and clock, adds tabs to it directly, and drains its held jobs.
 * The app owns the shell, while the fixture keeps a plain pointer to it for inspection. Job
 * results go back through the app's event handler.
 */
#include "support/test_app.h"

#include "browser/src/app/app_events.h"

namespace vorlen::testing {

namespace {

browser::App build(const std::filesystem::path& profile, std::string cluster, FakeClock& clock, FakeShell*& shell)
{
    auto fake = std::make_unique<FakeShell>();
    shell = fake.get();
    browser::LaunchConfig launch{std::move(cluster), "sol://home.sol.devnet/", profile, core::Json(), false};
    auto wallet = std::make_shared<core::SharedWallet>(
        core::Wallet(profile / "wallet.json", profile / "dev-wallet.json", core::WalletSource::Profile));
    return browser::load_app_from_profile(
        std::move(fake), core::Resolver::create(), std::move(wallet), std::move(launch), clock);
}

} // namespace

// `build` sets `shell` while `app` is initialized, so `shell` must be declared before `app`;
// declared after, it would be reset to null.
TestApp::TestApp(const std::filesystem::path& profile, std::string cluster)
    : app(build(profile, std::move(cluster), clock, shell))
{
}

browser::Tab& TestApp::add_tab(std::string url)
{
    browser::Tab tab;
    tab.id = app.next_tab_id++;
    tab.url = std::move(url);
    app.tabs.push_back(std::move(tab));
    return app.tabs.back();
}

browser::Tab& TestApp::add_shown_tab(std::string url, std::pair<bool, bool> history)
{
    browser::Tab& tab = add_tab(std::move(url));
    tab.webview = app.shell->create_tab_webview(tab.id, tab.token, tab.guard, 0);
    static_cast<FakeWebview&>(*tab.webview).history = history;
    return tab;
}

size_t run_held_jobs(TestApp& test)
{
    size_t ran = 0;
    while (!test.shell->spawned.empty()) {
        auto [id, job] = std::move(test.shell->spawned.front());
        // Taken off the list before it runs, since the job or its handler may add others, which
        // this loop then runs as well.
        test.shell->spawned.erase(test.shell->spawned.begin());
        browser::BoxedResult result = job();
        browser::handle_app_event(
            test.app, browser::AppEvent(browser::UserEvent(browser::TaskDone{id, std::move(result)})));
        ++ran;
    }
    return ran;
}

} // namespace vorlen::testing
