/*
 * Checks program address derivation and the Ed25519 curve test against stored vectors and a few
 * hand-picked encodings. Seeds go through find_program_address for an address and bump; single
 * encodings go through is_on_curve. Both vector tests also count the cases where a stricter curve
 * check would answer differently, so a vector file that lost them fails.
 */
#include "core/src/pda.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/hex.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

// The text must be valid hex for at most 32 bytes, since the input sets the length of the copy;
// shorter input leaves the tail zero.
Hash32 hash_from_hex(const std::string& text)
{
    Bytes bytes = *hex_decode(text);
    Hash32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

TEST(ProgramAddress, MatchesTheIndependentImplementation)
{
    Json vectors = testing::load_vectors("pda.json");
    ASSERT_GE(vectors["pda"].size(), 20u);
    int outside_subgroup = 0;
    for (const auto& c : vectors["pda"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::vector<Bytes> seed_bytes;
        for (const auto& s : c["seeds"])
            seed_bytes.push_back(*hex_decode(s.get<std::string>()));
        // The views point into seed_bytes, so they are made once it has stopped growing.
        std::vector<ByteView> seeds(seed_bytes.begin(), seed_bytes.end());
        auto [address, bump] = find_program_address(seeds, parse_builtin_address(c["programId"].get<std::string>()));
        EXPECT_EQ(address.to_base58(), c["address"].get<std::string>());
        EXPECT_EQ(bump, c["bump"].get<int>());
        // A subgroup check would take such a first candidate for off the curve and accept it,
        // giving another address and bump.
        if (c["firstCandidateOnCurve"].get<bool>() && !c["firstCandidateInPrimeOrderSubgroup"].get<bool>())
            ++outside_subgroup;
    }
    // The vectors must hold cases that a subgroup-checking test gets wrong.
    EXPECT_GE(outside_subgroup, 3);
}

TEST(ProgramAddress, SameAnswerEveryCall)
{
    const Address program = parse_builtin_address("VorLenSites11111111111111111111111111111111");
    const Bytes hash(32, 7);
    const std::string_view tag = "blob";
    ByteView seeds[] = {as_bytes(tag), hash};
    auto first = find_program_address(seeds, program);
    EXPECT_EQ(find_program_address(seeds, program), first);
    // A program address has to lie off the curve, so that no private key can match it.
    EXPECT_FALSE(is_on_curve(first.first.bytes));
}

TEST(OnCurve, AgreesWithTheIndependentImplementationWhereLibsodiumDoesNot)
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    Json vectors = testing::load_vectors("pda.json");
    int libsodium_disagrees = 0;
    for (const auto& c : vectors["curve"]) {
        SCOPED_TRACE(c["bytes"].get<std::string>());
        Hash32 bytes = hash_from_hex(c["bytes"].get<std::string>());
        bool expected = c["onCurve"].get<bool>();
        EXPECT_EQ(is_on_curve(bytes), expected);
        // libsodium also refuses points of small order or outside the main subgroup, which still
        // count as on the curve here.
        if ((crypto_core_ed25519_is_valid_point(bytes.data()) == 1) != expected)
            ++libsodium_disagrees;
    }
    EXPECT_GT(libsodium_disagrees, 0);
}

TEST(OnCurve, EdgeCoordinates)
{
    // y = 1 (x = 0) is the neutral point; with the sign bit set it still
    // decompresses on the chain.
    Hash32 one{};
    one[0] = 1;
    EXPECT_TRUE(is_on_curve(one));
    one[31] |= 0x80;
    EXPECT_TRUE(is_on_curve(one));
    // y = p reduces to 0, where x^2 = -1 has a root mod p.
    Hash32 p{};
    // p is 2^255 - 19 in little-endian order: 0xed first, 0x7f last and 0xff between.
    p.fill(0xff);
    p[0] = 0xed;
    p[31] = 0x7f;
    EXPECT_TRUE(is_on_curve(p));
    // y = 2 gives x^2 = 3 / (4d + 1), which has no root.
    Hash32 two{};
    two[0] = 2;
    EXPECT_FALSE(is_on_curve(two));
}

} // namespace
} // namespace vorlen::core
