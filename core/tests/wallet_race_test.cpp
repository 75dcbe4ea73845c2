// Run under -DVORLEN_TSAN=ON: the main thread's snapshot reads race with a
// job that unlocks, signs and locks.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/wallet.h"
#include "core/src/wallet/wallet_sign.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

using testing::FakeBootClock;
using testing::kAbandon;
using testing::kAbandon0;
using testing::kPassword;
using testing::TempDir;

TEST(WalletRace, SnapshotReadsRaceWithUnlockSignAndLock)
{
    TempDir dir;
    FakeBootClock clock;
    std::atomic<int> published {0};
    Wallet wallet = testing::profile_wallet(dir, clock);
    ASSERT_TRUE(restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
    lock_wallet(wallet);
    SharedWallet shared(std::move(wallet), [&] { published.fetch_add(1, std::memory_order_relaxed); });

    constexpr int kRounds = 3;
    std::atomic<bool> done {false};
    std::atomic<int> unlocked_seen {0};
    std::atomic<int> inconsistent {0};
    std::atomic<long> reads {0};

    // The main thread: reads the snapshot as a frame would, never the mutex.
    std::thread reader([&] {
        int last_round_seen = 0;
        while (!done.load(std::memory_order_acquire)) {
            auto snapshot = shared.snapshot();
            const Json& status = *snapshot->status;
            const std::string text = dump_json(status);
            const bool unlocked = status["state"] == "unlocked";
            if (unlocked != snapshot->idle_deadline.has_value() || status["address"] != kAbandon0
                || snapshot->active_key->to_base58() != kAbandon0 || text.empty())
                inconsistent.fetch_add(1);
            if (unlocked && snapshot->idle_deadline->remaining().count() < 0)
                inconsistent.fetch_add(1);
            if (unlocked && last_round_seen == unlocked_seen.load())
                last_round_seen = unlocked_seen.fetch_add(1) + 1;
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // A job: unlocks, signs a few times under separate guards, locks.
    std::thread job([&] {
        for (int round = 1; round <= kRounds; ++round) {
            {
                auto guard = shared.lock();
                ASSERT_TRUE(unlock_wallet(*guard, kPassword));
            }
            for (int i = 0; i < 5; ++i) {
                auto guard = shared.lock();
                clock.advance(std::chrono::seconds(1));
                ASSERT_TRUE(sign_message(*guard, as_bytes("frame")));
            }
            // Stay unlocked until the reader has seen it, so every round is
            // observed whatever the scheduling; a publish that never comes
            // fails here instead of hanging the suite.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (unlocked_seen.load() < round && std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
            const bool seen = unlocked_seen.load() >= round;
            if (!seen)
                ADD_FAILURE() << "the reader never saw round " << round << " unlocked";
            auto guard = shared.lock();
            lock_wallet(*guard);
            if (!seen)
                return;
        }
    });
    job.join();
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(inconsistent.load(), 0);
    EXPECT_GE(unlocked_seen.load(), kRounds);
    EXPECT_GT(reads.load(), 0);
    // Unlock, five deadline moves and a lock per round.
    EXPECT_EQ(published.load(), kRounds * 7);
    EXPECT_EQ((*shared.snapshot()->status)["state"], "locked");
}

} // namespace
} // namespace vorlen::core
