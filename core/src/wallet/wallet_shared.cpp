// The wallet behind its mutex, and the snapshot the main thread reads.
#include <utility>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::core {

namespace {

std::shared_ptr<const WalletSnapshot> make_snapshot(const Wallet& wallet)
{
    auto snapshot = std::make_shared<WalletSnapshot>();
    snapshot->status = std::make_shared<const Json>(wallet_status(wallet));
    snapshot->kind = wallet.kind();
    snapshot->accounts = wallet.accounts();
    snapshot->active = wallet.active();
    snapshot->active_key = active_public_key(wallet);
    if (wallet.idle_deadline())
        snapshot->idle_deadline = IdleDeadline{*wallet.idle_deadline(), &wallet.clock()};
    snapshot->kdf_salt = wallet_kdf_salt(wallet);
    return snapshot;
}

bool same_snapshot(const WalletSnapshot& a, const WalletSnapshot& b)
{
    // The status record carries the accounts, the active index and key.
    return a.kind == b.kind && a.idle_deadline == b.idle_deadline && a.kdf_salt == b.kdf_salt
        && *a.status == *b.status;
}

} // namespace

std::chrono::nanoseconds IdleDeadline::remaining() const
{
    return std::max(at - clock->now(), std::chrono::nanoseconds(0));
}

SharedWallet::SharedWallet(Wallet wallet, std::function<void()> on_publish)
    : m_wallet(std::move(wallet))
    , m_snapshot(make_snapshot(m_wallet))
    , m_on_publish(std::move(on_publish))
{
}

SharedWallet::Guard SharedWallet::lock() { return Guard(*this); }

std::optional<SharedWallet::Guard> SharedWallet::try_lock()
{
    std::unique_lock held(m_mutex, std::try_to_lock);
    if (!held.owns_lock())
        return std::nullopt;
    return Guard(*this, std::move(held));
}

std::shared_ptr<const WalletSnapshot> SharedWallet::snapshot() const
{
    std::lock_guard lock(m_snapshot_mutex);
    return m_snapshot;
}

bool SharedWallet::publish()
{
    auto next = make_snapshot(m_wallet);
    // Only this thread, holding the wallet's mutex, replaces the pointer.
    if (same_snapshot(*snapshot(), *next))
        return false;
    // The old snapshot is released outside the pointer's mutex: a reader
    // must never wait for a record to be freed.
    std::shared_ptr<const WalletSnapshot> old;
    {
        std::lock_guard lock(m_snapshot_mutex);
        old = std::exchange(m_snapshot, std::move(next));
    }
    return true;
}

SharedWallet::Guard::Guard(SharedWallet& owner)
    : Guard(owner, std::unique_lock(owner.m_mutex))
{
}

SharedWallet::Guard::Guard(SharedWallet& owner, std::unique_lock<std::mutex> held)
    : m_owner(&owner)
    , m_lock(std::move(held))
{
    // The browser's timer may not have fired (the machine slept through
    // it); the wallet must not be handed out unlocked past its deadline.
    expire_idle_lock(owner.m_wallet);
}

SharedWallet::Guard::Guard(Guard&& other) noexcept
    : m_owner(other.m_owner)
    , m_lock(std::move(other.m_lock))
{
}

SharedWallet::Guard::~Guard()
{
    if (!m_lock.owns_lock())
        return;
    // Published before the mutex is released, so snapshots replace each
    // other in the order the changes were made.
    const bool changed = m_owner->publish();
    m_lock.unlock();
    if (changed && m_owner->m_on_publish)
        m_owner->m_on_publish();
}

} // namespace vorlen::core
