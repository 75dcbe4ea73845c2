#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/wallet/account.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {

// scrypt parameters for new wallet files.
struct KdfSettings {
    uint8_t log_n = 17;
    uint32_t r = 8;
    uint32_t p = 1;
};

// An object whose `vorlen` is "wallet" and whose `version` is the number 1
// or 2.
bool is_wallet_file(const nlohmann::ordered_json& value);

// {name "scrypt", N, r, p, salt} with 16 fresh random bytes of salt.
nlohmann::ordered_json make_kdf_params(const KdfSettings& settings);

// log2 of N when the parameters are ones this browser accepts (scrypt, N a
// power of two from 2^14 to 2^18, r 8, p 1), checked without running scrypt.
[[nodiscard]] Result<unsigned> accepted_kdf_log_n(const nlohmann::ordered_json& kdf);

// The 32-byte file key. Every parameter is checked before scrypt runs, so a
// hostile file cannot make us spend time or memory on it.
[[nodiscard]] Result<SecretBytes> derive_wallet_key(std::string_view password, const nlohmann::ordered_json& kdf);

// The text authenticated along with the ciphertext: it binds the account
// addresses and the key-derivation parameters, so editing them breaks
// decryption.
std::string wallet_associated_data(const nlohmann::ordered_json& document);

// The plaintext of a wallet document; damaged cipher members read as a
// wrong password.
[[nodiscard]] Result<SecretBytes> decrypt_wallet(const nlohmann::ordered_json& document, const SecretBytes& key);

struct WalletSecretsRead {
    std::optional<SecretBytes> phrase;
    std::vector<Keypair> imported;
};
[[nodiscard]] Result<WalletSecretsRead> decode_wallet_secrets(const SecretBytes& plaintext);

// One keypair per account, in account order.
[[nodiscard]] Result<std::vector<Keypair>> rebuild_account_keys(std::span<const WalletAccount> accounts,
    const std::optional<SecretBytes>& phrase, std::span<const Keypair> imported);

struct WalletKeys {
    std::optional<SecretBytes> phrase;
    std::vector<Keypair> imported;
    std::vector<Keypair> account_keys;
};
// The secrets of a decrypted document of either version. A version-1 file
// holds one imported key, which is also its one account's.
[[nodiscard]] Result<WalletKeys> read_wallet_secrets(const nlohmann::ordered_json& document,
    std::span<const WalletAccount> accounts, const SecretBytes& plaintext);

// What a wallet file records.
struct WalletFileState {
    std::span<const WalletAccount> accounts;
    size_t active = 0;
    bool backed_up = true;
    const SecretBytes* phrase = nullptr; // none when null
    std::span<const Keypair> imported;
};

// A new version-2 document for `state`, encrypted with `file_key` under a
// fresh nonce, keeping the `kdf` of `stored_document`. It is decrypted and
// checked against the accounts before it is returned.
[[nodiscard]] Result<nlohmann::ordered_json> build_wallet_document(
    const WalletFileState& state, const nlohmann::ordered_json& stored_document, const SecretBytes& file_key);

// build_wallet_document, then saves it to `path`. The returned document
// replaces the stored one only after this succeeded.
[[nodiscard]] Result<nlohmann::ordered_json> write_wallet_file(const std::filesystem::path& path,
    const WalletFileState& state, const nlohmann::ordered_json& stored_document, const SecretBytes& file_key);

// Writes a file that holds key material so that a crash or a full disk
// leaves either the old file or the new one: a randomly named 0600 sibling
// is written and flushed, then renamed over the target, then the directory
// is flushed. Missing directories are created with mode 0700.
[[nodiscard]] Result<void> save_wallet_file(const std::filesystem::path& path, ByteView bytes);

// Rewrites the fields that are not authenticated (active address and index,
// backed-up mark, labels) in a version-2 document, in place, and saves it.
// Other versions are left alone.
[[nodiscard]] Result<void> save_wallet_public(const std::filesystem::path& path, nlohmann::ordered_json& stored_document,
    std::span<const WalletAccount> accounts, size_t active, bool backed_up);

// The salt text of the document's `kdf`.
std::optional<std::string> wallet_kdf_salt(const nlohmann::ordered_json& stored_document);

std::optional<WalletAccount> parse_account_entry(const nlohmann::ordered_json& entry);

// The numbers of a keypair file, each reduced to its low 8 bits; the length
// is left to check_keypair.
[[nodiscard]] Result<SecretBytes> read_keypair_file(const std::filesystem::path& path);
// A JSON array of unsigned integers.
[[nodiscard]] Result<SecretBuffer<uint64_t>> parse_keypair_bytes(std::string_view text);
// Lenient: a non-negative integer gives its low 8 bits, anything else 0.
SecretBytes json_numbers_to_bytes(const nlohmann::ordered_json& values);
// The same reading of a JSON array straight from its text, which never
// passes through the JSON parser's copies: the text is key material.
[[nodiscard]] Result<SecretBytes> parse_lenient_keypair_bytes(std::string_view text);

// Overwrites the file with random bytes, flushes, deletes it. The deletion
// finding no file is no failure, but a file whose length cannot be read
// (missing ones included) is reported after the deletion was tried.
[[nodiscard]] Result<void> shred_file(const std::filesystem::path& path);

} // namespace vorlen::core
