/*
 * Builds raw account bytes with the test builders, sometimes patches single bytes, and checks what
 * the parsers return or which message they refuse with. Parsers first check that the account
 * exists, who owns it and whether its data has the expected form, and only then read fields. The
 * later tests rebuild derived addresses from their seeds and look up program error names. Values
 * made from labels are repeatable and differ by label, so a field read from the wrong offset shows
 * up as a mismatch.
 */
#include "core/src/site_accounts.h"

#include <gtest/gtest.h>

#include "core/src/constants.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/pda.h"
#include "core/tests/support/site_account_builders.h"

namespace vorlen::core {
namespace {

using testing::build_blob_account;
using testing::build_domain_account;
using testing::build_name_binding;
using testing::build_site_account;
using testing::build_version_account;
using testing::fetched;

const Address kProgram = parse_builtin_address(kSiteProgramId);
const Address kNameService = parse_builtin_address(kNameServiceProgramId);
// A well-formed address that is neither of the two programs. Its text is repeated in an expected
// message below, so change both together.
const Address kStranger = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");

// Gives a repeatable 32-byte value for a label, standing in for real hashes.
Hash32 h(std::string_view label) { return sha256(as_bytes(label)); }
// Wraps the same bytes as h(label), so use different labels where a hash and an address must be
// told apart.
Address addr(std::string_view label) { return Address{h(label)}; }

// Fills a record with known values and the given number of blob hashes, labelled "blob 0", "blob
// 1" and so on. The slot's eight bytes all differ, so reading them in the wrong order would show.
// blob_count is not set here; a test that wants it to disagree with the list sets it itself.
testing::VersionRecordFields record_with(size_t blobs)
{
    testing::VersionRecordFields r;
    r.slot = 0x0102030405060708ULL;
    r.manifest_hash = h("manifest");
    r.manifest_length = 1234;
    for (size_t i = 0; i < blobs; ++i)
        r.blob_hashes.push_back(h("blob " + std::to_string(i)));
    return r;
}

TEST(SiteAccounts, CheckProgramAccountGatesInOrder)
{
    // A valid site account, reused below so that a refusal comes from the one thing a case
    // changes. An absent account, a foreign owner and unfit data have separate messages, while
    // short, empty and wrongly tagged data share one. The kind and the 404 status are the same
    // throughout.
    Bytes site = build_site_account({});
    struct Case {
        const char* name;
        std::optional<FetchedAccount> account;
        std::string message;
    } cases[] = {
        {"absent", std::nullopt, "site does not exist"},
        {"foreign owner even with the right tag and length", fetched(kStranger, site),
            "site is owned by HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk, not " + std::string(kSiteProgramId)},
        {"one byte short", fetched(kProgram, Bytes(site.begin(), site.end() - 1)), "site is not a vorlen site"},
        {"a version's tag", fetched(kProgram, build_version_account(1, addr("s"), {})), "site is not a vorlen site"},
        {"empty", fetched(kProgram, {}), "site is not a vorlen site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_site_account(c.account, kProgram);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind(), ErrorKind::AccountError);
        EXPECT_EQ(parsed.error().message(), c.message);
        EXPECT_EQ(parsed.error().http_status(), 404);
    }

    // The builder helper takes an Address, so an owner that is not base58 has to be written in
    // afterwards. It must be reported as it stands, not cause a different error.
    FetchedAccount odd_owner = fetched(kProgram, site);
    odd_owner.owner = "not-base58";
    EXPECT_EQ(parse_site_account(odd_owner, kProgram).error().message(),
        "site is owned by not-base58, not " + std::string(kSiteProgramId));
    EXPECT_EQ(parse_version_account(std::nullopt, kProgram).error().message(), "version does not exist");
    EXPECT_EQ(parse_version_account(fetched(kProgram, site), kProgram).error().message(),
        "version is not a vorlen version");
    EXPECT_EQ(parse_name_binding(fetched(kProgram, site), kProgram).error().message(),
        "name binding is not a vorlen name binding");
    // With parentheses this is 71 bytes of value 1; braces would make a list of two bytes.
    EXPECT_EQ(parse_blob_account(fetched(kProgram, Bytes(71, 1)), kProgram).error().message(),
        "blob is not a vorlen blob");
}

TEST(SiteAccounts, ReadsASite)
{
    testing::SiteFields fields;
    fields.frozen = true;
    fields.slug = "my-site";
    fields.version_count = 3;
    fields.creator = addr("creator");
    fields.authority = addr("authority");
    // The builder takes raw hashes, while the parsed record holds them as lower-case hex, hence
    // the hex_lower calls in the checks below.
    fields.newest = record_with(2);
    auto site = parse_site_account(fetched(kProgram, build_site_account(fields)), kProgram);
    ASSERT_TRUE(site) << site.error().message();
    EXPECT_TRUE(site->frozen);
    EXPECT_EQ(site->slug, "my-site");
    EXPECT_EQ(site->version_count, 3u);
    EXPECT_EQ(site->creator, addr("creator"));
    EXPECT_EQ(site->authority, addr("authority"));
    ASSERT_TRUE(site->newest);
    EXPECT_EQ(site->newest->slot, 0x0102030405060708ULL);
    EXPECT_EQ(site->newest->manifest_hash, hex_lower(h("manifest")));
    EXPECT_EQ(site->newest->manifest_length, 1234u);
    EXPECT_EQ(site->newest->blob_hashes, (std::vector<std::string>{hex_lower(h("blob 0")), hex_lower(h("blob 1"))}));
}

TEST(SiteAccounts, SiteFlagsSlugAndVersionCount)
{
    testing::SiteFields fields;
    // Only the flag value matters here: 2 is not read as frozen, so the parser does not treat any
    // non-zero byte as true.
    fields.frozen_byte = 2;
    auto site = parse_site_account(fetched(kProgram, build_site_account(fields)), kProgram);
    ASSERT_TRUE(site);
    EXPECT_FALSE(site->frozen);
    EXPECT_FALSE(site->newest) << "a site with no versions has no newest version";

    // Invalid UTF-8 in the slug becomes U+FFFD; a slug length past the
    // field reads into the record that follows.
    Bytes data = build_site_account({});
    // Byte 3 is the slug's length and its text starts at byte 72, so 40 covers bytes 72 to 111.
    // Those are one a, one invalid byte and 38 z. The invalid byte becomes the three bytes of
    // U+FFFD, which makes the resulting string 42 bytes long.
    data[3] = 40;
    data[72] = 'a';
    data[73] = static_cast<char>(0xff);
    for (size_t i = 74; i < 112; ++i)
        data[i] = 'z';
    site = parse_site_account(fetched(kProgram, data), kProgram);
    ASSERT_TRUE(site);
    EXPECT_EQ(site->slug, "a\xEF\xBF\xBD" + std::string(38, 'z'));
}

TEST(SiteAccounts, VersionAccountBlobSlots)
{
    // The record claims nine blobs but carries eight hashes. The parser must return what the data
    // holds, not what the count promises.
    testing::VersionRecordFields record = record_with(8);
    record.blob_count = 9;
    Bytes exact = build_version_account(5, addr("site"), record);
    ASSERT_EQ(exact.size(), 344u);
    auto version = parse_version_account(fetched(kProgram, exact), kProgram);
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(version->number, 5u);
    EXPECT_EQ(version->site, addr("site"));
    EXPECT_EQ(version->record.blob_hashes.size(), 8u);

    // One more 32-byte hash follows the record, 344 + 32 = 376, and the ninth slot is read from
    // there, straight after the eighth.
    Bytes longer = build_version_account(5, addr("site"), record, {h("ninth")});
    ASSERT_EQ(longer.size(), 376u);
    version = parse_version_account(fetched(kProgram, longer), kProgram);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->record.blob_hashes.size(), 9u);
    EXPECT_EQ(version->record.blob_hashes[8], hex_lower(h("ninth")));

    // Slot 7 fills bytes 312 to 343, the last that fit in 344. Slot 8 would need bytes 344 to 375,
    // so the lookup gives nothing although the count says nine.
    EXPECT_EQ(blob_hash_hex_at(exact, kVersionRecordOffset, 7), hex_lower(h("blob 7")));
    EXPECT_FALSE(blob_hash_hex_at(exact, kVersionRecordOffset, 8));
}

TEST(SiteAccounts, NameBindingAndDomain)
{
    // Three different addresses, so that swapped fields would be noticed.
    auto binding = parse_name_binding(
        fetched(kProgram, build_name_binding(addr("domain"), addr("site"), addr("owner"))), kProgram);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->domain, addr("domain"));
    EXPECT_EQ(binding->site, addr("site"));
    EXPECT_EQ(binding->owner, addr("owner"));

    // A domain account belongs to the name service, not to the site program, so this parser takes
    // no program argument. It returns just the owner stored in the data.
    EXPECT_EQ(parse_domain_account(fetched(kNameService, build_domain_account(addr("owner")))).value(), addr("owner"));
    EXPECT_EQ(parse_domain_account(fetched(kNameService, Bytes(95, 0))).error().message(),
        "domain account is too short");
    // The data is well formed; only the owning program is wrong.
    auto foreign = parse_domain_account(fetched(kProgram, build_domain_account(addr("owner"))));
    EXPECT_EQ(foreign.error().message(), "domain account is owned by " + std::string(kSiteProgramId) + ", not SNS");
    EXPECT_EQ(foreign.error().kind(), ErrorKind::AccountError);
}

TEST(SiteAccounts, BlobContentIsCutToTheData)
{
    testing::BlobFields fields;
    fields.content = {'h', 'e', 'l', 'l', 'o'};
    fields.writer = addr("writer");
    auto blob = parse_blob_account(fetched(kProgram, build_blob_account(fields)), kProgram);
    ASSERT_TRUE(blob);
    EXPECT_TRUE(blob->sealed);
    EXPECT_EQ(as_text(blob->content), "hello");
    EXPECT_EQ(blob->header_hash, sha256(fields.content));
    EXPECT_EQ(blob->writer, addr("writer"));

    // The header now declares 1000 bytes while five are stored. The content is cut to those five,
    // but declared_length still reports 1000.
    fields.declared_length = 1000;
    Bytes data = build_blob_account(fields);
    // Byte 1 holds the sealed state, and 2 does not count as sealed. The content is readable all
    // the same.
    data[1] = 2;
    FetchedAccount account = fetched(kProgram, data);
    blob = parse_blob_account(account, kProgram);
    ASSERT_TRUE(blob);
    EXPECT_FALSE(blob->sealed);
    EXPECT_EQ(blob->declared_length, 1000u);
    EXPECT_EQ(as_text(blob->content), "hello");

    // Now the declared length is the smaller one, so the content stops after two of the five
    // bytes. The result is as long as the lesser of the two lengths.
    fields.declared_length = 2;
    blob = parse_blob_account(fetched(kProgram, build_blob_account(fields)), kProgram);
    ASSERT_TRUE(blob);
    EXPECT_EQ(as_text(blob->content), "he");
}

TEST(SiteAccounts, DerivedAddressesUseTheirSeeds)
{
    const Hash32 hash = h("content");
    const std::string_view blob = "blob";
    // The hash goes in as its 32 raw bytes: blob_address takes hex text and must decode it first.
    // Seed order matters, since the address is a hash over the seeds in sequence.
    ByteView blob_seeds[] = {as_bytes(blob), hash};
    EXPECT_EQ(blob_address(kProgram, hex_lower(hash)), find_program_address(blob_seeds, kProgram).first);

    const std::string_view empty;
    // Text that is not hex is treated as an empty second seed instead of an error, so the call
    // still returns an address.
    ByteView empty_seeds[] = {as_bytes(blob), as_bytes(empty)};
    EXPECT_EQ(blob_address(kProgram, "not hex"), find_program_address(empty_seeds, kProgram).first);
    // A seed is at most 32 bytes: a longer hash text is no blob's either.
    EXPECT_EQ(blob_address(kProgram, std::string(66, 'a')), find_program_address(empty_seeds, kProgram).first);

    const std::string_view version = "version";
    // The version number is a seed of four bytes, lowest first: 7 becomes 07 00 00 00. Another
    // width or byte order would give a different address.
    const uint8_t seven[4] = {7, 0, 0, 0};
    const Address site = addr("site");
    ByteView version_seeds[] = {as_bytes(version), site.view(), ByteView(seven, 4)};
    EXPECT_EQ(version_address(kProgram, site, 7), find_program_address(version_seeds, kProgram).first);

    const std::string_view sns = "sns";
    const Address domain = addr("domain");
    ByteView sns_seeds[] = {as_bytes(sns), domain.view()};
    EXPECT_EQ(name_binding_address(kProgram, domain), find_program_address(sns_seeds, kProgram).first);
}

TEST(SiteAccounts, ProgramErrorNames)
{
    EXPECT_EQ(site_program_error_name(1), "InvalidBlobLength");
    EXPECT_EQ(site_program_error_name(7), "SiteFrozen");
    EXPECT_EQ(site_program_error_name(12), "InvalidAccountTag");
    // 0 and 13 lie just outside the named codes 1 to 12.
    EXPECT_FALSE(site_program_error_name(0));
    EXPECT_FALSE(site_program_error_name(13));
    // The low 32 bits of this code are 1. Narrowing it before the lookup would wrongly return
    // InvalidBlobLength, so the full 64-bit value must be compared.
    EXPECT_FALSE(site_program_error_name(0x1'0000'0001ULL));
}

} // namespace
} // namespace vorlen::core
