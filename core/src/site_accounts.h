#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/accounts.h"
#include "core/src/address.h"
#include "core/src/error.h"

namespace vorlen::core {

// The site program's accounts. The layouts are written by the program on
// chain: every offset and width below is fixed.

enum class SiteAccountTag : uint8_t {
    Blob = 1,
    Site = 2,
    Version = 3,
    NameBinding = 4,
};

inline constexpr size_t kBlobAccountMinLength = 72;
inline constexpr size_t kSiteAccountMinLength = 408;
inline constexpr size_t kVersionAccountMinLength = 344;
inline constexpr size_t kNameBindingMinLength = 100;
// The name service's account header: parent, owner, class.
inline constexpr size_t kDomainHeaderLength = 96;

inline constexpr size_t kBlobContentOffset = 72;
inline constexpr size_t kSiteVersionRecordOffset = 104;
inline constexpr size_t kVersionRecordOffset = 40;
inline constexpr size_t kVersionRecordLength = 304;
inline constexpr size_t kVersionRecordBlobSlots = 8;
inline constexpr size_t kSlugCapacity = 32;

// One published version: where its manifest is and how to check it.
struct VersionRecord {
    uint64_t slot = 0;
    std::string manifest_hash; // 64 lower-case hex digits
    uint32_t manifest_length = 0;
    std::vector<std::string> blob_hashes; // hex, in manifest order

    bool operator==(const VersionRecord&) const = default;
};

struct SiteRecord {
    bool frozen = false;
    std::string slug;
    uint32_t version_count = 0;
    Address creator;
    Address authority;
    // Present when the version count is above 0.
    std::optional<VersionRecord> newest;
};

struct VersionAccountRecord {
    VersionRecord record;
    Address site;
    uint32_t number = 0;
};

struct NameBindingRecord {
    Address domain;
    Address site;
    // The domain's owner when it was bound; a binding holds only while the
    // domain still has this owner.
    Address owner;
};

struct BlobAccountRecord {
    bool sealed = false;
    uint32_t declared_length = 0;
    Hash32 header_hash{};
    Address writer;
    // min(declared length, data length - 72) bytes from offset 72.
    Bytes content;
};

// The one gate for every site-program account read: it exists, the program
// owns it, it is long enough and carries the tag. Returns its data. The kind
// word ("blob", "site", "version", "name binding") goes into the messages.
[[nodiscard]] Result<ByteView> check_program_account(const std::optional<FetchedAccount>& account,
    const Address& program_id, uint8_t tag, size_t min_length, std::string_view kind);
// The data view would outlive a temporary account.
Result<ByteView> check_program_account(std::optional<FetchedAccount>&& account, const Address& program_id,
    uint8_t tag, size_t min_length, std::string_view kind) = delete;

[[nodiscard]] Result<SiteRecord> parse_site_account(const std::optional<FetchedAccount>& account, const Address& program_id);
[[nodiscard]] Result<VersionAccountRecord> parse_version_account(const std::optional<FetchedAccount>& account,
    const Address& program_id);
[[nodiscard]] Result<NameBindingRecord> parse_name_binding(const std::optional<FetchedAccount>& account,
    const Address& program_id);
[[nodiscard]] Result<BlobAccountRecord> parse_blob_account(const std::optional<FetchedAccount>& account,
    const Address& program_id);

// Reads the record at `offset`; the caller has checked that the fixed part
// lies inside the data. Blob hash slots past the end of the data are skipped.
VersionRecord parse_version_record(ByteView data, size_t offset);
// The hex text of blob hash `index` of the record at `offset`; none when the
// slot lies past the end of the data.
std::optional<std::string> blob_hash_hex_at(ByteView data, size_t offset, size_t index);

// The owner of a `.sol` domain account of the name service.
[[nodiscard]] Result<Address> parse_domain_account(const FetchedAccount& account);

// Where the program keeps its accounts.
Address blob_address(const Address& program_id, std::string_view hash_hex);
Address version_address(const Address& program_id, const Address& site, uint32_t number);
Address name_binding_address(const Address& program_id, const Address& domain);

// The program's custom error names by code: 1 to 12 have one, others none.
std::optional<std::string_view> site_program_error_name(uint64_t code);

} // namespace vorlen::core
