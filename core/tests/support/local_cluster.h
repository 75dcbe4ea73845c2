#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/src/error.h"
#include "core/src/json.h"

namespace vorlen::testing {

struct LocalClusterOptions {
    // How many loopback ports serve the one chain.
    size_t endpoints = 1;
    // Fixed ports for the first endpoints, in order; an endpoint without
    // one (or with 0) takes a free port.
    std::vector<uint16_t> ports;
    // A JSON file of accounts to load at start; empty for none.
    std::string fixtures_path;
    // Faults at start, as JSON text: an array with one fault object (or
    // null) per endpoint, as tests/localnet/server.mjs takes with --faults.
    std::string faults;
    // How long the server may take to listen. The wait ends as soon as it
    // does; on a machine busy with several times its cores' work, starting
    // Node and loading the chain alone can take half a minute.
    std::chrono::milliseconds start_timeout { 120000 };
};

// One account written straight into the chain, bypassing transactions.
struct AccountFixture {
    std::string pubkey;
    uint64_t lamports = 0;
    std::string owner = "11111111111111111111111111111111";
    bool executable = false;
    std::string data_base64;
    std::optional<uint64_t> rent_epoch;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// The local cluster (tests/localnet/server.mjs) as a child process: one
// Solana VM answering JSON-RPC on several free loopback ports. The process
// dies with the thread that started it, so a crashed test leaves nothing
// behind.
class LocalCluster {
public:
    [[nodiscard]] static core::Result<LocalCluster> start(const LocalClusterOptions& options = {});

    LocalCluster(LocalCluster&& other) noexcept;
    LocalCluster& operator=(LocalCluster&& other) noexcept;
    LocalCluster(const LocalCluster&) = delete;
    LocalCluster& operator=(const LocalCluster&) = delete;
    ~LocalCluster();

    size_t endpoint_count() const { return m_ports.size(); }
    uint16_t port(size_t endpoint) const { return m_ports.at(endpoint); }
    // "http://127.0.0.1:PORT"
    std::string endpoint_url(size_t endpoint) const;
    std::vector<std::string> endpoint_urls() const;
    pid_t pid() const { return m_pid; }
    std::chrono::milliseconds start_time() const { return m_start_time; }

    // One JSON-RPC call; the whole answer object (result or error).
    [[nodiscard]] core::Result<core::Json> call(size_t endpoint, std::string_view method,
        const core::Json& params) const;
    // The result of a call that must succeed; a JSON-RPC error is an RpcError.
    [[nodiscard]] core::Result<core::Json> call_result(size_t endpoint, std::string_view method,
        const core::Json& params) const;

    // fault: {"mode": ..., options...}; {"mode": "none"} clears it.
    [[nodiscard]] core::Result<void> set_fault(size_t endpoint, const core::Json& fault) const;
    [[nodiscard]] core::Result<void> clear_fault(size_t endpoint) const;
    [[nodiscard]] core::Result<void> set_account(const AccountFixture& account) const;
    // What an endpoint was asked since the last clear, oldest first:
    // [{"method", "id", "params", "at"}, ...], `at` in milliseconds since the
    // epoch. Test-only calls are not listed.
    [[nodiscard]] core::Result<core::Json> requests(size_t endpoint) const;
    [[nodiscard]] core::Result<void> clear_requests() const;
    // Between the tests of a suite sharing one cluster: no endpoint keeps a
    // fault and no request log is carried over. The chain stays as it is.
    [[nodiscard]] core::Result<void> reset() const;
    // Returns the new slot.
    [[nodiscard]] core::Result<uint64_t> advance_slot(uint64_t slots = 1) const;

    // SIGTERM, then SIGKILL if it lingers; reaps the child. Idempotent.
    void stop();

private:
    LocalCluster() = default;

    pid_t m_pid = -1;
    int m_stdout_fd = -1;
    std::vector<uint16_t> m_ports;
    std::chrono::milliseconds m_start_time { 0 };
};

// For SetUpTestSuite: starts one cluster that the suite's tests share. A
// cluster that does not start fails the test and leaves the slot empty.
void start_suite_cluster(std::unique_ptr<LocalCluster>& slot, const LocalClusterOptions& options = {});

// One blocking HTTP/1.1 POST of a JSON body to 127.0.0.1:port on a fresh
// connection. Enough for test-only calls; not the browser's RPC client.
[[nodiscard]] core::Result<HttpAnswer> http_post_loopback(uint16_t port, std::string_view body,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

} // namespace vorlen::testing
