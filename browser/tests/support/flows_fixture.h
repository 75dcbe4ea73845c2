#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_wallet.h"

namespace vorlen::testing {

// The key-derivation salt an encrypted wallet file names, read from the
// file itself; empty (with a test failure) when there is none.
std::string wallet_file_salt(const std::filesystem::path& file);

// Puts the approval queue, the setup prompt and Touch ID into the App's
// slots.
void fill_flow_slots(browser::App& app);

// A test App with the approval queue, the setup prompt and Touch ID in its
// slots, tabs that open on the fake shell, and a wallet in the given state
// on a fake boot clock with the cheapest scrypt a wallet file may use.
// Background jobs wait in the shell until the test runs them.
struct FlowsFixture {
    explicit FlowsFixture(WalletState state = WalletState::None);

    // An unencrypted wallet read from the profile's dev-wallet.json, as
    // start-up finds one; returns the key file's text.
    std::string install_key_file_wallet();

    // Runs the jobs the shell holds, oldest first, handing each result back
    // as the event loop does, until none is left; returns how many ran.
    size_t run_jobs();

    // A payload of `kind` from a tab (or the browser), whose callback
    // records "<id> approved" or "<id> rejected" in `answers`.
    uint64_t queue_fixture(std::string kind, std::optional<uint32_t> tab = std::nullopt);

    // The head's payload; null when the queue is empty.
    core::Json head() const;
    std::vector<uint64_t> queued_ids() const;
    // A timer of the kind is pending.
    bool pending(browser::TimerKind kind) const;
    // The wallet's published status.
    core::Json status() const;

    TempDir dir;
    FakeBootClock boot;
    TestApp test;
    browser::App& app;
    std::vector<std::string> answers;
};

} // namespace vorlen::testing
