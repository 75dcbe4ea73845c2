#include "core/src/quorum.h"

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
            std::vector<std::jthread> workers;
            workers.reserve(pool.size());
            for (size_t i = 0; i < pool.size(); ++i) {
                auto work = [&, i, client = pool[i]] {
                    answers[i].emplace(quorum_fetch_thread(*client, keys, commitment));
                };
                try {
                    workers.emplace_back(work);
                } catch (const std::system_error&) {
                    work(); // no thread to be had: ask this endpoint here
                }
            }
        } // joined here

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
