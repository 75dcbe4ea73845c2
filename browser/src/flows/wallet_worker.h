#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "browser/src/app/app.h"
#include "browser/src/app/task_start.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

// Runs `work` on the wallet worker with the wallet's guard held: after every
// wallet job started before it, never beside one. The main thread only ever
// tries the guard; whatever must wait for it (scrypt, a file write) comes
// here. The guard is released, and the wallet's snapshot published, before
// `done` runs on the main thread with the result, or with the text of the
// error that kept the job from running. A job here never waits on the
// network: transactions it signed are sent by a task of their own.
template <class T>
TaskId start_wallet_job(App& app, std::move_only_function<T(core::Wallet&)> work,
    std::move_only_function<void(App&, std::expected<T, std::string>)> done)
{
    ++app.wallet_jobs;
    return start_task<T>(
        app, TaskClass::Wallet,
        [wallet = app.wallet, work = std::move(work)]() mutable -> T {
            auto guard = wallet->lock();
            return work(*guard);
        },
        [done = std::move(done)](App& target, std::expected<T, std::string> result) mutable {
            --target.wallet_jobs;
            done(target, std::move(result));
        });
}

} // namespace vorlen::browser
