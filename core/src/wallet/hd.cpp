/*
 * Makes and checks recovery phrases and turns them into ed25519 account keys. A phrase comes from
 * fresh entropy or from typed text, which is normalised, looked up in the word list and tested
 * against its checksum. Stretching it with PBKDF2 gives a 64-byte seed, from which a chain of
 * HMAC-SHA512 steps derives one key for each account index. Phrases, seeds, keys and the texts
 * between them stay in SecretBuffer types, sized up front so that no plain copy is made on the
 * way. The word list, split on first use, is the only shared state.
 */
#include "core/src/wallet/hd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/random.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "core/src/hash.h"

namespace vorlen::core {

namespace {

constexpr char kWordListText[] =
#include "core/src/wallet/bip39_english.inc"
    ;
constexpr size_t kWordCount = 2048;

// Texts longer than this are not normalised: no phrase or password comes
// near it, and the decomposition buffer below is 18 times its size.
constexpr size_t kMaxNormalisedInput = 1 << 20;

// The largest growth of UTF-16 text under compatibility decomposition
// (U+FDFA becomes 18 code units). Giving ICU this much room up front keeps
// it writing into our buffer instead of growing a heap copy of the text.
constexpr size_t kNfkdMaxExpansion = 18;

// Splits the text once, on first use. The views point into the constant text above, so they stay
// valid for the whole run.
const std::array<std::string_view, kWordCount>& word_list()
{
    static const auto words = [] {
        std::array<std::string_view, kWordCount> out;
        // `sizeof` also counts the literal's closing NUL, which must not end up in the last word.
        std::string_view rest(kWordListText, sizeof kWordListText - 1);
        for (auto& word : out) {
            size_t end = rest.find('\n');
            word = rest.substr(0, end);
            rest.remove_prefix(end + 1);
        }
        return out;
    }();
    return words;
}

using SecretUtf16 = SecretBuffer<UChar>;

// Each step of normalisation gives no text when ICU fails: an empty text in
// its place would make a key of the empty password or phrase.
std::unexpected<CoreError> icu_failure(UErrorCode status)
{
    return fail(ErrorKind::Error, fmt::format("could not normalise the text ({})", u_errorName(status)));
}

// Bad bytes are replaced and not refused, so the same input gives the same text each time. The
// casts to int32_t rely on the length bound that nfkd applies first.
Result<SecretUtf16> utf8_to_utf16(std::string_view text)
{
    if (text.empty())
        return SecretUtf16();
    // Every UTF-8 byte yields at most one UTF-16 unit (a bad byte one U+FFFD).
    SecretUtf16 out(text.size());
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
        static_cast<int32_t>(text.size()), 0xFFFD, &substitutions, &status);
    // For plain ASCII the result fills the buffer exactly, leaving no room for a NUL. ICU reports
    // that as a warning, which U_FAILURE does not count; the length is taken from `length`
    // instead.
    if (U_FAILURE(status))
        return icu_failure(status);
    out.truncate(static_cast<size_t>(length));
    return out;
}

Result<SecretBytes> utf16_to_utf8(const SecretUtf16& text)
{
    if (text.empty())
        return SecretBytes();
    // One UTF-16 unit needs at most 3 bytes in UTF-8. A surrogate pair needs 4 for its two units,
    // less than the 6 set aside.
    SecretBytes out(text.size() * 3);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), &length,
        text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return icu_failure(status);
    out.truncate(static_cast<size_t>(length));
    return out;
}

Result<SecretUtf16> decompose(const SecretUtf16& text)
{
    if (text.empty())
        return SecretUtf16();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normaliser = unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status))
        return icu_failure(status);
    // At the input bound this is 1,048,576 * 18 = 18,874,368 units, which still fits the int32_t
    // lengths ICU takes.
    SecretUtf16 out(text.size() * kNfkdMaxExpansion);
    int32_t length = unorm2_normalize(normaliser, text.data(), static_cast<int32_t>(text.size()), out.data(),
        static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status))
        return icu_failure(status);
    out.truncate(static_cast<size_t>(length));
    return out;
}

Result<SecretUtf16> lower_case(const SecretUtf16& text)
{
    if (text.empty())
        return SecretUtf16();
    // The root locale's full mapping, which applies the final-sigma rule.
    // Measuring first writes nothing, so ICU never holds the text itself.
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(nullptr, 0, text.data(), static_cast<int32_t>(text.size()), "", &status);
    // With no room given, ICU reports an overflow along with the needed length. That is the
    // expected answer here and not a failure.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return icu_failure(status);
    SecretUtf16 out(static_cast<size_t>(needed));
    // ICU functions return at once when the status they are given holds an error, so the overflow
    // from the measuring call has to be cleared.
    status = U_ZERO_ERROR;
    int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
        static_cast<int32_t>(text.size()), "", &status);
    if (U_FAILURE(status))
        return icu_failure(status);
    out.truncate(static_cast<size_t>(length));
    return out;
}

// Reads `count` bits of `bits` (most significant first) from `offset`.
uint32_t read_bits(ByteView bits, size_t offset, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t bit = offset + i;
        // Shifts one bit in at a time: three bits from offset 1 of the byte 10110100 are 0, 1, 1
        // and give 3. The result has 32 bits, so `count` must not exceed that.
        value = (value << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1U);
    }
    return value;
}

// Hashes the parts in order as if they were joined, which spares a joined copy of the key
// material. `out` must have room for 64 bytes.
void hmac_sha512(ByteView key, std::initializer_list<ByteView> parts, SecretBytes& out)
{
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, key.data(), key.size());
    for (ByteView part : parts)
        crypto_auth_hmacsha512_update(&state, part.data(), part.size());
    crypto_auth_hmacsha512_final(&state, out.data());
    // The state is derived from the key, so it is wiped before the stack is reused.
    sodium_memzero(&state, sizeof state);
}

} // namespace

// ---- Keypair ----

Result<Keypair> Keypair::from_seed(ByteView seed)
{
    // libsodium takes a bare pointer and reads 32 bytes from it, so the length has to be tested
    // here.
    if (seed.size() != crypto_sign_SEEDBYTES)
        return fail(ErrorKind::Error, "a secret key seed is 32 bytes");
    Keypair keypair;
    // libsodium's secret key is 64 bytes: the seed followed by the public key.
    keypair.m_signing_key = SecretBytes(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(keypair.m_public_key.bytes.data(), keypair.m_signing_key.data(), seed.data());
    return keypair;
}

// Copies both halves as they stand and does not derive the public key again.
Keypair Keypair::clone() const
{
    Keypair copy;
    copy.m_public_key = m_public_key;
    copy.m_signing_key = m_signing_key.clone();
    return copy;
}

// ---- randomness ----

void fill_system_random(std::span<uint8_t> out)
{
    size_t filled = 0;
    while (filled < out.size()) {
        // May return fewer bytes than asked for, so the loop carries on from `filled`. With flags
        // 0 it waits until the kernel's generator has been seeded.
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "the system random number generator: %s\n", std::strerror(errno));
            // Ends the process instead of reporting an error, so no caller can go on to make a key
            // from a partly filled buffer.
            std::abort();
        }
        filled += static_cast<size_t>(got);
    }
}

Bytes system_random(size_t count)
{
    Bytes out(count);
    fill_system_random(out);
    return out;
}

// ---- phrases ----

SecretBytes generate_recovery_phrase()
{
    // 16 bytes are 128 bits; with 4 checksum bits that makes 132, or 12 words of 11 bits.
    SecretBytes entropy(16);
    fill_system_random(entropy.span());
    return detail::entropy_to_phrase(entropy.span());
}

Result<SecretBytes> check_recovery_phrase(std::string_view text)
{
    // Must come before nfkd, which hands back text over this bound without normalising it.
    if (text.size() > kMaxNormalisedInput)
        return fail(ErrorKind::Error, "That is far too long to be a recovery phrase.");
    // Lower-cased as well, so capitals in typed words do not matter. `rest` and `words` are views
    // into this buffer, which has to live until the phrase is put together.
    SecretBytes normal = TRY(detail::nfkd(text, true));
    std::string_view rest = secret_text(normal);

    // Split at runs of White_Space characters.
    std::vector<std::string_view> words;
    size_t start = 0;
    bool in_word = false;
    for (int32_t i = 0; i < static_cast<int32_t>(rest.size());) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(rest.data(), i, static_cast<int32_t>(rest.size()), c);
        // U8_NEXT gives a negative value for a malformed sequence. That counts as part of a word,
        // which the lookup then refuses.
        bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (space && in_word) {
            words.push_back(rest.substr(start, static_cast<size_t>(at) - start));
            in_word = false;
        } else if (!space && !in_word) {
            start = static_cast<size_t>(at);
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(rest.substr(start));

    const size_t n = words.size();
    // Lets 12, 15, 18, 21 and 24 words through. A multiple of three makes the 11 * n bits
    // divisible by 33, which the split below needs.
    if (n < 12 || n > 24 || n % 3 != 0)
        return fail(ErrorKind::Error, fmt::format("A recovery phrase has 12 or 24 words; this has {}.", n));

    // Zeroed on every way out, the refusal of a misspelt word included: the
    // indexes of the words before it are most of a phrase.
    SecretBuffer<uint16_t> indexes(n);
    for (size_t w = 0; w < n; ++w) {
        int index = detail::bip39_word_index(words[w]);
        if (index < 0)
            return fail(ErrorKind::Error, fmt::format("\u201c{}\u201d isn't a recovery phrase word.", words[w]));
        indexes[w] = static_cast<uint16_t>(index);
    }

    // 11 bits per word: the entropy, then its checksum (one bit per 32).
    const size_t total_bits = 11 * n;
    // 12 words are 132 bits, 4 of them checksum and 128 entropy; 24 words are 264 bits, 8 and 256.
    const size_t checksum_bits = total_bits / 33;
    // Rounded up: 132 bits take 17 bytes, and the last four bits stay unused. The loop only sets
    // bits, so it relies on a buffer that starts out zeroed.
    SecretBytes bits((total_bits + 7) / 8);
    for (size_t w = 0; w < n; ++w)
        for (size_t b = 0; b < 11; ++b)
            if ((indexes[w] >> (10 - b)) & 1U) {
                // The first bit of the second word is bit 11, which is mask 0x10 in byte 1.
                size_t bit = w * 11 + b;
                bits[bit / 8] |= static_cast<uint8_t>(0x80U >> (bit % 8));
            }
    indexes = SecretBuffer<uint16_t>();
    const size_t entropy_bytes = (total_bits - checksum_bits) / 8;
    SecretBytes entropy = SecretBytes::copy_of(bits.span().first(entropy_bytes));
    Hash32 digest = sha256(entropy.span());
    // Compares the first bits of the entropy's SHA-256 with the bits left after the entropy.
    // read_bits handles the 4 to 8 bits, which need not fill a byte.
    bool checksum_ok = read_bits(digest, 0, checksum_bits) == read_bits(bits.span(), total_bits - checksum_bits, checksum_bits);
    // Wiped before the result is looked at, so both ways out are covered.
    sodium_memzero(digest.data(), digest.size());
    if (!checksum_ok)
        return fail(ErrorKind::Error, "These words aren't a valid recovery phrase: check their order and spelling.");

    // The words plus n - 1 single spaces, whatever white space was typed. The buffer has the exact
    // size and never has to grow.
    size_t length = n - 1;
    for (std::string_view word : words)
        length += word.size();
    SecretBytes phrase(length);
    size_t at = 0;
    for (size_t w = 0; w < n; ++w) {
        if (w > 0)
            phrase[at++] = ' ';
        std::copy(words[w].begin(), words[w].end(), phrase.data() + at);
        at += words[w].size();
    }
    return phrase;
}

// Does not check the words, and changes neither case nor spacing: a doubled space gives a
// different seed. The text returned by check_recovery_phrase is already in the uniform form.
Result<SecretBytes> mnemonic_to_seed(std::string_view phrase) { return detail::bip39_seed(phrase, ""); }

// ---- keys ----

Keypair derive_account_key(const SecretBytes& seed, uint32_t index)
{
    // The path 44'/501'/index'/0'; slip10_derive hardens the levels itself, so plain numbers go
    // in. Changing any of them leads to different accounts for the same phrase.
    const std::array<uint32_t, 4> path{44, 501, index, 0};
    detail::Slip10Node node = detail::slip10_derive(seed.span(), path);
    // MUST holds because a derived node's key is 32 bytes, the one thing from_seed tests.
    return MUST(Keypair::from_seed(node.key.span()));
}

Result<Keypair> check_keypair(ByteView bytes)
{
    if (bytes.size() != 64)
        return fail(ErrorKind::Error, "a keypair is 64 bytes");
    // The first 32 bytes are the seed and the last 32 the public key. The public key is derived
    // afresh, and the stored one serves only for the comparison.
    Keypair keypair = MUST(Keypair::from_seed(bytes.first(32)));
    // The derived public key is a canonical encoding of a curve point, so
    // equal bytes also mean the stored half decodes as a point.
    if (sodium_memcmp(keypair.public_key().bytes.data(), bytes.data() + 32, 32) != 0)
        return fail(ErrorKind::Error, "the keypair's public key does not match its private key");
    return keypair;
}

namespace detail {

std::string_view bip39_english_text() { return {kWordListText, sizeof kWordListText - 1}; }

int bip39_word_index(std::string_view word)
{
    const auto& words = word_list();
    // The binary search needs the list in ascending byte order. It returns the first word not less
    // than the one sought, so "abandons" lands on "ability" and the equality test turns that into
    // -1.
    auto found = std::lower_bound(words.begin(), words.end(), word);
    return (found != words.end() && *found == word) ? static_cast<int>(found - words.begin()) : -1;
}

// The reverse of the packing in check_recovery_phrase: entropy followed by checksum bits, cut into
// groups of 11.
SecretBytes entropy_to_phrase(ByteView entropy)
{
    const size_t entropy_bits = entropy.size() * 8;
    const size_t checksum_bits = entropy_bits / 32;
    SecretBytes bits(entropy.size() + 1);
    std::copy(entropy.begin(), entropy.end(), bits.data());
    Hash32 digest = sha256(entropy);
    // One digest byte is enough for entropy of up to 32 bytes, whose checksum is 8 bits. For 16
    // bytes only its top 4 bits are read.
    bits[entropy.size()] = digest[0];
    sodium_memzero(digest.data(), digest.size());

    const size_t n = (entropy_bits + checksum_bits) / 11;
    const auto& words = word_list();
    // The words are looked up twice, first to measure and then to write, so that the buffer can be
    // made in its exact size.
    size_t length = n - 1;
    for (size_t w = 0; w < n; ++w)
        length += words[read_bits(bits.span(), w * 11, 11)].size();
    SecretBytes phrase(length);
    size_t at = 0;
    for (size_t w = 0; w < n; ++w) {
        if (w > 0)
            phrase[at++] = ' ';
        std::string_view word = words[read_bits(bits.span(), w * 11, 11)];
        std::copy(word.begin(), word.end(), phrase.data() + at);
        at += word.size();
    }
    return phrase;
}

Result<SecretBytes> bip39_seed(std::string_view phrase, std::string_view passphrase)
{
    // Normalising can fail, and the failure is passed on: continuing with another text would
    // silently give a different wallet.
    SecretBytes password = TRY(nfkd(phrase));
    SecretBytes normal_passphrase = TRY(nfkd(passphrase));
    constexpr std::string_view prefix = "mnemonic";
    // The passphrase goes into the salt, after the fixed prefix; the phrase itself is the PBKDF2
    // password.
    SecretBytes salt(prefix.size() + normal_passphrase.size());
    std::copy(prefix.begin(), prefix.end(), salt.data());
    std::copy(normal_passphrase.span().begin(), normal_passphrase.span().end(), salt.data() + prefix.size());

    SecretBytes seed(64);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
        salt.data(), static_cast<int>(salt.size()), 2048, EVP_sha512(), static_cast<int>(seed.size()), seed.data());
    return seed;
}

Slip10Node slip10_derive(ByteView seed, std::span<const uint32_t> path)
{
    SecretBytes i(64);
    // The fixed text is the HMAC key and the seed is the message. In the 64-byte result the first
    // half is the node's key and the second half keys the next step.
    hmac_sha512(as_bytes("ed25519 seed"), {seed}, i);
    for (uint32_t level : path) {
        // The top bit marks a hardened level, the only kind this derivation makes: 44 becomes
        // 0x8000002C, hashed as the bytes 80 00 00 2C.
        const uint32_t hardened = level | 0x80000000U;
        const std::array<uint8_t, 4> index{static_cast<uint8_t>(hardened >> 24), static_cast<uint8_t>(hardened >> 16),
            static_cast<uint8_t>(hardened >> 8), static_cast<uint8_t>(hardened)};
        const uint8_t zero = 0;
        // A separate buffer, because both halves of `i` are inputs of the step that fills it.
        SecretBytes next(64);
        hmac_sha512(i.span().subspan(32), {ByteView(&zero, 1), i.span().first(32), index}, next);
        i = std::move(next); // the move assignment zeroes the previous I
    }
    return {SecretBytes::copy_of(i.span().first(32)), SecretBytes::copy_of(i.span().subspan(32))};
}

Result<SecretBytes> nfkd(std::string_view text, bool lower)
{
    // Beyond the bound the bytes are kept as they are: nothing this
    // program writes is that long, and the result stays deterministic.
    if (text.size() > kMaxNormalisedInput)
        return secret_from_text(text);
    SecretUtf16 wide = TRY(utf8_to_utf16(text));
    SecretUtf16 decomposed = TRY(decompose(wide));
    if (!lower)
        return utf16_to_utf8(decomposed);
    // Lower-casing follows decomposition so that it reaches letters which only then become plain.
    // The mathematical bold capital A has no lower case of its own, but it decomposes to A and
    // then becomes a.
    SecretUtf16 lowered = TRY(lower_case(decomposed));
    return utf16_to_utf8(lowered);
}

} // namespace detail

} // namespace vorlen::core
