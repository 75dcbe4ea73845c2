/*
 * Feeds instruction bytes and account lists to decode_instruction and compares the name, summary,
 * roles, created size, outflow and compute settings that come back. Expected results have two
 * sources: a vector file read through testing::load_vectors, and a table written here for short,
 * oversized and odd input. Small helpers build both sides, so key(n) in an account list pairs with
 * short_key(n) in the expected text. Further tests push prefixes and seeded random bytes through
 * the decoder and check only size bounds, or compare long memos with a reference cut made by
 * utf16_head. The table of known programs is checked on its own.
 */
#include "core/src/wallet/decode.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/display.h"
#include "core/src/hex.h"
#include "core/src/utf8.h"
#include "core/tests/support/instruction_bytes.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

using Accounts = std::vector<std::optional<std::string>>;

using testing::cat;
using testing::key;
using testing::le;
using testing::short_key;

Bytes repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Counts copies of the unit, not characters or bytes. A unit may be a multi-byte character or a
// broken piece of one, and is repeated as it stands.
std::string repeat_text(std::string_view unit, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Builds a list in which every account is resolved. Cases that need an unresolved account write
// std::nullopt into the list themselves.
Accounts keys(std::initializer_list<uint8_t> ns)
{
    Accounts out;
    for (uint8_t n : ns)
        out.push_back(key(n));
    return out;
}

TEST(KnownPrograms, EighteenValidAddressesWithTheirLabels)
{
    ProgramLabels labels = known_program_labels();
    EXPECT_EQ(labels.size(), 18u);
    // Each table entry must parse as an address and carry the same label in the lookup map, so the
    // table and the map cannot drift apart.
    for (const KnownProgram& program : known_programs) {
        SCOPED_TRACE(program.label);
        EXPECT_TRUE(parse_base58_address(program.address)) << program.address;
        EXPECT_EQ(labels.at(std::string(program.address)), program.label);
    }
    EXPECT_EQ(labels.at("JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4"), "Jupiter");
    EXPECT_EQ(labels.at(std::string(kSiteProgramId)), "vorlen");
    EXPECT_EQ(labels.at(std::string(kDemoProgramId)), kDemoProgramLabel);
    // These two lines pin the ends of the table, so adding a program before the first or after the
    // last entry fails here as well as at the count above.
    EXPECT_EQ(known_programs.front().label, "System");
    EXPECT_EQ(known_programs.back().label, kDemoProgramLabel);
}

// Instructions built by the programs' own client libraries
// (tests/vectors/gen_instructions.mjs): account positions and data offsets
// are theirs.
TEST(DecodeInstruction, ReadsTheClientLibrariesInstructions)
{
    // Static, so the vector file is loaded once, when the test body first runs.
    static const Json vectors = testing::load_vectors("instructions.json");
    size_t decoded_count = 0;
    for (const Json& c : vectors["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        Accounts accounts;
        for (const Json& account : c["accounts"])
            accounts.push_back(account.get<std::string>());
        Bytes data = hex_decode(c["data"].get<std::string>()).value();
        auto decoded = decode_instruction(c["program"].get<std::string>(), data, accounts);
        const Json& expected = c["decoded"];
        // A null "decoded" is itself an expectation: the decoder must return nothing for this
        // instruction, not a partly filled result.
        if (expected.is_null()) {
            EXPECT_FALSE(decoded);
            continue;
        }
        ASSERT_TRUE(decoded);
        ++decoded_count;
        EXPECT_EQ(decoded->name, expected["name"].get<std::string>());
        EXPECT_EQ(decoded->summary, expected["summary"].get<std::string>());
        EXPECT_EQ(decoded->roles, expected["roles"].get<std::vector<std::string>>());
        EXPECT_EQ(decoded->creates, expected["creates"].get<uint64_t>());
        // The outflow is checked both ways. A vector without "out" demands that the decoder
        // reports none, so an invented outflow fails as surely as a missing one.
        if (expected.contains("out")) {
            ASSERT_TRUE(decoded->out);
            EXPECT_EQ(decoded->out->from, expected["out"]["from"].get<std::string>());
            EXPECT_EQ(decoded->out->lamports, expected["out"]["lamports"].get<uint64_t>());
        } else {
            EXPECT_FALSE(decoded->out);
        }
        EXPECT_EQ(decoded->unit_limit,
            expected.contains("unitLimit") ? std::optional(expected["unitLimit"].get<uint32_t>()) : std::nullopt);
        // The price is stored as text and read with stoull, while the limit is a plain JSON
        // number. A u64 price can exceed 2^53, beyond which a JavaScript number no longer holds
        // every integer exactly; a u32 limit cannot.
        EXPECT_EQ(decoded->unit_price, expected.contains("unitPrice")
                ? std::optional<uint64_t>(std::stoull(expected["unitPrice"].get<std::string>()))
                : std::nullopt);
    }
    // Guards the loop itself. If the vector file were empty or nearly all null, the comparisons
    // above would hardly run and the test would still pass without this floor.
    EXPECT_GE(decoded_count, 30u);
}

// One row of the hand-written table. The defaults let a row for an undecoded instruction end at
// its empty decoded_name, and a row that creates nothing leave out the size.
struct Case {
    std::string name;
    std::string_view program;
    Bytes data;
    Accounts accounts;
    // Absent: the instruction is not decoded.
    std::optional<std::string> decoded_name;
    std::string summary = {};
    std::vector<std::string> roles = {};
    // The size the decoder reports for what the instruction creates. For a blob it is 72 plus the
    // declared length, not the bytes written now: 5,000 declared with 1,024 written gives 5,072.
    // Create account of the System program expects 0 here, although its summary names a size.
    uint64_t creates = 0;
};

// Pins the reading of short data. Without a tag, the System, Compute Budget, token and site
// programs decode to nothing; with a known tag the instruction still decodes. A number cut short
// then reads as 0, not as its partial value, and a missing account or address prints as a question
// mark. For example, a transfer with four of its eight amount bytes shows 0 SOL. Bytes after the
// last field are ignored.
TEST(DecodeInstruction, NamesSummariesAndRoles)
{
    // Ten hex digits are five bytes, which is all of a hash that a summary shows before the
    // ellipsis.
    const std::string site_hash_hex = "a1b2c3d4e5";
    // Fills the hash up to 32 bytes, 5 + 27. The 0x77 filler must not turn up in any summary, so a
    // decoder that printed more of the hash would fail.
    Bytes site_hash = cat({hex_decode(site_hash_hex).value(), repeat(0x77, 27)});
    // The chunk that follows the 38-byte head of a create-blob instruction: 2 for the tag and the
    // byte after it, 32 for the hash, 4 for the length. A blob counts as complete when the chunk
    // is as long as the declared length, so 1,024 of 1,024 is sealed on creation and 1,024 of
    // 5,000 is not.
    Bytes kilobyte = repeat('x', 1024);
    // Unknown tags differ by program: the System program gets a generic name with its number,
    // while the Compute Budget, token and site programs decode to nothing. A checked token
    // transfer of 9 bytes has its amount but no decimals byte, hence "undefined decimals"; one
    // byte less and the amount reads as 0 too. For a published version, accounts after the first
    // four are manifest blobs, so six accounts give 2 blobs and two accounts give 0.
    const Case cases[] = {
        // System program: the tag is a u32.
        {"system data of 3 bytes", kSystemProgramId, {2, 0, 0}, keys({1, 2}), {}},
        {"system empty data", kSystemProgramId, {}, keys({1, 2}), {}},
        {"system advance nonce", kSystemProgramId, le(4, 4), keys({1, 2, 3}), "System instruction 4", "4 bytes of data"},
        {"system unknown tag", kSystemProgramId, cat({le(70000, 4), repeat(0, 1)}), {}, "System instruction 70000",
            "5 bytes of data"},
        {"system transfer from an unresolved account", kSystemProgramId, cat({le(2, 4), le(1'500'000'000, 8)}),
            {std::nullopt, key(2)}, "Transfer", "1.5 SOL from ? to " + short_key(2), {"from", "to"}},
        {"system transfer with missing accounts and short data", kSystemProgramId, cat({le(2, 4), le(7, 4)}), {},
            "Transfer", "0 SOL from ? to ?", {"from", "to"}},
        {"system transfer with trailing bytes", kSystemProgramId, cat({le(2, 4), le(2'500'000'001, 8), repeat(1, 64)}),
            keys({1, 2}), "Transfer", "2.500000001 SOL from " + short_key(1) + " to " + short_key(2), {"from", "to"}},
        {"system create account with the owner cut off", kSystemProgramId,
            cat({le(0, 4), le(1'000'000'000, 8), le(1, 8), repeat(9, 31)}), keys({1, 2}), "Create account",
            short_key(2) + " with 1 byte, funded with 1 SOL, owned by ?", {"funder", "new account"}},
        // Compute Budget: the tag is one byte.
        {"compute empty", kComputeBudgetProgramId, {}, {}, {}},
        {"compute limit of 3 bytes", kComputeBudgetProgramId, {2, 0x40, 0x0d}, {}, "Compute limit",
            "at most 0 compute units"},
        {"compute heap", kComputeBudgetProgramId, cat({{1}, le(32768, 4)}), {}, "Heap size", "32,768 bytes of heap"},
        {"compute loaded data", kComputeBudgetProgramId, cat({{4}, le(65536, 4)}), {}, "Account data limit",
            "loads at most 65,536 bytes of accounts"},
        {"compute request units (retired)", kComputeBudgetProgramId, cat({{0}, le(1, 8)}), {}, {}},
        // Tokens.
        {"token transfer checked of 9 bytes", kTokenProgramId, cat({{12}, le(1234, 8)}), keys({2, 5, 3, 1}),
            "Token transfer", "1,234 base units (undefined decimals) of mint " + short_key(5) + " to " + short_key(3),
            {"source", "mint", "destination", "owner"}},
        {"token transfer checked of 8 bytes", kToken2022ProgramId, cat({{12}, le(1234, 7)}), keys({2, 5, 3, 1}),
            "Token transfer", "0 base units (undefined decimals) of mint " + short_key(5) + " to " + short_key(3),
            {"source", "mint", "destination", "owner"}},
        {"token transfer with trailing bytes", kTokenProgramId, cat({{3}, le(1'000'000, 8), repeat(0xEE, 40)}),
            keys({2, 3, 1, 7}), "Token transfer", "1,000,000 base units from " + short_key(2) + " to " + short_key(3),
            {"source", "destination", "owner"}},
        {"token transfer checked with trailing bytes", kTokenProgramId, cat({{12}, le(7, 8), {9}, repeat(0xEE, 8)}),
            keys({2, 5, 3, 1}), "Token transfer", "7 base units (9 decimals) of mint " + short_key(5) + " to " + short_key(3),
            {"source", "mint", "destination", "owner"}},
        {"token approve checked of 9 bytes", kToken2022ProgramId, cat({{13}, le(1234, 8)}), keys({2, 5, 4, 1}),
            "Token approve", "lets " + short_key(4) + " spend 1,234 base units (undefined decimals) of mint " + short_key(5),
            {"account", "mint", "delegate", "owner"}},
        {"token revoke without accounts", kTokenProgramId, {5}, {}, "Token revoke",
            "takes back the permission to spend from ?", {"account", "owner"}},
        {"token mint to", kTokenProgramId, cat({{7}, le(5, 8)}), keys({2, 5, 1}), {}},
        {"token empty", kTokenProgramId, {}, keys({2, 5, 1}), {}},
        {"jupiter", "JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4", {1, 2, 3, 4}, keys({1}), {}},
        {"demonstration program", kDemoProgramId, {0}, keys({1}), {}},
        // Associated Token: any first byte but 1 creates.
        {"associated token tag 2", kAssociatedTokenProgramId, {2}, keys({1, 2, 3, 4}), "Create token account",
            short_key(2) + " for owner " + short_key(3) + ", mint " + short_key(4),
            {"payer", "token account", "owner", "mint", "System program", "token program"}, 165},
        {"associated token no data no accounts", kAssociatedTokenProgramId, {}, {}, "Create token account",
            "? for owner ?, mint ?", {"payer", "token account", "owner", "mint", "System program", "token program"}, 165},
        // Memos.
        {"memo of 300 ASCII characters", kMemoProgramId, repeat('m', 300), {}, "Memo",
            "\u201C" + std::string(280, 'm') + "\u201D"},
        {"memo of 200 emoji", kMemoV1ProgramId, text_bytes(repeat_text("\U0001F600", 200)), {}, "Memo",
            "\u201C" + repeat_text("\U0001F600", 140) + "\u201D"},
        {"memo whose emoji would straddle the limit", kMemoProgramId,
            text_bytes(std::string(279, 'a') + "\U0001F600"), {}, "Memo", "\u201C" + std::string(279, 'a') + "\u201D"},
        {"memo with invalid bytes", kMemoProgramId, {'o', 'k', 0xff, 0xc3}, {}, "Memo", "\u201Cok\uFFFD\uFFFD\u201D"},
        {"memo of invalid bytes past the limit", kMemoProgramId, repeat(0xff, 5000), {}, "Memo",
            "\u201C" + repeat_text("\uFFFD", 280) + "\u201D"},
        {"memo empty", kMemoProgramId, {}, {}, "Memo", "\u201C\u201D"},
        // Site program.
        {"create blob of one call", kSiteProgramId, cat({{0, 0}, site_hash, le(1024, 4), kilobyte}), keys({1, 2, 3}),
            "Create blob",
            "a blob for 1,024 bytes whose address is the hash " + site_hash_hex
                + "\u2026, writing 1,024 bytes now; complete, so it is sealed on creation",
            {"writer, pays rent", "blob", "System program"}, 1096},
        {"create blob of one byte", kSiteProgramId, cat({{0, 0}, site_hash, le(1, 4), {'x'}}), keys({1, 2, 3}),
            "Create blob",
            "a blob for 1 byte whose address is the hash " + site_hash_hex
                + "\u2026, writing 1 byte now; complete, so it is sealed on creation",
            {"writer, pays rent", "blob", "System program"}, 73},
        {"create blob in parts", kSiteProgramId, cat({{0, 0}, site_hash, le(5000, 4), kilobyte}), keys({1, 2, 3}),
            "Create blob",
            "a blob for 5,000 bytes whose address is the hash " + site_hash_hex + "\u2026, writing 1,024 bytes now",
            {"writer, pays rent", "blob", "System program"}, 5072},
        // A short instruction is a chunk of nothing, not of 2^64 - 38 bytes.
        {"create blob cut inside its length", kSiteProgramId, cat({{0, 0}, site_hash, le(5000, 2)}), {}, "Create blob",
            "a blob for 0 bytes whose address is the hash " + site_hash_hex
                + "\u2026, writing 0 bytes now; complete, so it is sealed on creation",
            {"writer, pays rent", "blob", "System program"}, 72},
        {"create blob of the tag only", kSiteProgramId, {0}, {}, "Create blob",
            "a blob for 0 bytes whose address is the hash 0000000000\u2026, writing 0 bytes now; complete, so it is "
            "sealed on creation",
            {"writer, pays rent", "blob", "System program"}, 72},
        {"write to blob", kSiteProgramId, cat({{1}, le(1'048'576, 4), kilobyte}), keys({1, 2}), "Write to blob",
            "1,024 bytes at offset 1,048,576 of " + short_key(2), {"writer", "blob"}},
        {"write to blob cut inside its offset", kSiteProgramId, {1, 0, 0}, keys({1}), "Write to blob",
            "0 bytes at offset 0 of ?", {"writer", "blob"}},
        {"seal blob", kSiteProgramId, {2}, keys({2}), "Seal blob",
            "checks that " + short_key(2) + " hashes to its own address, then makes it permanent", {"blob"}},
        {"close blob", kSiteProgramId, {3}, keys({1, 2, 3}), "Close blob",
            "closes the unsealed blob " + short_key(2) + " and refunds its rent to " + short_key(3),
            {"writer", "blob", "refund to"}},
        {"create site", kSiteProgramId, cat({{4, 0}, text_bytes("my\xffsite")}), keys({1, 2, 3}), "Create site",
            "a site named \u201Cmy\uFFFDsite\u201D, controlled by " + short_key(1),
            {"authority, pays rent", "site", "System program"}, 408},
        {"publish version with two manifest blobs", kSiteProgramId, cat({{5, 0}, le(4096, 4), site_hash}),
            keys({1, 2, 3, 4, 5, 6}), "Publish version",
            "makes the manifest " + site_hash_hex
                + "\u2026 (4,096 bytes in 2 blobs) the site's next version; the program checks it hashes to that value",
            {"authority, pays rent", "site", "new version", "System program", "manifest blob 1", "manifest blob 2"}, 344},
        {"publish version with one blob", kSiteProgramId, cat({{5, 0}, le(1, 4), site_hash}), keys({1, 2, 3, 4, 5}),
            "Publish version",
            "makes the manifest " + site_hash_hex
                + "\u2026 (1 byte in 1 blob) the site's next version; the program checks it hashes to that value",
            {"authority, pays rent", "site", "new version", "System program", "manifest blob 1"}, 344},
        {"publish version with too few accounts", kSiteProgramId, {5}, keys({1, 2}), "Publish version",
            "makes the manifest 0000000000\u2026 (0 bytes in 0 blobs) the site's next version; the program checks it "
            "hashes to that value",
            {"authority, pays rent", "site", "new version", "System program"}, 344},
        {"transfer site", kSiteProgramId, cat({{6}, repeat(9, 32)}), keys({1, 2}), "Transfer site",
            "hands control of " + short_key(2) + " to " + short_key(9), {"current authority", "site"}},
        {"transfer site with the address cut off", kSiteProgramId, cat({{6}, repeat(9, 31)}), keys({1, 2}),
            "Transfer site", "hands control of " + short_key(2) + " to ?", {"current authority", "site"}},
        {"freeze site", kSiteProgramId, {7}, keys({1, 2}), "Freeze site",
            short_key(2) + " can never publish another version", {"authority", "site"}},
        {"bind name", kSiteProgramId, {8}, keys({1, 2, 3, 4, 5}), "Bind name",
            "points the .sol name " + short_key(2) + " at site " + short_key(4),
            {"name owner, pays rent", "domain", "binding", "site", "System program"}, 100},
        {"site tag 9", kSiteProgramId, {9}, keys({1, 2}), {}},
        {"site empty", kSiteProgramId, {}, keys({1, 2}), {}},
    };
    for (const Case& c : cases) {
        // The rows share one loop, so the trace is what names the failing row in the output.
        SCOPED_TRACE(c.name);
        auto decoded = decode_instruction(c.program, c.data, c.accounts);
        if (!c.decoded_name) {
            EXPECT_FALSE(decoded);
            continue;
        }
        // The checks below dereference the result, so a row that fails to decode must end the test
        // here.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->name, *c.decoded_name);
        EXPECT_EQ(decoded->summary, c.summary);
        EXPECT_EQ(decoded->roles, c.roles);
        // The outflow and the compute settings are not compared in this loop; the next test covers
        // them.
        EXPECT_EQ(decoded->creates, c.creates);
    }
}

// Covers the optional figures beside the text. A summary can show 0 for a value that was cut off,
// whereas the optional field stays empty, so code that adds up figures can tell a real 0 from a
// missing one.
TEST(DecodeInstruction, OutflowsAndComputeSettings)
{
    auto transfer = decode_instruction(kSystemProgramId, cat({le(2, 4), le(1'500'000'000, 8)}), Accounts{std::nullopt, key(2)});
    ASSERT_TRUE(transfer && transfer->out);
    // An unresolved payer does not hide the outflow: the amount is still reported, with nobody
    // named as its source.
    EXPECT_EQ(transfer->out->from, std::nullopt);
    EXPECT_EQ(transfer->out->lamports, 1'500'000'000u);

    auto limit = decode_instruction(kComputeBudgetProgramId, cat({{2}, le(200'000, 4)}), {});
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->summary, "at most 200,000 compute units");
    EXPECT_EQ(limit->unit_limit, 200'000u);
    EXPECT_EQ(limit->unit_price, std::nullopt);

    // The tag and three of the four limit bytes. Read as little-endian, 0x40 0x0d 0x03 would
    // already be 200,000, the value used above, yet the field must stay empty because the fourth
    // byte is missing.
    auto short_limit = decode_instruction(kComputeBudgetProgramId, Bytes{2, 0x40, 0x0d, 0x03}, {});
    ASSERT_TRUE(short_limit);
    EXPECT_EQ(short_limit->unit_limit, std::nullopt);

    // All 64 bits set, the largest price the field can carry. A signed or narrower type on the way
    // to the result or the text would show up here.
    auto price = decode_instruction(kComputeBudgetProgramId, cat({{3}, le(~0ULL, 8)}), {});
    ASSERT_TRUE(price);
    EXPECT_EQ(price->unit_price, ~0ULL);
    EXPECT_EQ(price->summary, "18,446,744,073,709,551,615 micro-lamports per compute unit");
    // Seven of the eight price bytes. The missing one would be zero, so the value could be guessed
    // as 5, but an incomplete price is still not reported.
    auto short_price = decode_instruction(kComputeBudgetProgramId, cat({{3}, le(5, 7)}), {});
    ASSERT_TRUE(short_price);
    EXPECT_EQ(short_price->unit_price, std::nullopt);

    // Only CreateAccount and Transfer move SOL out.
    auto allocate = decode_instruction(kSystemProgramId, cat({le(8, 4), le(10, 8)}), keys({1}));
    ASSERT_TRUE(allocate);
    EXPECT_EQ(allocate->out, std::nullopt);
}

// The decoder reads whatever a page sends: every prefix of every known
// instruction, with too few, unresolved or extra accounts, and random bytes
// for every program it knows must stay inside the data (the sanitizer builds
// check the reads) and keep its output bounded by its input.
TEST(DecodeInstruction, HostileDataStaysInBoundsAndSmall)
{
    static const Json vectors = testing::load_vectors("instructions.json");
    const std::string_view programs[] = {kSystemProgramId, kComputeBudgetProgramId, kTokenProgramId, kToken2022ProgramId,
        kAssociatedTokenProgramId, kMemoProgramId, kMemoV1ProgramId, kSiteProgramId};
    // In order: no accounts, one unresolved account, fewer than most of the layouts name, and far
    // more than any of them names.
    const Accounts account_sets[] = {{}, {std::nullopt}, keys({1, 2}), Accounts(300, key(3))};

    auto check = [&](std::string_view program, ByteView data) {
        for (const Accounts& accounts : account_sets) {
            auto decoded = decode_instruction(program, data, accounts);
            // Decoding to nothing is an acceptable answer to arbitrary bytes, so only results that
            // exist are measured.
            if (!decoded)
                continue;
            // Output may grow with the input, but only linearly. One invalid memo byte can become
            // a three-byte U+FFFD, which the factor of 4 covers; the 400 leaves room for fixed
            // wording, numbers and shortened addresses.
            EXPECT_LE(decoded->summary.size(), 4 * data.size() + 400);
            // Roles can outnumber the accounts, since a layout names its roles even when accounts
            // are missing. Associated Token lists six for an empty account list, which is exactly
            // this bound.
            EXPECT_LE(decoded->roles.size(), accounts.size() + 6);
        }
    };

    for (const Json& c : vectors["cases"]) {
        Bytes data = hex_decode(c["data"].get<std::string>()).value();
        // Runs from the empty prefix up to and including the full length, so every place where a
        // field can be cut is visited, and the uncut instruction too.
        for (size_t length = 0; length <= data.size(); ++length)
            check(c["program"].get<std::string>(), ByteView(data).first(length));
    }
    // The seed is fixed and the output of mt19937 is set by the C++ standard, so a failing round
    // comes back with the same bytes on the next run.
    std::mt19937 random(26);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 79, so empty data is among the inputs; the guard before the write
        // to data[0] below is needed for it.
        Bytes data(random() % 80);
        for (uint8_t& byte : data)
            byte = uint8_t(random());
        // Takes the programs in turn: 3,000 rounds over 8 programs give each of them 375.
        std::string_view program = programs[round % std::size(programs)];
        // Bias the tag toward the ones that are known.
        if (!data.empty() && round % 2 == 0)
            data[0] = uint8_t(random() % 20);
        check(program, data);
    }
}

// The longest prefix of valid UTF-8 that fits in `units` UTF-16 units.
std::string utf16_head(const std::string& text, size_t units)
{
    size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and then a lead byte such as 0xF0 would be negative and fail
        // every comparison below.
        uint8_t lead = uint8_t(text[i]);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Characters of four UTF-8 bytes lie above U+FFFF and take a surrogate pair in UTF-16; all
        // shorter ones take a single unit.
        size_t cost = length == 4 ? 2 : 1;
        // Stops at the first character that does not fit instead of looking for a smaller one
        // later. After 279 letters one unit is left, an emoji needs two, and the result stays at
        // 279.
        if (cost > units)
            break;
        units -= cost;
        i += length;
    }
    return text.substr(0, i);
}

TEST(DecodeInstruction, LongMemosDecodeOnlyWhatIsShown)
{
    // Any text the bounded decoding could split differently: every
    // alignment of multi-byte characters around the cut.
    for (std::string_view unit : {"\u00e9", "\u20ac", "\U0001F600", "a\xf0\x9f", "\xe2\x82"}) {
        // Shifts of 0 to 3 bytes are enough to put each byte of a four-byte character at any given
        // cut.
        for (size_t pad = 0; pad < 4; ++pad) {
            // The leading :: reaches GoogleTest, since plain testing here names the project's own
            // helper namespace.
            SCOPED_TRACE(::testing::PrintToString(unit) + " after " + std::to_string(pad));
            std::string memo = std::string(pad, 'p') + repeat_text(unit, 2000);
            auto decoded = decode_instruction(kMemoProgramId, text_bytes(memo), {});
            ASSERT_TRUE(decoded);
            // The expected text repairs the whole memo first and cuts it afterwards. A decoder
            // that cuts the raw bytes first must arrive at the same text, without an extra or
            // missing replacement character at the cut.
            EXPECT_EQ(decoded->summary, "\u201C" + utf16_head(utf8_lossy(memo), 280) + "\u201D");
        }
    }
    // 8,388,608 letters, of which the summary may show 280.
    Bytes huge(8 << 20, 'z');
    auto decoded = decode_instruction(kMemoProgramId, huge, {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->summary, "\u201C" + std::string(280, 'z') + "\u201D");
}

} // namespace
} // namespace vorlen::core
