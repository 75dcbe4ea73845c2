/*
 * Answers CONNECT requests on a loopback socket and closes each connection straight after. The
 * constructor binds and listens before it starts the thread, so the port is known and usable once
 * it returns. The thread handles one client at a time until the destructor sets the stop flag and
 * joins it.
 */
#include "core/tests/support/connect_proxy.h"

#include <string>
#include <string_view>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlen::testing {

ConnectThenCloseProxy::ConnectThenCloseProxy()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return; // port() stays 0 and every request through it fails
    // Binding to port 0 lets the kernel choose, so the real number comes from getsockname, in
    // network byte order.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ConnectThenCloseProxy::~ConnectThenCloseProxy()
{
    // The join comes before the close, because the thread still polls the listener until it sees
    // the flag.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void ConnectThenCloseProxy::serve()
{
    while (!m_stop) {
        // The 50 ms limit lets an idle thread look at the stop flag again.
        pollfd waiting {m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The request head, up to its blank line.
        std::string head;
        char buffer[1024];
        // The whole head is searched each time, since the blank line may be split between two
        // reads.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable {client, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<size_t>(n));
        }
        if (head.starts_with("CONNECT ")) {
            // Counted before the answer goes out, so a client that has read the answer finds
            // itself included.
            ++m_connects;
            constexpr std::string_view answer = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

} // namespace vorlen::testing
