#include "core/src/quorum.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/http.h"

namespace vorlen::core {

namespace {

constexpr int kQuorumAttempts = 4;
constexpr std::chrono::milliseconds kQuorumWait{750};

// Executable flag, reported size and slot may differ between healthy nodes;
// owner, lamports and data may not.
bool same_account(const std::optional<FetchedAccount>& a, const std::optional<FetchedAccount>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->owner == b->owner && a->lamports == b->lamports && a->data == b->data;
}

bool same_answer(const AccountsRead& a, const AccountsRead& b)
{
    if (a.accounts.size() != b.accounts.size())
        return false;
    for (size_t i = 0; i < a.accounts.size(); ++i) {
        if (!same_account(a.accounts[i], b.accounts[i]))
            return false;
    }
    return true;
}

Result<AccountsRead> quorum_fetch_thread(RpcClient& client, std::span<const std::string> keys,
    std::string_view commitment) noexcept
{
    try {
        return fetch_accounts_from_endpoint(client, keys, commitment);
    } catch (...) {
        return fail(ErrorKind::RpcError, "RPC worker panicked");
    }
}

// Long-lived threads that read the other endpoints of a quorum read while
// the caller reads the first: starting and joining a thread per endpoint
// per read cost a third of a cold page load's client time. The pool grows
// while every thread is busy and its threads wait for work once started;
// it is never torn down, as reads may run until the process ends.
class ReadPool {
public:
    static ReadPool& shared()
    {
        static ReadPool* const pool = new ReadPool();
        return *pool;
    }

    // False when no thread could take the task; the caller runs it then.
    bool post(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (m_idle >= m_queue.size()) {
            m_wake.notify_one();
            return true;
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            if (m_threads > 0)
                return true; // a busy thread will get to it
            m_queue.pop_back();
            return false;
        }
        ++m_threads;
        return true;
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            --m_idle;
            std::function<void()> task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    size_t m_idle = 0;
    size_t m_threads = 0;
};

} // namespace

Result<QuorumRead> quorum_fetch(const RpcPool& pool, std::span<const Address> addresses, std::string_view commitment,
    Clock& clock)
{
    if (pool.empty())
        return fail(ErrorKind::RpcError, "no RPC endpoints to read from");
    const std::vector<std::string> keys = address_texts(addresses);

    for (int attempt = 1;; ++attempt) {
        std::vector<std::optional<Result<AccountsRead>>> answers(pool.size());
        {
            // The other endpoints are asked first, so that every request is
            // on its way before the caller reads the first endpoint itself.
            std::latch others(static_cast<std::ptrdiff_t>(pool.size() - 1));
            for (size_t i = 1; i < pool.size(); ++i) {
                auto read = [&, i] {
                    answers[i].emplace(quorum_fetch_thread(*pool[i], keys, commitment));
                    others.count_down();
                };
                if (!ReadPool::shared().post(read))
                    read(); // no thread to be had: ask this endpoint here
            }
            answers[0].emplace(quorum_fetch_thread(*pool[0], keys, commitment));
            others.wait();
        }

        for (auto& answer : answers) {
            if (!*answer)
                return std::unexpected(std::move(*answer).error());
        }

        AccountsRead& first = **answers[0];
        size_t disagreeing = 0;
        for (size_t i = 1; i < answers.size() && disagreeing == 0; ++i) {
            if (!same_answer(first, **answers[i]))
                disagreeing = i;
        }
        if (disagreeing == 0) {
            QuorumRead read;
            read.accounts = std::move(first.accounts);
            read.slot = first.slot;
            for (size_t i = 0; i < pool.size(); ++i) {
                read.endpoints.push_back(pool[i]->url());
                read.slots.push_back((**answers[i]).slot);
            }
            return read;
        }
        if (attempt == kQuorumAttempts)
            return fail(ErrorKind::QuorumError,
                fmt::format("RPC endpoints disagree on {}: {} vs {}", fmt::join(keys, ", "),
                    endpoint_origin(pool[0]->url()), endpoint_origin(pool[disagreeing]->url())));
        clock.sleep_for(kQuorumWait);
    }
}

} // namespace vorlen::core
