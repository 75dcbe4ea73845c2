#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/site_accounts.h"

namespace vorlen::testing {

// Byte builders of the site program's accounts, in the exact on-chain
// layouts. Tests read them back; the test-site publisher loads them into
// the local cluster.

struct VersionRecordFields {
    uint64_t slot = 0;
    core::Hash32 manifest_hash{};
    uint32_t manifest_length = 0;
    std::vector<core::Hash32> blob_hashes; // at most 8 fit the record
    // Written as the blob count; defaults to blob_hashes.size().
    std::optional<uint8_t> blob_count;
};

struct SiteFields {
    bool frozen = false;
    uint8_t frozen_byte = 0; // used when not 0, to write flags other than 0 and 1
    std::string slug;
    std::optional<uint8_t> slug_length; // defaults to slug.size()
    uint32_t version_count = 0;
    core::Address creator;
    core::Address authority;
    VersionRecordFields newest;
};

struct BlobFields {
    core::Bytes content;
    bool sealed = true;
    core::Address writer;
    std::optional<uint32_t> declared_length; // defaults to content.size()
    std::optional<core::Hash32> header_hash; // defaults to SHA-256 of content
};

core::Bytes build_blob_account(const BlobFields& fields);
core::Bytes build_site_account(const SiteFields& fields);
// `extra_slots` appends further 32-byte hash groups after the fixed 344
// bytes, as an account longer than its minimum would hold them.
core::Bytes build_version_account(uint32_t number, const core::Address& site, const VersionRecordFields& record,
    const std::vector<core::Hash32>& extra_slots = {});
core::Bytes build_name_binding(const core::Address& domain, const core::Address& site, const core::Address& owner);
// A name-service account: the 96-byte header (parent, owner, class) and data.
core::Bytes build_domain_account(const core::Address& owner, const core::Address& parent = {},
    const core::Bytes& data = {});

core::FetchedAccount fetched(const core::Address& owner, core::Bytes data, uint64_t lamports = 1'000'000);

} // namespace vorlen::testing
