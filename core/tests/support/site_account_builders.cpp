/*
 * Builds account data by filling a zeroed buffer of the layout's fixed size and then writing each
 * field at its offset, so bytes that no field covers stay zero. Variable parts, such as blob
 * content or extra hash slots, are appended after that fixed part. The optional fields let a test
 * write a count, length or hash that disagrees with the content, while the defaults keep them
 * consistent. The site and version accounts share one record layout, placed at different offsets.
 */
#include "core/tests/support/site_account_builders.h"

#include <algorithm>

#include "core/src/hash.h"

namespace vorlen::testing {

using namespace core;

namespace {

// Stores the least significant byte first: 0x01020304 becomes 04 03 02 01. Like the other put
// helpers it overwrites in place and never grows the buffer, which must already reach past the
// field.
void put_u32(Bytes& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u64(Bytes& out, size_t offset, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put(Bytes& out, size_t offset, ByteView bytes) { std::copy(bytes.begin(), bytes.end(), out.begin() + offset); }

// Offsets are relative to the record: slot at 0, manifest hash at 8, length at 40, count at 44,
// hashes from 48 on in steps of 32. Bytes 45 to 47 are left as they were.
void put_record(Bytes& out, size_t offset, const VersionRecordFields& record)
{
    put_u64(out, offset, record.slot);
    put(out, offset + 8, record.manifest_hash);
    put_u32(out, offset + 40, record.manifest_length);
    out[offset + 44] = record.blob_count.value_or(static_cast<uint8_t>(record.blob_hashes.size()));
    // Hashes beyond the slots are dropped, but the default count still includes them: ten hashes
    // write a count of 10 and the first eight hashes.
    for (size_t i = 0; i < std::min(record.blob_hashes.size(), kVersionRecordBlobSlots); ++i)
        put(out, offset + 48 + 32 * i, record.blob_hashes[i]);
}

} // namespace

Bytes build_blob_account(const BlobFields& fields)
{
    Bytes out(kBlobContentOffset, 0);
    out[0] = static_cast<uint8_t>(SiteAccountTag::Blob);
    out[1] = fields.sealed ? 1 : 0;
    put_u32(out, 4, fields.declared_length.value_or(static_cast<uint32_t>(fields.content.size())));
    put(out, 8, fields.header_hash.value_or(sha256(fields.content)));
    put(out, 40, fields.writer.view());
    out.insert(out.end(), fields.content.begin(), fields.content.end());
    return out;
}

Bytes build_site_account(const SiteFields& fields)
{
    Bytes out(kSiteAccountMinLength, 0);
    out[0] = static_cast<uint8_t>(SiteAccountTag::Site);
    // A nonzero frozen_byte wins over the flag: 2 is written as 2 even when frozen is false.
    out[1] = fields.frozen_byte != 0 ? fields.frozen_byte : (fields.frozen ? 1 : 0);
    out[3] = fields.slug_length.value_or(static_cast<uint8_t>(fields.slug.size()));
    put_u32(out, 4, fields.version_count);
    put(out, 8, fields.creator.view());
    put(out, 40, fields.authority.view());
    // The text is cut to its field so that a long slug can't run into the bytes after it; the
    // length byte above still gives the uncut size.
    put(out, 72, as_bytes(std::string_view(fields.slug).substr(0, kSlugCapacity)));
    put_record(out, kSiteVersionRecordOffset, fields.newest);
    return out;
}

Bytes build_version_account(uint32_t number, const Address& site, const VersionRecordFields& record,
    const std::vector<Hash32>& extra_slots)
{
    Bytes out(kVersionAccountMinLength, 0);
    out[0] = static_cast<uint8_t>(SiteAccountTag::Version);
    put_u32(out, 4, number);
    put(out, 8, site.view());
    put_record(out, kVersionRecordOffset, record);
    for (const Hash32& slot : extra_slots)
        out.insert(out.end(), slot.begin(), slot.end());
    return out;
}

Bytes build_name_binding(const Address& domain, const Address& site, const Address& owner)
{
    Bytes out(kNameBindingMinLength, 0);
    out[0] = static_cast<uint8_t>(SiteAccountTag::NameBinding);
    put(out, 4, domain.view());
    put(out, 36, site.view());
    put(out, 68, owner.view());
    return out;
}

Bytes build_domain_account(const Address& owner, const Address& parent, const Bytes& data)
{
    // Parent and owner fill the first 64 bytes; the class in the remaining 32 stays zero.
    Bytes out(kDomainHeaderLength, 0);
    put(out, 0, parent.view());
    put(out, 32, owner.view());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

FetchedAccount fetched(const Address& owner, Bytes data, uint64_t lamports)
{
    FetchedAccount account;
    account.owner = owner.to_base58();
    account.lamports = lamports;
    // Must come before the move below, which leaves data without its bytes.
    account.space = data.size();
    account.data = std::move(data);
    return account;
}

} // namespace vorlen::testing
