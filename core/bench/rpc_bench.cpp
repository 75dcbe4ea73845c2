// Measures the JSON-RPC client against the local cluster on loopback:
// rpc_call getAccountInfo per second with 1 and 8 threads, next to a bare
// libcurl loop with keep-alive on the same port, and quorum_fetch of 100
// accounts over 1 and 3 endpoints.
//
//   build/core/rpc_bench [seconds per measurement, default 3]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/accounts.h"
#include "core/src/base64.h"
#include "core/src/hash.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/tests/support/local_cluster.h"
#include "per_second.h"

using namespace vorlen;
using namespace vorlen::core;
using WallClock = std::chrono::steady_clock;

namespace {

// The one account both contenders read; main stores it in the cluster before anything is measured.
const char* kKey = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";

// One work item per thread: its state made on that thread.
template <class Work>
auto each_thread(Work work)
{
    // The outer lambda is the make_work that per_second calls once on each thread. The
    // init-capture runs make_state() during that call, so the state is born on the worker and dies
    // with its inner lambda when the worker ends.
    return [work] {
        return [work, state = work.make_state()] { work.run(state); };
    };
}

struct RpcWork {
    std::shared_ptr<RpcClient> client;
    int make_state() const { return 0; }
    void run(int) const
    {
        // Built anew for each call because rpc_call takes it by move, so its cost counts in the
        // rpc_call figure.
        Json params = Json::array({kKey, Json{{"encoding", "base64"}}});
        // A failed call ends the program, since quick failures would otherwise be counted as
        // finished work.
        if (!rpc_call(*client, "getAccountInfo", std::move(params)))
            std::abort();
    }
};

// Returning the full size tells libcurl that the data was taken; a smaller number would fail the
// transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlWork {
    std::string url;
    std::string body;
    // One handle per thread: an easy handle must not be used by two threads at once, and reusing
    // it keeps its connection open between calls.
    std::shared_ptr<CURL> make_state() const
    {
        std::shared_ptr<CURL> handle(curl_easy_init(), &curl_easy_cleanup);
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        // libcurl keeps this pointer without copying the text. It points into the CurlWork held by
        // the outer lambda of each_thread, which per_second keeps until its workers have joined.
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard);
        // Shared by the handles of all threads and, like the body, not copied by libcurl, so it
        // has to outlive them.
        static curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
        return handle;
    }
    void run(const std::shared_ptr<CURL>& handle) const
    {
        long status = 0;
        // An HTTP error status still gives CURLE_OK, hence the separate check for 200.
        if (curl_easy_perform(handle.get()) != CURLE_OK
            || curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            std::abort();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    testing::LocalClusterOptions options;
    options.endpoints = 3;
    auto cluster = testing::LocalCluster::start(options);
    if (!cluster) {
        std::fprintf(stderr, "rpc_bench: %s\n", cluster.error().message().c_str());
        return 1;
    }

    // 100 accounts of 200 bytes each for the quorum reads.
    std::vector<Address> addresses;
    for (int i = 0; i < 100; ++i) {
        // Hashing the index gives distinct addresses that are the same in every run.
        Address address{sha256(as_bytes("bench " + std::to_string(i)))};
        addresses.push_back(address);
        testing::AccountFixture fixture;
        fixture.pubkey = address.to_base58();
        fixture.lamports = 1'000'000;
        fixture.data_base64 = base64_encode(Bytes(200, static_cast<uint8_t>(i)));
        if (!cluster->set_account(fixture))
            return 1;
    }
    testing::AccountFixture key;
    key.pubkey = kKey;
    key.lamports = 5'000'000;
    key.data_base64 = base64_encode(Bytes(100, 1));
    if (!cluster->set_account(key))
        return 1;

    // The two are measured in alternating short slices, so that neither
    // gets the server fresh and the other after it warmed up or slowed down.
    auto client = std::make_shared<RpcClient>(cluster->endpoint_url(0), build_http_agent(30), 5);
    // Asks the same as RpcWork, but is turned into text before a slice starts, not once per call.
    Json request = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getAccountInfo"},
        {"params", Json::array({kKey, Json{{"encoding", "base64"}}})}};
    constexpr double kSlice = 0.25;
    for (int threads : {1, 8}) {
        double ours = 0;
        double bare = 0;
        int slices = 0;
        // Each pass spends one slice on either side: 3 seconds give 6 passes, so 1.5 seconds each
        // for rpc_call and libcurl.
        for (double spent = 0; spent < seconds; spent += 2 * kSlice, ++slices) {
            ours += bench::per_second(threads, kSlice, each_thread(RpcWork{client}));
            bare += bench::per_second(threads, kSlice, each_thread(CurlWork{cluster->endpoint_url(0), request.dump()}));
        }
        // Slices are equally long, so the mean of their rates is the overall rate; in the ratio
        // the slice count cancels out.
        fmt::print("getAccountInfo, {} thread(s), {} alternating slices of {} s: rpc_call {:.0f}/s, "
                   "bare libcurl keep-alive {:.0f}/s ({:.2f})\n",
            threads, slices, kSlice, ours / slices, bare / slices, ours / bare);
    }

    for (size_t endpoints : {size_t{1}, size_t{3}}) {
        // A new resolver for each endpoint count, so the second measurement inherits no state from
        // the first.
        auto resolver = Resolver::create();
        std::vector<std::string> urls = cluster->endpoint_urls();
        // Keeps the first `endpoints` URLs; the count must not exceed options.endpoints, or resize
        // would append empty ones.
        urls.resize(endpoints);
        resolver->set_cluster_endpoints("localnet", urls);
        const auto start = WallClock::now();
        int reads = 0;
        // The clock is checked only between reads, so the last may overrun; elapsed is taken
        // afterwards and includes it.
        while (WallClock::now() - start < std::chrono::duration<double>(seconds)) {
            if (!quorum_fetch(*resolver, "localnet", addresses))
                return 1;
            ++reads;
        }
        const std::chrono::duration<double, std::milli> elapsed = WallClock::now() - start;
        fmt::print("quorum_fetch of 100 accounts over {} endpoint(s): {:.2f} ms each ({} reads)\n", endpoints,
            elapsed.count() / reads, reads);
    }
    return 0;
}
