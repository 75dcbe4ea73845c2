#include "core/src/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>
#include <sodium.h>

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

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool write_all(int fd, ByteView bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return true;
}

std::optional<Bytes> read_whole_file(const std::filesystem::path& path)
{
    // Non-blocking, so that a FIFO planted in the store cannot hang a serve
    // worker; it is then refused as not a regular file.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxStoredBlob)
        return std::nullopt;
    Bytes bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    // A file that shrank while being read is read short, then fails its
    // hash; one that grew is cut at its size and fails the same way.
    bytes.resize(done);
    return bytes;
}

BlobContent make_blob(Bytes content) { return std::make_shared<const Bytes>(std::move(content)); }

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

    // The temporary name is never 64 hex digits, so a reader can never take
    // a half-written file for a blob; it lives beside its target so that
    // the rename stays on one file system and is atomic.
    if (sodium_init() < 0)
        return false;
    std::filesystem::path temporary;
    FileDescriptor file;
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        uint8_t nonce[8];
        randombytes_buf(nonce, sizeof nonce);
        temporary = path->parent_path() / fmt::format(".incoming-{}", hex_lower(nonce));
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST)
            return false;
    }
    if (file.fd < 0)
        return false;

    // No fsync: after a crash a torn file fails its hash on the next read
    // and is replaced from the chain.
    bool written = write_all(file.fd, content);
    written = ::close(file.fd) == 0 && written;
    file.fd = -1;
    if (!written || ::rename(temporary.c_str(), path->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool load_stored_blob(const std::filesystem::path& dir, const std::string& hash, BlobCache& cache, BlobMap& found)
{
    auto path = blob_store_path(dir, hash);
    if (!path)
        return false;
    auto bytes = read_whole_file(*path);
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
            if (const auto& dir = resolver.content_store_dir())
                store_blob(*dir, missing[i], content);
            BlobContent blob = make_blob(std::move(content));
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
