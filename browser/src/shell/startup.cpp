#include "browser/src/shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "browser/src/accounts/wallet_dialog.h"
#include "browser/src/app/app.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/app_invoker.h"
#include "browser/src/app/environment.h"
#include "browser/src/app/event_loop.h"
#include "browser/src/app/launch_config.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/session_restore.h"
#include "browser/src/app/settled_trim.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/view_controls.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/app/wallet_startup.h"
#include "browser/src/automation/automation.h"
#include "browser/src/commands/commands.h"
#include "browser/src/flows/airdrop.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/endpoints.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/flows/setup_prompt.h"
#include "browser/src/flows/sign_batch.h"
#include "browser/src/flows/sign_in.h"
#include "browser/src/flows/sign_message.h"
#include "browser/src/flows/signature_watch.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "browser/src/ipc/newtab_snapshot.h"
#include "browser/src/ipc/sidebar_snapshot.h"
#include "browser/src/ipc/ui_dispatch.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/profile_folder.h"
#include "browser/src/send/send.h"
#include "browser/src/serve/serve_pool.h"
#include "browser/src/serve/site_jobs.h"
#include "browser/src/shell/session_lock.h"
#include "browser/src/shell/shell.h"
#include "browser/src/touchid/touch_id.h"

namespace vorlen::browser {

int start_browser(std::function<void(const AppEvent&)> observe, std::vector<std::string> arguments)
{
    const StartupSettings settings = read_startup_settings(process_environment());
    // The profile holds the history and the wallet: a folder other users
    // can read is closed to them before anything is read from it or
    // written to it.
    if (auto note = keep_profile_private(settings.launch.profile))
        std::fputs(note->c_str(), stderr);
    auto resolver = make_resolver(settings);

    // A wallet that exists but cannot be loaded stops the program before any
    // window exists: starting without it could let a new wallet be written
    // over the user's file.
    auto wallet = load_startup_wallet(settings.wallet);
    if (!wallet) {
        std::fputs(wallet_failure_line(wallet.error()).c_str(), stderr);
        return 1;
    }

    if (!init_toolkit()) {
        std::fputs("vorlen: cannot open the display\n", stderr);
        return 1;
    }

    // The event loop runs on this thread, which becomes GTK's main thread.
    std::optional<App> app;
    SettledTrim trim;
    EventLoop loop([&app, &observe, &trim](std::optional<AppEvent> event) {
        if (!event)
            return handle_app_wake(*app);
        if (observe)
            observe(*event);
        trim.saw(*event);
        return handle_app_event(*app, std::move(*event));
    });
    // Every sol:// request is served off the main thread by the serve pool.
    // The launch page is read now, while the window and WebKit start: the
    // tab's first request then finds the read done or under way. The pool
    // starts once the start-up can no longer fail: a program that gives up
    // leaves no read running as it exits.
    auto site_requests = start_serve_pool({.resolver = resolver, .poster = loop.poster()});
    // The session is read once: the page read ahead is the one the restore
    // opens.
    const FirstTabs first_tabs = read_first_tabs(settings.launch, arguments);
    // The tab loads a sol:// address as a link's (see `open_tab`).
    if (auto url = launch_page_url(first_tabs, settings.launch); url && url->starts_with("sol://")) {
        const NavTarget target = classify_input(*url, "mainnet");
        if (const auto* page = std::get_if<NavUrl>(&target))
            site_requests->read_ahead(page->url);
    }
    // The wallet tells the App of its changes from whichever thread made them.
    auto shared_wallet = std::make_shared<core::SharedWallet>(
        std::move(*wallet), wallet_change_notifier(make_app_invoker(loop.poster())));

    auto shell = GtkShell::open(
        loop.poster(), WindowSettings{settings.launch.profile, settings.launch.registry, resolver, site_requests});
    app.emplace(load_app_from_profile(std::move(shell), resolver, shared_wallet, settings.launch));
    prepare_window(*app);
    fill_tab_slots(*app);
    fill_navigation_slots(*app);
    fill_command_slots(*app);
    fill_site_job_slots(*app);
    fill_page_message_slots(*app);
    fill_reading_style_slots(*app);
    fill_view_control_slots(*app);
    fill_chrome_snapshot_slots(*app);
    fill_newtab_slots(*app);
    fill_ui_dispatch_slots(*app);
    fill_sidebar_slots(*app);
    fill_approval_slots(*app);
    fill_setup_slots(*app);
    fill_connect_slots(*app);
    fill_sign_in_slots(*app);
    fill_sign_message_slots(*app);
    fill_signature_watch_slots(*app);
    fill_page_transaction_slots(*app);
    fill_sign_batch_slots(*app);
    fill_endpoint_slots(*app);
    fill_airdrop_slots(*app);
    fill_send_slots(*app);
    fill_touch_id_slots(*app);
    fill_account_slots(*app);
    // Declared after the App and so gone before it.
    SessionLock session_lock([&app] { lock_wallet_now(*app); });
    app->slots.hold_sleep_while_unlocked
        = [&session_lock](App&, bool unlocked) { session_lock.wallet_unlocked(unlocked); };
    restore_session(*app, first_tabs);
    prompt_encrypt_at_startup(*app);
    if (settings.automation_script)
        start_automation_thread(*settings.automation_script, app->shell->app_invoker());

    loop.wake_now();
    const int status = loop.run();
    // A script still running has lost its browser: the run failed.
    end_automation_run();
    return status;
}

} // namespace vorlen::browser
