/*
 * Serves HTTP requests over loopback on one thread and measures the processor time this takes. The
 * constructor opens the listening socket; run() then loops on epoll, gathers each client's bytes
 * in a Connection, hands the path of every complete request to the handler and queues the answer
 * it fills in. flush() sends that queue in order and remembers its place when the socket is full,
 * so a later wake-up can carry on. Setting m_stop ends the loop.
 */
#include "http_front.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vorlen::bench {

namespace {

constexpr size_t kMaxQueued = 32; // answers in one writev (two pieces each)

// A keep-alive connection: unread request bytes, and the answers still to
// be sent (the first `sent` bytes of the queue are gone already).
struct Connection {
    std::string in;
    std::vector<HttpFront::Answer> out;
    size_t sent = 0;
    // Mirrors whether EPOLLOUT is registered for this socket, so epoll_ctl is called only on a
    // change.
    bool want_write = false;
};

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sends what is queued with one writev per round; false when the peer is
// gone. Leaves the rest queued when the socket is full.
bool flush(int fd, Connection& c)
{
    while (!c.out.empty()) {
        iovec pieces[2 * kMaxQueued];
        size_t count = 0;
        // Bytes already sent are passed over before pieces are collected. With a head of 100
        // bytes, a body of 1000 and sent at 300, the head is dropped, skip falls to 200 and the
        // first piece is the body's last 800 bytes.
        size_t skip = c.sent;
        for (size_t i = 0; i < c.out.size() && i < kMaxQueued; ++i) {
            const HttpFront::Answer& a = c.out[i];
            for (auto [data, size] : {std::pair<const void*, size_t>{a.head.data(), a.head.size()},
                     std::pair<const void*, size_t>{a.body.data(), a.body.size()}}) {
                if (skip >= size) {
                    skip -= size;
                    continue;
                }
                pieces[count++] = {const_cast<char*>(static_cast<const char*>(data)) + skip, size - skip};
                skip = 0;
            }
        }
        const ssize_t put = ::writev(fd, pieces, static_cast<int>(count));
        if (put < 0)
            return errno == EAGAIN;
        // Counted from the start of the first queued answer, so whole answers can be subtracted.
        // In the example above, a write of 500 gives 800, short of 1100: the answer stays queued
        // and sent becomes 800.
        size_t done = c.sent + static_cast<size_t>(put);
        size_t finished = 0;
        while (finished < c.out.size() && done >= c.out[finished].head.size() + c.out[finished].body.size()) {
            done -= c.out[finished].head.size() + c.out[finished].body.size();
            ++finished;
        }
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(finished));
        c.sent = done;
        if (done > 0)
            return true; // the socket took part of an answer: it is full
    }
    return true;
}

} // namespace

HttpFront::HttpFront(Handler handler)
    : m_handler(std::move(handler))
{
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the kernel picks a free one and getsockname reads it back.
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listen_fd, 512) != 0
        || ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
}

HttpFront::~HttpFront() { ::close(m_listen_fd); }

// Call this on the thread to be measured: the handler's work counts, time asleep in epoll_wait
// does not.
double HttpFront::run()
{
    m_thread_id = static_cast<int>(::gettid());
    const double started = thread_cpu_seconds();
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event listen_event{EPOLLIN, {.fd = m_listen_fd}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, m_listen_fd, &listen_event);
    std::unordered_map<int, Connection> connections;
    epoll_event events[64];
    char buffer[16384];

    auto close_connection = [&](int fd) {
        ::close(fd); // also leaves the epoll set
        connections.erase(fd);
    };

    while (!m_stop.load(std::memory_order_relaxed)) {
        // The 100 ms limit lets the loop notice m_stop even when no client is active.
        const int ready = ::epoll_wait(poller, events, 64, 100);
        for (int e = 0; e < ready; ++e) {
            const int fd = events[e].data.fd;
            if (fd == m_listen_fd) {
                // One wake-up may stand for several clients; the non-blocking accept fails once
                // none is waiting.
                for (int client; (client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    int one = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event event{EPOLLIN, {.fd = client}};
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                    connections.emplace(client, Connection{});
                }
                continue;
            }
            Connection& c = connections[fd];
            if (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                // Level-triggered: one read per wake-up, whatever is left
                // wakes the loop again.
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                // Zero means the peer has closed; answers still queued for it are dropped.
                if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
                    close_connection(fd);
                    continue;
                }
                if (got > 0)
                    c.in.append(buffer, static_cast<size_t>(got));
                size_t begin = 0;
                bool bad = false;
                // Handles every complete request in the buffer, so pipelined ones are answered in
                // order. Requests must carry no body, since whatever follows the blank line is
                // read as the next request.
                for (size_t end; (end = c.in.find("\r\n\r\n", begin)) != std::string::npos; begin = end + 4) {
                    const size_t path_at = c.in.find(' ', begin);
                    const size_t path_end = path_at == std::string::npos ? path_at : c.in.find(' ', path_at + 1);
                    // A second space beyond the blank line belongs to a later request, so this one
                    // has no valid request line.
                    if (path_end == std::string::npos || path_end > end) {
                        bad = true;
                        break;
                    }
                    Answer& answer = c.out.emplace_back();
                    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives "/x". The view
                    // points into c.in and holds only until the erase below.
                    m_handler(std::string_view(c.in).substr(path_at + 1, path_end - path_at - 1), answer);
                }
                if (bad) {
                    close_connection(fd);
                    continue;
                }
                c.in.erase(0, begin);
            }
            if (!flush(fd, c)) {
                close_connection(fd);
                continue;
            }
            // Wait for room only while something is left to send.
            if (c.want_write != !c.out.empty()) {
                // A socket with room is reported at every wait while EPOLLOUT is set, so leaving
                // it on would spin the loop.
                c.want_write = !c.out.empty();
                epoll_event event{static_cast<uint32_t>(c.want_write ? EPOLLIN | EPOLLOUT : EPOLLIN), {.fd = fd}};
                ::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
            }
        }
    }
    for (const auto& [fd, connection] : connections)
        ::close(fd);
    ::close(poller);
    return thread_cpu_seconds() - started;
}

} // namespace vorlen::bench
