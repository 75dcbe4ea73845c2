/*
 * Reads the same accounts from every endpoint of a pool and lets the answer through only when the
 * endpoints agree. Each round gathers the answers, returns the first error found, then compares
 * the others with the first endpoint's answer. A mismatch leads to a wait and a fresh round, since
 * nodes may stand at different slots, while an error is final and is not retried.
 */
#include "core/src/quorum.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

// Accounts are matched by position, so both answers must come from the same key list.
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

// Every endpoint's answer, read together on this thread. A failure that
// escapes as an exception (a clock that throws from its back-off wait)
// is the read's error, not the end of the program.
std::vector<Result<AccountsRead>> read_endpoints(const RpcPool& pool, std::span<const std::string> keys,
    std::string_view commitment) noexcept
{
    try {
        std::vector<RpcClient*> clients;
        for (const auto& client : pool)
            clients.push_back(client.get());
        return get_multiple_accounts_together(clients, keys, commitment);
    } catch (...) {
        std::vector<Result<AccountsRead>> failed;
        failed.push_back(fail(ErrorKind::RpcError, "RPC worker panicked"));
        return failed;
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
        std::vector<Result<AccountsRead>> answers = read_endpoints(pool, keys, commitment);
        // This has to come before any indexing by pool position: read_endpoints may return a
        // single error whatever the pool's size.
        for (auto& answer : answers) {
            if (!answer)
                return std::unexpected(std::move(answer).error());
        }

        AccountsRead& first = *answers[0];
        // Index 0 is the reference answer, so 0 can also mean no mismatch; a pool of one endpoint
        // agrees with itself.
        size_t disagreeing = 0;
        for (size_t i = 1; i < answers.size() && disagreeing == 0; ++i) {
            if (!same_answer(first, *answers[i]))
                disagreeing = i;
        }
        if (disagreeing == 0) {
            QuorumRead read;
            read.accounts = std::move(first.accounts);
            read.slot = first.slot;
            for (size_t i = 0; i < pool.size(); ++i) {
                read.endpoints.push_back(pool[i]->url());
                read.slots.push_back(answers[i]->slot);
            }
            return read;
        }
        // Checked before the wait, so four attempts contain three waits, 2250 ms in all, and the
        // last mismatch is reported at once.
        if (attempt == kQuorumAttempts)
            return fail(ErrorKind::QuorumError,
                fmt::format("RPC endpoints disagree on {}: {} vs {}", fmt::join(keys, ", "),
                    endpoint_origin(pool[0]->url()), endpoint_origin(pool[disagreeing]->url())));
        clock.sleep_for(kQuorumWait);
    }
}

} // namespace vorlen::core
