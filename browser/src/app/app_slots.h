#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/src/app/approval.h"
#include "browser/src/app/dialog_reply_fields.h"
#include "browser/src/app/shell.h"
#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/json.h"

namespace vorlen::core {
class RpcClient;
}

namespace vorlen::browser {

struct App;
// The one-shot answer of an interface request (browser/src/ipc/ui_reply.h).
class UiReply;

// Settles one page call: the tab, and the call id when the page waits for
// an answer (none: the answer is dropped).
struct PageReply {
    uint32_t tab_id = 0;
    std::optional<uint64_t> call_id;
    // The address the sending page's document committed at, and its token:
    // the requester is that page, whatever the tab's address names since.
    std::string page;
    std::string token;
};

// The operations that the event loop and the timers call but that other
// parts of the browser build: each part fills its slots when the App is
// assembled. An empty slot does nothing (and a snapshot slot builds
// nothing), so the loop runs before every part exists, and a test can
// watch the calls.
struct AppSlots {
    // Tabs, navigation and commands.
    // Opens a tab at `index` (at the end when none), activated or not.
    std::function<void(App&, std::string url, bool activate, std::optional<size_t> index)> open_tab;
    std::function<void(App&, uint32_t tab_id)> tab_changed;
    std::function<void(App&, uint32_t tab_id, std::string text)> navigate_tab;
    std::function<void(App&, std::string command)> run_command;
    // A message an interface web view posted, with the number of the
    // document that posted it.
    std::function<void(App&, UiWebviewId from, std::string body, uint64_t load)> dispatch_ui_send;

    // Page script and reading styles.
    // The page-message gate and dispatch; until it exists a page's message
    // is dropped.
    std::function<void(App&, uint32_t tab_id, PageChannel channel, std::string body)> page_message;
    std::function<void(App&, uint32_t tab_id)> apply_reading_style;
    // The new-tab page's snapshot; until it exists the page is told it is
    // not available yet.
    std::function<std::optional<core::Json>(App&)> build_newtab_snapshot;
    // A page's sol:// icon, fetched through the site loader for the page URL.
    std::function<void(App&, uint32_t tab_id, std::string page_url, std::string icon_url)> fetch_favicon_job;

    // The wallet calls of web pages, answered through the reply; until the
    // wallet flows exist a call stays pending.
    std::function<void(App&, uint32_t tab_id, bool silent, PageReply reply)> request_connect;
    std::function<void(App&, uint32_t tab_id, core::Json input, PageReply reply)> request_sign_in;
    std::function<void(App&, uint32_t tab_id, core::Bytes transaction, std::string chain, bool send, PageReply reply)>
        queue_sign_request;
    std::function<void(App&, uint32_t tab_id, std::vector<core::Bytes> transactions, std::string chain,
        PageReply reply)>
        queue_sign_batch;
    std::function<void(App&, uint32_t tab_id, core::Bytes message, PageReply reply)> request_sign_message;

    // Window shell: layout and theme.
    std::function<void(App&)> layout_webviews;
    std::function<void(App&)> apply_theme;
    // Sidebar, zoom and appearance, as commands change them. The open state
    // and the section stay when none is given.
    std::function<void(App&, std::optional<bool> open, std::optional<std::string> section)> set_sidebar;
    // +1 larger, -1 smaller, 0 back to 100 %.
    std::function<void(App&, int step)> zoom_step;
    std::function<void(App&, std::string appearance)> set_appearance;

    // Site request serving: a sol:// page's site resolution.
    std::function<void(App&, uint32_t tab_id, std::string url)> resolve_site_job;

    // Interface snapshots, sidebar jobs and the signature watch.
    std::function<std::optional<core::Json>(App&)> build_chrome_snapshot;
    std::function<void(App&)> emit_sidebar_snapshot;
    std::function<void(App&, bool immediate)> sidebar_tick;
    std::function<void(App&, bool forced)> refresh_wallet_overview;
    std::function<void(App&)> start_chain_metrics;
    // The site inspector's facts of a tab, after its site resolved.
    std::function<void(App&, uint32_t tab_id, bool forced)> refresh_tab_status;
    std::function<void(App&, uint32_t tab_id)> load_site_storage;
    // The activity number whose signatures to poll.
    std::function<void(App&, uint64_t activity)> poll_signature_statuses;

    // The wallet flows the sidebar and the chrome start. Until they exist a
    // message for them does nothing.
    std::function<void(App&)> start_setup_flow;
    // The kind, and the message's whole data.
    std::function<void(App&, std::string kind, core::Json data)> wallet_dialog;
    std::function<void(App&, uint64_t index)> select_account;
    std::function<void(App&, uint64_t index, std::string label)> rename_account;
    // The site key of a connect grant.
    std::function<void(App&, std::string site)> forget_connection;
    std::function<void(App&, uint64_t id, bool approved)> answer_connect_request;
    // The note says why, for the activity list.
    std::function<void(App&, std::string note)> turn_off_touch_id;

    // The interface requests that wallet and endpoint work answers: each
    // takes the request's data and owns its reply from then on. Until a
    // flow exists its request is refused at once as not available.
    std::function<void(App&, core::Json data, UiReply reply)> update_endpoints;
    std::function<void(App&, core::Json data, UiReply reply)> check_send;
    std::function<void(App&, core::Json data, UiReply reply)> send_funds;
    std::function<void(App&, core::Json data, UiReply reply)> token_upkeep;
    // Starts the airdrop to `key` on the cluster through its primary client,
    // once the request has passed its checks.
    std::function<void(App&, std::string cluster, std::shared_ptr<core::RpcClient> client, core::Address key,
        UiReply reply)>
        request_airdrop_job;

    // The approval queue. The user's answer to an approval: the dialog's
    // fields come only with an approving answer that had some.
    std::function<void(App&, uint64_t id, bool approved, std::optional<DialogReplyFields> fields)> answer_approval;
    // The approvals of a tab are rejected: every one when the tab closed,
    // the page's own requests when its page was left.
    std::function<void(App&, uint32_t tab_id, bool tab_closed)> reject_tab_approvals;
    // The secret a "secret" approval shows, for the chrome's dialog only.
    std::function<std::optional<RevealedSecret>(App&, uint64_t id)> approval_secret;

    // Pages holding a connect grant hear of the wallet's new active account.
    std::function<void(App&)> notify_account_change;

    // The wallet's published state changed: while it is unlocked the
    // session's sleep is delayed until it has been locked.
    std::function<void(App&, bool unlocked)> hold_sleep_while_unlocked;

    // Touch ID: an approving answer given with the fingerprint, and whether
    // the saved record belongs to the loaded wallet (its vault is the
    // wallet file's salt); turning it off is among the wallet flows above.
    std::function<void(App&, uint64_t id)> start_touch_id_unlock;
    std::function<bool(App&)> touch_id_matches_wallet;
};

// Calls a slot when it is filled; a slot not filled yet does nothing.
template <class Slot, class... Args>
void call(const Slot& slot, Args&&... args)
{
    if (slot)
        slot(std::forward<Args>(args)...);
}

} // namespace vorlen::browser
