#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/json.h"
#include "core/src/site_accounts.h"
#include "core/tests/support/local_cluster.h"

namespace vorlen::testing {

// Publishes test sites into the local cluster the way the site program
// would leave them on chain: blob accounts for every chunk of content and
// of the manifest, the site account with its newest version, one version
// account per version, and for a `.sol` name the name service's domain
// account and the program's name binding, all at their derived addresses.

enum class FileEncoding { Identity, Gzip, Br };

struct SiteFile {
    std::string path; // the manifest key, "/index.html"
    std::string content; // the decoded content
    std::string type = "text/html";
    FileEncoding encoding = FileEncoding::Identity;
    // Bytes to store instead of encoding `content` (a bomb, say).
    std::optional<core::Bytes> stored{};
};

struct SiteContent {
    std::vector<SiteFile> files; // manifest order
    // Further top-level manifest members (title, index, spa, notFound,
    // programs, connect, routes); an object or null.
    core::Json extra;
    // Publishes these bytes as the manifest instead of the one built from
    // the files (their blobs are still published), to show bad manifests.
    std::optional<std::string> manifest_override;
};

// One file as published: what the manifest lists for it.
struct PublishedFile {
    std::string path;
    core::Bytes stored; // the encoded bytes the blobs hold
    std::string sha256;
    std::vector<std::string> blobs;
};

struct PublishedVersion {
    uint32_t number = 0;
    core::VersionRecord record; // as the reader parses it
    std::string manifest;       // the manifest's bytes
    core::Address version_account;
    std::vector<PublishedFile> files;
};

struct PublishedSite {
    core::Address site;
    core::Address authority;
    std::string slug;
    std::vector<PublishedVersion> versions; // versions[i] is version i + 1
};

struct PublishedName {
    std::string name; // "alice.sol"
    core::Address domain;
    core::Address binding;
    core::Address owner;
};

class SitePublisher {
public:
    // `blob_size`: the most content bytes one blob holds; files and
    // manifests longer than that span several blobs.
    explicit SitePublisher(const LocalCluster& cluster, size_t blob_size = 4096);

    const core::Address& program_id() const { return m_program; }

    // A new site account (at a fresh random address) with no version yet.
    [[nodiscard]] core::Result<PublishedSite> create_site(const std::string& slug);
    // Publishes the content as the site's next version and makes it the
    // newest.
    [[nodiscard]] core::Result<PublishedVersion> publish_version(PublishedSite& site, const SiteContent& content);
    // create_site and publish_version in one.
    [[nodiscard]] core::Result<PublishedSite> publish(const std::string& slug, const SiteContent& content);

    // Registers the `.sol` name to `owner` with the name service and binds
    // it to the site, as its owner would.
    [[nodiscard]] core::Result<PublishedName> bind_name(const PublishedSite& site, const std::string& name,
        const core::Address& owner);
    // Registers (or transfers) the name without touching any binding.
    [[nodiscard]] core::Result<core::Address> register_name(const std::string& name, const core::Address& owner);

    // Stores content as a sealed blob account; returns its hash (hex).
    [[nodiscard]] core::Result<std::string> put_blob(core::ByteView content);
    // Writes any account owned by `owner` (the site program by default).
    [[nodiscard]] core::Result<void> put_account(const core::Address& address, const core::Bytes& data,
        std::optional<core::Address> owner = std::nullopt);
    // Deletes an account.
    [[nodiscard]] core::Result<void> remove_account(const core::Address& address);

    // The stored bytes of content in an encoding, made with zlib and brotli.
    static core::Bytes encode(std::string_view content, FileEncoding encoding);
    static std::string encoding_name(FileEncoding encoding);
    static core::Address random_address();

private:
    [[nodiscard]] core::Result<std::vector<std::string>> put_blobs(core::ByteView bytes, size_t chunk_size);
    [[nodiscard]] core::Result<void> write_site_account(const PublishedSite& site);

    const LocalCluster& m_cluster;
    size_t m_blob_size;
    core::Address m_program;
};

} // namespace vorlen::testing
