#include "http_front.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace vorlen::bench {

namespace {

struct Connection {
    std::string in;
    std::string out;
    size_t sent = 0;
};

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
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
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listen_fd, 512) != 0
        || ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    m_port = ntohs(address.sin_port);
}

HttpFront::~HttpFront() { ::close(m_listen_fd); }

double HttpFront::run()
{
    m_thread_id = static_cast<int>(::gettid());
    const double started = thread_cpu_seconds();
    std::map<int, Connection> connections;
    std::vector<pollfd> fds;
    char buffer[16384];
    while (!m_stop.load(std::memory_order_relaxed)) {
        fds.clear();
        fds.push_back({m_listen_fd, POLLIN, 0});
        for (const auto& [fd, connection] : connections)
            fds.push_back({fd, static_cast<short>(connection.out.size() > connection.sent ? POLLOUT : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            for (int fd; (fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connections.emplace(fd, Connection{});
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            Connection& c = connections[fd];
            bool closed = false;
            if (fds[i].revents & POLLIN) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    closed = true;
                else
                    c.in.append(buffer, static_cast<size_t>(got));
                // Answer every whole request that arrived.
                for (size_t end; !closed && (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
                    const size_t path_at = c.in.find(' ');
                    const size_t path_end = c.in.find(' ', path_at + 1);
                    if (path_at == std::string::npos || path_end == std::string::npos || path_end > end) {
                        closed = true;
                        break;
                    }
                    c.out += m_handler(std::string_view(c.in).substr(path_at + 1, path_end - path_at - 1));
                    c.in.erase(0, end + 4);
                }
            }
            if (!closed && c.out.size() > c.sent) {
                const ssize_t put = ::send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (put < 0 && errno != EAGAIN)
                    closed = true;
                else if (put > 0)
                    c.sent += static_cast<size_t>(put);
                if (c.sent == c.out.size()) {
                    c.out.clear();
                    c.sent = 0;
                }
            }
            if (closed) {
                ::close(fd);
                connections.erase(fd);
            }
        }
    }
    for (const auto& [fd, connection] : connections)
        ::close(fd);
    return thread_cpu_seconds() - started;
}

} // namespace vorlen::bench
