/*
 * Decodes the raw bytes of on-chain accounts into records and derives the addresses at which such
 * accounts are found. The parsers for the site program's accounts first pass through
 * check_program_account, then read fixed offsets without further bounds checks, so the minimum
 * lengths given to it must cover those reads. Parts of variable size, namely the slug, the blob
 * hashes and the blob content, are cut to the data present. Domain accounts belong to the name
 * service and have their own owner and length checks.
 */
#include "core/src/site_accounts.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/constants.h"
#include "core/src/hex.h"
#include "core/src/pda.h"
#include "core/src/utf8.h"

namespace vorlen::core {

namespace {

// The index is the program's error code, so the order matters: code 5 is "NotWriter". The empty
// entry at 0 keeps the codes aligned, and inserting a name in the middle would shift all that
// follow.
constexpr std::array<std::string_view, 13> kSiteProgramErrors = {
    "",
    "InvalidBlobLength",
    "BlobSealed",
    "BlobNotSealed",
    "HashMismatch",
    "NotWriter",
    "WriteOutOfBounds",
    "SiteFrozen",
    "NotAuthority",
    "InvalidSlug",
    "InvalidManifest",
    "NotDomainOwner",
    "InvalidAccountTag",
};

// Reads little-endian, so the bytes 01 02 00 00 give 513. The caller must ensure that four bytes
// exist at the offset. Each byte is widened before its shift to keep the top one out of the sign
// bit of an int.
uint32_t read_u32(ByteView data, size_t offset)
{
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8
        | static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

uint64_t read_u64(ByteView data, size_t offset)
{
    return static_cast<uint64_t>(read_u32(data, offset)) | static_cast<uint64_t>(read_u32(data, offset + 4)) << 32;
}

Address read_address(ByteView data, size_t offset) { return Address::from(data.subspan(offset, 32)); }

std::unexpected<CoreError> account_error(std::string message) { return fail(ErrorKind::AccountError, message); }

} // namespace

Result<ByteView> check_program_account(const std::optional<FetchedAccount>& account, const Address& program_id,
    uint8_t tag, size_t min_length, std::string_view kind)
{
    if (!account)
        return account_error(fmt::format("{} does not exist", kind));
    // The fetched owner is base58 text, so the program's address is converted to compare them.
    std::string program = program_id.to_base58();
    if (account->owner != program)
        return account_error(fmt::format("{} is owned by {}, not {}", kind, account->owner, program));
    // The length is tested first so that data[0] exists, which holds for a min_length of at least
    // 1.
    if (account->data.size() < min_length || account->data[0] != tag)
        return account_error(fmt::format("{} is not a vorlen {}", kind, kind));
    // The view points into the account's own data and is valid only while that account lives. The
    // parsers therefore copy what they keep.
    return ByteView(account->data);
}

// Relative to the offset, the slot is at 0, the manifest hash at 8, the manifest length at 40, the
// blob count at 44 and the hashes from 48 on. The caller must have checked that the bytes up to
// the count are there.
VersionRecord parse_version_record(ByteView data, size_t offset)
{
    VersionRecord record;
    record.slot = read_u64(data, offset);
    record.manifest_hash = hex_lower(data.subspan(offset + 8, 32));
    record.manifest_length = read_u32(data, offset + 40);
    // The count is a single byte, so at most 255 hashes are read. Those running past the end of
    // the data are left out, and blob_hashes can then be shorter than the stored count.
    const size_t count = data[offset + 44];
    for (size_t i = 0; i < count; ++i) {
        if (auto hash = blob_hash_hex_at(data, offset, i))
            record.blob_hashes.push_back(std::move(*hash));
    }
    return record;
}

std::optional<std::string> blob_hash_hex_at(ByteView data, size_t offset, size_t index)
{
    // With offset 0 and index 2 the hash starts at 48 + 64 = 112 and needs 144 bytes of data. The
    // comparison with offset catches a sum that wrapped round below it.
    const size_t start = offset + 48 + 32 * index;
    if (start < offset || start + 32 > data.size())
        return std::nullopt;
    return hex_lower(data.subspan(start, 32));
}

Result<SiteRecord> parse_site_account(const std::optional<FetchedAccount>& account, const Address& program_id)
{
    // The minimum length has to reach at least byte 72, where the authority ends, or the
    // subtraction for the slug length below would wrap.
    ByteView data = TRY(check_program_account(
        account, program_id, static_cast<uint8_t>(SiteAccountTag::Site), kSiteAccountMinLength, "site"));
    SiteRecord site;
    // Only the value 1 means frozen; any other byte reads as not frozen.
    site.frozen = data[1] == 1;
    // The slug length may run past its 32-byte field, into the record that
    // follows, as far as the data goes.
    const size_t slug_length = std::min<size_t>(data[3], data.size() - 72);
    site.slug = utf8_lossy(as_text(data.subspan(72, slug_length)));
    site.version_count = read_u32(data, 4);
    site.creator = read_address(data, 8);
    site.authority = read_address(data, 40);
    // A site without versions has no record to decode, so newest keeps its default.
    if (site.version_count > 0)
        site.newest = parse_version_record(data, kSiteVersionRecordOffset);
    return site;
}

Result<VersionAccountRecord> parse_version_account(const std::optional<FetchedAccount>& account,
    const Address& program_id)
{
    ByteView data = TRY(check_program_account(
        account, program_id, static_cast<uint8_t>(SiteAccountTag::Version), kVersionAccountMinLength, "version"));
    VersionAccountRecord version;
    version.number = read_u32(data, 4);
    version.site = read_address(data, 8);
    version.record = parse_version_record(data, kVersionRecordOffset);
    return version;
}

Result<NameBindingRecord> parse_name_binding(const std::optional<FetchedAccount>& account, const Address& program_id)
{
    ByteView data = TRY(check_program_account(account, program_id, static_cast<uint8_t>(SiteAccountTag::NameBinding),
        kNameBindingMinLength, "name binding"));
    // The three addresses lie back to back from byte 4 to byte 100, and the braces fill the record
    // in the order its fields are declared.
    return NameBindingRecord{read_address(data, 4), read_address(data, 36), read_address(data, 68)};
}

Result<BlobAccountRecord> parse_blob_account(const std::optional<FetchedAccount>& account, const Address& program_id)
{
    ByteView data = TRY(check_program_account(
        account, program_id, static_cast<uint8_t>(SiteAccountTag::Blob), kBlobAccountMinLength, "blob"));
    BlobAccountRecord blob;
    blob.sealed = data[1] == 1;
    blob.declared_length = read_u32(data, 4);
    std::copy_n(data.begin() + 8, 32, blob.header_hash.begin());
    blob.writer = read_address(data, 40);
    // Cannot wrap as long as the minimum blob length is not below the content offset.
    const size_t available = data.size() - kBlobContentOffset;
    // A blob declaring 1000 bytes with 600 present yields 600, and bytes beyond the declared
    // length are dropped. A caller that needs the whole blob has to compare the content's size
    // with declared_length.
    ByteView content = data.subspan(kBlobContentOffset, std::min<size_t>(blob.declared_length, available));
    blob.content.assign(content.begin(), content.end());
    return blob;
}

Result<Address> parse_domain_account(const FetchedAccount& account)
{
    if (account.owner != kNameServiceProgramId)
        return account_error(fmt::format("domain account is owned by {}, not SNS", account.owner));
    // Must come before the read below, which takes bytes 32 to 63 of the header.
    if (account.data.size() < kDomainHeaderLength)
        return account_error("domain account is too short");
    return read_address(account.data, 32);
}

Address blob_address(const Address& program_id, std::string_view hash_hex)
{
    // A hash text that is not hex derives from an empty seed; such an
    // address holds no blob, so the read fails as a missing blob.
    Bytes hash = hex_decode(hash_hex).value_or(Bytes{});
    // Solana allows at most 32 bytes in one seed, so a longer hash is treated like unreadable
    // text. A shorter one is used as it is.
    if (hash.size() > 32)
        hash.clear();
    const std::string_view tag = "blob";
    ByteView seeds[] = {as_bytes(tag), hash};
    return find_program_address(seeds, program_id).first;
}

Address version_address(const Address& program_id, const Address& site, uint32_t number)
{
    const std::string_view tag = "version";
    // The number enters the seed as four little-endian bytes, the same order read_u32 expects: 258
    // becomes 02 01 00 00. Another order or width would derive a different address.
    const uint8_t le[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
        static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    ByteView seeds[] = {as_bytes(tag), site.view(), ByteView(le, 4)};
    return find_program_address(seeds, program_id).first;
}

Address name_binding_address(const Address& program_id, const Address& domain)
{
    const std::string_view tag = "sns";
    ByteView seeds[] = {as_bytes(tag), domain.view()};
    return find_program_address(seeds, program_id).first;
}

std::optional<std::string_view> site_program_error_name(uint64_t code)
{
    // Code 0 and codes past the table have no name. The views returned for the others point to
    // string literals, so they stay valid for the whole run.
    if (code == 0 || code >= kSiteProgramErrors.size())
        return std::nullopt;
    return kSiteProgramErrors[code];
}

} // namespace vorlen::core
