#include "core/src/rpc.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/support/canned_transport.h"
#include "core/tests/support/connect_proxy.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/speed.h"

namespace vorlen::core {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LocalCluster;

class RpcCall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::start_suite_cluster(s_cluster);
    }
    static void TearDownTestSuite()
    {
        s_cluster.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_cluster->clear_fault(0));
        ASSERT_TRUE(s_cluster->clear_requests());
    }

    std::shared_ptr<RpcClient> client(uint32_t retries = kPoolRetryLimit, std::string url = "")
    {
        return std::make_shared<RpcClient>(url.empty() ? s_cluster->endpoint_url(0) : url, build_http_agent(30),
            retries, m_clock);
    }
    void fault(const Json& spec) { ASSERT_TRUE(s_cluster->set_fault(0, spec)); }
    std::vector<uint64_t> ids_seen(std::string_view method)
    {
        std::vector<uint64_t> ids;
        const Json requests = s_cluster->requests(0).value();
        for (const Json& request : requests) {
            if (request["method"] == method)
                ids.push_back(request["id"].get<uint64_t>());
        }
        return ids;
    }
    std::string origin() const { return s_cluster->endpoint_url(0); }

    static inline std::unique_ptr<LocalCluster> s_cluster;
    FakeClock m_clock;
};

const std::vector<std::chrono::milliseconds> kAllBackoffs{400ms, 800ms, 1600ms, 3200ms, 6400ms};

TEST_F(RpcCall, EveryAttemptTakesAFreshId)
{
    auto rpc = client();
    fault({{"mode", "rateLimit"}, {"count", 2}});
    auto slot = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_TRUE(slot->is_number_unsigned());
    EXPECT_EQ(ids_seen("getSlot"), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
}

TEST_F(RpcCall, RateLimitExhaustsItsRetriesThenReadsTheLastBody)
{
    auto rpc = client();
    fault({{"mode", "rateLimit"}});
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::RpcError);
    EXPECT_EQ(result.error().message(),
        "getSlot: Too many requests for a specific RPC call, contact your app developer or support@rpcpool.com.");
    EXPECT_EQ(m_clock.sleeps(), kAllBackoffs);
    EXPECT_EQ(ids_seen("getSlot").size(), 6u);

    // 429 with a page that is not JSON: the sixth body fails as not JSON.
    ASSERT_TRUE(s_cluster->clear_requests());
    fault({{"mode", "status"}, {"status", 429}, {"body", "<html>slow down</html>"}});
    result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(
        "getSlot: " + origin() + " answered with something that is not JSON ("))
        << result.error().message();
    EXPECT_EQ(ids_seen("getSlot").size(), 6u);
}

TEST_F(RpcCall, ErrorMessagesThatAskForRetries)
{
    struct Case {
        const char* message;
        bool retried;
    } cases[] = {
        {"Node is behind by 42 slots", true},
        {"TOO MANY REQUESTS", true},
        {"request Timed Out", true},
        {"Rate limit exceeded", true},
        {"Invalid param: WrongSize", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(s_cluster->clear_requests());
        auto rpc = client();
        fault({{"mode", "rpcError"}, {"count", 1}, {"code", -32005}, {"message", c.message}});
        auto result = rpc_call(*rpc, "getSlot", Json::array());
        EXPECT_EQ(result.has_value(), c.retried);
        EXPECT_EQ(ids_seen("getSlot").size(), c.retried ? 2u : 1u);
        if (!c.retried) {
            EXPECT_EQ(result.error().message(), std::string("getSlot: ") + c.message);
        }
        ASSERT_TRUE(s_cluster->clear_fault(0));
    }
}

TEST_F(RpcCall, ErrorDataTravelsWithTheError)
{
    auto rpc = client();
    fault({{"mode", "rpcError"}, {"code", -32002}, {"message", "Transaction simulation failed: Blockhash not found"},
        {"data", {{"err", "BlockhashNotFound"}, {"logs", Json::array()}}}});
    auto result = rpc_call(*rpc, "simulateTransaction", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "simulateTransaction: Transaction simulation failed: Blockhash not found");
    ASSERT_NE(result.error().data(), nullptr);
    EXPECT_EQ(result.error().data()->dump(), R"({"err":"BlockhashNotFound","logs":[]})");
    EXPECT_TRUE(m_clock.sleeps().empty());
}

TEST_F(RpcCall, NotJsonIsNotRetried)
{
    auto rpc = client();
    fault({{"mode", "status"}, {"status", 503}, {"body", "<html><body>Service Unavailable</body></html>"}});
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(
        "getSlot: " + origin() + " answered with something that is not JSON (["))
        << result.error().message();
    EXPECT_TRUE(m_clock.sleeps().empty());

    // A JSON-RPC error behind HTTP 500 is the node's own message.
    fault({{"mode", "status"}, {"status", 500},
        {"body", R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"boom"},"id":1})"}});
    result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "getSlot: boom");
}

TEST_F(RpcCall, AnswerShapes)
{
    struct Case {
        const char* body;
        std::string expected; // the result, or the error message
        bool ok;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1})", "null", true},
        {R"({"error":null,"result":5})", "5", true},
        {R"([1,2])", "null", true},
        {R"({"error":"bad"})", "getSlot: unknown error", false},
        {R"({"error":42})", "getSlot: unknown error", false},
        {R"({"error":{"message":7}})", "getSlot: unknown error", false},
    };
    auto rpc = client(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fault({{"mode", "status"}, {"status", 200}, {"body", c.body}});
        auto result = rpc_call(*rpc, "getSlot", Json::array());
        ASSERT_EQ(result.has_value(), c.ok);
        EXPECT_EQ(c.ok ? result->dump() : result.error().message(), c.expected);
    }
}

TEST_F(RpcCall, OversizedBodyIsNotJsonAndNotRetried)
{
    // The agent's cap is lowered so the node need not send the default 256 MiB.
    constexpr size_t cap = 1u << 20;
    RpcClient rpc(s_cluster->endpoint_url(0), build_http_agent(30, cap), kPoolRetryLimit, m_clock);
    fault({{"mode", "oversize"}, {"bytes", cap + 1}});
    auto result = rpc_call(rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "getSlot: " + origin()
            + " answered with something that is not JSON (the response body is larger than 1048576 bytes)");
    EXPECT_TRUE(m_clock.sleeps().empty());

    // A body of exactly the cap (the answer padded with spaces) is read whole.
    fault({{"mode", "oversize"}, {"bytes", cap}});
    auto at_cap = rpc_call(rpc, "getSlot", Json::array());
    EXPECT_TRUE(at_cap) << at_cap.error().message();
}

TEST_F(RpcCall, EachMethodHasItsOwnAnswerLimit)
{
    // Each method's limit is its largest legal answer: account lists may
    // reach the agent's cap, every other answer stops at 16 MiB.
    const Json accounts = Json::array({Json::array({"11111111111111111111111111111111"}), {{"encoding", "base64"}}});
    struct Case {
        const char* method;
        Json params;
        size_t bytes;
        std::string error; // empty: read
    } cases[] = {
        {"getSlot", Json::array(), (16u << 20) + 1, "the response body is larger than 16777216 bytes"},
        {"getMultipleAccounts", accounts, (16u << 20) + 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.method, c.bytes));
        auto rpc = client();
        fault({{"mode", "oversize"}, {"bytes", c.bytes}});
        auto result = rpc_call(*rpc, c.method, c.params);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().message();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
            fmt::format("{}: {} answered with something that is not JSON ({})", c.method, origin(), c.error));
        EXPECT_TRUE(m_clock.sleeps().empty());
    }
}

// Answers no node sends, fed without a network.
class RpcAnswer : public ::testing::Test {
protected:
    Result<Json> call(std::string body, std::string_view method = "getSlot")
    {
        RpcClient rpc("http://node.example", std::make_shared<testing::CannedTransport>(std::deque{std::move(body)}),
            0, m_clock);
        return rpc_call(rpc, method, Json::array());
    }
    FakeClock m_clock;
};

TEST_F(RpcAnswer, AnythingAfterTheValueIsNotJson)
{
    struct Case {
        const char* name;
        std::string body;
        std::string reason;
    } cases[] = {
        {"NUL and garbage", std::string("{\"result\":5}\0garbage", 21), "a NUL byte at offset 12 is not JSON"},
        {"a second document", R"({"result":5}{"result":6})",
            "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - "
            "unexpected '{'; expected end of input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call(c.body);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(),
            "getSlot: http://node.example answered with something that is not JSON (" + c.reason + ")");
    }
}

// An answer of four times the members takes about four times as long, and
// one of 200,000 members is read whole.
TEST_F(RpcAnswer, LargeObjectsReadInLinearTime)
{
    auto answer_of = [](size_t members) {
        std::string body = R"({"jsonrpc":"2.0","id":1,"result":{)";
        for (size_t i = 0; i < members; ++i)
            body += fmt::format("\"m{}\":{},", i, i);
        body.back() = '}';
        body += "}";
        return body;
    };
    const double growth
        = testing::fourfold_growth(2'000, 100, answer_of, [&](const std::string& body) { return call(body); });
    ASSERT_LT(growth, testing::kLinearGrowthBound) << "four times the members took " << growth << " times as long";

    const Result<Json> result = call(answer_of(200'000));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->size(), 200'000u);
}

TEST_F(RpcAnswer, TinyValuesCannotTakeTwentyTimesTheirText)
{
    std::string body = R"({"result":[)";
    while (body.size() < (15u << 20))
        body += "{},";
    body.back() = ']';
    body += "}";
    auto result = call(body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "getSlot: http://node.example answered with something that is not JSON "
        "(the JSON document would take more than 67108864 bytes of memory)");
}

TEST_F(RpcCall, DroppedConnectionIsRetried)
{
    auto rpc = client();
    fault({{"mode", "drop"}, {"count", 2}});
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
}

TEST_F(RpcCall, UnreachableNamesTheEndpointByOriginOnly)
{
    // A closed loopback port, with an API key in the user info, path and query.
    auto rpc = client(kPoolRetryLimit, "http://user:KEY1@127.0.0.1:1/KEY2?api-key=KEY3");
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    const std::string& message = result.error().message();
    EXPECT_TRUE(message.starts_with("http://127.0.0.1:1 unreachable: ")) << message;
    EXPECT_EQ(message.find("KEY"), std::string::npos) << message;
    EXPECT_EQ(m_clock.sleeps(), kAllBackoffs);

    // The endpoint check's client tries once.
    auto once = client(0, "http://127.0.0.1:1/");
    EXPECT_FALSE(rpc_call(*once, "getGenesisHash", Json::array()));
    EXPECT_EQ(m_clock.sleeps().size(), kAllBackoffs.size());
}

TEST_F(RpcCall, RateLimitIsRetriedWhateverItsBody)
{
    // Half of the 429's body arrives, then the connection closes.
    auto rpc = client();
    fault({{"mode", "rateLimit"}, {"cut", true}, {"count", 2}});
    auto slot = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_EQ(ids_seen("getSlot"), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{400ms, 800ms}));

    // Up to the retry limit: the sixth cut body is not JSON.
    fault({{"mode", "rateLimit"}, {"cut", true}});
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("getSlot: " + origin() + " answered with something that is not JSON"))
        << result.error().message();
    EXPECT_EQ(ids_seen("getSlot").size(), 3u + 6u);
}

TEST_F(RpcCall, UnreachableProxyFailsInsteadOfGoingDirect)
{
    // The endpoint answers directly; through a proxy that is not there the
    // same request must fail rather than go around it.
    auto direct = HttpAgent::create(5, {});
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})";
    ASSERT_TRUE(direct->post_json(s_cluster->endpoint_url(0), body));
    auto proxied = HttpAgent::create(5, {"http://127.0.0.1:1", ""});
    auto response = proxied->post_json(s_cluster->endpoint_url(0), body);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Transport);
    EXPECT_EQ(s_cluster->requests(0).value().size(), 1u);
}

TEST_F(RpcCall, TunnelThatClosesAfterConnectIsUnreachableAndRetried)
{
    // The proxy's "200 Connection established" is not the endpoint's answer.
    testing::ConnectThenCloseProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    auto rpc = std::make_shared<RpcClient>("https://rpc.example/KEY",
        HttpAgent::create(5, {fmt::format("http://127.0.0.1:{}", proxy.port()), ""}), kPoolRetryLimit, m_clock);
    auto result = rpc_call(*rpc, "getSlot", Json::array());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("https://rpc.example unreachable: ")) << result.error().message();
    EXPECT_EQ(m_clock.sleeps(), kAllBackoffs);
    EXPECT_EQ(proxy.connects(), 6);
}

TEST_F(RpcCall, RequestsSentTogetherAnswerInOrder)
{
    // Agents' requests travel together; a failure among them, or a
    // transport of another kind, leaves the others' answers in place.
    auto agent = build_http_agent(5);
    auto other = build_http_agent(5);
    testing::CannedTransport canned({R"({"jsonrpc":"2.0","id":1,"result":7})"});
    const std::string endpoint = s_cluster->endpoint_url(0);
    const std::string closed = "http://127.0.0.1:1/";
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getSlot"})";
    const std::vector<HttpPost> posts{
        {*agent, endpoint, body},
        {canned, endpoint, body},
        {*agent, closed, body},
        {*other, endpoint, body},
        {*agent, endpoint, body, 4},
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<HttpResult> answers = post_json_together(posts);
        ASSERT_EQ(answers.size(), posts.size());
        ASSERT_TRUE(answers[0]) << answers[0].error().text;
        EXPECT_EQ(answers[0]->status, 200);
        EXPECT_TRUE(answers[0]->body.starts_with(R"({"jsonrpc":"2.0","result":)")) << answers[0]->body;
        ASSERT_TRUE(answers[1]);
        EXPECT_EQ(answers[1]->body, R"({"jsonrpc":"2.0","id":1,"result":7})");
        ASSERT_FALSE(answers[2]);
        EXPECT_EQ(answers[2].error().stage, HttpFailure::Stage::Transport);
        ASSERT_TRUE(answers[3]) << answers[3].error().text;
        EXPECT_EQ(answers[3]->body, answers[0]->body);
        ASSERT_FALSE(answers[4]);
        EXPECT_EQ(answers[4].error().stage, HttpFailure::Stage::Body);
        EXPECT_EQ(answers[4].error().text, "the response body is larger than 4 bytes");
        EXPECT_EQ(answers[4].error().status, 200);
        // The answered connection is kept for the next round; the failed
        // ones are not.
        EXPECT_EQ(agent->idle_connections(), 1u);
        EXPECT_EQ(other->idle_connections(), 1u);
    }
    EXPECT_EQ(s_cluster->requests(0).value().size(), 6u);
}

TEST_F(RpcCall, CallsOfDifferentMethodsAreAskedTogether)
{
    // Every answer waits a while, so calls asked together are in flight at
    // once; one of them is refused once for its rate and asked again alone.
    auto rpc = client();
    fault({{"mode", "delay"}, {"ms", 150}});
    const Json slot_params = Json::array();
    const Json balance_params = Json::array({"11111111111111111111111111111111"});
    const Json hash_params = Json::array({{{"commitment", "confirmed"}}});
    const std::vector<RpcRequest> requests{{rpc.get(), "getSlot", &slot_params},
        {rpc.get(), "getBalance", &balance_params}, {rpc.get(), "getLatestBlockhash", &hash_params}};
    std::vector<Result<Json>> answers = rpc_calls_together(requests);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers)
        ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answers[0]->is_number_unsigned()) << *answers[0];
    EXPECT_TRUE((*answers[1])["value"].is_number_unsigned()) << *answers[1];
    EXPECT_TRUE((*answers[2])["value"]["blockhash"].is_string()) << *answers[2];
    Json open = MUST(s_cluster->call_result(0, "vorlen_openRequests", Json::array({{{"index", 0}}})));
    EXPECT_EQ(open["peak"], 3);

    ASSERT_TRUE(s_cluster->clear_requests());
    fault({{"mode", "rateLimit"}, {"method", "getBalance"}, {"count", 1}});
    answers = rpc_calls_together(requests);
    for (const auto& answer : answers)
        ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(ids_seen("getSlot").size(), 1u);
    EXPECT_EQ(ids_seen("getBalance").size(), 2u);
    EXPECT_EQ(ids_seen("getLatestBlockhash").size(), 1u);
    EXPECT_EQ(m_clock.sleeps(), (std::vector<std::chrono::milliseconds>{400ms}));
}

TEST_F(RpcCall, StatisticsRecord)
{
    auto rpc = client();
    fault({{"mode", "rateLimit"}, {"count", 1}});
    ASSERT_TRUE(rpc_call(*rpc, "getSlot", Json::array()));
    fault({{"mode", "rpcError"}, {"count", 1}, {"message", "nope"}});
    ASSERT_FALSE(rpc_call(*rpc, "getBalance", Json::array({"11111111111111111111111111111111"})));

    RpcStats stats = rpc->stats_snapshot();
    EXPECT_EQ(dump_json(rpc_stats_json(stats, rpc->url(), true)),
        R"({"endpoint":")" + rpc->url()
            + R"(","calls":1,"errors":1,"totalMs":400.0,"lastMs":400.0,"lastError":"getBalance: nope","methods":{"getSlot":1}})");
    EXPECT_EQ(dump_json(rpc_stats_json(RpcStats{}, "u", false)),
        R"({"endpoint":"u","calls":0,"errors":0,"totalMs":0.0,"lastMs":null,"lastError":null})");
}

} // namespace
} // namespace vorlen::core
