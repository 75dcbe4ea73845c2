#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/bytes.h"

namespace vorlen::bench {

// The least HTTP/1.1 server that can carry the serve call for a benchmark:
// one thread, epoll over keep-alive connections, GET only, requests answered
// in the order they arrive. Not for anything but loopback measurements.
class HttpFront {
public:
    // One response: the status line and headers (ending in an empty line)
    // and a body sent from where it lies, without a copy.
    struct Answer {
        std::string head;
        core::SharedBytes body;
    };
    using Handler = std::function<void(std::string_view path, Answer& answer)>;

    explicit HttpFront(Handler handler);
    ~HttpFront();

    uint16_t port() const { return m_port; }
    // The loop's thread id once run() started, for reading its CPU time.
    int thread_id() const { return m_thread_id.load(); }
    // Runs until stop(); returns the CPU seconds the loop used.
    double run();
    void stop() { m_stop = true; }

private:
    Handler m_handler;
    int m_listen_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_thread_id{0};
};

} // namespace vorlen::bench
