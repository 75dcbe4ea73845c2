#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vorlen::testing {

// An HTTP proxy on a free loopback port that agrees to every CONNECT
// ("HTTP/1.1 200 Connection established") and then closes the tunnel at
// once, as a proxy does when it cannot reach the target.
class ConnectThenCloseProxy {
public:
    ConnectThenCloseProxy();
    ~ConnectThenCloseProxy();
    ConnectThenCloseProxy(const ConnectThenCloseProxy&) = delete;
    ConnectThenCloseProxy& operator=(const ConnectThenCloseProxy&) = delete;

    uint16_t port() const { return m_port; }
    // The CONNECT requests answered so far.
    int connects() const { return m_connects.load(); }

private:
    void serve();

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connects { 0 };
    std::thread m_thread;
};

} // namespace vorlen::testing
