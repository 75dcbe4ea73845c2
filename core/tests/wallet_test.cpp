/*
 * Covers the wallet's whole life: creating, restoring, loading from disk, locking and unlocking,
 * adding accounts, encrypting and upgrading old files, and publishing snapshots. Tests drive the
 * wallet through free functions, then compare its status record, its in-memory state and the JSON
 * file it leaves behind. The fixture supplies a temporary folder and a fake clock, so a restart is
 * simulated by loading a second wallet from the same folder, and idle time passes only when a test
 * advances the clock.
 */
#include "core/src/wallet/wallet.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/src/base64.h"
#include "core/src/json.h"
#include "core/tests/support/wallet_fixture.h"

namespace vorlen::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::error_text;
using testing::FakeBootClock;
using testing::kAbandon;
using testing::kAbandon0;
using testing::kAbandon3;
using testing::kPassword;
using testing::TempDir;

// Binary mode, so comparing two reads of a file compares its exact bytes.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of an existing file. The stream is closed on return, so a load that follows
// sees the complete text.
void write_text(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

Keypair seed_key(uint8_t fill) { return MUST(Keypair::from_seed(Bytes(32, fill))); }

// A keypair file as other tools write it: the 64 bytes as a JSON array.
std::string keypair_file_text(const Keypair& key)
{
    // A view into the key's own storage, so `key` must outlive it; the bytes are copied into the
    // JSON array before the function returns.
    ByteView bytes = key.signing_key();
    return dump_json(Json(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

std::string status_text(const Wallet& wallet) { return dump_json(wallet_status(wallet)); }

// The kind follows from the index: with one the account is "derived", without one it is "imported"
// and its index is null. Doubled braces are fmt's escape for a literal brace.
std::string account_record(std::string_view address, std::string_view label, std::optional<uint32_t> index, bool active)
{
    return fmt::format(R"({{"address":"{}","label":"{}","kind":"{}","index":{},"active":{}}})", address, label,
        index ? "derived" : "imported", index ? std::to_string(*index) : "null", active);
}

// The result is compared as text, so field order matters. `accounts` is ready-made JSON, with
// several records joined by commas. The 15 minutes are the default idle timeout of 900 seconds.
std::string status_record(std::string_view state, std::string_view source, std::optional<std::string_view> address,
    std::string_view accounts, size_t active, bool has_phrase, bool backed_up)
{
    return fmt::format(R"({{"state":"{}","source":"{}","address":{},"autoLockMinutes":15,"accounts":[{}],)"
                       R"("active":{},"hasPhrase":{},"backedUp":{}}})",
        state, source, address ? fmt::format("\"{}\"", *address) : "null", accounts, active, has_phrase, backed_up);
}

// An old single-key file: its plaintext is the 64 keypair bytes.
Json version_1_document(const Keypair& key, std::string_view password)
{
    // The header fields must be complete before the associated data is computed from them, because
    // the GCM tag binds that text. The ciphertext and tag are added only afterwards.
    Json document = Json::object();
    document["vorlen"] = "wallet";
    document["version"] = 1;
    document["address"] = key.public_key().to_base58();
    // The first number is the exponent of scrypt's N: 14 gives 2^14 = 16384.
    document["kdf"] = make_kdf_params({14, 8, 1});
    // A fixed 12-byte nonce keeps the sealed bytes reproducible for a given file key. It is stored
    // as the cipher's "iv", which the reader needs to open the file.
    Bytes nonce(12, 3);
    document["cipher"] = Json {{"name", "aes-256-gcm"}, {"iv", base64_encode(nonce)}};
    SecretBytes file_key = MUST(derive_wallet_key(password, document["kdf"]));
    SecretBytes plaintext = key.to_bytes();
    const std::string associated = wallet_associated_data(document);

    // The deleter frees the OpenSSL context on return; none of the checks below leave the function
    // early.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM encrypts without padding, so the ciphertext has the length of the plaintext, here 64
    // bytes.
    Bytes sealed(plaintext.size());
    Bytes tag(16);
    int length = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, file_key.data(), nonce.data()), 1);
    // A null output pointer makes this call feed associated data: it is authenticated but not
    // encrypted. It must come before the plaintext.
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const uint8_t*>(associated.data()),
                  static_cast<int>(associated.size())),
        1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), sealed.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())),
        1);
    // Writes no further bytes in GCM mode but completes the tag, so it has to run before the tag
    // is fetched.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), sealed.data() + length, &length), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
    document["ciphertext"] = base64_encode(sealed);
    document["tag"] = base64_encode(tag);
    return document;
}

// Each test gets its own folder and clock. Wallets made within one test share both, which lets one
// wallet read what another has written.
class WalletTest : public ::testing::Test {
protected:
    // Does not read the folder: the wallet starts with no accounts even if a wallet.json is
    // already there.
    Wallet make_wallet()
    {
        Wallet wallet = testing::profile_wallet(m_dir, m_clock);
        return wallet;
    }
    // Returns an unlocked wallet that already has its file in the folder, with account 0 of the
    // fixed phrase as its only account.
    Wallet restored_wallet()
    {
        Wallet wallet = make_wallet();
        auto restored = restore_from_phrase(wallet, kAbandon, kPassword, kPassword);
        EXPECT_TRUE(restored) << error_text(restored);
        return wallet;
    }
    // Stands for a browser restart: the wallet is built purely from what is on disk. The scrypt
    // settings set here apply to files this wallet writes later, such as an encryption or an
    // upgrade.
    Wallet loaded(std::optional<fs::path> env_path = std::nullopt)
    {
        auto wallet = load_wallet({m_dir.path(), env_path}, m_clock);
        EXPECT_TRUE(wallet) << error_text(wallet);
        wallet->set_kdf_settings({14, 8, 1});
        return std::move(*wallet);
    }
    fs::path path(std::string_view name) const { return m_dir.path() / name; }
    // A path that cannot be written: its parent is a regular file.
    fs::path unwritable()
    {
        // Each call creates the blocking file again, so any open below it fails with "Not a
        // directory".
        write_text(path("blocker"), "x");
        return path("blocker") / "wallet.json";
    }
    // What a save to that path reports.
    std::string unwritable_error() const
    {
        return "open " + (path("blocker") / "wallet.json").string() + ": Not a directory";
    }

    TempDir m_dir;
    FakeBootClock m_clock;
};

// Walks through the states a wallet can report: none, unlocked, locked and plaintext. The exact
// text is compared, so a renamed, missing or reordered field is noticed.
TEST_F(WalletTest, StatusRecords)
{
    const std::string a0 = account_record(kAbandon0, "Account 1", 0, true);

    Wallet none = make_wallet();
    EXPECT_EQ(status_text(none), status_record("none", "profile", std::nullopt, "", 0, false, true));
    // Another source changes only the "source" field; without accounts, the address is null and
    // backedUp is true.
    Wallet env(path("elsewhere.json"), std::nullopt, WalletSource::Env, m_clock);
    EXPECT_EQ(status_text(env), status_record("none", "env", std::nullopt, "", 0, false, true));

    Wallet fresh = make_wallet();
    // A new phrase has not been written down by anyone yet, so this is the case where backedUp is
    // false right after creation.
    ASSERT_TRUE(create_new_wallet(fresh, kPassword, kPassword));
    const std::string fresh_address = fresh.accounts().at(0).public_key.to_base58();
    EXPECT_EQ(status_text(fresh),
        status_record("unlocked", "profile", fresh_address, account_record(fresh_address, "Account 1", 0, true), 0,
            true, false));

    // Clears the folder, so the restored wallet below starts without the file of the fresh one.
    fs::remove(path("wallet.json"));
    Wallet restored = restored_wallet();
    EXPECT_EQ(status_text(restored), status_record("unlocked", "profile", kAbandon0, a0, 0, true, true));

    // Locking changes only the state: address and accounts are public and stay visible.
    lock_wallet(restored);
    EXPECT_EQ(status_text(restored), status_record("locked", "profile", kAbandon0, a0, 0, true, true));
    ASSERT_TRUE(unlock_wallet(restored, kPassword));
    EXPECT_EQ(status_text(restored), status_record("unlocked", "profile", kAbandon0, a0, 0, true, true));

    // The default label is the derivation index plus one, so index 3 becomes "Account 4" although
    // it is the second entry. The first account stays active.
    auto added = add_derived_account(restored, 3);
    ASSERT_TRUE(added) << error_text(added);
    EXPECT_TRUE(added->added);
    EXPECT_EQ(added->public_key.to_base58(), kAbandon3);
    EXPECT_EQ(status_text(restored),
        status_record("unlocked", "profile", kAbandon0, a0 + "," + account_record(kAbandon3, "Account 4", 3, false), 0,
            true, true));

    Keypair key = seed_key(9);
    Wallet plain = make_wallet();
    // An imported key has no derivation index and no phrase, and the wallet stays in the plaintext
    // state because no password protects it.
    ASSERT_TRUE(wallet_from_keypair(plain, key.to_bytes().span()));
    const std::string plain_address = "J2xccRtuG43drESLYznHhLhQkLTdfepcKYbiQ9BsJVaf";
    EXPECT_EQ(status_text(plain),
        status_record("plaintext", "profile", plain_address, account_record(plain_address, "Account 1", std::nullopt, true),
            0, false, true));
}

// Half minutes round up: 90 s is 1.5 minutes and shows 2, and 150 s is 2.5 and shows 3, where
// rounding half to even would give 2. Just under half a minute, 29.999 s, shows 0.
TEST_F(WalletTest, AutoLockMinutesRoundsHalfAwayFromZero)
{
    struct Case {
        std::chrono::nanoseconds timeout;
        int minutes;
    };
    for (const Case& c : {Case{900s, 15}, Case{90s, 2}, Case{89s, 1}, Case{30s, 1}, Case{29'999ms, 0},
             Case{0s, 0}, Case{150s, 3}}) {
        SCOPED_TRACE(c.timeout.count());
        Wallet wallet = make_wallet();
        wallet.set_idle_timeout(c.timeout);
        EXPECT_EQ(wallet_status(wallet)["autoLockMinutes"], c.minutes);
    }
}

TEST_F(WalletTest, ANewIdleTimeoutRestartsARunningInterval)
{
    Wallet wallet = restored_wallet();
    m_clock.advance(100s);
    // The new interval counts from now and not from the last use, so the 100 seconds already
    // passed do not matter.
    wallet.set_idle_timeout(60s);
    EXPECT_EQ(*wallet.idle_deadline(), m_clock.now() + 60s);
    lock_wallet(wallet);
    // A locked wallet has no running interval, so the new timeout is only remembered; the unlock
    // below starts it.
    wallet.set_idle_timeout(120s);
    EXPECT_FALSE(wallet.idle_deadline());
    ASSERT_TRUE(unlock_wallet(wallet, kPassword));
    EXPECT_EQ(*wallet.idle_deadline(), m_clock.now() + 120s);
}

// The stored mark counts only when there is a phrase to back up. A wallet of imported keys reports
// backedUp as true even after the mark was cleared.
TEST_F(WalletTest, BackedUpFollowsTheMarkOnlyWithDerivedAccounts)
{
    Wallet wallet = restored_wallet();
    wallet.set_backed_up(false);
    EXPECT_EQ(wallet_status(wallet)["backedUp"], false);
    // Without a derived account there is no phrase to back up.
    Wallet imported = make_wallet();
    ASSERT_TRUE(wallet_from_keypair(imported, seed_key(9).to_bytes().span()));
    imported.set_backed_up(false);
    EXPECT_EQ(wallet_status(imported)["hasPhrase"], false);
    EXPECT_EQ(wallet_status(imported)["backedUp"], true);
    // Without accounts none is active, and none can be made active.
    Wallet none = make_wallet();
    EXPECT_TRUE(wallet_status(none)["address"].is_null());
    // The index counts from zero, but the message counts from one as the user does: index 0 is
    // "account 1".
    EXPECT_EQ(error_text(none.set_active(0)), "this wallet has no account 1");
    EXPECT_EQ(error_text(wallet.set_active(1)), "this wallet has no account 2");
    // The refused change leaves the active account as it was.
    EXPECT_EQ(wallet.active(), 0u);
}

TEST_F(WalletTest, NewWalletFileOpensWithItsPassword)
{
    Wallet wallet = make_wallet();
    ASSERT_TRUE(create_new_wallet(wallet, kPassword, kPassword));
    Json document = parse_json(read_text(path("wallet.json"))).value();
    // 2^14, the same scrypt cost that the fixture uses for the wallets it loads.
    EXPECT_EQ(document["kdf"]["N"], 16384);
    EXPECT_EQ(document["backedUp"], false);
    EXPECT_EQ(document["accounts"][0]["address"], wallet.accounts()[0].public_key.to_base58());
    // The copy kept in memory must equal the file, since saves made while locked start from it.
    EXPECT_EQ(*wallet.stored_document(), document);
    // Checking a password is separate from unlocking: a wrong one yields an error and changes
    // nothing in the steps below.
    EXPECT_TRUE(check_wallet_password(wallet, kPassword));
    EXPECT_EQ(error_text(check_wallet_password(wallet, "wrong horse")), "wrong password");
    EXPECT_EQ(wallet_kdf_salt(wallet), document["kdf"]["salt"].get<std::string>());

    // A restart finds it locked, and the phrase's account 0 opens it.
    Wallet again = loaded();
    EXPECT_EQ(wallet_status(again)["state"], "locked");
    ASSERT_TRUE(unlock_wallet(again, kPassword));
    auto phrase = take_fresh_phrase(wallet);
    ASSERT_TRUE(phrase);
    // Derives account 0 straight from the phrase shown to the user and compares it with the
    // reloaded file, proving that the words alone can recover the account.
    SecretBytes seed = MUST(mnemonic_to_seed(secret_text(*phrase)));
    EXPECT_EQ(derive_account_key(seed, 0).public_key(), again.accounts()[0].public_key);
}

TEST_F(WalletTest, FreshPhraseIsHandedOutOnce)
{
    Wallet wallet = make_wallet();
    ASSERT_TRUE(create_new_wallet(wallet, kPassword, kPassword));
    auto phrase = take_fresh_phrase(wallet);
    ASSERT_TRUE(phrase);
    // Twelve words are separated by eleven spaces.
    EXPECT_EQ(std::count(secret_text(*phrase).begin(), secret_text(*phrase).end(), ' '), 11);
    EXPECT_FALSE(take_fresh_phrase(wallet));

    Wallet locked = make_wallet();
    // A different file name, so this wallet does not meet the one already saved in the folder.
    locked.set_path(path("second.json"));
    ASSERT_TRUE(create_new_wallet(locked, kPassword, kPassword));
    // Locking discards the fresh phrase, and unlocking does not bring it back, even though it was
    // never taken.
    lock_wallet(locked);
    ASSERT_TRUE(unlock_wallet(locked, kPassword));
    EXPECT_FALSE(take_fresh_phrase(locked));

    // A restored phrase came from the user, so there is nothing to show them.
    Wallet restored = make_wallet();
    restored.set_path(path("third.json"));
    ASSERT_TRUE(restore_from_phrase(restored, kAbandon, kPassword, kPassword));
    EXPECT_FALSE(take_fresh_phrase(restored));
}

// Three checks run in a fixed order: first the phrase, then whether a wallet exists, then the
// password. Each row fails several of them, and the expected text shows which is reported.
TEST_F(WalletTest, RestoreChecksThePhraseFirst)
{
    Wallet wallet = restored_wallet();
    struct Case {
        std::string text;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        {"abandon abandon", kPassword.data(), "A recovery phrase has 12 or 24 words; this has 2."},
        {"", "short", "A recovery phrase has 12 or 24 words; this has 0."},
        {std::string(kAbandon.substr(0, kAbandon.size() - 5)) + "abaut", "short",
            "\u201cabaut\u201d isn't a recovery phrase word."},
        // The wallet exists: a valid phrase is refused for that.
        {std::string(kAbandon), "short", "this browser already has a wallet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text(restore_from_phrase(wallet, c.text, c.password, c.password)), c.error);
    }
    // With no wallet in the way, the valid phrase gets as far as the password check, and the
    // refusal leaves the wallet empty.
    Wallet fresh = make_wallet();
    fresh.set_path(path("other.json"));
    EXPECT_EQ(error_text(restore_from_phrase(fresh, kAbandon, "short", "short")), "Use at least 8 characters.");
    EXPECT_EQ(fresh.kind(), WalletKind::None);
}

// The passwords "x" and "y" are too short and do not match, so an error about the existing wallet
// shows that this check comes first. An unencrypted wallet counts as existing too.
TEST_F(WalletTest, CreateRefusesAnExistingWalletBeforeThePassword)
{
    Wallet wallet = restored_wallet();
    EXPECT_EQ(error_text(create_new_wallet(wallet, "x", "y")), "this browser already has a wallet");
    Wallet plain = make_wallet();
    ASSERT_TRUE(wallet_from_keypair(plain, seed_key(1).to_bytes().span()));
    EXPECT_EQ(error_text(create_new_wallet(plain, "x", "y")), "this browser already has a wallet");
}

// Length is judged before equality, so "seven77" with another confirmation is reported as too
// short. Characters are counted, not bytes: seven accented letters take 14 bytes and are still
// refused.
TEST_F(WalletTest, NewPasswordRules)
{
    struct Case {
        std::string password;
        std::string confirmation;
        std::string result;
    };
    const Case cases[] = {
        {"seven77", "different", "Use at least 8 characters."},
        {"", "", "Use at least 8 characters."},
        {"eight888", "eight889", "The two passwords don't match."},
        {"eight888", "eight888", "(success)"},
        // Eight accented letters: eight characters, sixteen bytes.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "(success)"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "Use at least 8 characters."},
        // Composed and decomposed forms differ byte for byte.
        {"caf\u00e9caf\u00e9", "cafe\u0301cafe\u0301", "The two passwords don't match."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // A successful result is turned into the text "(success)", so accepted and refused rows
        // share one comparison.
        EXPECT_EQ(error_text(check_new_password(c.password, c.confirmation)), c.result);
    }
}

// When the file cannot be written, creation is undone completely: no keys, accounts, document,
// deadline or phrase remain in memory. Otherwise the user could go on with a wallet that no file
// holds.
TEST_F(WalletTest, FailedCreateLeavesNoWallet)
{
    Wallet wallet = make_wallet();
    wallet.set_path(unwritable());
    auto created = create_new_wallet(wallet, kPassword, kPassword);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), unwritable_error());
    EXPECT_EQ(wallet.kind(), WalletKind::None);
    EXPECT_FALSE(wallet.secrets());
    EXPECT_FALSE(wallet.stored_document());
    EXPECT_FALSE(wallet.idle_deadline());
    EXPECT_FALSE(wallet.fresh_phrase());
    EXPECT_TRUE(wallet.accounts().empty());
    EXPECT_EQ(status_text(wallet), status_record("none", "profile", std::nullopt, "", 0, false, true));

    // Restoring fails in the same way and is also undone.
    ASSERT_FALSE(restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
    EXPECT_EQ(wallet.kind(), WalletKind::None);

    // With a writable path the same wallet can still be created.
    wallet.set_path(path("wallet.json"));
    ASSERT_TRUE(restore_from_phrase(wallet, kAbandon, kPassword, kPassword));
    EXPECT_EQ(wallet_status(wallet)["state"], "unlocked");
}

// Locking drops the secrets and the deadline but keeps the public key. Unlocking needs the right
// password and starts a full interval of 900 seconds.
TEST_F(WalletTest, LockAndUnlock)
{
    Wallet wallet = restored_wallet();
    lock_wallet(wallet);
    EXPECT_FALSE(wallet.secrets());
    EXPECT_FALSE(wallet.idle_deadline());
    EXPECT_EQ(error_text(active_keypair(wallet)), "the wallet is locked");
    EXPECT_EQ(active_public_key(wallet)->to_base58(), kAbandon0);

    // Locking again does nothing and says nothing.
    lock_wallet(wallet);

    // A failed attempt leaves the wallet locked and does not prevent the correct password from
    // working right after.
    EXPECT_EQ(error_text(unlock_wallet(wallet, "wrong horse")), "wrong password");
    EXPECT_EQ(wallet_status(wallet)["state"], "locked");
    ASSERT_TRUE(unlock_wallet(wallet, kPassword));
    EXPECT_EQ(*wallet.idle_deadline(), m_clock.now() + 900s);
    EXPECT_EQ(active_keypair(wallet)->public_key().to_base58(), kAbandon0);

    // Unlocking an unlocked wallet only moves the deadline, whatever the
    // password.
    m_clock.advance(60s);
    // No password is checked on this path, because the secrets are already in memory.
    ASSERT_TRUE(unlock_wallet(wallet, "anything at all"));
    EXPECT_EQ(*wallet.idle_deadline(), m_clock.now() + 900s);
}

// Each operation has its own answer when there is no wallet. Most of them fail with a text meant
// for the user.
TEST_F(WalletTest, GuardTextsWithoutAWallet)
{
    Wallet none = make_wallet();
    EXPECT_EQ(error_text(active_keypair(none)), "this browser has no wallet yet");
    EXPECT_EQ(error_text(add_derived_account(none, 0)), "this browser has no wallet yet");
    EXPECT_EQ(error_text(reveal_recovery_phrase(none, kPassword)), "this browser has no wallet yet");
    EXPECT_EQ(error_text(check_wallet_password(none, kPassword)), "this wallet has no password");
    EXPECT_FALSE(active_public_key(none));
    // Nothing is locked, so unlocking succeeds without doing anything, whatever the password.
    EXPECT_TRUE(unlock_wallet(none, kPassword));
    EXPECT_EQ(error_text(write_wallet_file(none)), "the wallet is locked");
}

// Without a password there is nothing that could reopen the wallet, so locking is ignored, time
// does not matter, and no deadline is ever set, not even by using the key.
TEST_F(WalletTest, UnencryptedWalletNeverLocks)
{
    Wallet wallet = make_wallet();
    EXPECT_EQ(error_text(wallet_from_keypair(wallet, Bytes(63))), "a keypair is 64 bytes");
    ASSERT_TRUE(wallet_from_keypair(wallet, seed_key(9).to_bytes().span()));
    EXPECT_EQ(error_text(add_derived_account(wallet, 0)), "Encrypt the wallet with a password first.");
    EXPECT_EQ(error_text(reveal_recovery_phrase(wallet, kPassword)), "Encrypt the wallet with a password first.");
    // Writing the wallet file requires encryption first, so this key is not put into wallet.json
    // in the clear.
    EXPECT_EQ(error_text(write_wallet_file(wallet)), "encrypt the wallet first");
    lock_wallet(wallet);
    m_clock.advance(24h);
    EXPECT_EQ(wallet_status(wallet)["state"], "plaintext");
    EXPECT_FALSE(wallet.idle_deadline());
    EXPECT_TRUE(active_keypair(wallet));
    EXPECT_FALSE(wallet.idle_deadline());
    // The salt belongs to the key derivation from a password, which this wallet does not have.
    EXPECT_FALSE(wallet_kdf_salt(wallet));
}

TEST_F(WalletTest, IdleLockHoldsAcrossSuspend)
{
    Wallet wallet = restored_wallet();
    // Each use restarts the interval.
    for (int i = 0; i < 3; ++i) {
        // Three steps of 899 s make 2697 s, far more than one interval of 900 s. The key stays
        // usable only because each use moves the deadline.
        m_clock.advance(899s);
        ASSERT_TRUE(active_keypair(wallet)) << i;
    }
    // The machine slept past the deadline and the browser's timer never
    // fired: the next use locks first and fails.
    m_clock.advance(900s);
    // The expiry is noticed by the call itself, which locks the wallet before answering. The
    // absence of secrets on the next line shows that it really locked and did not merely refuse.
    EXPECT_EQ(error_text(active_keypair(wallet)), "the wallet is locked");
    EXPECT_FALSE(wallet.secrets());
    EXPECT_EQ(wallet_status(wallet)["state"], "locked");
    ASSERT_TRUE(unlock_wallet(wallet, kPassword));
}

// Unlocking an open wallet accepts any password, so an expired one must be locked before that
// shortcut is considered. If not, a wrong password would reopen it after the timeout.
TEST_F(WalletTest, ExpiredWalletDoesNotUnlockWithoutItsPassword)
{
    Wallet wallet = restored_wallet();
    m_clock.advance(901s);
    EXPECT_EQ(error_text(unlock_wallet(wallet, "wrong horse")), "wrong password");
    EXPECT_FALSE(wallet.secrets());

    Wallet fresh = make_wallet();
    fresh.set_path(path("fresh.json"));
    ASSERT_TRUE(create_new_wallet(fresh, kPassword, kPassword));
    // The fresh phrase expires with the wallet: after 901 s it can no longer be taken, although
    // nothing had locked the wallet explicitly.
    m_clock.advance(901s);
    EXPECT_FALSE(take_fresh_phrase(fresh));
    EXPECT_EQ(error_text(add_derived_account(fresh, 1)), "the wallet is locked");
}

TEST_F(WalletTest, AddDerivedAccount)
{
    Wallet wallet = restored_wallet();
    // Kept to show that adding an existing account does not write the file again; a new encryption
    // would normally change its bytes.
    const std::string file = read_text(path("wallet.json"));
    auto existing = add_derived_account(wallet, 0);
    ASSERT_TRUE(existing);
    EXPECT_FALSE(existing->added);
    EXPECT_EQ(existing->public_key.to_base58(), kAbandon0);
    EXPECT_EQ(read_text(path("wallet.json")), file);
    EXPECT_EQ(wallet.accounts().size(), 1u);

    // The hardened bit is set either way: 2^31 + 0 is account 0 again.
    auto same = add_derived_account(wallet, 0x80000000u);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->added);

    auto added = add_derived_account(wallet, 3);
    ASSERT_TRUE(added);
    // Adding an account does not switch to it.
    EXPECT_EQ(wallet.active(), 0u);
    // Account keys are kept in the order of the account list, so position 1 here is the account
    // with derivation index 3.
    EXPECT_EQ(wallet.secrets()->account_keys.size(), 2u);
    Json document = parse_json(read_text(path("wallet.json"))).value();
    EXPECT_EQ(document["accounts"][1]["label"], "Account 4");
    EXPECT_EQ(document["accounts"][1]["index"], 3);

    // The file opens again with both accounts.
    Wallet again = loaded();
    ASSERT_TRUE(unlock_wallet(again, kPassword));
    EXPECT_EQ(again.secrets()->account_keys[1].public_key().to_base58(), kAbandon3);
}

TEST_F(WalletTest, AddDerivedAccountNeedsAPhrase)
{
    // An encrypted keypair file: one imported key and no phrase.
    write_text(path("dev-wallet.json"), keypair_file_text(seed_key(8)));
    Wallet wallet = loaded();
    // Encrypting gives the wallet a password but no phrase, so the refusal now names the phrase
    // and no longer asks for encryption.
    ASSERT_TRUE(encrypt_wallet(wallet, kPassword, kPassword));
    EXPECT_EQ(error_text(add_derived_account(wallet, 1)), "this wallet has no recovery phrase");
}

TEST_F(WalletTest, FailedAccountWriteIsReported)
{
    Wallet wallet = restored_wallet();
    // Remembered so that the wallet can be pointed back at its real file after the failed write.
    const fs::path writable = wallet.path();
    wallet.set_path(unwritable());
    // The account stays (it derives again from the phrase the file holds)
    // and the file is marked as behind memory.
    auto added = add_derived_account(wallet, 1);
    ASSERT_TRUE(added);
    // The call succeeds and hands over the write error separately, so the caller can warn the user
    // while the account is already usable.
    EXPECT_EQ(added->unsaved, unwritable_error());
    EXPECT_EQ(wallet.accounts().size(), 2u);
    EXPECT_TRUE(wallet.file_behind());

    // A save of the public part alone cannot list the account, so the whole
    // file is written; once locked, the write waits for the next unlock.
    wallet.set_path(writable);
    ASSERT_TRUE(wallet.set_account_label(0, "Main"));
    lock_wallet(wallet);
    // While locked, only public fields can be rewritten. The new account cannot be added to the
    // file yet, so the file still lists one.
    ASSERT_TRUE(save_wallet_public(wallet));
    EXPECT_EQ(parse_json(read_text(writable)).value()["accounts"].size(), 1u);
    // The password makes a full write possible again. The pending account is saved during this
    // unlock, and the file is no longer behind.
    ASSERT_TRUE(unlock_wallet(wallet, kPassword));
    EXPECT_FALSE(wallet.file_behind());
    Json document = parse_json(read_text(writable)).value();
    ASSERT_EQ(document["accounts"].size(), 2u);
    // The label given before locking is in the file as well, so the later full write has not lost
    // it.
    EXPECT_EQ(document["accounts"][0]["label"], "Main");
}

TEST_F(WalletTest, RevealRecoveryPhrase)
{
    Wallet wallet = restored_wallet();
    // The password is asked for even though the wallet is unlocked; an open wallet is not enough
    // to see the phrase.
    EXPECT_EQ(error_text(reveal_recovery_phrase(wallet, "wrong horse")), "wrong password");
    auto phrase = reveal_recovery_phrase(wallet, kPassword);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(secret_text(*phrase), kAbandon);

    lock_wallet(wallet);
    phrase = reveal_recovery_phrase(wallet, kPassword);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(secret_text(*phrase), kAbandon);
    // Revealing from a locked wallet also unlocks it, since the password has just been verified.
    EXPECT_EQ(wallet_status(wallet)["state"], "unlocked");
}

// Encryption replaces the plain keypair file by wallet.json. Afterwards the wallet is unlocked
// with a running deadline, and it can be reopened from disk with the password alone.
TEST_F(WalletTest, EncryptAnUnencryptedProfileWallet)
{
    const Keypair key = seed_key(9);
    write_text(path("dev-wallet.json"), keypair_file_text(key));
    Wallet wallet = loaded();
    ASSERT_EQ(wallet_status(wallet)["state"], "plaintext");

    EXPECT_EQ(error_text(encrypt_wallet(wallet, "short", "short")), "Use at least 8 characters.");
    ASSERT_TRUE(encrypt_wallet(wallet, kPassword, kPassword));
    // The unencrypted copy must not stay behind once the encrypted file exists.
    EXPECT_FALSE(fs::exists(path("dev-wallet.json")));
    EXPECT_EQ(wallet_status(wallet)["state"], "unlocked");
    EXPECT_TRUE(wallet.idle_deadline());
    // Encrypting works once: after it, the wallet is no longer unencrypted.
    EXPECT_EQ(error_text(encrypt_wallet(wallet, kPassword, kPassword)),
        "only an unencrypted wallet in the profile can be encrypted");

    // Imported keys only: there is no phrase to reveal.
    EXPECT_EQ(error_text(reveal_recovery_phrase(wallet, kPassword)),
        "This wallet has no recovery phrase, only imported keys.");

    Wallet again = loaded();
    ASSERT_TRUE(unlock_wallet(again, kPassword));
    EXPECT_EQ(again.accounts().size(), 1u);
    // The reloaded key equals the one in the original file, so nothing was lost on the way through
    // encryption.
    EXPECT_EQ(again.secrets()->account_keys[0].public_key(), key.public_key());
    EXPECT_EQ(wallet_status(again)["accounts"][0]["kind"], "imported");
}

// Encryption ends by removing the key file, so the file must still hold the key that was loaded.
// If another program replaced it, deleting it would destroy a key that the wallet does not have.
TEST_F(WalletTest, EncryptRefusesAChangedOrMissingKeyFile)
{
    write_text(path("dev-wallet.json"), keypair_file_text(seed_key(9)));
    Wallet wallet = loaded();
    // A valid keypair file, but with a different key from the one in memory.
    write_text(path("dev-wallet.json"), keypair_file_text(seed_key(8)));
    EXPECT_EQ(error_text(encrypt_wallet(wallet, kPassword, kPassword)),
        fmt::format("{} changed since the browser started; restart it and try again", path("dev-wallet.json").string()));
    fs::remove(path("dev-wallet.json"));
    EXPECT_EQ(error_text(encrypt_wallet(wallet, kPassword, kPassword)),
        "open " + path("dev-wallet.json").string() + ": No such file or directory");
    // Both refusals leave the wallet as it was, unencrypted and in use.
    EXPECT_EQ(wallet_status(wallet)["state"], "plaintext");

    // The same kind of unencrypted wallet, but from the environment instead of the profile; such a
    // wallet is not encrypted in place.
    Wallet env(path("env.json"), std::nullopt, WalletSource::Env, m_clock);
    ASSERT_TRUE(wallet_from_keypair(env, seed_key(9).to_bytes().span()));
    EXPECT_EQ(error_text(encrypt_wallet(env, kPassword, kPassword)),
        "only an unencrypted wallet in the profile can be encrypted");
}

TEST_F(WalletTest, FailedEncryptionKeepsTheUnencryptedWallet)
{
    write_text(path("dev-wallet.json"), keypair_file_text(seed_key(9)));
    Wallet wallet = loaded();
    wallet.set_path(unwritable());
    EXPECT_EQ(error_text(encrypt_wallet(wallet, kPassword, kPassword)), unwritable_error());
    EXPECT_EQ(wallet.kind(), WalletKind::Plaintext);
    EXPECT_FALSE(wallet.stored_document());
    EXPECT_FALSE(wallet.idle_deadline());
    // At this point the key file is the only copy on disk, so it may be removed only after the
    // encrypted file has been written.
    EXPECT_TRUE(fs::exists(path("dev-wallet.json")));
    EXPECT_TRUE(active_keypair(wallet));
}

// The old format is readable while locked, is decrypted by the first successful unlock and is
// rewritten as version 2 in the same step.
TEST_F(WalletTest, VersionOneFileIsUpgradedAtUnlock)
{
    const Keypair key = seed_key(4);
    write_text(path("wallet.json"), dump_json_pretty(version_1_document(key, kPassword)));
    Wallet wallet = loaded();
    // The old file has no account list here. One imported account is made up from its address,
    // with the default label.
    EXPECT_EQ(status_text(wallet),
        status_record("locked", "profile", key.public_key().to_base58(),
            account_record(key.public_key().to_base58(), "Account 1", std::nullopt, true), 0, false, true));

    // A wrong password must not trigger the upgrade; the unlock below still finds the old file
    // usable.
    EXPECT_EQ(error_text(unlock_wallet(wallet, "wrong horse")), "wrong password");
    ASSERT_TRUE(unlock_wallet(wallet, kPassword));
    Json document = parse_json(read_text(path("wallet.json"))).value();
    EXPECT_EQ(document["version"], 2);
    EXPECT_EQ(document["accounts"][0]["kind"], "imported");

    // Opens the rewritten file from disk, which shows that the new encryption holds the same key
    // and the same password works.
    Wallet again = loaded();
    ASSERT_TRUE(unlock_wallet(again, kPassword));
    EXPECT_EQ(again.secrets()->imported[0].public_key(), key.public_key());
}

TEST_F(WalletTest, VersionOneLabelSurvivesTheUpgrade)
{
    const Keypair key = seed_key(4);
    const std::string address = key.public_key().to_base58();
    struct Case {
        const char* name;
        std::optional<std::string> stored_label; // an `accounts` entry in the old file
        std::optional<std::string> renamed;      // a rename before the first unlock
        std::string label;
    } cases[] = {
        {"renamed before the first unlock", std::nullopt, "Savings", "Savings"},
        {"label in the stored document", "Cold storage", std::nullopt, "Cold storage"},
        {"never named", std::nullopt, std::nullopt, "Account 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so a label or rename from one row cannot reach the next.
        Json document = version_1_document(key, kPassword);
        // Added after the document was sealed, and the unlock still succeeds, so the account list
        // is not part of the authenticated data.
        if (c.stored_label)
            document["accounts"] = Json::array({Json {{"address", address}, {"label", *c.stored_label}}});
        write_text(path("wallet.json"), dump_json_pretty(document));
        Wallet wallet = loaded();
        if (c.renamed) {
            ASSERT_TRUE(wallet.set_account_label(0, *c.renamed));
            // Saved while the file is still version 1 and locked. The upgrade that follows must
            // take over this label and not fall back to "Account 1".
            ASSERT_TRUE(save_wallet_public(wallet));
        }
        ASSERT_TRUE(unlock_wallet(wallet, kPassword));
        EXPECT_EQ(wallet.accounts().at(0).label, c.label);
        EXPECT_EQ(parse_json(read_text(path("wallet.json"))).value()["accounts"][0]["label"], c.label);
    }
}

// The password was right, so the secrets are in memory even though the unlock reports the failed
// write. The deadline must be running all the same, or the keys would stay open indefinitely.
TEST_F(WalletTest, FailedUpgradeStillArmsTheIdleLock)
{
    const Keypair key = seed_key(4);
    write_text(path("wallet.json"), dump_json_pretty(version_1_document(key, kPassword)));
    Wallet wallet = loaded();
    wallet.set_path(unwritable());
    EXPECT_EQ(error_text(unlock_wallet(wallet, kPassword)), unwritable_error());
    ASSERT_TRUE(wallet.secrets());
    ASSERT_TRUE(wallet.idle_deadline());
    EXPECT_EQ(*wallet.idle_deadline(), m_clock.now() + 900s);
    // Exactly 900 s later the interval is over, and the next use locks the wallet.
    m_clock.advance(900s);
    EXPECT_EQ(error_text(active_keypair(wallet)), "the wallet is locked");
}

// Labels, the active account and the backup mark can be changed and saved without the password, as
// they are stored outside the encrypted part.
TEST_F(WalletTest, SavePublicFieldsWhileLocked)
{
    Wallet wallet = restored_wallet();
    ASSERT_TRUE(add_derived_account(wallet, 1));
    lock_wallet(wallet);
    ASSERT_TRUE(wallet.set_account_label(1, "Savings"));
    EXPECT_EQ(error_text(wallet.set_account_label(2, "Nowhere")), "this wallet has no account 3");
    ASSERT_TRUE(wallet.set_active(1));
    wallet.set_backed_up(false);
    ASSERT_TRUE(save_wallet_public(wallet));
    Json document = parse_json(read_text(path("wallet.json"))).value();
    EXPECT_EQ(document["accounts"][1]["label"], "Savings");
    EXPECT_EQ(document["active"], 1);
    EXPECT_EQ(document["backedUp"], false);

    Wallet again = loaded();
    EXPECT_EQ(again.accounts()[1].label, "Savings");
    EXPECT_EQ(again.active(), 1u);
    EXPECT_FALSE(again.backed_up());
    // The file was rewritten without the password, and its encrypted part must still open.
    ASSERT_TRUE(unlock_wallet(again, kPassword));

    Wallet none = make_wallet();
    // With no wallet there is nothing to save, which counts as success.
    EXPECT_TRUE(save_wallet_public(none));
}

// A damaged public field must not keep the user from their wallet. Unusable values fall back to
// defaults: the active account to 0, or to the last one if too large, and backedUp to true unless
// it is literally false.
TEST_F(WalletTest, StartUpReadsTheWalletFile)
{
    Wallet source = restored_wallet();
    ASSERT_TRUE(add_derived_account(source, 3));
    const Json written = *source.stored_document();
    struct Case {
        std::string name;
        // Changes one thing in a valid document, so each row tests a single deviation.
        std::function<void(Json&)> edit;
        size_t accounts;
        size_t active;
        bool backed_up;
    };
    const Case cases[] = {
        {"as written", [](Json&) {}, 2, 0, true},
        {"active capped at the last account", [](Json& d) { d["active"] = 7; }, 2, 1, true},
        {"negative active", [](Json& d) { d["active"] = -1; }, 2, 0, true},
        {"active as text", [](Json& d) { d["active"] = "1"; }, 2, 0, true},
        {"fractional active", [](Json& d) { d["active"] = 1.5; }, 2, 0, true},
        {"bad entries skipped", [](Json& d) {
             d["accounts"][0]["address"] = "not base58!";
             // The first entry is dropped, so one account is left and position 1 is capped to 0.
             d["active"] = 1;
         }, 1, 0, true},
        {"no accounts", [](Json& d) { d["accounts"] = Json::object(); }, 0, 0, true},
        {"backedUp false", [](Json& d) { d["backedUp"] = false; }, 2, 0, false},
        {"backedUp as text", [](Json& d) { d["backedUp"] = "false"; }, 2, 0, true},
        {"backedUp missing", [](Json& d) { d.erase("backedUp"); }, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = written;
        c.edit(document);
        write_text(path("wallet.json"), dump_json_pretty(document));
        Wallet wallet = loaded();
        EXPECT_EQ(wallet.kind(), WalletKind::Encrypted);
        EXPECT_EQ(wallet.source(), WalletSource::Profile);
        EXPECT_EQ(wallet.accounts().size(), c.accounts);
        EXPECT_EQ(wallet.active(), c.active);
        EXPECT_EQ(wallet.backed_up(), c.backed_up);
        // The document is kept exactly as read, with the odd values still in it; only the fields
        // taken from it are corrected.
        EXPECT_EQ(*wallet.stored_document(), document);
        EXPECT_FALSE(wallet.secrets());
    }
}

// Shows where a wallet comes from at start-up: the profile's wallet.json, the profile's plain
// keypair file, or the path given by VORLEN_WALLET, which replaces both.
TEST_F(WalletTest, StartUpSources)
{
    const Keypair key = seed_key(9);
    // Nothing at all.
    Wallet none = loaded();
    EXPECT_EQ(none.kind(), WalletKind::None);
    // Both paths are set even when neither file exists, so a wallet created later knows where to
    // save.
    EXPECT_EQ(none.path(), path("wallet.json"));
    EXPECT_EQ(none.key_file_path(), path("dev-wallet.json"));

    // A profile keypair file.
    write_text(path("dev-wallet.json"), keypair_file_text(key));
    Wallet plain = loaded();
    EXPECT_EQ(plain.kind(), WalletKind::Plaintext);
    EXPECT_EQ(plain.accounts().at(0).public_key, key.public_key());

    // VORLEN_WALLET that does not exist yet: no wallet, and the profile's
    // keypair file is not looked at.
    Wallet env_none = loaded(path("env-wallet.json"));
    // The profile's dev-wallet.json from the previous step is still on disk, so finding no wallet
    // here proves that it is ignored.
    EXPECT_EQ(env_none.kind(), WalletKind::None);
    EXPECT_EQ(env_none.source(), WalletSource::Env);
    EXPECT_EQ(env_none.path(), path("env-wallet.json"));
    EXPECT_FALSE(env_none.key_file_path());
    EXPECT_EQ(wallet_status(env_none)["source"], "env");

    // A VORLEN_WALLET array is read leniently: 265 is 9, anything that is
    // not a non-negative integer is 0.
    Keypair zero_first = MUST(Keypair::from_seed([] {
        // The 64 keypair bytes begin with the seed, so seed bytes 0 and 1 are the first two array
        // entries. They are 0 and 9, the values that the text "zero" and the number 265 must turn
        // into, as 265 - 256 = 9.
        Bytes seed(32, 9);
        seed[0] = 0;
        seed[1] = 9;
        return seed;
    }()));
    SecretBytes zero_bytes = zero_first.to_bytes();
    Json array = Json::array();
    for (size_t i = 0; i < zero_bytes.size(); ++i)
        array.push_back(zero_bytes[i]);
    array[0] = "zero";
    array[1] = 265;
    write_text(path("array.json"), dump_json(array));
    Wallet lenient = loaded(path("array.json"));
    EXPECT_EQ(lenient.kind(), WalletKind::Plaintext);
    // The key matches only if both altered entries were read as described; any other value there
    // would not give this public key.
    EXPECT_EQ(lenient.accounts().at(0).public_key, zero_first.public_key());
    EXPECT_FALSE(lenient.key_file_path());
}

// Files that exist but cannot be used must produce an error and not an empty wallet, which would
// look as if the user had none.
TEST_F(WalletTest, StartUpFailures)
{
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        bool env;
        // Left empty where the text comes from elsewhere, such as a JSON parser; then it only has
        // to be non-empty.
        std::string error;
    };
    const Case cases[] = {
        {"wallet file that is not JSON", "wallet.json", "{", false, ""},
        {"wallet file of another kind", "wallet.json", R"({"vorlen":"wallet","version":3})", false,
            "not a vorlen wallet file"},
        {"profile wallet file holding an array", "wallet.json", "[1,2]", false, "not a vorlen wallet file"},
        {"VORLEN_WALLET array of the wrong length", "env.json", "[1,2]", true, "a keypair is 64 bytes"},
        {"keypair file with a fraction", "dev-wallet.json", "[1.5]", false, ""},
        {"keypair file of the wrong length", "dev-wallet.json", "[1,2,3]", false, "a keypair is 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder for each row, so the broken file of one cannot affect the next.
        TempDir dir;
        // The temporary stream is closed at the end of the statement, before the file is loaded.
        std::ofstream(dir.path() / c.file) << c.text;
        auto wallet = load_wallet(
            {dir.path(), c.env ? std::optional(dir.path() / c.file) : std::nullopt}, m_clock);
        ASSERT_FALSE(wallet);
        if (!c.error.empty()) {
            EXPECT_EQ(wallet.error().message(), c.error);
        }
        EXPECT_FALSE(wallet.error().message().empty());
    }

    // No file is read without bound.
    TempDir dir;
    std::ofstream(dir.path() / "wallet.json") << "{";
    // 16 << 20 is 16,777,216 bytes; one more exceeds the limit. The content is also invalid JSON,
    // so the expected text shows that the size is checked before parsing.
    fs::resize_file(dir.path() / "wallet.json", (16 << 20) + 1);
    EXPECT_EQ(error_text(load_wallet({dir.path(), std::nullopt}, m_clock)), "the wallet file is too large");
    fs::remove(dir.path() / "wallet.json");
    fs::create_directory(dir.path() / "wallet.json");
    EXPECT_EQ(error_text(load_wallet({dir.path(), std::nullopt}, m_clock)),
        "read " + (dir.path() / "wallet.json").string() + ": Is a directory");
}

// A wallet file that is a symbolic link: saves go where the link leads and
// the link stays; a link to nothing or to a folder stops the start-up with
// a named error, and nothing is written in its place.
TEST_F(WalletTest, AWalletFileThatIsALink)
{
    Wallet source = restored_wallet();
    ASSERT_TRUE(add_derived_account(source, 1));
    // A complete wallet with two accounts and the first one active, so the change to account 1 can
    // be recognised later.
    const std::string written = read_text(path("wallet.json"));
    struct Case {
        const char* name;
        // Where the profile's wallet.json points, from the folder "keys"
        // beside the profile, which holds the wallet when `file` is set.
        fs::path points_at;
        bool file;
        // The loader's and the save's error; empty when both work.
        std::string error;
    };
    const Case cases[] = {
        {"a relative link to the file in another folder", "../keys/wallet.json", true, ""},
        {"a link to a link to the file", "../keys/link.json", true, ""},
        {"a link to nothing", "../keys/gone.json", false, "which does not exist"},
        {"a link to a folder", "../keys", false, "which is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path profile = dir.path() / "profile";
        const fs::path keys = dir.path() / "keys";
        fs::create_directories(profile);
        fs::create_directories(keys);
        if (c.file) {
            write_text(keys / "wallet.json", written);
            // Group read is set on purpose: the save must end with owner access only, so a new
            // file that copied the old permissions would fail.
            fs::permissions(keys / "wallet.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            fs::create_symlink(keys / "wallet.json", keys / "link.json");
        }
        const fs::path link = profile / "wallet.json";
        // A relative link is resolved from the folder that holds it, here the profile, and not
        // from the working directory.
        fs::create_symlink(c.points_at, link);
        const std::vector<std::string> keys_before = testing::directory_names(keys);

        auto wallet = load_wallet({profile, std::nullopt}, m_clock);
        if (!c.error.empty()) {
            // The message quotes the link's own text, relative as it was written, together with
            // the path of the link.
            const std::string error = link.string() + " is a link to " + c.points_at.string() + ", " + c.error;
            EXPECT_EQ(error_text(wallet), error);
            EXPECT_EQ(error_text(save_wallet_file(link, as_bytes("{}"))), error);
        } else {
            ASSERT_TRUE(wallet) << error_text(wallet);
            ASSERT_EQ(wallet->accounts().size(), 2u);
            ASSERT_TRUE(wallet->set_active(1));
            // The wallet is still locked; only its public part is saved, through the link.
            ASSERT_TRUE(save_wallet_public(*wallet));
            // The target was replaced as a whole by a private new file; the
            // link and the folders hold nothing new.
            EXPECT_EQ(parse_json(read_text(keys / "wallet.json")).value()["active"], 1);
            EXPECT_EQ(fs::status(keys / "wallet.json").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
            // Loading through the link again finds the new value, so the link still leads to the
            // file that was written.
            auto again = load_wallet({profile, std::nullopt}, m_clock);
            ASSERT_TRUE(again) << error_text(again);
            EXPECT_EQ(again->active(), 1u);
        }
        // With an error code the call returns an empty path instead of throwing if the link was
        // replaced by a regular file, and the comparison then fails in the normal way.
        std::error_code not_a_link;
        EXPECT_EQ(fs::read_symlink(link, not_a_link), c.points_at);
        EXPECT_EQ(testing::directory_names(profile), std::vector<std::string>{"wallet.json"});
        // The same names as before also means that no temporary file was left next to the target.
        EXPECT_EQ(testing::directory_names(keys), keys_before);
    }
}

// A snapshot is replaced when a guard is released, and only if something visible has changed. The
// counter follows the callback, and comparing snapshots shows whether a new one was made.
TEST_F(WalletTest, SharedWalletPublishesOnRelease)
{
    int published = 0;
    SharedWallet shared(make_wallet(), [&] { ++published; });
    auto first = shared.snapshot();
    EXPECT_EQ(dump_json(*first->status), status_record("none", "profile", std::nullopt, "", 0, false, true));

    {
        auto guard = shared.lock();
        ASSERT_TRUE(restore_from_phrase(*guard, kAbandon, kPassword, kPassword));
        // Not yet: the snapshot changes when the guard is released.
        EXPECT_EQ(shared.snapshot(), first);
    }
    // Several changes under one guard count as one publish.
    EXPECT_EQ(published, 1);
    auto unlocked = shared.snapshot();
    EXPECT_EQ((*unlocked->status)["state"], "unlocked");
    EXPECT_EQ(unlocked->active_key->to_base58(), kAbandon0);
    // The earlier snapshot still describes the empty wallet, so a reader may keep using it after
    // newer ones appear.
    EXPECT_FALSE(first->kdf_salt);
    // The file's salt, public as the file is, for the Touch ID record check.
    {
        auto guard = shared.lock();
        ASSERT_TRUE(wallet_kdf_salt(*guard));
        EXPECT_EQ(unlocked->kdf_salt, wallet_kdf_salt(*guard));
    }
    ASSERT_TRUE(unlocked->idle_deadline);
    EXPECT_EQ(unlocked->idle_deadline->clock, &m_clock);
    EXPECT_EQ(unlocked->idle_deadline->remaining(), 900s);
    m_clock.advance(100s);
    // The remaining time is computed from the clock on each call, so it falls from 900 to 800 s
    // without a new snapshot.
    EXPECT_EQ(unlocked->idle_deadline->remaining(), 800s);

    // A guard that changes nothing publishes nothing.
    { auto guard = shared.lock(); }
    EXPECT_EQ(published, 1);
    EXPECT_EQ(shared.snapshot(), unlocked);

    // A use of the key moves the deadline, and that is published too.
    {
        auto guard = shared.lock();
        ASSERT_TRUE(active_keypair(*guard));
    }
    EXPECT_EQ(published, 2);
    // The count starts again at 900 s, because using the key moved the deadline 100 s forward.
    EXPECT_EQ(shared.snapshot()->idle_deadline->remaining(), 900s);

    // Past the deadline, taking the guard locks the wallet first.
    m_clock.advance(901s);
    {
        auto guard = shared.lock();
        EXPECT_FALSE(guard->secrets());
    }
    // The lock happened while the guard was taken and is published on release, although the code
    // in between only looked at the wallet.
    EXPECT_EQ(published, 3);
    auto locked = shared.snapshot();
    EXPECT_EQ((*locked->status)["state"], "locked");
    EXPECT_FALSE(locked->idle_deadline);
    // The locked snapshot still carries the public account list.
    EXPECT_EQ(locked->accounts.size(), 1u);
    EXPECT_EQ(locked->kind, WalletKind::Encrypted);

    // Locking a locked wallet changes nothing; unlocking, adding an account
    // and locking each do.
    struct Step {
        const char* name;
        std::function<void(Wallet&)> edit;
        // The total number of publishes so far, not the change made by this step.
        int published;
    } steps[] = {
        {"lock again", [](Wallet& w) { lock_wallet(w); }, 3},
        {"unlock", [](Wallet& w) { ASSERT_TRUE(unlock_wallet(w, kPassword)); }, 4},
        {"add an account", [](Wallet& w) { ASSERT_TRUE(add_derived_account(w, 1)); }, 5},
        {"add it again", [](Wallet& w) { ASSERT_TRUE(add_derived_account(w, 1)); }, 5},
        {"lock", [](Wallet& w) { lock_wallet(w); }, 6},
    };
    // The clock does not move between steps, so an operation that merely restarts the interval
    // yields the same deadline. That is why adding the account a second time leaves the count at
    // 5.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        {
            auto guard = shared.lock();
            step.edit(*guard);
        }
        EXPECT_EQ(published, step.published);
    }
    EXPECT_EQ(shared.snapshot()->accounts.size(), 2u);
}

} // namespace
} // namespace vorlen::core
