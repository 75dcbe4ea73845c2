// JSON-RPC answers come from whatever endpoint the user configured: any body
// is a result or an RpcError, and an account read yields exactly one entry
// per key or fails. The bytes are fed as the body of every attempt through a
// transport that needs no server; retries wait on a clock that never sleeps.
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "core/src/accounts.h"
#include "core/src/json.h"
#include "core/src/rpc.h"

using namespace vorlen::core;
using vorlen::fuzz::check;

namespace {

// Answers every request with the one body, as a node would send it.
class FixedAnswer final : public HttpTransport {
public:
    explicit FixedAnswer(std::string body) : m_body(std::move(body)) { }
    std::expected<HttpResponse, HttpFailure> post_json(const std::string&, const std::string&, size_t limit) override
    {
        if (m_body.size() > limit)
            return std::unexpected(HttpFailure{HttpFailure::Stage::Body, "over the limit", 200});
        return HttpResponse{200, m_body};
    }

private:
    std::string m_body;
};

class InstantClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    void sleep_for(std::chrono::milliseconds duration) override { m_now += duration; }

private:
    std::chrono::steady_clock::time_point m_now{};
};

const std::string kKeys[] = {"11111111111111111111111111111111", "SysvarC1ock11111111111111111111111111111111"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    InstantClock clock;
    RpcClient client("https://user:secret@node.example/key", std::make_shared<FixedAnswer>(std::move(body)), 1,
        clock);

    auto result = rpc_call(client, "getSlot", Json::array());
    if (!result) {
        check(result.error().kind() == ErrorKind::RpcError);
        // The endpoint is named by its origin only, never with its key.
        const std::string& message = result.error().message();
        if (message.starts_with("getSlot: https://"))
            check(message.starts_with("getSlot: https://node.example answered with something that is not JSON ("));
    } else {
        (void)dump_json(*result);
    }

    auto read = get_multiple_accounts(client, kKeys, "confirmed");
    if (read) {
        check(read->accounts.size() == std::size(kKeys));
    } else {
        check(read.error().kind() == ErrorKind::RpcError);
        check(read.error().message().starts_with("getMultipleAccounts"));
    }

    const RpcStats stats = client.stats_snapshot();
    check(stats.calls + stats.errors == 2);
    (void)dump_json(rpc_stats_json(stats, "https://node.example", true));
    return 0;
}
