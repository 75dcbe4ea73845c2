#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A profile's wallet.json, for the browser program: the test phrase's
// accounts at these indices after account 0, then keys imported from
// seeds of these fill bytes, under kPassword at the cheapest cost a wallet
// file may use. Account 0 is active.
std::string phrase_wallet_file(const std::vector<uint32_t>& indices, const std::vector<uint8_t>& imported = {});

} // namespace vorlen::testing
