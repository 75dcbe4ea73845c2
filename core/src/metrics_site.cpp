/*
 * Builds two JSON reports on a site: what its blobs hold, what they cost and who wrote them, and
 * how its recent versions differ. Both derive account addresses from hashes or version numbers and
 * match the answers by position, so each address list must keep the order of its source.
 * Independent reads go through run_together, each task writing its own slot, and the results are
 * used only after it returns. An absent blob is counted and an absent version skipped, while a
 * failed account read fails the report.
 */
#include "core/src/metrics.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/site_accounts.h"
#include "core/src/store.h"
#include "core/src/together.h"

namespace vorlen::core {

namespace {

// The site program writes a blob's writer at bytes 40..72 of its header and
// the declared content length at 4..8.
constexpr size_t kBlobWriterOffset = 40;
constexpr size_t kBlobLengthOffset = 4;
// How many of the newest versions the history shows.
constexpr uint32_t kHistoryVersions = 12;

// The error for a task that left its slot empty instead of storing a result.
CoreError no_result() { return make_core_error(ErrorKind::RpcError, "RPC worker panicked"); }

// Each byte is widened before its shift; otherwise it would promote to a signed int, and a top
// byte of 0x80 or more would reach the sign bit. Bytes 10 27 00 00 give 10000.
uint32_t read_u32(ByteView data, size_t offset)
{
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8
        | static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

struct BlobFacts {
    uint64_t length = 0;
    uint64_t lamports = 0;
};

// Walks both lists, since neither alone shows additions and removals. With older {a, b} and newer
// {b, c}, c is added, a is removed, and b is changed only if its sha256 differs.
Json diff_json(const SiteManifest& newer, const SiteManifest& older)
{
    Json added = Json::array();
    Json removed = Json::array();
    Json changed = Json::array();
    for (const ManifestFile& file : newer.files) {
        if (!manifest_file_lookup(older, file.path))
            added.push_back(file.path);
        else if (file_changed_since(older, file))
            changed.push_back(file.path);
    }
    for (const ManifestFile& file : older.files) {
        if (!manifest_file_lookup(newer, file.path))
            removed.push_back(file.path);
    }
    return Json{{"added", std::move(added)}, {"removed", std::move(removed)}, {"changed", std::move(changed)}};
}

} // namespace

Result<AccountsRead> fetch_accounts_chunk(RpcClient& client, std::span<const std::string> addresses)
{
    return get_multiple_accounts(client, addresses, "confirmed", DataSlice{0, kBlobAccountMinLength});
}

// The slice is empty because the caller uses only the lamports, which come outside the data.
Result<AccountsRead> fetch_one_account(RpcClient& client, const std::string& address)
{
    return get_multiple_accounts(client, std::span(&address, 1), "confirmed", DataSlice{0, 0});
}

Result<Json> site_storage_stats(RpcClient& client, const SiteResolution& resolution, const Address& program_id)
{
    // Static, so the reference below stays valid when there is no manifest. The report then lists
    // no files but still counts the manifest's blobs.
    static const SiteManifest kEmpty;
    const SiteManifest& manifest = resolution.manifest ? *resolution.manifest : kEmpty;

    std::vector<std::string> hashes;
    std::set<std::string> seen;
    // Keeps the first sight of each hash, so a blob shared between files is read once and enters
    // the totals once.
    auto add = [&](const std::string& hash) {
        if (seen.insert(hash).second)
            hashes.push_back(hash);
    };
    for (const ManifestFile& file : manifest.files)
        std::for_each(file.blobs.begin(), file.blobs.end(), add);
    std::for_each(resolution.record.blob_hashes.begin(), resolution.record.blob_hashes.end(), add);

    std::vector<std::string> addresses;
    addresses.reserve(hashes.size());
    for (const std::string& hash : hashes)
        addresses.push_back(blob_address(program_id, hash).to_base58());
    const std::string site_address = resolution.site.to_base58();

    std::optional<Result<AccountsRead>> blobs;
    std::optional<Result<AccountsRead>> site;
    const std::function<void()> tasks[] = {
        [&] { blobs.emplace(fetch_accounts_chunk(client, addresses)); },
        [&] { site.emplace(fetch_one_account(client, site_address)); },
    };
    detail::run_together(tasks);
    // Tells an empty slot from a stored error; when both reads fail, the blob read's error is the
    // one returned.
    if (!blobs || !*blobs)
        return std::unexpected(blobs ? std::move(*blobs).error() : no_result());
    if (!site || !*site)
        return std::unexpected(site ? std::move(*site).error() : no_result());

    std::map<std::string, BlobFacts> present;
    std::vector<std::pair<std::string, uint64_t>> writers; // in the order first met
    uint64_t missing = 0;
    uint64_t stored_total = 0;
    uint64_t rent_blobs = 0;
    for (size_t i = 0; i < hashes.size(); ++i) {
        // hashes, addresses and the answer share one index. If the answer is shorter than the
        // list, the rest count as missing.
        const std::optional<FetchedAccount>& account = i < (*blobs)->accounts.size() ? (*blobs)->accounts[i]
                                                                                    : std::nullopt;
        if (!account || account->data.size() < kBlobAccountMinLength) {
            ++missing;
            continue;
        }
        const BlobFacts facts{read_u32(account->data, kBlobLengthOffset), account->lamports};
        present[hashes[i]] = facts;
        stored_total += facts.length;
        rent_blobs += facts.lamports;
        const std::string writer = address_text_at(account->data, kBlobWriterOffset).value();
        auto it = std::find_if(writers.begin(), writers.end(), [&](const auto& w) { return w.first == writer; });
        if (it == writers.end())
            writers.emplace_back(writer, 1);
        else
            ++it->second;
    }

    std::vector<std::pair<uint64_t, Json>> files;
    uint64_t raw = 0;
    for (const ManifestFile& file : manifest.files) {
        // Unlike stored_total, this counts a shared blob in every file that uses it: two files
        // over one 100-byte blob each show 100, while the total gains 100. The total also includes
        // the manifest's own blobs, so the file figures need not add up to it.
        uint64_t stored = 0;
        for (const std::string& hash : file.blobs) {
            auto it = present.find(hash);
            if (it != present.end())
                stored += it->second.length;
        }
        raw += file.size;
        files.emplace_back(stored, Json{{"path", file.path}, {"type", file.type}, {"encoding", file.encoding},
                                       {"size", file.size}, {"stored", stored}, {"blobs", file.blobs.size()}});
    }
    // Largest first; the stable sort keeps manifest order among equal files and, below, first-met
    // order among equal writers.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::stable_sort(writers.begin(), writers.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    const std::optional<FetchedAccount>& site_account = (*site)->accounts.empty() ? std::nullopt
                                                                                  : (*site)->accounts.front();
    const std::string authority = resolution.authority.to_base58();
    const std::string creator = resolution.creator.to_base58();

    Json stats;
    stats["files"] = Json::array();
    for (auto& [stored, file] : files)
        stats["files"].push_back(std::move(file));
    stats["totals"] = Json{{"files", manifest.files.size()}, {"raw", raw}, {"stored", stored_total},
        {"blobs", hashes.size()}, {"missing", missing}, {"manifestBytes", resolution.record.manifest_length},
        {"manifestBlobs", resolution.record.blob_hashes.size()}};
    stats["rent"] = Json{{"blobs", rent_blobs}, {"site", site_account ? site_account->lamports : 0}};
    stats["writers"] = Json::array();
    for (const auto& [writer, count] : writers)
        stats["writers"].push_back(
            Json{{"address", writer}, {"count", count}, {"own", writer == authority || writer == creator}});
    return stats;
}

Result<Json> fetch_block_time(RpcClient& client, uint64_t slot)
{
    return rpc_call(client, "getBlockTime", Json::array({slot}));
}

// A path that older lacks gives false, so a new file does not count as changed.
bool file_changed_since(const SiteManifest& older, const ManifestFile& file)
{
    const ManifestFile* before = manifest_file_lookup(older, file.path);
    return before && before->sha256 != file.sha256;
}

// Turns a load error into null, so one unreadable manifest costs its version the file figures and
// the diff, not the whole history.
std::shared_ptr<const SiteManifest> load_manifest_or_none(Resolver& resolver, std::string_view cluster,
    const VersionRecord& record)
{
    Result<std::shared_ptr<const SiteManifest>> manifest = load_manifest(resolver, cluster, record);
    return manifest ? std::move(*manifest) : nullptr;
}

Result<Json> site_version_diff(Resolver& resolver, RpcClient& client, std::string_view cluster,
    const Address& site, uint32_t version_count)
{
    const Address& program_id = resolver.site_program_id();
    std::vector<uint32_t> numbers;
    // Newest first; n > 0 ends the loop before the unsigned number can wrap. 30 versions give 30
    // down to 19, and 3 give 3, 2, 1.
    for (uint32_t n = version_count; n > 0 && numbers.size() < kHistoryVersions; --n)
        numbers.push_back(n);
    std::vector<std::string> addresses;
    for (uint32_t n : numbers)
        addresses.push_back(version_address(program_id, site, n).to_base58());
    if (addresses.empty())
        return Json::array();

    const AccountsRead read = TRY(get_multiple_accounts(client, addresses, "confirmed"));
    struct Entry {
        uint32_t number;
        std::string address;
        uint64_t lamports;
        VersionRecord record;
        std::shared_ptr<const SiteManifest> manifest;
        std::optional<Json> time;
    };
    std::vector<Entry> entries;
    // Skipping an absent account means positions in entries may no longer match those in numbers,
    // so each Entry carries its own number and address. An account that is present but does not
    // parse fails the call.
    for (size_t i = 0; i < numbers.size() && i < read.accounts.size(); ++i) {
        if (!read.accounts[i])
            continue;
        VersionAccountRecord parsed = TRY(parse_version_account(read.accounts[i], program_id));
        entries.push_back(Entry{numbers[i], addresses[i], read.accounts[i]->lamports, std::move(parsed.record), {}, {}});
    }

    std::vector<std::function<void()>> tasks;
    const std::string cluster_name(cluster);
    // The tasks hold references into entries, so it must not grow until run_together returns. An
    // entry's two tasks write different fields and only read its record.
    for (Entry& entry : entries) {
        tasks.push_back([&] { entry.manifest = load_manifest_or_none(resolver, cluster_name, entry.record); });
        tasks.push_back([&] {
            Result<Json> time = fetch_block_time(client, entry.record.slot);
            if (time)
                entry.time = std::move(*time);
        });
    }
    detail::run_together(tasks);

    Json list = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        uint64_t bytes = 0;
        if (entry.manifest) {
            for (const ManifestFile& file : entry.manifest->files)
                bytes += file.size;
        }
        // With the newest first, the next entry is the older neighbour. The last entry has none,
        // so its diff is null, as it is when either manifest did not load; a diff with empty lists
        // means both were compared and matched.
        const SiteManifest* older = i + 1 < entries.size() ? entries[i + 1].manifest.get() : nullptr;
        Json record;
        record["version"] = entry.number;
        record["account"] = entry.address;
        record["lamports"] = entry.lamports;
        record["slot"] = entry.record.slot;
        record["time"] = entry.time ? *entry.time : Json(nullptr);
        record["manifestHash"] = entry.record.manifest_hash;
        record["manifestBytes"] = entry.record.manifest_length;
        record["files"] = entry.manifest ? entry.manifest->files.size() : 0;
        record["bytes"] = bytes;
        record["diff"] = entry.manifest && older ? diff_json(*entry.manifest, *older) : Json(nullptr);
        list.push_back(std::move(record));
    }
    return list;
}

} // namespace vorlen::core
