/*
 * Turns the bytes and account list of one instruction into a name, a summary and account roles for
 * a person to read, plus the figures that bear on its cost. decode_instruction picks a decoder by
 * program address; the decoder switches on the leading tag and reads fields at fixed offsets
 * through data_u32 and data_u64, which give 0 past the end. Addresses come by position from an
 * Accounts view and are shown shortened. Nothing is kept between calls. Unrecognised instructions
 * give none, except that an unknown System tag still gets a generic line.
 */
#include "core/src/wallet/decode.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/address.h"
#include "core/src/display.h"
#include "core/src/hex.h"
#include "core/src/utf8.h"

namespace vorlen::core {

namespace detail {

uint32_t data_u32(ByteView data, size_t offset)
{
    // Written as a subtraction after the offset check because `offset + 4` could wrap for a huge
    // offset and pass.
    if (offset > data.size() || data.size() - offset < 4)
        return 0;
    uint32_t value = 0;
    // The lowest byte comes first: 10 27 00 00 gives 0x2710, which is 10,000.
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(data[offset + i]) << (8 * i);
    return value;
}

uint64_t data_u64(ByteView data, size_t offset)
{
    // All eight bytes are checked before the two halves are read. Without this, a field with only
    // six bytes left would give its low half as if it were the whole value, instead of 0.
    if (offset > data.size() || data.size() - offset < 8)
        return 0;
    return uint64_t(data_u32(data, offset)) | uint64_t(data_u32(data, offset + 4)) << 32;
}

} // namespace detail

ProgramLabels known_program_labels()
{
    // The table holds views, so both texts are copied into strings that the returned map owns.
    ProgramLabels labels;
    for (const KnownProgram& program : known_programs)
        labels.emplace(std::string(program.address), std::string(program.label));
    return labels;
}

namespace {

using detail::data_u32;
using detail::data_u64;

// Memos are shown in one line of the dialog; a page cannot fill it with a
// novel.
constexpr size_t kMemoUtf16Units = 280;

// The size of each account the site program and the token programs create.
constexpr uint64_t kBlobHeaderSize = 72;
// These sizes leave this code only through `creates`, so a change to one of the account layouts
// has to be repeated here or the counted bytes are wrong.
constexpr uint64_t kSiteAccountSize = 408;
constexpr uint64_t kVersionAccountSize = 344;
constexpr uint64_t kNameBindingSize = 100;
constexpr uint64_t kTokenAccountSize = 165;

// Reads the accounts of one instruction by position, an absent or
// out-of-range one as unresolved.
class Accounts {
public:
    // Keeps a view of the list, not a copy, so the list must outlive this object;
    // decode_instruction uses it within one call.
    explicit Accounts(std::span<const std::optional<std::string>> accounts) : m_accounts(accounts) { }

    std::optional<std::string> at(size_t position) const
    {
        // Too few accounts is an ordinary case here, since the list comes from the transaction:
        // position 3 of a three-account list is unresolved, just like an entry without an address.
        return position < m_accounts.size() ? m_accounts[position] : std::nullopt;
    }
    std::string short_at(size_t position) const
    {
        auto text = at(position);
        // The view passed on points into `text`, which therefore has to be a named local and not a
        // temporary inside the conditional.
        return short_address(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
    size_t size() const { return m_accounts.size(); }

private:
    std::span<const std::optional<std::string>> m_accounts;
};

// Adds a plain "s" for every count but one, so 0 gives "0 bytes" and 1 gives "1 byte". A word with
// another plural form would come out wrong.
std::string counted(uint64_t count, std::string_view word)
{
    return fmt::format("{} {}{}", group_thousands(count), word, count == 1 ? "" : "s");
}

std::string byte_count(uint64_t count) { return counted(count, "byte"); }

// Data length minus a fixed header, 0 when the data does not even hold the
// header: a short instruction must not read as an enormous chunk.
uint64_t length_after(ByteView data, size_t header) { return data.size() > header ? data.size() - header : 0; }

// The short form of the address stored at `offset`; "?" when the data ends
// before it.
std::string short_address_at(ByteView data, size_t offset)
{
    auto text = address_text_at(data, offset);
    return short_address(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// The first ten hex digits of the 32-byte hash at `offset` (zeros where the
// data is too short).
std::string hash_prefix_at(ByteView data, size_t offset)
{
    uint8_t head[5]{};
    for (size_t i = 0; i < 5 && offset + i < data.size(); ++i)
        head[i] = data[offset + i];
    return hex_lower(head);
}

// Leaves the cost members at their defaults (no outflow, no limit, no price, 0 bytes created); a
// decoder whose instruction has such a cost sets them on the result.
DecodedInstruction make(std::string name, std::string summary, std::vector<std::string> roles = {})
{
    DecodedInstruction decoded;
    decoded.name = std::move(name);
    decoded.summary = std::move(summary);
    decoded.roles = std::move(roles);
    return decoded;
}

std::optional<DecodedInstruction> decode_system(ByteView data, const Accounts& accounts)
{
    // The tag of a System instruction is four bytes wide, not one as in the other programs. With
    // fewer bytes data_u32 would give 0, and the fragment would read as a Create account.
    if (data.size() < 4)
        return std::nullopt;
    uint32_t tag = data_u32(data, 0);
    switch (tag) {
    // Layout: tag at 0, lamports at 4, space at 12, the 32-byte owner program at 20. The new
    // account is at position 1; position 0 pays.
    case 0: {
        uint64_t lamports = data_u64(data, 4);
        uint64_t space = data_u64(data, 12);
        auto decoded = make("Create account",
            fmt::format("{} with {}, funded with {}, owned by {}", accounts.short_at(1), byte_count(space),
                format_sol(lamports), short_address_at(data, 20)),
            {"funder", "new account"});
        // The lamports count as an outflow of the funder, so `creates` stays 0; setting it as well
        // would count the new account's cost twice.
        decoded.out = SolOutflow{accounts.at(0), lamports};
        return decoded;
    }
    case 1:
        return make("Assign", fmt::format("gives {} to another program", accounts.short_at(0)), {"account"});
    case 2: {
        uint64_t lamports = data_u64(data, 4);
        auto decoded = make("Transfer",
            fmt::format("{} from {} to {}", format_sol(lamports), accounts.short_at(0), accounts.short_at(1)),
            {"from", "to"});
        // The source is kept as the full address or as absent, not in the shortened form of the
        // summary, so that it can still be compared with an account.
        decoded.out = SolOutflow{accounts.at(0), lamports};
        return decoded;
    }
    case 8:
        return make("Allocate", fmt::format("sets the size of {}", accounts.short_at(0)), {"account"});
    // An unknown tag is still shown with its number and size, so the reader sees that a System
    // instruction is there.
    default:
        return make(fmt::format("System instruction {}", tag), fmt::format("{} of data", byte_count(data.size())));
    }
}

// Needs at least one byte, which decode_instruction checks before the call. The tag is that byte,
// and the value follows at offset 1.
std::optional<DecodedInstruction> decode_compute_budget(ByteView data)
{
    switch (data[0]) {
    case 1:
        return make("Heap size", fmt::format("{} bytes of heap", group_thousands(data_u32(data, 1))));
    case 2: {
        uint32_t limit = data_u32(data, 1);
        auto decoded = make("Compute limit", fmt::format("at most {} compute units", group_thousands(limit)));
        // A value cut short reads as 0 in the summary, but the limit stays absent: one tag byte
        // and four value bytes make 5. A caller can thus tell an explicit limit of 0 from a
        // missing one.
        if (data.size() >= 5)
            decoded.unit_limit = limit;
        return decoded;
    }
    case 3: {
        uint64_t price = data_u64(data, 1);
        auto decoded = make("Priority fee", fmt::format("{} micro-lamports per compute unit", group_thousands(price)));
        // The same rule for an eight-byte value: 1 + 8 = 9 bytes are needed before the price is
        // reported.
        if (data.size() >= 9)
            decoded.unit_price = price;
        return decoded;
    }
    case 4:
        return make("Account data limit",
            fmt::format("loads at most {} bytes of accounts", group_thousands(data_u32(data, 1))));
    default:
        return std::nullopt;
    }
}

// SPL Token and Token-2022 share these instruction layouts.
std::optional<DecodedInstruction> decode_token(ByteView data, const Accounts& accounts)
{
    // As in decode_compute_budget, the caller has made sure that the tag byte exists. Amounts stay
    // in base units, because nothing here looks up a mint.
    switch (data[0]) {
    // This form carries neither mint nor decimals, so the summary can name only the two token
    // accounts.
    case 3:
        return make("Token transfer",
            fmt::format("{} base units from {} to {}", group_thousands(data_u64(data, 1)), accounts.short_at(0),
                accounts.short_at(1)),
            {"source", "destination", "owner"});
    case 4:
        return make("Token approve",
            fmt::format("lets {} spend {} base units", accounts.short_at(1), group_thousands(data_u64(data, 1))),
            {"account", "delegate", "owner"});
    case 5:
        return make("Token revoke", fmt::format("takes back the permission to spend from {}", accounts.short_at(0)),
            {"account", "owner"});
    case 9:
        return make("Close token account",
            fmt::format("closes {} and sends its rent to {}", accounts.short_at(0), accounts.short_at(1)),
            {"account", "destination", "owner"});
    // The checked form puts the mint between source and destination, so the destination is at
    // position 2 and not at 1. The amount fills bytes 1 to 8 and the decimals byte is at 9, hence
    // the test for 10 bytes.
    case 12: {
        std::string decimals = data.size() >= 10 ? fmt::format("{}", data[9]) : "undefined";
        return make("Token transfer",
            fmt::format("{} base units ({} decimals) of mint {} to {}", group_thousands(data_u64(data, 1)), decimals,
                accounts.short_at(1), accounts.short_at(2)),
            {"source", "mint", "destination", "owner"});
    }
    // The mint shifts the accounts here too: the delegate is at position 2, where the unchecked
    // approve has it at 1.
    case 13: {
        std::string decimals = data.size() >= 10 ? fmt::format("{}", data[9]) : "undefined";
        return make("Token approve",
            fmt::format("lets {} spend {} base units ({} decimals) of mint {}", accounts.short_at(2),
                group_thousands(data_u64(data, 1)), decimals, accounts.short_at(1)),
            {"account", "mint", "delegate", "owner"});
    }
    case 17:
        return make("Sync native", fmt::format("updates the wrapped SOL balance of {}", accounts.short_at(0)),
            {"account"});
    default:
        return std::nullopt;
    }
}

DecodedInstruction decode_associated_token(ByteView data, const Accounts& accounts)
{
    // Empty data is valid for this program and means the plain create, which is why
    // decode_instruction does not refuse it. Only a first byte of 1 selects the idempotent form.
    bool idempotent = !data.empty() && data[0] == 1;
    auto decoded = make(idempotent ? "Create token account (if missing)" : "Create token account",
        fmt::format("{} for owner {}, mint {}", accounts.short_at(1), accounts.short_at(2), accounts.short_at(3)),
        {"payer", "token account", "owner", "mint", "System program", "token program"});
    // The idempotent form creates nothing when the account is already there,
    // so its rent is not counted.
    decoded.creates = idempotent ? 0 : kTokenAccountSize;
    return decoded;
}

// The longest prefix of valid UTF-8 `text` that is at most `units` UTF-16
// code units long; a character outside the Basic Multilingual Plane counts 2
// and is never split.
std::string_view utf16_prefix(std::string_view text, size_t units)
{
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint8_t lead = uint8_t(text[i]);
        // The lead byte alone gives the length, which holds only for valid UTF-8; decode_memo
        // passes text that utf8_lossy has already repaired.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        size_t cost = length == 4 ? 2 : 1;
        // Stops before the character that would go over. With 279 of 280 units used, an emoji
        // costing 2 would make 281, so the result ends at 279.
        if (used + cost > units)
            break;
        used += cost;
        // The clamp keeps `i` within the text even if the last character is shorter than its lead
        // byte says.
        i += std::min(length, text.size() - i);
    }
    return text.substr(0, i);
}

DecodedInstruction decode_memo(ByteView data)
{
    // Every kept UTF-16 unit comes from at least one byte and a character
    // needs at most four bytes to decide, so decoding a bounded head of the
    // data gives the same prefix as decoding all of it.
    ByteView head = data.first(std::min(data.size(), kMemoUtf16Units * 4 + 4));
    std::string text = utf8_lossy(as_text(head));
    return make("Memo", fmt::format("\u201C{}\u201D", utf16_prefix(text, kMemoUtf16Units)));
}

// Relies on the caller's check for empty data. The tag is byte 0, and the offsets of the other
// fields differ from case to case.
std::optional<DecodedInstruction> decode_site(ByteView data, const Accounts& accounts)
{
    switch (data[0]) {
    // Layout: the 32-byte hash at 2, the total size at 34, the first chunk from 38 on. With a
    // total of 500 and 538 bytes of data the chunk is 538 - 38 = 500, so the blob is complete at
    // once.
    case 0: {
        uint32_t total = data_u32(data, 34);
        uint64_t chunk = length_after(data, 38);
        auto decoded = make("Create blob",
            fmt::format("a blob for {} whose address is the hash {}\u2026, writing {} now{}", byte_count(total),
                hash_prefix_at(data, 2), byte_count(chunk), chunk == total ? "; complete, so it is sealed on creation" : ""),
            {"writer, pays rent", "blob", "System program"});
        // Widened before the addition, because a total near the 32-bit limit would wrap to a tiny
        // size. A total of 1,000 counts as 1,072 bytes.
        decoded.creates = uint64_t(total) + kBlobHeaderSize;
        return decoded;
    }
    // The offset takes bytes 1 to 4 and the content starts at 5, so 905 bytes of data write 900.
    case 1:
        return make("Write to blob",
            fmt::format("{} at offset {} of {}", byte_count(length_after(data, 5)), group_thousands(data_u32(data, 1)),
                accounts.short_at(1)),
            {"writer", "blob"});
    case 2:
        return make("Seal blob",
            fmt::format("checks that {} hashes to its own address, then makes it permanent", accounts.short_at(0)),
            {"blob"});
    case 3:
        return make("Close blob",
            fmt::format("closes the unsealed blob {} and refunds its rent to {}", accounts.short_at(1), accounts.short_at(2)),
            {"writer", "blob", "refund to"});
    case 4: {
        // The name starts at byte 2. The size test comes first because `subspan(2)` on shorter
        // data is undefined.
        std::string name = utf8_lossy(as_text(data.size() > 2 ? data.subspan(2) : ByteView{}));
        auto decoded = make("Create site",
            fmt::format("a site named \u201C{}\u201D, controlled by {}", name, accounts.short_at(0)),
            {"authority, pays rent", "site", "System program"});
        decoded.creates = kSiteAccountSize;
        return decoded;
    }
    case 5: {
        // The first four accounts are fixed and the rest are manifest blobs: six accounts mean two
        // blobs. The comparison avoids an unsigned wrap, which would make the loop below run
        // almost without end.
        uint64_t blobs = accounts.size() > 4 ? accounts.size() - 4 : 0;
        auto decoded = make("Publish version",
            fmt::format("makes the manifest {}\u2026 ({} in {}) the site's next version; the program checks it hashes "
                        "to that value",
                hash_prefix_at(data, 6), byte_count(data_u32(data, 2)), counted(blobs, "blob")),
            {"authority, pays rent", "site", "new version", "System program"});
        // Gives the extra accounts numbered roles from 1, so `roles` lines up with the account
        // list however many blobs there are.
        for (uint64_t i = 1; i <= blobs; ++i)
            decoded.roles.push_back(fmt::format("manifest blob {}", i));
        decoded.creates = kVersionAccountSize;
        return decoded;
    }
    // The new authority is stored in the data at offset 1 and is not among the accounts, so it
    // gets no role.
    case 6:
        return make("Transfer site",
            fmt::format("hands control of {} to {}", accounts.short_at(1), short_address_at(data, 1)),
            {"current authority", "site"});
    case 7:
        return make("Freeze site", fmt::format("{} can never publish another version", accounts.short_at(1)),
            {"authority", "site"});
    case 8: {
        auto decoded = make("Bind name",
            fmt::format("points the .sol name {} at site {}", accounts.short_at(1), accounts.short_at(3)),
            {"name owner, pays rent", "domain", "binding", "site", "System program"});
        decoded.creates = kNameBindingSize;
        return decoded;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<DecodedInstruction> decode_instruction(
    std::string_view program, ByteView data, std::span<const std::optional<std::string>> accounts)
{
    // Built once and passed to the decoders that need accounts; memo and compute budget
    // instructions are read from their data alone.
    Accounts by_position(accounts);
    if (program == kSystemProgramId)
        return decode_system(data, by_position);
    if (program == kSiteProgramId || program == kComputeBudgetProgramId || program == kTokenProgramId
        || program == kToken2022ProgramId) {
        // The three decoders below read `data[0]` without a test of their own, so this check has
        // to stay ahead of them. The System, associated token and memo decoders deal with empty
        // data themselves.
        if (data.empty())
            return std::nullopt;
        if (program == kSiteProgramId)
            return decode_site(data, by_position);
        if (program == kComputeBudgetProgramId)
            return decode_compute_budget(data);
        return decode_token(data, by_position);
    }
    if (program == kAssociatedTokenProgramId)
        return decode_associated_token(data, by_position);
    if (program == kMemoProgramId || program == kMemoV1ProgramId)
        return decode_memo(data);
    return std::nullopt;
}

} // namespace vorlen::core
