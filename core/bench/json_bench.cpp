// Measures what hostile JSON can cost: parse time of one object of 40k, 160k
// and 320k members (and a 200k-member RPC answer and a manifest of 200k
// files), and the peak memory of reading the largest answer each limit lets
// through, honest and hostile. Each memory figure comes from a child process
// of its own (peak resident size, /proc/self/status VmHWM, after reset).
//
//   build/core/json_bench [--before]
//
// --before also times the JSON library's own ordered reader, which the
// system used until it was replaced (quadratic in the members of an object;
// its 320k run takes minutes) and measures its memory on 64 MiB of empty
// objects.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/accounts.h"
#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/src/manifest.h"
#include "core/src/rpc.h"
#include "core/tests/support/speed.h"

using namespace vorlen;
using namespace vorlen::core;
using WallClock = std::chrono::steady_clock;

namespace {

double seconds_of(const std::function<void()>& work)
{
    const auto start = WallClock::now();
    work();
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

// Wall-clock seconds, and the processor seconds of this thread (which do not
// grow when other processes share the machine).
std::string both_times(const std::function<void()>& work)
{
    double wall = 0;
    const double cpu = testing::thread_cpu_seconds([&] { wall = seconds_of(work); });
    return fmt::format("{:.3f} s ({:.3f} s of processor time)", wall, cpu);
}

std::string object_of(size_t members)
{
    std::string text = "{";
    for (size_t i = 0; i < members; ++i)
        text += fmt::format("\"member{}\":{},", i, i);
    text.back() = '}';
    return text;
}

std::string manifest_of(size_t files)
{
    const std::string hash(64, 'a');
    std::string text = R"({"vorlen":1,"title":"many files","files":{)";
    for (size_t i = 0; i < files; ++i)
        text += fmt::format(R"("/files/{:08}.html":{{"type":"text/html; charset=utf-8","encoding":"identity",)"
                            R"("size":{},"sha256":"{}","blobs":["{}"]}},)",
            i, 100 + i, hash, hash);
    text.back() = '}';
    return text + "}";
}

// `bytes` of text: an array of empty objects, the smallest values that each
// take a block of memory, inside `before` and `after`.
std::string empty_objects(size_t bytes, std::string_view before = "", std::string_view after = "")
{
    std::string text(before);
    text.reserve(bytes);
    text += '[';
    while (text.size() + 3 + after.size() < bytes)
        text += "{},";
    text.back() = ']';
    text += after;
    return text;
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Runs memory row `row` in a fresh process of this program and returns its
// peak resident memory above what it started with, in MiB, and the line it
// reported.
std::pair<double, std::string> peak_mib(size_t row)
{
    const std::string command = fmt::format("/proc/{}/exe --memory-row {}", ::getpid(), row);
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return {-1, "could not start"};
    std::string line;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child))
        line += buffer;
    ::pclose(child);
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return {-1, "the child died"};
    return {std::stol(line.substr(0, space)) / 1024.0, line.substr(space + 1)};
}

std::string outcome(const std::expected<Json, std::string>& parsed)
{
    return parsed ? "read" : "refused: " + parsed.error();
}

// Hands its one body over without copying it, as the network would.
class OneAnswer final : public HttpTransport {
public:
    explicit OneAnswer(std::string body) : m_body(std::move(body)) { }
    std::expected<HttpResponse, HttpFailure> post_json(const std::string&, const std::string&, size_t limit) override
    {
        if (m_body.size() > limit)
            return std::unexpected(HttpFailure{HttpFailure::Stage::Body, "over the limit"});
        return HttpResponse{200, std::move(m_body)};
    }

private:
    std::string m_body;
};

Result<Json> call_with(std::string body, std::string_view method, Json params)
{
    RpcClient client("http://node.example", std::make_shared<OneAnswer>(std::move(body)), 0);
    return rpc_call(client, method, std::move(params));
}

// An honest getMultipleAccounts answer of 100 accounts whose base64 text
// adds up to about `bytes`.
std::string accounts_answer(size_t bytes)
{
    const size_t per_account = (bytes - 100 * 200) / 100 / 4 * 3;
    const std::string data = base64_encode(Bytes(per_account, 0x5a));
    std::string text = R"({"jsonrpc":"2.0","result":{"context":{"slot":1},"value":[)";
    for (int i = 0; i < 100; ++i)
        text += fmt::format(R"({{"data":["{}","base64"],"executable":false,"lamports":1,"owner":"{}","space":{}}},)",
            data, "VorLenSites11111111111111111111111111111111", per_account);
    text.back() = ']';
    return text + "},\"id\":1}";
}

// An honest answer of signature records, up to `bytes`.
std::string records_answer(size_t bytes)
{
    std::string text = R"({"jsonrpc":"2.0","result":[)";
    const std::string signature(88, '5');
    for (size_t slot = 1; text.size() + 200 < bytes; ++slot)
        text += fmt::format(R"({{"blockTime":1700000000,"confirmationStatus":"finalized","err":null,"memo":null,)"
                            R"("signature":"{}","slot":{}}},)",
            signature, slot);
    text.back() = ']';
    return text + ",\"id\":1}";
}

constexpr std::string_view kAnswerStart = R"({"jsonrpc":"2.0","id":1,"result":)";

struct MemoryRow {
    const char* what;
    std::function<std::string()> work;
};

std::vector<MemoryRow> memory_rows()
{
    const Json accounts = Json::array({Json::array({"11111111111111111111111111111111"}), {{"encoding", "base64"}}});
    auto said = [](const Result<Json>& result, std::string_view read) {
        return result ? std::string(read) : result.error().message();
    };
    return {
        {"getMultipleAccounts, honest answer of 100 accounts at the 256 MiB cap", [] {
             std::vector<std::string> keys(100, "11111111111111111111111111111111");
             RpcClient client("http://node.example", std::make_shared<OneAnswer>(accounts_answer(kMaxResponseBody)), 0);
             auto read = get_multiple_accounts(client, keys, "confirmed");
             return read ? fmt::format("{} accounts decoded", read->accounts.size()) : read.error().message();
         }},
        {"getMultipleAccounts, 256 MiB of empty objects", [=] {
             return said(call_with(empty_objects(kMaxResponseBody, kAnswerStart, "}"), "getMultipleAccounts", accounts),
                 "read");
         }},
        {"other methods, honest 16 MiB of signature records", [=] {
             auto result = call_with(records_answer(kRecordAnswer.body), "getSignaturesForAddress", Json::array());
             return result ? fmt::format("{} records", result->size()) : result.error().message();
         }},
        {"other methods, 16 MiB of empty objects", [=] {
             return said(call_with(empty_objects(kRecordAnswer.body, kAnswerStart, "}"), "getSlot", Json::array()),
                 "read");
         }},
        {"manifest of 200k files (49 MB)", [] {
             auto parsed = parse_manifest_bytes(as_bytes(manifest_of(200'000)));
             return parsed ? fmt::format("{} files", parsed->files.size()) : parsed.error().message();
         }},
        {"wallet file at its 16 MiB cap, empty objects", [] { return outcome(parse_json(empty_objects(16u << 20))); }},
        {"any document, 64 MiB of empty objects", [] { return outcome(parse_json(empty_objects(64u << 20))); }},
        {"the old reader, 64 MiB of empty objects", [] {
             auto parsed = nlohmann::ordered_json::parse(empty_objects(64u << 20));
             return fmt::format("{} values", parsed.size());
         }},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--memory-row") {
        const auto rows = memory_rows();
        const size_t row = std::stoul(argv[2]);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long base = status_kib("VmRSS:");
        const std::string said = rows.at(row).work();
        fmt::print("{} {}\n", status_kib("VmHWM:") - base, said);
        return 0;
    }
    const bool before = argc > 1 && std::string_view(argv[1]) == "--before";

    fmt::print("Parse time of one object (seconds)\n");
    fmt::print("  {:>8} {:>10} {:>12} {:>14}\n", "members", "parse_json", "unordered", before ? "ordered (old)" : "");
    for (size_t members : {40'000, 160'000, 320'000}) {
        const std::string text = object_of(members);
        const double ours = seconds_of([&] { (void)parse_json(text).value(); });
        const double unordered = seconds_of([&] { [[maybe_unused]] auto read = nlohmann::json::parse(text); });
        std::string old;
        if (before)
            old = fmt::format("{:.3f}", seconds_of([&] { [[maybe_unused]] auto read = nlohmann::ordered_json::parse(text); }));
        fmt::print("  {:>8} {:>10.3f} {:>12.3f} {:>14}\n", members, ours, unordered, old);
        std::fflush(stdout);
    }
    {
        const std::string answer = std::string(kAnswerStart) + object_of(200'000) + "}";
        const std::string rpc = both_times([&] { (void)call_with(answer, "getSlot", Json::array()).value(); });
        fmt::print("rpc_call answering a {:.1f} MB object of 200k members: {}\n", answer.size() / 1e6, rpc);
        const std::string manifest = manifest_of(200'000);
        const std::string site = both_times([&] { (void)parse_manifest_bytes(as_bytes(manifest)).value(); });
        fmt::print("parse_manifest_bytes of a {:.1f} MB manifest of 200k files: {}\n", manifest.size() / 1e6, site);
        if (before) {
            const double old = seconds_of([&] { [[maybe_unused]] auto read = nlohmann::ordered_json::parse(manifest); });
            fmt::print("  the old reader on the same manifest text: {:.3f} s\n", old);
        }
        std::fflush(stdout);
    }

    fmt::print("\nPeak memory above the start of a fresh process (the text included)\n");
    const auto rows = memory_rows();
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!before && row + 1 == rows.size())
            break;
        auto [mib, said] = peak_mib(row);
        fmt::print("  {:<70} {:>6.0f} MiB  ({})\n", rows[row].what, mib, said.substr(0, 100));
        std::fflush(stdout);
    }
    return 0;
}
