/*
 * Encrypts a wallet's recovery phrase and imported keys into a JSON document, and turns such a
 * document back into one keypair per account. Opening runs in a fixed order: derive_wallet_key
 * makes the file key from the password and the document's `kdf`, decrypt_wallet checks and
 * decrypts with it, and read_wallet_secrets matches the secrets to the accounts. Saving goes the
 * other way through build_wallet_document, which runs the last two opening steps on its own output
 * before anything is written. Both directions depend on wallet_associated_data giving the same
 * text for the same document. Changes to public fields skip the encryption and go through
 * save_wallet_public.
 */
#include "core/src/wallet/keystore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sodium.h>

#include "core/src/base64.h"
#include "core/src/display.h"
#include "core/src/json.h"
#include "core/src/wallet/secret_doc.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::core {

namespace {

// The free function is a template argument, so the deleter holds no state and the unique_ptr stays
// as small as a plain pointer.
template <auto F>
struct CDeleter {
    void operator()(auto* p) const noexcept { F(p); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CDeleter<EVP_CIPHER_CTX_free>>;

constexpr std::string_view kBadKdf = "the wallet file uses key derivation parameters this browser does not accept";
// Reported for malformed cipher members as well as for a failed tag check, so it does not prove
// that the password was the cause.
constexpr std::string_view kWrongPassword = "wrong password";
constexpr std::string_view kDamaged = "the wallet file's contents are damaged";
// 12 bytes is the nonce length OpenSSL's GCM uses by default, which is why neither cipher function
// sets one. Another length would need an extra control call in both.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// OpenSSL's scrypt refuses to allocate more than 32 MiB unless told
// otherwise. The largest accepted cost (N 2^18, r 8) needs 128·r·(N+2) bytes
// plus 128·r·p: just over 256 MiB.
constexpr uint64_t kScryptMaxMemory = 257ULL << 20;

// The longest base58 text that can still decode to 64 bytes is 88
// characters; anything longer is a wrong-length key, found without the
// quadratic decoding.
constexpr size_t kMaxKeyText = 90;

// Null both when `object` is not an object and when the name is absent, so lookups can be chained
// on unchecked input. A member holding JSON null still gives a pointer. The pointer leads into
// `object` and must not outlive it or a change to it.
const Json* member(const Json& object, std::string_view name)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Compares as doubles, so 2 and 2.0 both count as version 2. A missing member (null pointer)
// equals nothing.
bool is_number_equal(const Json* value, double expected)
{
    return value && value->is_number() && value->get<double>() == expected;
}

// The text of a member inside the associated data: strings as they are,
// everything else (a missing member is null) as compact JSON.
std::string member_text(const Json* value)
{
    if (!value)
        return "null";
    if (value->is_string())
        return value->get<std::string>();
    return dump_json(*value);
}

// Empty for a missing member, one that is not a string, and text that does not decode; callers
// that need to tell these apart must look themselves.
std::optional<Bytes> base64_member(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return base64_decode(value->get_ref<const std::string&>());
}

// Returns the ciphertext with the 16-byte tag appended. GCM does not pad, so 200 bytes of
// plaintext give 216 bytes. A nonce must not be used twice with one key; the caller supplies a
// fresh one.
Result<Bytes> encrypt(const SecretBytes& plaintext, const SecretBytes& key, ByteView nonce, std::string_view associated)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + kTagBytes);
    int length = 0;
    // The order is fixed by GCM: key and nonce, then the associated data (a null output marks it
    // as such), then the plaintext, and the tag only after the final call. The chain stops at the
    // first failure, so a null context is never used.
    bool ok = ctx && key.size() == 32 && nonce.size() == kNonceBytes
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const uint8_t*>(associated.data()),
               static_cast<int>(associated.size()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + plaintext.size()) == 1;
    if (!ok)
        return fail(ErrorKind::Error, "could not encrypt the wallet");
    return out;
}

// Does not check the lengths of `nonce` and `tag`: OpenSSL reads 12 and 16 bytes through the bare
// pointers, so the caller must have checked them.
Result<SecretBytes> aes_gcm_decrypt(
    ByteView ciphertext, ByteView tag, const SecretBytes& key, ByteView nonce, std::string_view associated)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    SecretBytes out(ciphertext.size());
    int length = 0;
    // The final call is where the tag is compared. Until it succeeds the bytes in `out` are
    // unverified, so they are returned only when the whole chain passed.
    bool ok = ctx && key.size() == 32
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const uint8_t*>(associated.data()),
               static_cast<int>(associated.size()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), static_cast<int>(ciphertext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<uint8_t*>(tag.data())) == 1
        && EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &length) == 1;
    if (!ok)
        return fail(ErrorKind::Error, kWrongPassword);
    return out;
}

} // namespace

// The gate for both layouts: a later version number fails here, and decrypt_wallet then reports
// that this is no wallet file rather than a wrong password.
bool is_wallet_file(const Json& value)
{
    const Json* marker = member(value, "vorlen");
    if (!marker || !marker->is_string() || marker->get_ref<const std::string&>() != "wallet")
        return false;
    const Json* version = member(value, "version");
    return is_number_equal(version, 1) || is_number_equal(version, 2);
}

Json make_kdf_params(const KdfSettings& settings)
{
    Json kdf = Json::object();
    kdf["name"] = "scrypt";
    // The default log_n of 17 gives N = 131072. Settings outside what accepted_kdf_log_n allows
    // would make parameters that derive_wallet_key refuses.
    kdf["N"] = uint64_t{1} << settings.log_n;
    kdf["r"] = settings.r;
    kdf["p"] = settings.p;
    kdf["salt"] = base64_encode(system_random(16));
    return kdf;
}

Result<unsigned> accepted_kdf_log_n(const Json& kdf)
{
    const Json* n = member(kdf, "N");
    if (!n || !n->is_number())
        return fail(ErrorKind::Error, kBadKdf);
    // 131072 gives exactly 17, while 100000 gives about 16.6 and is refused below for not being
    // whole. Zero gives minus infinity and a negative number gives NaN, which the isfinite test
    // catches before the cast to unsigned.
    const double log_n = std::log2(n->get<double>());
    const Json* name = member(kdf, "name");
    if (!name || !name->is_string() || name->get_ref<const std::string&>() != "scrypt")
        return fail(ErrorKind::Error, kBadKdf);
    if (!std::isfinite(log_n) || log_n != std::floor(log_n) || log_n < 14 || log_n > 18)
        return fail(ErrorKind::Error, kBadKdf);
    if (!is_number_equal(member(kdf, "r"), 8) || !is_number_equal(member(kdf, "p"), 1))
        return fail(ErrorKind::Error, kBadKdf);
    return static_cast<unsigned>(log_n);
}

Result<SecretBytes> derive_wallet_key(std::string_view password, const Json& kdf)
{
    const unsigned log_n = TRY(accepted_kdf_log_n(kdf));
    // A salt that is missing or not canonical base64 is empty rather than a
    // refusal: files written that way still open with their password.
    Bytes salt = base64_member(member(kdf, "salt")).value_or(Bytes());

    // Normalisation failing must not leave a key of the empty password.
    auto normal = detail::nfkd(password);
    if (!normal)
        return fail(ErrorKind::Error, "could not derive the wallet key");
    SecretBytes key(32);
    const uint64_t cost = uint64_t{1} << log_n;
    // The literal 8 and 1 are r and p, which accepted_kdf_log_n has already required of the
    // document. At the default N of 2^17 this takes about 128 MiB. The key is a function of
    // password, salt and N, so changing how any of them is prepared locks existing files.
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(normal->data()), normal->size(), salt.data(), salt.size(), cost,
            8, 1, kScryptMaxMemory, key.data(), key.size())
        != 1)
        return fail(ErrorKind::Error, "could not derive the wallet key");
    return key;
}

// Encryption and decryption must build this text byte for byte alike, so its format cannot change
// for files already written. For accounts A and B, N 131072, r 8, p 1 and salt S, version 2 gives
// "vorlen-wallet:2:A,B:131072:8:1:S". The order of the accounts is therefore bound too, but
// labels, derivation indexes and the active account are not.
std::string wallet_associated_data(const Json& document)
{
    const Json* kdf = member(document, "kdf");
    auto kdf_text = [&](std::string_view name) { return member_text(kdf ? member(*kdf, name) : nullptr); };
    if (is_number_equal(member(document, "version"), 2)) {
        std::string addresses;
        const Json* accounts = member(document, "accounts");
        if (accounts && accounts->is_array()) {
            bool first = true;
            for (const Json& entry : *accounts) {
                if (!first)
                    addresses += ',';
                first = false;
                // An entry without an address still takes its place in the list, as "null", so
                // removing an address changes the text.
                addresses += member_text(member(entry, "address"));
            }
        }
        return fmt::format("vorlen-wallet:2:{}:{}:{}:{}:{}", addresses, kdf_text("N"), kdf_text("r"), kdf_text("p"),
            kdf_text("salt"));
    }
    // Version 1 has a single account and binds the top-level address, which version 2 leaves out.
    return fmt::format("vorlen-wallet:{}:{}:{}:{}:{}:{}", member_text(member(document, "version")),
        member_text(member(document, "address")), kdf_text("N"), kdf_text("r"), kdf_text("p"), kdf_text("salt"));
}

Result<SecretBytes> decrypt_wallet(const Json& document, const SecretBytes& key)
{
    const Json* cipher = member(document, "cipher");
    const Json* cipher_name = cipher ? member(*cipher, "name") : nullptr;
    // Without a cipher object `cipher_name` is null and this returns, so `*cipher` below is never
    // a null dereference.
    if (!is_wallet_file(document) || !cipher_name || !cipher_name->is_string()
        || cipher_name->get_ref<const std::string&>() != "aes-256-gcm")
        return fail(ErrorKind::Error, kNotWalletFile);
    auto nonce = base64_member(member(*cipher, "iv"));
    auto ciphertext = base64_member(member(document, "ciphertext"));
    auto tag = base64_member(member(document, "tag"));
    // These length checks are the ones aes_gcm_decrypt relies on.
    if (!nonce || !ciphertext || !tag || nonce->size() != kNonceBytes || tag->size() != kTagBytes)
        return fail(ErrorKind::Error, kWrongPassword);
    return aes_gcm_decrypt(*ciphertext, *tag, key, *nonce, wallet_associated_data(document));
}

// A document without a phrase or without keys is accepted here; whether the accounts can do
// without them is decided by rebuild_account_keys.
Result<WalletSecretsRead> decode_wallet_secrets(const SecretBytes& plaintext)
{
    auto document = parse_secret_document(plaintext.span());
    if (!document)
        return fail(ErrorKind::Error, kDamaged);
    WalletSecretsRead out;
    out.phrase = std::move(document->phrase);
    if (document->keys) {
        for (const SecretBytes& text : *document->keys) {
            auto bytes = secret_base58_decode(text.span(), kMaxKeyText);
            if (!bytes) {
                // Valid base58 that is merely too long is a wrong-length key.
                bool alphabet_only = std::all_of(text.span().begin(), text.span().end(), [](uint8_t c) {
                    // The test for zero is needed because strchr also finds the string's
                    // terminating NUL. A 91-character text of these letters is reported as a wrong
                    // length, while one containing '0' or 'l' is reported as damage.
                    return c && std::strchr("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz", c);
                });
                if (alphabet_only)
                    return fail(ErrorKind::Error, "a keypair is 64 bytes");
                return fail(ErrorKind::Error, kDamaged);
            }
            out.imported.push_back(TRY(check_keypair(bytes->span())));
        }
    }
    return out;
}

// An account with an index is derived from the phrase, and one without is looked up among the
// imported keys by public key. The first account that cannot be matched fails the whole call, so
// no partial list comes back. Imported keys that no account uses are ignored.
Result<std::vector<Keypair>> rebuild_account_keys(
    std::span<const WalletAccount> accounts, const std::optional<SecretBytes>& phrase, std::span<const Keypair> imported)
{
    // Made once before the loop and shared by all derived accounts. It stays empty without a
    // phrase, which is an error only if some account has an index.
    std::optional<SecretBytes> seed;
    if (phrase)
        seed = TRY(mnemonic_to_seed(secret_text(*phrase)));
    std::vector<Keypair> keys;
    keys.reserve(accounts.size());
    for (const WalletAccount& account : accounts) {
        if (account.index) {
            if (!seed)
                return fail(ErrorKind::Error, "the wallet file has no recovery phrase for a derived account");
            Keypair key = derive_account_key(*seed, *account.index);
            // The index is not covered by the associated data, so an edited one decrypts without
            // complaint and is caught here.
            if (key.public_key() != account.public_key)
                return fail(ErrorKind::Error, "the wallet file's keys don't match its addresses");
            keys.push_back(std::move(key));
            continue;
        }
        auto found = std::find_if(imported.begin(), imported.end(),
            [&](const Keypair& key) { return key.public_key() == account.public_key; });
        if (found == imported.end())
            return fail(ErrorKind::Error, "the wallet file is missing an imported key");
        // Cloned because `imported` belongs to the caller, which goes on holding its own copy.
        keys.push_back(found->clone());
    }
    return keys;
}

Result<WalletKeys> read_wallet_secrets(
    const Json& document, std::span<const WalletAccount> accounts, const SecretBytes& plaintext)
{
    WalletKeys out;
    if (is_number_equal(member(document, "version"), 2)) {
        WalletSecretsRead secrets = TRY(decode_wallet_secrets(plaintext));
        // Must come before the two moves below, since it still reads the phrase and the imported
        // keys out of `secrets`.
        out.account_keys = TRY(rebuild_account_keys(accounts, secrets.phrase, secrets.imported));
        out.phrase = std::move(secrets.phrase);
        out.imported = std::move(secrets.imported);
        return out;
    }
    // A version-1 plaintext is the raw keypair itself, not a secret document, and `accounts` is
    // not consulted.
    Keypair key = TRY(check_keypair(plaintext.span()));
    const Json* address = member(document, "address");
    std::optional<Address> stated;
    if (address && address->is_string())
        stated = parse_base58_address(address->get_ref<const std::string&>());
    // A missing or unparsable address leaves `stated` empty and fails just as a differing one
    // does.
    if (!stated || *stated != key.public_key())
        return fail(ErrorKind::Error, "the wallet file's key does not match its address");
    out.account_keys.push_back(key.clone());
    out.imported.push_back(std::move(key));
    return out;
}

// The accounts and `kdf` have to be in the document before encrypting, because the associated data
// is read from it. `file_key` must be the key derived from the `kdf` in `stored_document`: the
// read-back at the end uses the key directly and does not compare the two.
Result<Json> build_wallet_document(const WalletFileState& state, const Json& stored_document, const SecretBytes& file_key)
{
    Json document = Json::object();
    document["vorlen"] = "wallet";
    document["version"] = 2;
    // An `active` past the end, as with an empty account list, records a null address instead of
    // indexing out of range.
    document["address"] = state.active < state.accounts.size()
        ? Json(state.accounts[state.active].public_key.to_base58())
        : Json(nullptr);
    Json accounts = Json::array();
    for (const WalletAccount& account : state.accounts)
        accounts.push_back(account_json(account.label, account.index, account.public_key));
    document["accounts"] = std::move(accounts);
    document["active"] = state.active;
    document["backedUp"] = state.backed_up;
    const Json* kdf = member(stored_document, "kdf");
    document["kdf"] = kdf ? *kdf : Json(nullptr);

    std::vector<SecretBytes> key_texts;
    key_texts.reserve(state.imported.size());
    for (const Keypair& key : state.imported) {
        SecretBytes bytes = key.to_bytes();
        key_texts.push_back(secret_base58_encode(bytes.span()));
    }
    SecretBytes plaintext = write_secret_document(state.phrase, key_texts);

    Json cipher = Json::object();
    cipher["name"] = "aes-256-gcm";
    // Fresh for each build: the file key stays the same from save to save, and GCM loses its
    // protection if a key and nonce pair is repeated.
    cipher["iv"] = base64_encode(system_random(kNonceBytes));
    document["cipher"] = std::move(cipher);

    // Decoded from the document rather than kept from above, so encryption uses exactly the bytes
    // a later unlock will read.
    auto nonce = base64_member(member(document["cipher"], "iv"));
    if (!nonce || nonce->size() != kNonceBytes)
        return fail(ErrorKind::Error, "bad iv length");
    Bytes sealed = TRY(encrypt(plaintext, file_key, *nonce, wallet_associated_data(document)));
    // The tag is the last 16 bytes of `sealed`: of 216 bytes, the first 200 are ciphertext.
    const size_t body = sealed.size() - kTagBytes;
    document["ciphertext"] = base64_encode(ByteView(sealed).first(body));
    document["tag"] = base64_encode(ByteView(sealed).subspan(body));

    // Read the new document back the way an unlock will, so a file that
    // could not be opened again is never saved.
    SecretBytes check = TRY(decrypt_wallet(document, file_key));
    // Only success matters here; the keys are dropped. This fails when, for example, the state
    // lacks the imported key of one of its accounts.
    WalletKeys keys = TRY(read_wallet_secrets(document, state.accounts, check));
    return document;
}

// Nothing reaches the disk unless the build and its read-back succeeded. `stored_document` is not
// changed, so after a failure the caller still holds the old one.
Result<Json> write_wallet_file(
    const std::filesystem::path& path, const WalletFileState& state, const Json& stored_document, const SecretBytes& file_key)
{
    Json document = TRY(build_wallet_document(state, stored_document, file_key));
    TRY(save_wallet_file(path, as_bytes(dump_json_pretty(document))));
    return document;
}

// Needs no key: the fields it touches are outside the version-2 associated data, so the existing
// ciphertext and tag stay valid. `stored_document` is updated before the save is attempted.
Result<void> save_wallet_public(const std::filesystem::path& path, Json& stored_document,
    std::span<const WalletAccount> accounts, size_t active, bool backed_up)
{
    // Rewriting the address of a version-1 file would break its decryption, because that version
    // authenticates it. Skipping counts as success and writes nothing.
    if (!stored_document.is_object() || !is_number_equal(member(stored_document, "version"), 2))
        return {};
    stored_document["address"] = active < accounts.size() ? Json(accounts[active].public_key.to_base58()) : Json(nullptr);
    stored_document["active"] = active;
    stored_document["backedUp"] = backed_up;
    auto entries = stored_document.find("accounts");
    if (entries != stored_document.end() && entries->is_array()) {
        // Entries and accounts are paired by position, so `accounts` must be in file order.
        // Surplus entries on either side are left out, and the entries' addresses are not touched
        // because they are authenticated.
        const size_t count = std::min(entries->size(), accounts.size());
        for (size_t i = 0; i < count; ++i)
            if ((*entries)[i].is_object())
                (*entries)[i]["label"] = accounts[i].label;
    }
    return save_wallet_file(path, as_bytes(dump_json_pretty(stored_document)));
}

// The text as stored, neither decoded nor checked to be base64.
std::optional<std::string> wallet_kdf_salt(const Json& stored_document)
{
    const Json* kdf = member(stored_document, "kdf");
    const Json* salt = kdf ? member(*kdf, "salt") : nullptr;
    if (!salt || !salt->is_string())
        return std::nullopt;
    return salt->get<std::string>();
}

// Only a missing or invalid address rejects the entry; a missing label becomes "Account".
std::optional<WalletAccount> parse_account_entry(const Json& entry)
{
    const Json* address = member(entry, "address");
    if (!address || !address->is_string())
        return std::nullopt;
    auto key = parse_base58_address(address->get_ref<const std::string&>());
    if (!key)
        return std::nullopt;
    WalletAccount account;
    account.public_key = *key;
    const Json* label = member(entry, "label");
    account.label = label && label->is_string() ? label->get<std::string>() : "Account";
    const Json* index = member(entry, "index");
    // Without a readable index the account stays unindexed, which makes rebuild_account_keys look
    // for it among the imported keys.
    if (auto number = index ? json_u64(*index) : std::nullopt)
        account.index = static_cast<uint32_t>(*number);
    return account;
}

// The result is as long as the array, so a wrong count is still visible to a later length check.
// 300 becomes 44 (300 - 256), and a value that is not an array gives an empty buffer.
SecretBytes json_numbers_to_bytes(const Json& values)
{
    if (!values.is_array())
        return SecretBytes();
    SecretBytes out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (auto number = json_u64(values[i]))
            out[i] = static_cast<uint8_t>(*number);
    }
    return out;
}

} // namespace vorlen::core
