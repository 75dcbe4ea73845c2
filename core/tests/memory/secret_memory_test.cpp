// Secrets must not outlive their use in memory given back to the allocator,
// and a failing Unicode library must not turn a password into the empty one.
// A program of its own: it replaces operator new and delete to look at
// freed blocks, and ICU's normaliser to make it fail on demand.
#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/unorm2.h>

#include "core/src/json.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/keystore.h"
#include "core/src/wallet/wallet.h"
#include "core/tests/memory/freed_memory.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/temp_dir.h"

namespace {
std::atomic<bool> g_fail_normalisation { false };
std::atomic<bool> g_fail_scrypt { false };
}

// OpenSSL's scrypt, failing while asked to (as it does when it cannot get
// its memory).
extern "C" int EVP_PBE_scrypt(const char* password, size_t password_length, const unsigned char* salt,
    size_t salt_length, uint64_t n, uint64_t r, uint64_t p, uint64_t max_memory, unsigned char* key, size_t key_length)
{
    if (g_fail_scrypt)
        return 0;
    using Scrypt = int (*)(const char*, size_t, const unsigned char*, size_t, uint64_t, uint64_t, uint64_t, uint64_t,
        unsigned char*, size_t);
    static const auto real = reinterpret_cast<Scrypt>(dlsym(RTLD_NEXT, "EVP_PBE_scrypt"));
    return real(password, password_length, salt, salt_length, n, r, p, max_memory, key, key_length);
}

// ICU's normaliser, failing while asked to: such failures (missing data,
// memory) cannot be produced from outside.
#define VORLEN_TEXT(x) #x
#define VORLEN_NAME(x) VORLEN_TEXT(x)
U_CAPI int32_t U_EXPORT2 unorm2_normalize(const UNormalizer2* normaliser, const UChar* source, int32_t length,
    UChar* destination, int32_t capacity, UErrorCode* status)
{
    if (g_fail_normalisation) {
        *status = U_INTERNAL_PROGRAM_ERROR;
        return 0;
    }
    using Normalize = int32_t (*)(const UNormalizer2*, const UChar*, int32_t, UChar*, int32_t, UErrorCode*);
    static const auto real = reinterpret_cast<Normalize>(dlsym(RTLD_NEXT, VORLEN_NAME(unorm2_normalize)));
    return real(normaliser, source, length, destination, capacity, status);
}

namespace vorlen::core {
namespace {

using testing::FreedMemoryWatch;

std::span<const uint8_t> bytes_of(std::string_view text) { return as_bytes(text); }

// Keeps the compiler from leaving out an allocation nothing reads.
void use(const void* data) { asm volatile("" : : "r"(data) : "memory"); }

TEST(SecretMemory, TheWatchSeesAFreedCopy)
{
    const std::string secret = "a text that stands for a secret, long enough";
    FreedMemoryWatch watch(bytes_of(secret));
    {
        std::string copy = secret;
        use(copy.data());
    }
    EXPECT_EQ(watch.hits(), 1u);
}

TEST(SecretMemory, KeypairArrayOfTheWalletVariableLeavesNoText)
{
    testing::TempDir dir;
    testing::FakeBootClock clock;
    const Keypair key = MUST(Keypair::from_seed(Bytes(32, 201)));
    const SecretBytes bytes = key.to_bytes();
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        text += fmt::format("{}{}", i ? ", " : "", bytes[i]);
    text += "]";
    std::ofstream(dir.path() / "keypair.json") << text;

    // 40 characters of the secret half of the file.
    FreedMemoryWatch watch(bytes_of(std::string_view(text).substr(1, 40)));
    {
        auto wallet = load_wallet({dir.path(), dir.path() / "keypair.json"}, clock);
        ASSERT_TRUE(wallet) << wallet.error().message();
        EXPECT_EQ(wallet->accounts().at(0).public_key, key.public_key());
    }
    EXPECT_EQ(watch.hits(), 0u);
}

TEST(SecretMemory, MisspeltWordLeavesNoIndexesOfTheWordsBefore)
{
    // Eleven words with indexes 1000 to 1010, then one that is not a word.
    std::string phrase;
    std::u16string indexes;
    std::string_view list = detail::bip39_english_text();
    for (int index = 1000; index <= 1010; ++index) {
        size_t start = 0;
        for (int i = 0; i < index; ++i)
            start = list.find('\n', start) + 1;
        phrase += std::string(list.substr(start, list.find('\n', start) - start)) + " ";
        indexes += static_cast<char16_t>(index);
    }
    phrase += "zzzz";

    FreedMemoryWatch watch({reinterpret_cast<const uint8_t*>(indexes.data()), indexes.size() * 2});
    auto checked = check_recovery_phrase(phrase);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "\u201czzzz\u201d isn't a recovery phrase word.");
    EXPECT_EQ(watch.hits(), 0u);
}

TEST(KeyDerivation, AFailureIsAnErrorNeverAKeyOfTheEmptyText)
{
    const Json kdf = {{"name", "scrypt"}, {"N", 1 << 14}, {"r", 8}, {"p", 1}, {"salt", "c2FsdHNhbHRzYWx0c2FsdA=="}};
    const SecretBytes empty_password_key = MUST(derive_wallet_key("", kdf));
    const char* phrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

    g_fail_normalisation = true;
    auto key = derive_wallet_key("correct horse battery", kdf);
    auto seed = mnemonic_to_seed(phrase);
    auto checked = check_recovery_phrase(phrase);
    g_fail_normalisation = false;

    ASSERT_FALSE(key) << "the key of the empty password: " << (*key == empty_password_key);
    EXPECT_EQ(key.error().message(), "could not derive the wallet key");
    ASSERT_FALSE(seed);
    EXPECT_EQ(seed.error().message(), "could not normalise the text (U_INTERNAL_PROGRAM_ERROR)");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "could not normalise the text (U_INTERNAL_PROGRAM_ERROR)");

    // scrypt itself failing.
    g_fail_scrypt = true;
    auto scrypt_failed = derive_wallet_key("correct horse battery", kdf);
    g_fail_scrypt = false;
    ASSERT_FALSE(scrypt_failed);
    EXPECT_EQ(scrypt_failed.error().message(), "could not derive the wallet key");

    // And once it works again, so does everything.
    EXPECT_TRUE(derive_wallet_key("correct horse battery", kdf));
    EXPECT_TRUE(check_recovery_phrase(phrase));
}

} // namespace
} // namespace vorlen::core
