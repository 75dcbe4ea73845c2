#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {

// One Ed25519 signing key. Alongside the 32-byte secret seed (the RFC 8032
// private key) it keeps libsodium's 64-byte signing form, the seed followed
// by the public key, so signing never recomputes the public point.
class Keypair {
public:
    // The key whose RFC 8032 private key is `seed`; none unless it is 32
    // bytes long.
    [[nodiscard]] static Result<Keypair> from_seed(ByteView seed);

    Keypair(Keypair&&) noexcept = default;
    Keypair& operator=(Keypair&&) noexcept = default;

    // A second owner of the same secret; both copies are zeroed when dropped.
    Keypair clone() const;

    const Address& public_key() const { return m_public_key; }
    ByteView secret_seed() const { return m_signing_key.span().first(32); }
    // libsodium's crypto_sign secret key.
    ByteView signing_key() const { return m_signing_key.span(); }
    // The 64-byte external form: the secret seed followed by the public key.
    SecretBytes to_bytes() const { return m_signing_key.clone(); }

private:
    Keypair() = default;

    Address m_public_key;
    SecretBytes m_signing_key;
};

// Fills `out` from getrandom(2). The source failing is fatal: the process
// stops rather than run on with predictable keys.
void fill_system_random(std::span<uint8_t> out);
Bytes system_random(size_t count);

// A fresh 12-word phrase from 128 bits of entropy.
SecretBytes generate_recovery_phrase();

// Normalises a typed phrase (compatibility decomposition, full lower-casing,
// white-space splitting), checks its word count, words and checksum, and
// returns the words joined by single spaces.
[[nodiscard]] Result<SecretBytes> check_recovery_phrase(std::string_view text);

// The 64-byte BIP-39 seed of a phrase with an empty passphrase.
[[nodiscard]] Result<SecretBytes> mnemonic_to_seed(std::string_view phrase);

// The key of account `index` on m/44'/501'/index'/0'.
Keypair derive_account_key(const SecretBytes& seed, uint32_t index);

// A 64-byte keypair (secret seed, then public key) whose halves agree.
[[nodiscard]] Result<Keypair> check_keypair(ByteView bytes);

namespace detail {

// The English word list: 2048 words, each followed by a line feed.
std::string_view bip39_english_text();
// The index of `word` in the list, or -1.
int bip39_word_index(std::string_view word);

// The BIP-39 words of 16 to 32 bytes of entropy (a multiple of 4).
SecretBytes entropy_to_phrase(ByteView entropy);

// BIP-39's seed stretching with a passphrase.
[[nodiscard]] Result<SecretBytes> bip39_seed(std::string_view phrase, std::string_view passphrase);

struct Slip10Node {
    SecretBytes key;        // 32 bytes
    SecretBytes chain_code; // 32 bytes
};
// SLIP-0010 ed25519 derivation; every level is hardened (the top bit is
// set whether or not the caller set it).
Slip10Node slip10_derive(ByteView seed, std::span<const uint32_t> path);

// The normalised form of text: NFKD, optionally followed by the full
// lower-case mapping. Invalid UTF-8 is read as U+FFFD. An ICU failure is
// an error, never an empty text.
[[nodiscard]] Result<SecretBytes> nfkd(std::string_view text, bool lower_case = false);

} // namespace detail

} // namespace vorlen::core
