// Account data comes from the chain, written by anyone who can pay for an
// account at the right address: every reader of the site program's layouts,
// the name service's domain account and the blob check takes any bytes,
// never reads past them, and returns records that hold their invariants.
#include <algorithm>
#include <cstdlib>

#include "fuzz_check.h"
#include "core/src/constants.h"
#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/site_accounts.h"
#include "core/src/store.h"
#include "core/src/utf8.h"

using namespace vorlen::core;
using vorlen::fuzz::check;

namespace {

bool is_hash_text(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void check_record(const VersionRecord& record, size_t data_size)
{
    check(is_hash_text(record.manifest_hash));
    check(record.blob_hashes.size() <= data_size / 32);
    for (const std::string& hash : record.blob_hashes)
        check(is_hash_text(hash));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const Address program = parse_builtin_address(kSiteProgramId);
    // The first byte picks the owner the endpoint reports; the rest is the
    // account's data.
    FetchedAccount account;
    switch (data[0] % 3) {
    case 0:
        account.owner = std::string(kSiteProgramId);
        break;
    case 1:
        account.owner = std::string(kNameServiceProgramId);
        break;
    default:
        account.owner = "11111111111111111111111111111111";
        break;
    }
    account.data.assign(data + 1, data + size);
    const std::optional<FetchedAccount> present = account;
    const size_t length = account.data.size();

    if (auto site = parse_site_account(present, program)) {
        check(is_valid_utf8(site->slug));
        check(site->newest.has_value() == (site->version_count > 0));
        if (site->newest)
            check_record(*site->newest, length);
    }
    if (auto version = parse_version_account(present, program))
        check_record(version->record, length);
    (void)parse_name_binding(present, program);
    if (auto blob = parse_blob_account(present, program))
        check(blob->content.size() == std::min<size_t>(blob->declared_length, length - kBlobContentOffset));
    if (auto owner = parse_domain_account(account))
        check(length >= kDomainHeaderLength);
    for (size_t index : {0, 7, 8, 200})
        if (auto hash = blob_hash_hex_at(account.data, kVersionRecordOffset, index))
            check(is_hash_text(*hash));

    // The blob check, asked for the hash the header claims: what it accepts
    // hashes to it.
    if (length >= 40) {
        const std::string claimed = hex_lower(ByteView(account.data).subspan(8, 32));
        if (auto content = verify_blob_account(present, program, claimed, "blob-address"))
            check(hex_lower(sha256(*content)) == claimed);
    }
    return 0;
}
