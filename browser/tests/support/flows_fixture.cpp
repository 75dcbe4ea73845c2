/*
 * Builds an App around a test shell and a wallet, and lets tests queue approvals, run held jobs
 * and read what came of them. The constructor installs the wallet and a fixed clock, then fills
 * the App's slots with the browser's own functions. Approvals made here go through the browser's
 * queue, and their callbacks write into the shared answers list under the ids handed out at
 * queueing.
 */
#include "support/flows_fixture.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/accounts/wallet_dialog.h"
#include "browser/src/app/app_events.h"
#include "browser/src/app/tabs.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/setup_prompt.h"
#include "browser/src/flows/sign_in.h"
#include "browser/src/flows/page_transaction.h"
#include "browser/src/flows/sign_batch.h"
#include "browser/src/flows/sign_message.h"
#include "browser/src/touchid/touch_id.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/keystore.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/files.h"

namespace vorlen::testing {

// The test App is built on the directory and app refers into the test App, so the struct has to
// declare dir, test and app in that order.
FlowsFixture::FlowsFixture(WalletState state)
    : test(dir.path())
    , app(test.app)
{
    install_wallet(test, dir, boot, state);
    // Activity stamps read the wall clock: a fixed one keeps them comparable.
    app.wall_clock_ms = [] { return uint64_t{1'800'000'000'000}; };
    browser::fill_tab_slots(app);
    browser::fill_navigation_slots(app);
    fill_flow_slots(app);
}

std::string wallet_file_salt(const std::filesystem::path& file)
{
    auto document = core::parse_json(read_file(file));
    EXPECT_TRUE(document) << file;
    // A file that does not parse fails both expectations, yet the function still returns, with an
    // empty salt.
    auto salt = document ? core::wallet_kdf_salt(*document) : std::nullopt;
    EXPECT_TRUE(salt) << file;
    return salt.value_or("");
}

void fill_flow_slots(browser::App& app)
{
    browser::fill_approval_slots(app);
    browser::fill_setup_slots(app);
    browser::fill_connect_slots(app);
    browser::fill_sign_in_slots(app);
    browser::fill_sign_message_slots(app);
    browser::fill_page_transaction_slots(app);
    browser::fill_sign_batch_slots(app);
    browser::fill_touch_id_slots(app);
    browser::fill_account_slots(app);
}

std::string FlowsFixture::install_key_file_wallet()
{
    // A fixed seed, 32 bytes of 77, gives the same key on each run.
    const auto key = core::Keypair::from_seed(core::Bytes(32, 77));
    EXPECT_TRUE(key);
    const core::SecretBytes bytes = key->to_bytes();
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        text += fmt::format("{}{}", i ? "," : "", bytes[i]);
    text += "]";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load_wallet reads the directory.
    std::ofstream(dir.path() / "dev-wallet.json") << text;
    auto wallet = core::load_wallet({dir.path(), std::nullopt}, boot);
    EXPECT_TRUE(wallet) << error_text(wallet);
    wallet->set_kdf_settings({14, 8, 1});
    app.wallet = std::make_shared<core::SharedWallet>(std::move(*wallet));
    return text;
}

size_t FlowsFixture::run_jobs() { return run_held_jobs(test); }

uint64_t FlowsFixture::queue_fixture(std::string kind, std::optional<uint32_t> tab)
{
    browser::Approval approval;
    approval.id = app.take_id();
    approval.tab = tab;
    approval.payload = {{"kind", std::move(kind)}, {"requester", nullptr}, {"id", approval.id},
        {"tabId", tab ? core::Json(*tab) : core::Json(nullptr)}};
    // The id is copied because the approval is moved away below. The callback keeps a pointer to
    // this fixture, which must therefore outlive the queued approval.
    approval.callbacks.push_back([this, id = approval.id](browser::App&, bool approved) {
        answers.push_back(fmt::format("{} {}", id, approved ? "approved" : "rejected"));
    });
    const uint64_t id = approval.id;
    browser::queue_approval(app, std::move(approval));
    return id;
}

core::Json FlowsFixture::head() const { return app.approvals.empty() ? core::Json() : app.approvals.front().payload; }

std::vector<uint64_t> FlowsFixture::queued_ids() const
{
    std::vector<uint64_t> ids;
    for (const browser::Approval& approval : app.approvals)
        ids.push_back(approval.id);
    return ids;
}

bool FlowsFixture::pending(browser::TimerKind kind) const
{
    return std::ranges::any_of(app.timers, [&](const browser::AppTimer& timer) { return timer.kind == kind; });
}

// Returned by value, so the caller's copy stays as it was when a newer snapshot is published.
core::Json FlowsFixture::status() const { return *app.wallet->snapshot()->status; }

} // namespace vorlen::testing
