/*
 * Runs the Node server as a child process and talks to it over loopback HTTP. Starting forks and
 * execs the server, reads its ready line from a pipe to learn the ports, then probes each port
 * before handing out the cluster. After that every operation is a JSON-RPC POST on a new
 * connection: call checks the transport and call_result unwraps the result for the fault, account,
 * request log and slot helpers, which all go through endpoint 0. The cluster object owns the child
 * and the pipe's read end, and stop gives both up.
 */
#include "core/tests/support/local_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace vorlen::testing {

using core::ErrorKind;
using core::Json;
using core::Result;
using core::fail;
using Clock = std::chrono::steady_clock;

namespace {

// Answers of test-only calls are small; this only stops a runaway peer.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// How long stop waits after SIGTERM before it turns to SIGKILL.
constexpr auto kTermGrace = std::chrono::milliseconds(5000);

// Owns one descriptor and closes it on scope exit, so the early error returns below leak nothing.
// A negative value means it holds none.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Gives the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The header's value (without surrounding blanks) or nullopt.
std::optional<std::string> header_value(std::string_view headers, std::string_view name)
{
    std::string lowered = lower(std::string(headers));
    // The leading line break ties the match to the start of a line, so "length" does not match
    // inside "Content-Length". The first header qualifies too, as the status line ends with a
    // break.
    std::string key = "\r\n" + lower(std::string(name)) + ":";
    size_t at = lowered.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    // Lowercasing keeps the length, so an offset found in the lowered copy also fits the original,
    // whose letter case the value keeps.
    size_t start = at + key.size();
    size_t end = headers.find("\r\n", start);
    // The last header has no line break after it, because the caller cut the head off before the
    // blank line; its value runs to the end.
    std::string value(headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

// Joins the chunks into one body. For "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1, the data
// starts at 3, and after five bytes and their line break the next size line starts at 10, where
// the zero ends the body.
Result<std::string> decode_chunked(std::string_view body)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t line_end = body.find("\r\n", pos);
        if (line_end == std::string_view::npos)
            return fail(ErrorKind::Error, "chunked body ends inside a chunk size line");
        std::string size_text(body.substr(pos, line_end - pos));
        size_t size = 0;
        try {
            // The size is hexadecimal, and parsing stops at the first other character, so "1a;x"
            // gives 26. Text without leading digits throws and becomes the error below.
            size = std::stoul(size_text, nullptr, 16);
        } catch (...) {
            return fail(ErrorKind::Error, fmt::format("bad chunk size {}", core::json_quote(size_text)));
        }
        pos = line_end + 2;
        // A zero size ends the body; whatever follows it, such as trailers, is ignored.
        if (size == 0)
            return out;
        // Compared by subtraction, so a huge size cannot wrap around. The position never exceeds
        // the body's size here, which keeps the difference from wrapping as well.
        if (size > body.size() - pos)
            return fail(ErrorKind::Error, "chunked body ends inside a chunk");
        out.append(body.substr(pos, size));
        pos += size + 2;
        if (pos > body.size())
            return fail(ErrorKind::Error, "chunked body ends after a chunk");
    }
}

// Expects everything the peer sent up to its close, and picks the body by chunked encoding first,
// then by Content-Length, then as all the remaining bytes.
Result<HttpAnswer> parse_http_answer(std::string_view raw)
{
    size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !raw.starts_with("HTTP/1."))
        return fail(ErrorKind::Error, "the answer has no HTTP status line and headers");
    std::string_view head = raw.substr(0, head_end);
    HttpAnswer answer;
    // "HTTP/1.1 200" is the shortest head accepted: 12 characters, with the space at index 8 and
    // the status at 9 to 11.
    if (head.size() < 12 || head[8] != ' ')
        return fail(ErrorKind::Error, "bad HTTP status line");
    // A status that is not a number becomes 0, which call then rejects because it is not 200.
    answer.status = std::atoi(std::string(head.substr(9, 3)).c_str());
    std::string_view body = raw.substr(head_end + 4);
    auto encoding = header_value(head, "transfer-encoding");
    if (encoding && lower(*encoding) == "chunked") {
        answer.body = TRY(decode_chunked(body));
        return answer;
    }
    if (auto length = header_value(head, "content-length")) {
        size_t n = std::strtoull(length->c_str(), nullptr, 10);
        // Too few bytes means a cut-off answer and fails; bytes beyond the stated length are
        // dropped.
        if (n > body.size())
            return fail(ErrorKind::Error, "the connection closed before the whole body arrived");
        body = body.substr(0, n);
    }
    answer.body = std::string(body);
    return answer;
}

} // namespace

Result<HttpAnswer> http_post_loopback(uint16_t port, std::string_view body, std::chrono::milliseconds timeout)
{
    auto where = [port](std::string_view what) { return fmt::format("127.0.0.1:{}: {}", port, what); };
    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        return fail(ErrorKind::Error, where(std::strerror(errno)));
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The limit
    // applies to each blocking send or receive and not to the whole exchange, and zero means no
    // limit.
    timeval tv {};
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(ErrorKind::Error, where(fmt::format("connect: {}", std::strerror(errno))));

    std::string request = fmt::format("POST / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                      "Content-Length: {}\r\nConnection: close\r\n\r\n",
        port, body.size());
    request.append(body);
    // One send may take only part of the request, so the loop continues from the bytes already
    // accepted. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
    // would end the test binary.
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(ErrorKind::Error, where(fmt::format("send: {}", std::strerror(errno))));
        sent += size_t(n);
    }

    std::string raw;
    char buffer[16384];
    // Reads until the peer closes, which the "Connection: close" header asks for, so the end of
    // the answer needs no parsing here.
    for (;;) {
        ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // With a receive timeout set on a blocking socket, these codes mean that the time ran out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return fail(ErrorKind::Error, where(fmt::format("no answer within {} ms", timeout.count())));
        if (n < 0)
            return fail(ErrorKind::Error, where(fmt::format("recv: {}", std::strerror(errno))));
        if (n == 0)
            break;
        raw.append(buffer, size_t(n));
        if (raw.size() > kMaxAnswerBytes)
            return fail(ErrorKind::Error, where("answer over 64 MiB"));
    }
    if (raw.empty())
        return fail(ErrorKind::Error, where("connection closed without an answer"));
    auto answer = parse_http_answer(raw);
    if (!answer)
        return fail(ErrorKind::Error, where(answer.error().message()));
    return answer;
}

// Returns only once the server has named its ports and each has answered a call. On every failure
// after the fork the child is stopped or reaped first.
Result<LocalCluster> LocalCluster::start(const LocalClusterOptions& options)
{
    if (options.endpoints == 0)
        return fail(ErrorKind::Error, "local cluster: at least one endpoint");
    std::vector<std::string> args = {
        "node",
        std::string(VORLEN_SOURCE_DIR) + "/tests/localnet/server.mjs",
        "--exit-with-parent",
    };
    for (size_t i = 0; i < options.endpoints; ++i) {
        args.push_back("--port");
        // With three endpoints and one fixed port 9000, the arguments carry 9000, 0 and 0. Ports
        // beyond the endpoint count are not used.
        args.push_back(std::to_string(i < options.ports.size() ? options.ports[i] : 0));
    }
    if (!options.fixtures_path.empty()) {
        args.push_back("--fixtures");
        args.push_back(options.fixtures_path);
    }
    if (!options.faults.empty()) {
        args.push_back("--faults");
        args.push_back(options.faults);
    }
    // Built before fork: the child may only call async-signal-safe functions.
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // exec.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both original ends out of the server; the copy that dup2 puts on its
    // stdout does not inherit the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(ErrorKind::Error, fmt::format("local cluster: pipe: {}", std::strerror(errno)));
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    Fd dev_null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Taken before the fork, so that the child can tell whether its parent is still the same.
    pid_t parent = ::getpid();
    auto started = Clock::now();

    pid_t pid = ::fork();
    if (pid < 0)
        return fail(ErrorKind::Error, fmt::format("local cluster: fork: {}", std::strerror(errno)));
    if (pid == 0) {
        // Dies with the thread that started it, even when the test binary
        // crashes or is killed; the check closes the race with an early exit.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        if (dev_null.get() >= 0)
            ::dup2(dev_null.get(), STDIN_FILENO);
        ::dup2(write_end.get(), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file when
    // the child dies.
    write_end.reset();

    LocalCluster cluster;
    // From here on the cluster owns the child, so any return that drops the object also stops the
    // process.
    cluster.m_pid = pid;

    // The server prints one JSON line once every port listens.
    std::string line;
    auto deadline = started + options.start_timeout;
    while (line.find('\n') == std::string::npos) {
        // Worked out anew on each pass, so partial reads and interrupted polls do not extend the
        // deadline. Less than a whole millisecond left rounds to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            cluster.stop();
            return fail(ErrorKind::Error,
                fmt::format("local cluster: not ready within {} ms", options.start_timeout.count()));
        }
        pollfd p { read_end.get(), POLLIN, 0 };
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // The child has been reaped and its pid may be reused, so the destructor must not
            // signal it.
            cluster.m_pid = -1;
            // A signal death is shown as a shell would, so SIGKILL (9) gives 137. A failed exec
            // gives 127.
            return fail(ErrorKind::Error,
                fmt::format("local cluster: exited with status {} before it was ready",
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        }
        line.append(buffer, size_t(n));
    }
    auto ready = core::parse_json(line.substr(0, line.find('\n')));
    if (!ready || !ready->is_object() || !ready->contains("ports") || !(*ready)["ports"].is_array()) {
        cluster.stop();
        return fail(ErrorKind::Error, fmt::format("local cluster: bad ready line {}", core::json_quote(line)));
    }
    for (const auto& p : (*ready)["ports"]) {
        // The range check comes before the cast to 16 bits, which would otherwise turn 65537 into
        // 1. Zero is refused because the server must report the ports it really took.
        if (!p.is_number_unsigned() || p.get<uint64_t>() == 0 || p.get<uint64_t>() > 65535) {
            cluster.stop();
            return fail(ErrorKind::Error, fmt::format("local cluster: bad ready line {}", core::json_quote(line)));
        }
        cluster.m_ports.push_back(uint16_t(p.get<uint64_t>()));
    }
    // Kept open: a closed pipe would fail the server's next write to stdout.
    cluster.m_stdout_fd = read_end.release();
    // Test-only calls pass every fault, so this works whatever faults the
    // ports start with.
    for (size_t i = 0; i < cluster.m_ports.size(); ++i)
        TRY(cluster.call_result(i, "vorlen_info", Json::array()));
    // Covers the fork, the wait for the ready line and the probe of every port.
    cluster.m_start_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return cluster;
}

// Leaves the source with -1 for both pid and descriptor, so that its destructor does not kill the
// child that now belongs here.
LocalCluster::LocalCluster(LocalCluster&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdout_fd(std::exchange(other.m_stdout_fd, -1))
    , m_ports(std::move(other.m_ports))
    , m_start_time(other.m_start_time)
{
}

LocalCluster& LocalCluster::operator=(LocalCluster&& other) noexcept
{
    if (this != &other) {
        // The child held so far is ended first; overwriting its pid would leave it running with no
        // owner.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_stdout_fd = std::exchange(other.m_stdout_fd, -1);
        m_ports = std::move(other.m_ports);
        m_start_time = other.m_start_time;
    }
    return *this;
}

LocalCluster::~LocalCluster()
{
    stop();
}

// Polls for up to five seconds after SIGTERM, because waitpid has no timeout of its own. Both
// members are set to -1 afterwards, which makes a second call, or the destructor after an explicit
// one, do nothing.
void LocalCluster::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        auto deadline = Clock::now() + kTermGrace;
        bool reaped = false;
        while (!reaped && Clock::now() < deadline) {
            pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
            // An error other than an interruption, such as ECHILD, means there is no child left to
            // wait for.
            if (r == m_pid || (r < 0 && errno != EINTR))
                reaped = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!reaped) {
            ::kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it repeats only when a signal
            // interrupts it.
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        }
        m_pid = -1;
    }
    if (m_stdout_fd >= 0) {
        ::close(m_stdout_fd);
        m_stdout_fd = -1;
    }
}

std::string LocalCluster::endpoint_url(size_t endpoint) const
{
    // An index out of range throws here, through the vector's at, while call reports it as an
    // error.
    return fmt::format("http://127.0.0.1:{}", port(endpoint));
}

std::vector<std::string> LocalCluster::endpoint_urls() const
{
    std::vector<std::string> urls;
    for (size_t i = 0; i < m_ports.size(); ++i)
        urls.push_back(endpoint_url(i));
    return urls;
}

// Fails on a bad index, a transport error, a status other than 200 or a body that is not an
// object. A JSON-RPC error inside a 200 answer counts as success and is left to the caller or
// call_result.
Result<Json> LocalCluster::call(size_t endpoint, std::string_view method, const Json& params) const
{
    if (endpoint >= m_ports.size())
        return fail(ErrorKind::Error, fmt::format("local cluster: no endpoint {}", endpoint));
    Json request = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", std::string(method) }, { "params", params } };
    auto answer = TRY(http_post_loopback(m_ports[endpoint], core::dump_json(request)));
    if (answer.status != 200)
        return fail(ErrorKind::RpcError, fmt::format("{}: HTTP {}: {}", method, answer.status, answer.body));
    auto parsed = core::parse_json(answer.body);
    if (!parsed || !parsed->is_object())
        return fail(ErrorKind::RpcError, fmt::format("{}: answer is not a JSON object", method));
    return std::move(*parsed);
}

Result<Json> LocalCluster::call_result(size_t endpoint, std::string_view method, const Json& params) const
{
    Json answer = TRY(call(endpoint, method, params));
    // Looked at before the result, so an answer that holds both is a failure. The message carries
    // the whole error object as JSON.
    if (answer.contains("error")) {
        auto error = core::make_core_error(ErrorKind::RpcError,
            fmt::format("{}: {}", method, core::dump_json(answer["error"])));
        return std::unexpected(std::move(error));
    }
    if (!answer.contains("result"))
        return fail(ErrorKind::RpcError, fmt::format("{}: answer has no result", method));
    return std::move(answer["result"]);
}

Result<void> LocalCluster::set_fault(size_t endpoint, const Json& fault) const
{
    // Checked first because setting a key on an array, string or number would throw.
    if (!fault.is_object())
        return fail(ErrorKind::Error, "local cluster: a fault is a JSON object");
    Json desc = fault;
    desc["index"] = endpoint;
    // Sent to endpoint 0 whichever endpoint is meant; the index field names the target.
    TRY(call_result(0, "vorlen_setFault", Json::array({ desc })));
    return {};
}

Result<void> LocalCluster::clear_fault(size_t endpoint) const
{
    return set_fault(endpoint, Json { { "mode", "none" } });
}

Result<Json> LocalCluster::requests(size_t endpoint) const
{
    Json result = TRY(call_result(0, "vorlen_requests", Json::array({ Json { { "index", endpoint } } })));
    if (!result.is_array())
        return fail(ErrorKind::RpcError, "vorlen_requests: not a list");
    return result;
}

Result<void> LocalCluster::clear_requests() const
{
    TRY(call_result(0, "vorlen_clearRequests", Json::array()));
    return {};
}

// Stops at the first failure, in which case later endpoints may keep their faults and the logs are
// not cleared.
Result<void> LocalCluster::reset() const
{
    for (size_t endpoint = 0; endpoint < m_ports.size(); ++endpoint)
        TRY(clear_fault(endpoint));
    return clear_requests();
}

Result<void> LocalCluster::set_account(const AccountFixture& account) const
{
    // u64 values travel as digit strings: JSON numbers above 2^53 would be
    // rounded by the server's parser.
    Json desc = {
        { "pubkey", account.pubkey },
        { "lamports", std::to_string(account.lamports) },
        { "owner", account.owner },
        { "executable", account.executable },
        { "data", account.data_base64 },
    };
    // Left out of the message when unset, so an explicit 0 stays distinct from no value.
    if (account.rent_epoch)
        desc["rentEpoch"] = std::to_string(*account.rent_epoch);
    TRY(call_result(0, "vorlen_setAccount", Json::array({ desc })));
    return {};
}

Result<uint64_t> LocalCluster::advance_slot(uint64_t slots) const
{
    Json result = TRY(call_result(0, "vorlen_advanceSlot", Json::array({ Json { { "slots", slots } } })));
    if (!result.is_object() || !result.contains("slot") || !result["slot"].is_number_unsigned())
        return fail(ErrorKind::RpcError, "vorlen_advanceSlot: answer has no slot");
    return result["slot"].get<uint64_t>();
}

// ASSERT_TRUE needs a void function and returns from this one only, so the caller goes on after a
// failure and the tests must expect an empty slot.
void start_suite_cluster(std::unique_ptr<LocalCluster>& slot, const LocalClusterOptions& options)
{
    auto started = LocalCluster::start(options);
    ASSERT_TRUE(started) << started.error().message();
    slot = std::make_unique<LocalCluster>(std::move(*started));
}

} // namespace vorlen::testing
