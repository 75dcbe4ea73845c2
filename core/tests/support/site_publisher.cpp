/*
 * Turns files into the set of accounts a reader needs, working from the leaves up: content blobs,
 * then a JSON manifest listing their hashes, then the manifest's own blobs, then the version
 * account, and last the site account that points at the newest version. Every write ends in
 * put_account or remove_account, which hand a fixture to the cluster. The caller's PublishedSite
 * is the only memory of earlier versions, so the same object has to be passed to each
 * publish_version. A failing step returns its error at once and leaves the accounts written before
 * it in place.
 */
#include "core/tests/support/site_publisher.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/constants.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/resolution.h"
#include "core/tests/support/compress.h"
#include "core/tests/support/site_account_builders.h"

namespace vorlen::testing {

using namespace core;

namespace {

// Plenty for any account the tests write; equal on every endpoint, so
// quorum reads agree.
constexpr uint64_t kLamports = 1'000'000'000;

// Text that does not decode to exactly 32 bytes gives an all-zero hash, not an error.
Hash32 hash_from_hex(const std::string& hex)
{
    Hash32 out{};
    auto bytes = hex_decode(hex);
    if (bytes && bytes->size() == out.size())
        std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Converts the reader's form of a record, with hashes in hex, to the raw bytes the builders write.
// The blob count is left unset, so it follows the number of hashes.
VersionRecordFields record_fields(const VersionRecord& record)
{
    VersionRecordFields fields;
    fields.slot = record.slot;
    fields.manifest_hash = hash_from_hex(record.manifest_hash);
    fields.manifest_length = record.manifest_length;
    for (const std::string& hash : record.blob_hashes)
        fields.blob_hashes.push_back(hash_from_hex(hash));
    return fields;
}

} // namespace

SitePublisher::SitePublisher(const LocalCluster& cluster, size_t blob_size)
    : m_cluster(cluster)
    , m_blob_size(std::max<size_t>(blob_size, 1))
    , m_program(parse_builtin_address(kSiteProgramId))
{
}

Bytes SitePublisher::encode(std::string_view content, FileEncoding encoding)
{
    switch (encoding) {
    case FileEncoding::Gzip:
        return gzip_compress(as_bytes(content));
    case FileEncoding::Br:
        return brotli_compress(as_bytes(content));
    case FileEncoding::Identity:
        break;
    }
    return Bytes(content.begin(), content.end());
}

std::string SitePublisher::encoding_name(FileEncoding encoding)
{
    switch (encoding) {
    case FileEncoding::Gzip:
        return "gzip";
    case FileEncoding::Br:
        return "br";
    case FileEncoding::Identity:
        break;
    }
    return "identity";
}

Address SitePublisher::random_address()
{
    // libsodium has to be initialised before its random generator is used. Repeated calls are
    // fine: they return 1, and only a negative result means failure.
    if (sodium_init() < 0)
        std::abort();
    Address address;
    randombytes_buf(address.bytes.data(), address.bytes.size());
    return address;
}

Result<void> SitePublisher::put_account(const Address& address, const Bytes& data, std::optional<Address> owner)
{
    AccountFixture fixture;
    fixture.pubkey = address.to_base58();
    fixture.lamports = kLamports;
    fixture.owner = owner.value_or(m_program).to_base58();
    fixture.data_base64 = base64_encode(data);
    return m_cluster.set_account(fixture);
}

Result<void> SitePublisher::remove_account(const Address& address)
{
    AccountFixture fixture;
    fixture.pubkey = address.to_base58();
    // On Solana an account without lamports ceases to exist, so a balance of zero is what
    // expresses the deletion.
    fixture.lamports = 0;
    return m_cluster.set_account(fixture);
}

Result<std::string> SitePublisher::put_blob(ByteView content)
{
    BlobFields blob;
    blob.content.assign(content.begin(), content.end());
    std::string hash = hex_lower(sha256(content));
    // The address derives from the content's hash, so storing the same bytes twice writes the same
    // account again and files can share blobs.
    TRY(put_account(blob_address(m_program, hash), build_blob_account(blob)));
    return hash;
}

// Splits the bytes in order and returns the hashes in that order, which is how a reader joins them
// again. 10,000 bytes in chunks of 4096 give blobs of 4096, 4096 and 1808; empty input gives no
// blobs and an empty list.
Result<std::vector<std::string>> SitePublisher::put_blobs(ByteView bytes, size_t chunk_size)
{
    std::vector<std::string> hashes;
    for (size_t start = 0; start < bytes.size(); start += chunk_size)
        hashes.push_back(TRY(put_blob(bytes.subspan(start, std::min(chunk_size, bytes.size() - start)))));
    return hashes;
}

// Rebuilds the whole account from `site` rather than patching it, so the version list must be up
// to date before the call. With no versions the count is 0 and the record stays zeroed.
Result<void> SitePublisher::write_site_account(const PublishedSite& site)
{
    SiteFields fields;
    fields.slug = site.slug;
    fields.version_count = static_cast<uint32_t>(site.versions.size());
    fields.creator = site.authority;
    fields.authority = site.authority;
    if (!site.versions.empty())
        fields.newest = record_fields(site.versions.back().record);
    return put_account(site.site, build_site_account(fields));
}

Result<PublishedSite> SitePublisher::create_site(const std::string& slug)
{
    PublishedSite site;
    site.site = random_address();
    site.authority = random_address();
    site.slug = slug;
    TRY(write_site_account(site));
    return site;
}

Result<PublishedVersion> SitePublisher::publish_version(PublishedSite& site, const SiteContent& content)
{
    PublishedVersion version;
    // Versions count from 1: a site that already has two gets number 3.
    version.number = static_cast<uint32_t>(site.versions.size() + 1);

    Json files = Json::object();
    for (const SiteFile& file : content.files) {
        PublishedFile published;
        published.path = file.path;
        // Replacement bytes affect only what the blobs hold. Size and SHA-256 below still describe
        // the decoded content, so the two can be made to disagree.
        published.stored = file.stored ? *file.stored : encode(file.content, file.encoding);
        published.sha256 = hex_lower(sha256(as_bytes(file.content)));
        published.blobs = TRY(put_blobs(published.stored, m_blob_size));
        Json entry = Json::object();
        entry["type"] = file.type;
        entry["encoding"] = encoding_name(file.encoding);
        entry["size"] = file.content.size();
        entry["sha256"] = published.sha256;
        entry["blobs"] = published.blobs;
        // A repeated path replaces the earlier manifest entry, while version.files keeps both.
        files[file.path] = std::move(entry);
        version.files.push_back(std::move(published));
    }
    Json document = Json::object();
    document["vorlen"] = 1;
    document["files"] = std::move(files);
    // Copied in after the built members, so an extra member called "files" or "vorlen" replaces
    // the one made above.
    if (content.extra.is_object()) {
        for (const auto& [key, value] : content.extra.items())
            document[key] = value;
    }
    version.manifest = content.manifest_override.value_or(dump_json(document));

    // A record holds at most 8 manifest blobs: a long manifest gets bigger
    // chunks.
    const ByteView manifest = as_bytes(version.manifest);
    const size_t slots = kVersionRecordBlobSlots;
    // The division rounds up. With 4096-byte blobs, a manifest of 40,000 bytes needs chunks of
    // 5000 and fills all 8 slots, while one of 10,000 bytes stays at 4096 and takes 3.
    const size_t chunk = std::max(m_blob_size, (manifest.size() + slots - 1) / slots);
    version.record.blob_hashes = TRY(put_blobs(manifest, chunk));
    version.record.manifest_hash = hex_lower(sha256(manifest));
    version.record.manifest_length = static_cast<uint32_t>(manifest.size());
    // The slot comes from endpoint 0; an answer that is not an unsigned number is recorded as slot
    // 0.
    Json slot = TRY(m_cluster.call_result(0, "getSlot", Json::array()));
    version.record.slot = slot.is_number_unsigned() ? slot.get<uint64_t>() : 0;

    version.version_account = version_address(m_program, site.site, version.number);
    // Written before the site account, so the site never announces a version whose account is not
    // there yet.
    TRY(put_account(version.version_account,
        build_version_account(version.number, site.site, record_fields(version.record))));
    // Has to precede write_site_account, which takes the version count and the newest record from
    // this list.
    site.versions.push_back(version);
    TRY(write_site_account(site));
    return version;
}

Result<PublishedSite> SitePublisher::publish(const std::string& slug, const SiteContent& content)
{
    PublishedSite site = TRY(create_site(slug));
    TRY(publish_version(site, content));
    return site;
}

Result<Address> SitePublisher::register_name(const std::string& name, const Address& owner)
{
    Address domain = TRY(sns_name_account(name));
    // The account itself belongs to the name service program; the name's holder is a field in its
    // data. The address depends on the name alone, so registering it again overwrites the holder.
    TRY(put_account(domain, build_domain_account(owner, parse_builtin_address(kSolRootDomain)),
        parse_builtin_address(kNameServiceProgramId)));
    return domain;
}

Result<PublishedName> SitePublisher::bind_name(const PublishedSite& site, const std::string& name, const Address& owner)
{
    PublishedName published;
    published.name = name;
    published.owner = owner;
    // Registration comes first because the binding's address derives from the domain account. The
    // binding keeps its own copy of the owner, so a later register_name to someone else leaves the
    // old owner in it.
    published.domain = TRY(register_name(name, owner));
    published.binding = name_binding_address(m_program, published.domain);
    TRY(put_account(published.binding, build_name_binding(published.domain, site.site, owner)));
    return published;
}

} // namespace vorlen::testing
