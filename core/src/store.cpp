#include "core/src/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/src/files.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/manifest.h"
#include "core/src/resolver.h"
#include "core/src/site_accounts.h"

namespace vorlen::core {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A blob's content is at most a u32 declared length long; a bigger file
// in the store cannot be one, so it is not read at all.
constexpr uint64_t kMaxStoredBlob = UINT32_MAX;

std::optional<Bytes> read_stored_file(const std::filesystem::path& path)
{
    // Non-blocking, so that a FIFO planted in the store cannot hang a serve
    // worker; it is then refused as not a regular file.
    auto file = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!file)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // A file that shrank while being read is read short, then fails its
    // hash; one that grew is a miss.
    auto bytes = read_bounded<Bytes>(*file, path, kMaxStoredBlob);
    if (!bytes || !*bytes)
        return std::nullopt;
    return std::move(**bytes);
}

BlobContent make_blob(Bytes content) { return std::make_shared<const Bytes>(std::move(content)); }

// Writes fetched blobs into the content store on a thread of its own, so a
// request never waits for the disk. Writes are still whole-file replaces,
// and a read still checks the hash, so a write that never happens (the
// process ends first) only costs a chain read next time.
class StoreWriter {
public:
    static StoreWriter& shared()
    {
        static StoreWriter* const writer = new StoreWriter();
        return *writer;
    }

    void write(const std::filesystem::path& dir, const std::string& hash, BlobContent blob)
    {
        {
            std::unique_lock lock(m_mutex);
            // Past the bound (a disk much slower than the chain) the caller
            // writes itself rather than the queue holding blobs without end.
            if (m_pending_bytes + blob->size() <= kMaxPendingBytes && start_locked()) {
                m_pending_bytes += blob->size();
                m_jobs.push_back(Job{dir, hash, std::move(blob)});
                m_wake.notify_one();
                return;
            }
        }
        store_blob(dir, hash, *blob);
    }

    void wait_idle()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
    }

private:
    struct Job {
        std::filesystem::path dir;
        std::string hash;
        BlobContent blob;
    };
    static constexpr uint64_t kMaxPendingBytes = 64u << 20;

    bool start_locked()
    {
        if (m_started)
            return true;
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        m_started = true;
        return true;
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_jobs.empty(); });
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            store_blob(job.dir, job.hash, *job.blob);
            lock.lock();
            m_busy = false;
            m_pending_bytes -= job.blob->size();
            if (m_jobs.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    uint64_t m_pending_bytes = 0;
    bool m_busy = false;
    bool m_started = false;
};

} // namespace

std::optional<std::filesystem::path> blob_store_path(const std::filesystem::path& dir, std::string_view hash)
{
    if (hash.size() != 64)
        return std::nullopt;
    for (char c : hash) {
        if (!is_hex_digit(c))
            return std::nullopt;
    }
    return dir / std::string(hash.substr(0, 2)) / std::string(hash);
}

bool store_blob(const std::filesystem::path& dir, std::string_view hash, ByteView content)
{
    auto path = blob_store_path(dir, hash);
    if (!path)
        return false;
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return false;

    // No fsync: after a crash a torn file fails its hash on the next read
    // and is replaced from the chain. The user's alone, as every file of
    // the profile: what is stored tells which sites were read.
    return replace_file(*path, content, 0600, Durability::Unsynced).has_value();
}

bool load_stored_blob(const std::filesystem::path& dir, const std::string& hash, BlobCache& cache, BlobMap& found)
{
    auto path = blob_store_path(dir, hash);
    if (!path)
        return false;
    auto bytes = read_stored_file(*path);
    if (!bytes || hex_lower(sha256(*bytes)) != hash)
        return false;
    BlobContent blob = make_blob(std::move(*bytes));
    cache.insert(hash, blob);
    found.emplace(hash, std::move(blob));
    return true;
}

Result<Bytes> verify_blob_account(const std::optional<FetchedAccount>& account, const Address& program_id,
    std::string_view hash, std::string_view account_address)
{
    BlobAccountRecord blob = TRY(parse_blob_account(account, program_id));
    if (!blob.sealed)
        return fail(ErrorKind::IntegrityError, fmt::format("blob {} is not sealed", hash));
    std::string claimed = hex_lower(blob.header_hash);
    if (claimed != hash)
        return fail(ErrorKind::IntegrityError, fmt::format("blob account {} claims hash {}", account_address, claimed));
    std::string actual = hex_lower(sha256(blob.content));
    if (actual != hash)
        return fail(ErrorKind::IntegrityError, fmt::format("RPC returned bytes hashing to {} for blob {}", actual, hash));
    return std::move(blob.content);
}

Result<std::vector<BlobContent>> fetch_site_blobs(Resolver& resolver, std::string_view cluster,
    std::span<const std::string> hashes, BlobFetchStats* stats)
{
    std::vector<std::string> unique;
    {
        std::unordered_set<std::string_view> seen;
        for (const std::string& hash : hashes) {
            if (seen.insert(hash).second)
                unique.push_back(hash);
        }
    }

    BlobMap found;
    std::vector<std::string> missing = resolver.blob_cache().take_present(unique, found);

    if (const auto& dir = resolver.content_store_dir(); dir && !missing.empty()) {
        std::vector<std::string> still_missing;
        for (std::string& hash : missing) {
            if (!load_stored_blob(*dir, hash, resolver.blob_cache(), found))
                still_missing.push_back(std::move(hash));
        }
        missing = std::move(still_missing);
    }

    if (stats) {
        stats->hits += unique.size() - missing.size();
        stats->misses += missing.size();
    }

    if (!missing.empty()) {
        const Address& program = resolver.site_program_id();
        std::vector<std::string> addresses;
        addresses.reserve(missing.size());
        for (const std::string& hash : missing)
            addresses.push_back(blob_address(program, hash).to_base58());

        std::shared_ptr<RpcClient> client = TRY(primary_rpc_client(resolver, cluster));
        AccountsRead read = TRY(get_multiple_accounts(*client, addresses, resolver.commitment()));
        for (size_t i = 0; i < missing.size(); ++i) {
            Bytes content = TRY(verify_blob_account(read.accounts[i], program, missing[i], addresses[i]));
            if (stats)
                stats->rpc_bytes += content.size();
            BlobContent blob = make_blob(std::move(content));
            if (const auto& dir = resolver.content_store_dir())
                StoreWriter::shared().write(*dir, missing[i], blob);
            resolver.blob_cache().insert(missing[i], blob);
            found.emplace(missing[i], std::move(blob));
        }
    }

    std::vector<BlobContent> blobs;
    blobs.reserve(hashes.size());
    for (const std::string& hash : hashes)
        blobs.push_back(found.at(hash));
    return blobs;
}

void wait_for_stored_blobs() { StoreWriter::shared().wait_idle(); }

Result<std::shared_ptr<const SiteManifest>> load_manifest(Resolver& resolver, std::string_view cluster,
    const VersionRecord& record)
{
    if (auto cached = resolver.manifest_cache().find(record.manifest_hash))
        return cached;

    std::vector<BlobContent> blobs = TRY(fetch_site_blobs(resolver, cluster, record.blob_hashes));
    uint64_t length = 0;
    for (const BlobContent& blob : blobs)
        length += blob->size();
    // The length is checked before joining: the record is what the
    // manifest's size is bounded by, not the blobs.
    if (length != record.manifest_length)
        return fail(ErrorKind::IntegrityError, fmt::format("manifest blobs do not hash to {}", record.manifest_hash));
    Bytes joined;
    joined.reserve(length);
    for (const BlobContent& blob : blobs)
        joined.insert(joined.end(), blob->begin(), blob->end());
    if (hex_lower(sha256(joined)) != record.manifest_hash)
        return fail(ErrorKind::IntegrityError, fmt::format("manifest blobs do not hash to {}", record.manifest_hash));

    auto manifest = std::make_shared<const SiteManifest>(TRY(parse_manifest_bytes(joined)));
    resolver.manifest_cache().insert(record.manifest_hash, manifest);
    return manifest;
}

} // namespace vorlen::core
