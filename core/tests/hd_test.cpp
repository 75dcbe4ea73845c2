/*
 * Checks how wallet keys come about, from recovery phrase text to signing key, against published
 * vectors and vector files. The data runs one way: entropy becomes a phrase, the phrase a seed,
 * the seed a SLIP-10 node, and the node's key a Keypair. Tests take the steps one by one and then
 * the whole path, down to the account address that a phrase must give. Refused phrases and
 * keypairs are compared by their full message, so a change of wording breaks tests here.
 */
#include "core/src/wallet/hd.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

Bytes unhex(std::string_view text) { return hex_decode(text).value(); }
std::string hex(ByteView bytes) { return hex_lower(bytes); }
std::string hex(const SecretBytes& bytes) { return hex_lower(bytes.span()); }

// Works for a result in either state: error() is read only when there is one. The assertions
// stream it in, and gtest evaluates that part only on failure.
std::string error_text(const auto& result) { return result ? std::string("(success)") : result.error().message(); }

TEST(WordList, IsTheStandardEnglishList)
{
    std::string_view text = detail::bip39_english_text();
    EXPECT_EQ(text.size(), 13116u);
    // The published digest of the BIP-39 english.txt.
    EXPECT_EQ(hex(sha256(as_bytes(text))), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    EXPECT_EQ(detail::bip39_word_index("abandon"), 0);
    EXPECT_EQ(detail::bip39_word_index("about"), 3);
    EXPECT_EQ(detail::bip39_word_index("zoo"), 2047);
    // Lookup takes whole words: a listed word without its last letter is absent. Absent is -1,
    // since 0 is the index of a real word.
    EXPECT_EQ(detail::bip39_word_index("abando"), -1);
    EXPECT_EQ(detail::bip39_word_index(""), -1);
}

TEST(Bip39, MatchesReferenceVectors)
{
    Json cases = testing::load_vectors("bip39.json");
    // An empty or shortened vector file would let the loop below pass with little or nothing
    // checked.
    ASSERT_GE(cases.size(), 30u);
    for (const Json& c : cases) {
        const std::string mnemonic = c["mnemonic"];
        SCOPED_TRACE(mnemonic);
        Bytes entropy = unhex(c["entropy"].get<std::string>());
        EXPECT_EQ(secret_text(detail::entropy_to_phrase(entropy)), mnemonic);
        // BIP-39 puts the passphrase into the salt, so one phrase has two seeds here: one with the
        // passphrase TREZOR and one from mnemonic_to_seed, which takes none.
        EXPECT_EQ(hex(MUST(detail::bip39_seed(mnemonic, "TREZOR"))), c["seedTrezor"]);
        EXPECT_EQ(hex(MUST(mnemonic_to_seed(mnemonic))), c["seed"]);
        auto checked = check_recovery_phrase(mnemonic);
        ASSERT_TRUE(checked) << error_text(checked);
        EXPECT_EQ(secret_text(*checked), mnemonic);
    }
}

TEST(Bip39, MatchesPublishedTrezorSeeds)
{
    // From the reference implementation's published vectors.
    EXPECT_EQ(hex(MUST(detail::bip39_seed(
                  "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "TREZOR"))),
        "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f"
        "001698e7463b04");
    EXPECT_EQ(hex(MUST(detail::bip39_seed(
                  "legal winner thank year wave sausage worth useful legal winner thank yellow", "TREZOR"))),
        "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5bd381ee626"
        "0e8d9739fce1f607");
    // Sixteen bytes are 128 bits; with 4 checksum bits that makes twelve words of 11 bits. The
    // first word is 10000000100 in binary, index 1028, "letter". Eight words use up 88 bits,
    // exactly 11 bytes, so the pattern starts again at the ninth word. The twelfth breaks it
    // because it ends in the checksum bits.
    EXPECT_EQ(secret_text(detail::entropy_to_phrase(unhex("80808080808080808080808080808080"))),
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage above");
}

TEST(Bip39, GeneratedPhrasesAreFreshValidTwelveWordPhrases)
{
    SecretBytes first = generate_recovery_phrase();
    SecretBytes second = generate_recovery_phrase();
    // Twelve words carry 128 random bits, so two equal phrases point to a broken random source,
    // not to chance.
    EXPECT_FALSE(first == second);
    for (const SecretBytes* phrase : {&first, &second}) {
        std::string_view text = secret_text(*phrase);
        EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 11);
        auto checked = check_recovery_phrase(text);
        ASSERT_TRUE(checked) << error_text(checked);
        EXPECT_TRUE(*checked == *phrase);
    }
}

// A valid phrase with index 0 eleven times and then index 3. The last word holds the final 7
// entropy bits and the 4 checksum bits, so it can't be chosen freely: a twelfth "abandon" fails
// the checksum, which the restore table relies on.
constexpr std::string_view kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(RecoveryPhrase, RestoreTable)
{
    Json vectors = testing::load_vectors("bip39.json");
    // Counts words as spaces plus one and returns the first match. If the file has no phrase of
    // that length the result is empty, which the loop over the cases catches.
    auto mnemonic_of_words = [&](size_t words) {
        for (const Json& c : vectors) {
            std::string m = c["mnemonic"];
            if (static_cast<size_t>(std::count(m.begin(), m.end(), ' ')) + 1 == words)
                return m;
        }
        return std::string();
    };
    std::string thirteen = std::string(kAbandon) + " abandon";
    struct Case {
        std::string name;
        std::string input;
        std::string expected; // the phrase, or the error text
        bool ok;
    };
    // Full-width letters fold to ASCII, and U+3000, U+00A0 and U+2003 separate words like a plain
    // space. Phrases of 15, 18 and 21 words restore too, though the length message names only 12
    // and 24. Of two misspelt words the message quotes the first, in lower case. A capital sigma
    // that ends a word becomes U+03C2, not U+03C3, so lower-casing depends on the letter's place.
    // The last two cases hold twelve listed words each, so only the checksum can refuse them.
    const std::vector<Case> cases = {
        {"messy white space and capitals",
            "  Abandon ABANDON\tabandon\nabandon  abandon\r\nabandon abandon abandon abandon abandon abandon ABOUT \n",
            std::string(kAbandon), true},
        {"full-width letters and Unicode spaces",
            "\uff41\uff42\uff41\uff4e\uff44\uff4f\uff4e\u3000abandon\u00a0abandon\u2003abandon abandon abandon abandon "
            "abandon abandon abandon abandon about",
            std::string(kAbandon), true},
        {"15 words", mnemonic_of_words(15), mnemonic_of_words(15), true},
        {"18 words", mnemonic_of_words(18), mnemonic_of_words(18), true},
        {"21 words", mnemonic_of_words(21), mnemonic_of_words(21), true},
        {"24 words", mnemonic_of_words(24), mnemonic_of_words(24), true},
        {"13 words", thirteen, "A recovery phrase has 12 or 24 words; this has 13.", false},
        {"empty", "", "A recovery phrase has 12 or 24 words; this has 0.", false},
        {"blank", " \t\n\u3000 ", "A recovery phrase has 12 or 24 words; this has 0.", false},
        {"misspelt", "abandon abandn abandon abandon abandon abandon abandon abandon abandon abandon abandon abaut",
            "\u201cabandn\u201d isn't a recovery phrase word.", false},
        {"capitalised misspelling", "ABANDN abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                    "abandon about",
            "\u201cabandn\u201d isn't a recovery phrase word.", false},
        {"final sigma", "\u039f\u0394\u039f\u03a3 abandon abandon abandon abandon abandon abandon abandon abandon "
                        "abandon abandon about",
            "\u201c\u03bf\u03b4\u03bf\u03c2\u201d isn't a recovery phrase word.", false},
        {"swapped words", "winner legal thank year wave sausage worth useful legal winner thank yellow",
            "These words aren't a valid recovery phrase: check their order and spelling.", false},
        {"bad checksum", std::string(kAbandon.substr(0, kAbandon.size() - 5)) + "abandon",
            "These words aren't a valid recovery phrase: check their order and spelling.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops when mnemonic_of_words found nothing; the empty text would otherwise fail further
        // down with a misleading word count.
        ASSERT_FALSE(c.input.empty() && c.ok);
        auto result = check_recovery_phrase(c.input);
        if (c.ok) {
            ASSERT_TRUE(result) << error_text(result);
            EXPECT_EQ(secret_text(*result), c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::Error);
            EXPECT_EQ(result.error().message(), c.expected);
        }
    }
}

TEST(RecoveryPhrase, RestoredMessyPhraseGivesTheSameKeys)
{
    auto messy = check_recovery_phrase("ABANDON abandon\tabandon abandon abandon abandon abandon abandon abandon "
                                       "abandon abandon About");
    ASSERT_TRUE(messy);
    // AccountKeys.MatchSolanaWallets expects the same address of the clean phrase, so neither the
    // capitals nor the tab may leave a trace in the seed.
    EXPECT_EQ(derive_account_key(MUST(mnemonic_to_seed(secret_text(*messy))), 0).public_key().to_base58(),
        "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
}

TEST(RecoveryPhrase, RefusesAbsurdlyLongText)
{
    // 2 << 20 is 2,097,152 bytes. They are all spaces and hold no words, so the length limit must
    // act before the word count; the error would otherwise speak of 0 words.
    std::string text(2 << 20, ' ');
    auto result = check_recovery_phrase(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "That is far too long to be a recovery phrase.");
}

TEST(Slip10, MatchesPublishedVectorOne)
{
    Bytes seed = unhex("000102030405060708090a0b0c0d0e0f");
    auto master = detail::slip10_derive(seed, {});
    EXPECT_EQ(hex(master.chain_code), "90046a93de5380a72b5e45010748567d5ea02bbf6522f979e05c0d8d8ca9fffb");
    EXPECT_EQ(hex(master.key), "2b400a92cf9a73c11db2ba8c5366108616100675b7baf3b1c534f3c4c3fd30b1");
    EXPECT_EQ(hex(MUST(Keypair::from_seed(master.key.span())).public_key().view()),
        "a4b2856bfec510abab89753fac1ac0e1112364e7d250545963f135f2a33188ed");
    // Index 0 stands for 0' in the vector: SLIP-10 has only hardened children for Ed25519, and
    // slip10_derive sets the hardened bit itself.
    const uint32_t first_hardened[] = {0};
    auto child = detail::slip10_derive(seed, first_hardened);
    EXPECT_EQ(hex(child.chain_code), "8b59aa11380b624e81507a27fedda59fea6d0b779a778918a2fd3590e16e9c69");
    EXPECT_EQ(hex(child.key), "68e0fe46dfb67e368c75379acec591dad19df3cde26e63b93a8e704f1dade7a3");
    EXPECT_EQ(hex(MUST(Keypair::from_seed(child.key.span())).public_key().view()),
        "8c8a13df77a28f3445213a0f432fde644acaa215fc72dcdf300d5efaa85d350c");
}

TEST(Slip10, MatchesIndependentImplementation)
{
    Json vectors = testing::load_vectors("slip10.json");
    ASSERT_GE(vectors["derivations"].size(), 20u);
    for (const Json& c : vectors["derivations"]) {
        std::vector<uint32_t> path = c["path"].get<std::vector<uint32_t>>();
        SCOPED_TRACE(c["seed"].get<std::string>() + " " + c["path"].dump());
        auto node = detail::slip10_derive(unhex(c["seed"].get<std::string>()), path);
        EXPECT_EQ(hex(node.chain_code), c["chainCode"]);
        EXPECT_EQ(hex(node.key), c["key"]);
        EXPECT_EQ(hex(MUST(Keypair::from_seed(node.key.span())).public_key().view()), c["publicKey"]);
    }
}

TEST(AccountKeys, MatchSolanaWallets)
{
    Json vectors = testing::load_vectors("slip10.json");
    ASSERT_GE(vectors["accounts"].size(), 10u);
    for (const Json& c : vectors["accounts"]) {
        SCOPED_TRACE(c.dump());
        SecretBytes seed = MUST(mnemonic_to_seed(c["phrase"].get<std::string>()));
        EXPECT_EQ(derive_account_key(seed, c["index"].get<uint32_t>()).public_key().to_base58(), c["address"]);
    }
    SecretBytes seed = MUST(mnemonic_to_seed(kAbandon));
    EXPECT_EQ(derive_account_key(seed, 0).public_key().to_base58(), "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
}

TEST(AccountKeys, HardenedBitIsImplied)
{
    SecretBytes seed = MUST(mnemonic_to_seed(kAbandon));
    // 5 and 0x80000005 name the same child once the top bit is set.
    Keypair plain = derive_account_key(seed, 5);
    Keypair high = derive_account_key(seed, 0x80000000U + 5);
    EXPECT_EQ(plain.public_key(), high.public_key());
    // Without this, a derivation that ignored the index would pass too.
    EXPECT_NE(plain.public_key(), derive_account_key(seed, 6).public_key());
}

struct Rfc8032Case {
    const char* name;
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

TEST(Keypair, MatchesRfc8032TestKeys)
{
    const Rfc8032Case cases[] = {
        {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
            "e24655141438e7a100b"},
        {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
            "aeeb00d291612bb0c00"},
        {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
            "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
            "28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes secret = unhex(c.secret);
        Keypair key = MUST(Keypair::from_seed(secret));
        EXPECT_EQ(hex(key.public_key().view()), c.public_key);
        EXPECT_EQ(hex(key.secret_seed()), c.secret);
        SecretBytes external = key.to_bytes();
        // The external form is 64 bytes: the 32-byte seed, then the 32-byte public key.
        EXPECT_EQ(hex(external), std::string(c.secret) + c.public_key);

        // The signing form is what libsodium signs with.
        Bytes message = unhex(c.message);
        // Ed25519 signatures are deterministic, so the exact bytes can be compared. TEST 1 has an
        // empty message; with size 0 libsodium reads nothing through the pointer.
        std::array<uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.signing_key().data());
        EXPECT_EQ(hex(signature), c.signature);

        auto checked = check_keypair(external.span());
        ASSERT_TRUE(checked) << error_text(checked);
        EXPECT_EQ(checked->public_key(), key.public_key());
        Keypair copy = checked->clone();
        EXPECT_EQ(hex(copy.secret_seed()), c.secret);
    }
}

TEST(Keypair, FromSeedNeeds32Bytes)
{
    // The length must be exactly 32. The 64 bytes of the external form are refused too, instead of
    // being cut to their first half.
    EXPECT_FALSE(Keypair::from_seed(Bytes(31)));
    EXPECT_FALSE(Keypair::from_seed(Bytes(64)));
    EXPECT_TRUE(Keypair::from_seed(Bytes(32)));
}

TEST(Keypair, CheckKeypairTable)
{
    Keypair key = MUST(Keypair::from_seed(unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")));
    Keypair other = MUST(Keypair::from_seed(unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")));
    SecretBytes external = key.to_bytes();
    Bytes good(64);
    std::copy_n(external.data(), 64, good.begin());

    Bytes not_a_point(32, 0);
    not_a_point[0] = 2;
    // Steps the first byte up from 2 until libsodium refuses the bytes as a point; its check also
    // refuses points outside the main subgroup. The test for 0 keeps the search going if the byte
    // wraps round from 255.
    while (crypto_core_ed25519_is_valid_point(not_a_point.data()) || not_a_point[0] == 0)
        ++not_a_point[0];

    // Keeps the private half and replaces bytes 32 to 63, so only the match between the halves is
    // broken.
    auto with_public = [&](ByteView public_half) {
        Bytes out = good;
        std::copy_n(public_half.begin(), 32, out.begin() + 32);
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The 65 bytes have no matching halves either, yet get the size message: length is settled
    // first. Bytes that are no point get the same message as another key's public half, so callers
    // can't tell the two apart.
    const std::vector<Case> cases = {
        {"63 bytes", Bytes(good.begin(), good.end() - 1), "a keypair is 64 bytes"},
        {"65 bytes", Bytes(65, 7), "a keypair is 64 bytes"},
        {"empty", Bytes(), "a keypair is 64 bytes"},
        {"another key's public half", with_public(other.public_key().view()),
            "the keypair's public key does not match its private key"},
        {"not a curve point", with_public(not_a_point), "the keypair's public key does not match its private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_keypair(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ErrorKind::Error);
        EXPECT_EQ(result.error().message(), c.error);
    }
    // The unaltered bytes pass, so each refusal above comes from its own change.
    EXPECT_TRUE(check_keypair(good));
}

TEST(SystemRandom, FillsTheRequestedCount)
{
    EXPECT_TRUE(system_random(0).empty());
    Bytes a = system_random(64);
    Bytes b = system_random(64);
    EXPECT_EQ(a.size(), 64u);
    // 64 random bytes match by chance once in 2^512 draws, so equality means a source that repeats
    // itself.
    EXPECT_NE(a, b);
}

TEST(Normalisation, DecomposesAndLowerCases)
{
    // U+FB01 (the fi ligature) decomposes to "fi"; U+00C9 to E and U+0301.
    EXPECT_EQ(secret_text(MUST(detail::nfkd("\ufb01\u00c9"))), "fiE\u0301");
    // With the second argument true, lower-casing reaches the base letter: E and U+0301 become e
    // and U+0301. The mark stays a character of its own.
    EXPECT_EQ(secret_text(MUST(detail::nfkd("\ufb01\u00c9", true))), "fie\u0301");
    // A bad byte reads as U+FFFD.
    EXPECT_EQ(secret_text(MUST(detail::nfkd("a\xff"))), "a\ufffd");
    EXPECT_EQ(secret_text(MUST(detail::nfkd(""))), "");
}

} // namespace
} // namespace vorlen::core
