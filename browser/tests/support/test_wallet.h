#pragma once

#include <functional>
#include <memory>

#include "core/src/wallet/wallet.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/temp_dir.h"
#include "support/test_app.h"

namespace vorlen::testing {

enum class WalletState { None, Unencrypted, Unlocked, Locked };

// The test app's wallet replaced by one in the given state (an encrypted
// one restored from the test phrase, unlocked for a minute), on a fake boot
// clock; `on_publish` as the browser wires it.
std::shared_ptr<core::SharedWallet> install_wallet(
    TestApp& test, const TempDir& dir, FakeBootClock& boot, WalletState state, std::function<void()> on_publish = {});

} // namespace vorlen::testing
