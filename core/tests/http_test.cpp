#include "core/src/http.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/site_response.h"
#include "core/tests/support/connect_proxy.h"

namespace vorlen::core {
namespace {

TEST(EndpointOrigin, DropsUserInfoPathAndQuery)
{
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://mainnet.example.com/v2/SECRETKEY", "https://mainnet.example.com"},
        {"https://user:SECRET@rpc.example.com:8443/?api-key=SECRET", "https://rpc.example.com:8443"},
        {"http://127.0.0.1:8899", "http://127.0.0.1:8899"},
        {"HTTP://Example.COM/x#frag", "http://Example.COM"},
        {"not a url", "(malformed endpoint URL)"},
        // A web origin: the scheme's default port is no part of it.
        {"https://rpc.example:443/", "https://rpc.example"},
        {"http://rpc.example:80", "http://rpc.example"},
        {"https://rpc.example:80", "https://rpc.example:80"},
        {"http://rpc.example:443", "http://rpc.example:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(endpoint_origin(c.url), c.origin);
        // The page's content-security policy names the endpoint the same way.
        if (std::string_view(c.origin).starts_with("http")) {
            EXPECT_EQ(connect_sources({c.url}, {}).at(1), c.origin);
        }
    }
}

class ProxyEnvironment : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
        "http_proxy", "NO_PROXY", "no_proxy"};
    void SetUp() override
    {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const char* name : kNames)
            unsetenv(name);
        for (const auto& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(ProxyEnvironment, FirstSetVariableWins)
{
    EXPECT_EQ(proxy_settings_from_environment().proxy, "");
    setenv("http_proxy", "http://h:1", 1);
    EXPECT_EQ(proxy_settings_from_environment().proxy, "http://h:1");
    setenv("HTTPS_PROXY", "http://s:2", 1);
    EXPECT_EQ(proxy_settings_from_environment().proxy, "http://s:2");
    setenv("all_proxy", "socks5://a:3", 1);
    EXPECT_EQ(proxy_settings_from_environment().proxy, "socks5://a:3");
    setenv("no_proxy", "localhost", 1);
    EXPECT_EQ(proxy_settings_from_environment().no_proxy, "localhost");
    setenv("NO_PROXY", "*", 1);
    EXPECT_EQ(proxy_settings_from_environment().no_proxy, "*");
}

TEST(HttpAgent, RefusedConnectionIsATransportFailure)
{
    auto agent = HttpAgent::create(5, {});
    auto response = agent->post_json("http://127.0.0.1:1/", "{}");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Transport);
    EXPECT_FALSE(response.error().text.empty());

    response = agent->post_json("ftp://127.0.0.1/", "{}");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Transport);
}

TEST(HttpAgent, TunnelThatClosesAfterConnectIsATransportFailure)
{
    testing::ConnectThenCloseProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    auto agent = HttpAgent::create(5, {fmt::format("http://127.0.0.1:{}", proxy.port()), ""});
    auto response = agent->post_json("https://rpc.example/", "{}");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Transport) << response.error().text;
    EXPECT_EQ(response.error().status, 0);
    EXPECT_EQ(proxy.connects(), 1);
}

} // namespace
} // namespace vorlen::core
