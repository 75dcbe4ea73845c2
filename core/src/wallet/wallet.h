#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/address.h"
#include "core/src/error.h"
#include "core/src/wallet/account.h"
#include "core/src/wallet/boot_clock.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/keystore.h"
#include "core/src/wallet/secret.h"

namespace vorlen::core {

enum class WalletKind : uint8_t { None = 0, Plaintext = 1, Encrypted = 2 };

// Where the wallet came from: the file named by VORLEN_WALLET, or the
// profile directory.
enum class WalletSource : uint8_t { Env, Profile };

// The part of the wallet that exists only while it is unlocked (and always
// for an unencrypted one).
struct WalletSecrets {
    // Keys of the imported accounts, written to the file's `keys`.
    std::vector<Keypair> imported;
    // One per account, in account order.
    std::vector<Keypair> account_keys;
    std::optional<SecretBytes> phrase;
    // Cached so that the file can be rewritten without asking for the
    // password again; absent for an unencrypted wallet.
    std::optional<SecretBytes> file_key;
    // Members are destroyed in reverse order: the file key is zeroed first,
    // then the phrase, then the keys.
};

// Rent-exemption minimums remembered by the transaction review.
struct RentCache {
    std::mutex mutex;
    std::map<std::string, uint64_t> lamports;
};

inline constexpr std::chrono::seconds kDefaultIdleTimeout { 900 };

struct AddedAccount;
struct RemovedAccount;
struct WalletLocation;

// The one in-memory wallet. It is not thread-safe: the browser keeps it in a
// SharedWallet and every operation below runs under that wallet's guard.
// Its state is private so that it keeps these invariants:
// - the active index is below the account count (0 without accounts);
// - the secrets hold one account key per account, in order, each with that
//   account's public key, and every imported account's key is also among
//   the imported keys;
// - an unencrypted wallet always has its secrets and never a file key; an
//   unlocked encrypted wallet has the file key;
// - the idle deadline is present only while an encrypted wallet is
//   unlocked.
// The operations declared after the class change it; the browser's flows
// edit it through its methods, which grow as the flows need them.
class Wallet {
public:
    Wallet(std::filesystem::path path, std::optional<std::filesystem::path> key_file_path, WalletSource source,
        BootClock& clock = system_boot_clock());
    ~Wallet();
    Wallet(Wallet&&) noexcept;
    Wallet& operator=(Wallet&&) noexcept;

    // Where the wallet file is written.
    const std::filesystem::path& path() const { return m_path; }
    // The unencrypted keypair file that is shredded once its key is
    // encrypted; absent for a VORLEN_WALLET wallet.
    const std::optional<std::filesystem::path>& key_file_path() const { return m_key_file_path; }
    const std::vector<WalletAccount>& accounts() const { return m_accounts; }
    size_t active() const { return m_active; }
    WalletKind kind() const { return m_kind; }
    WalletSource source() const { return m_source; }
    bool backed_up() const { return m_backed_up; }
    // A phrase was just generated and has not been shown yet.
    bool fresh_phrase() const { return m_fresh_phrase; }
    // Memory holds an account the wallet file does not list yet (its write
    // failed): every save writes the whole file until one succeeds.
    bool file_behind() const { return m_file_behind; }
    // Present while unlocked, and always for an unencrypted wallet.
    const WalletSecrets* secrets() const { return m_secrets ? &*m_secrets : nullptr; }
    // The wallet file as read or as last written; null when absent.
    const nlohmann::ordered_json* stored_document() const { return m_stored_document.get(); }
    std::chrono::nanoseconds idle_timeout() const { return m_idle_timeout; }
    // On `clock()`.
    const std::optional<std::chrono::nanoseconds>& idle_deadline() const { return m_idle_deadline; }
    const std::shared_ptr<RentCache>& rent_cache() const { return m_rent_cache; }
    BootClock& clock() const { return *m_clock; }

    // Makes another account the active one, in memory (save_wallet_public
    // writes it). An index past the accounts is refused.
    [[nodiscard]] Result<void> set_active(size_t index);
    // Renames an account, in memory (save_wallet_public writes it).
    [[nodiscard]] Result<void> set_account_label(size_t index, std::string label);
    // The user wrote the phrase down (or has not yet), in memory.
    void set_backed_up(bool backed_up) { m_backed_up = backed_up; }
    // The idle interval; a running one restarts with it.
    void set_idle_timeout(std::chrono::nanoseconds timeout);
    // The scrypt cost of the next wallet file this wallet creates.
    void set_kdf_settings(KdfSettings settings) { m_kdf_settings = settings; }
    // Where the wallet file is written from now on.
    void set_path(std::filesystem::path path) { m_path = std::move(path); }

private:
    friend Result<Wallet> load_wallet(const WalletLocation& location, BootClock& clock);
    friend Result<WalletSecrets*> unlocked_secrets(Wallet& wallet);
    friend void touch_idle_lock(Wallet& wallet);
    friend Result<void> unlock_wallet(Wallet& wallet, std::string_view password);
    friend void lock_wallet(Wallet& wallet);
    friend Result<void> create_wallet(Wallet& wallet, const SecretBytes& phrase, std::string_view password,
        std::string_view confirmation, bool backed_up);
    friend Result<void> create_new_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation);
    friend Result<AddedAccount> add_derived_account(Wallet& wallet, uint32_t index);
    friend std::optional<SecretBytes> take_fresh_phrase(Wallet& wallet);
    friend Result<void> wallet_from_keypair(Wallet& wallet, ByteView bytes);
    friend Result<void> write_wallet_file(Wallet& wallet);
    friend Result<void> save_wallet_public(Wallet& wallet);
    friend Result<void> encrypt_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation);
    friend Result<AddedAccount> add_next_account(Wallet& wallet);
    friend Result<Address> import_keypair(Wallet& wallet, Keypair key);
    friend Result<RemovedAccount> remove_account(Wallet& wallet, size_t index);

    std::filesystem::path m_path;
    std::optional<std::filesystem::path> m_key_file_path;
    std::vector<WalletAccount> m_accounts;
    size_t m_active = 0;
    std::optional<WalletSecrets> m_secrets;
    std::unique_ptr<nlohmann::ordered_json> m_stored_document;
    std::chrono::nanoseconds m_idle_timeout = kDefaultIdleTimeout;
    std::optional<std::chrono::nanoseconds> m_idle_deadline;
    std::shared_ptr<RentCache> m_rent_cache = std::make_shared<RentCache>();
    KdfSettings m_kdf_settings;
    WalletSource m_source;
    bool m_backed_up = true;
    bool m_fresh_phrase = false;
    bool m_file_behind = false;
    WalletKind m_kind = WalletKind::None;
    BootClock* m_clock;
};

// Where start-up looks for the wallet.
struct WalletLocation {
    std::filesystem::path profile_dir;
    // The VORLEN_WALLET variable, when set.
    std::optional<std::filesystem::path> env_path;
};

// The wallet at start-up: an encrypted wallet file (locked), a keypair file
// (unencrypted) or nothing. A source that exists but cannot be loaded is an
// error; the browser stops rather than start without the user's wallet.
[[nodiscard]] Result<Wallet> load_wallet(const WalletLocation& location, BootClock& clock = system_boot_clock());

// Guards.
[[nodiscard]] Result<void> require_encrypted_wallet(WalletKind kind);
// Every use of the secrets passes here, which restarts the idle interval.
// Past the deadline the wallet locks first, whatever the browser's timer
// did, and the use fails as locked.
[[nodiscard]] Result<WalletSecrets*> unlocked_secrets(Wallet& wallet);
void touch_idle_lock(Wallet& wallet);
// Locks an unlocked wallet whose idle deadline has passed; true when it did.
bool expire_idle_lock(Wallet& wallet);

[[nodiscard]] Result<void> check_wallet_password(const Wallet& wallet, std::string_view password);
[[nodiscard]] Result<void> unlock_wallet(Wallet& wallet, std::string_view password);
void lock_wallet(Wallet& wallet);

[[nodiscard]] Result<void> check_new_password(std::string_view password, std::string_view confirmation);
// A new encrypted wallet with account 0 of `phrase`. When the file cannot be
// written nothing is kept: the wallet stays absent and the secrets are
// zeroed.
[[nodiscard]] Result<void> create_wallet(Wallet& wallet, const SecretBytes& phrase, std::string_view password,
    std::string_view confirmation, bool backed_up);
[[nodiscard]] Result<void> create_new_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation);
[[nodiscard]] Result<void> restore_from_phrase(
    Wallet& wallet, std::string_view text, std::string_view password, std::string_view confirmation);

struct AddedAccount {
    Address public_key;
    bool added = false;
    // The account was added in memory but the file could not be written:
    // the write's failure text. Nothing is lost, since the account derives
    // again from the phrase the file holds; the wallet marks its file as
    // behind and the next save writes it.
    std::optional<std::string> unsaved;
};
// The derived account at `index`. An account that already exists adds
// nothing.
[[nodiscard]] Result<AddedAccount> add_derived_account(Wallet& wallet, uint32_t index);
// The next derived account: one past the highest derivation index in use, 0
// without one. A wallet of imported keys only gets a new recovery phrase
// first (not backed up, shown once through take_fresh_phrase); that change
// is built aside and kept only once the file is written, since a phrase
// held only in memory would die at the next lock and take the account's
// key with it.
[[nodiscard]] Result<AddedAccount> add_next_account(Wallet& wallet);
// Adds an imported account ("Imported N", N counting imported accounts)
// at the end of the list, keeping the active one. Written before it is
// kept: a failed write leaves the wallet as it was.
[[nodiscard]] Result<Address> import_keypair(Wallet& wallet, Keypair key);
struct RemovedAccount {
    std::string label;
    // The active account moved or was the one removed.
    bool active_changed = false;
};
// Removes an account and its key (zeroed), keeping at least one. Written
// before it is kept: a failed write leaves the wallet as it was.
[[nodiscard]] Result<RemovedAccount> remove_account(Wallet& wallet, size_t index);

// Works while locked; none when no account is active.
std::optional<Address> active_public_key(const Wallet& wallet);
// A copy of the active account's key; drop it promptly.
[[nodiscard]] Result<Keypair> active_keypair(Wallet& wallet);
[[nodiscard]] Result<SecretBytes> reveal_recovery_phrase(Wallet& wallet, std::string_view password);
std::optional<SecretBytes> take_fresh_phrase(Wallet& wallet);
[[nodiscard]] Result<void> wallet_from_keypair(Wallet& wallet, ByteView bytes);

// {state, source, address, autoLockMinutes, accounts, active, hasPhrase,
// backedUp}
nlohmann::ordered_json wallet_status(const Wallet& wallet);

// The wallet file's operations over the wallet's own state.
[[nodiscard]] Result<void> write_wallet_file(Wallet& wallet);
// The labels, active index and backed-up mark. While the file is behind
// memory the whole file is written instead (the file's encryption binds
// its account list, and labels are placed by position); a locked wallet
// then keeps the change in memory and writes it right after its unlock.
[[nodiscard]] Result<void> save_wallet_public(Wallet& wallet);
std::optional<std::string> wallet_kdf_salt(const Wallet& wallet);

// Encrypts an unencrypted profile wallet with a new password and shreds its
// keypair file.
[[nodiscard]] Result<void> encrypt_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation);

// When the idle lock falls due, on the clock that counts suspended time.
// The browser arms its own timer from `remaining()`; if that timer sleeps
// through a suspend, the wallet still locks at its next use.
struct IdleDeadline {
    std::chrono::nanoseconds at;
    // The wallet's clock, which outlives the wallet.
    const BootClock* clock;

    // Zero once due.
    std::chrono::nanoseconds remaining() const;
    bool operator==(const IdleDeadline&) const = default;
};

// What the interface shows of the wallet, readable without the wallet's
// mutex. Immutable once published.
struct WalletSnapshot {
    // The wallet_status record.
    std::shared_ptr<const nlohmann::ordered_json> status;
    WalletKind kind = WalletKind::None;
    std::vector<WalletAccount> accounts;
    size_t active = 0;
    std::optional<Address> active_key;
    std::optional<IdleDeadline> idle_deadline;
    // The salt of the encrypted wallet file (public, as the file is), which
    // tells whether a saved Touch ID record belongs to this wallet.
    std::optional<std::string> kdf_salt;
};

// The wallet behind its mutex. Jobs hold the guard through scrypt and
// network calls, so the main thread, which draws the wallet on every frame,
// reads the published snapshot instead of waiting for the guard. Releasing
// a guard republishes the snapshot whenever the wallet changed.
class SharedWallet {
public:
    // `on_publish` runs after a changed snapshot was published, outside the
    // mutex, on whichever thread released the guard: it may only schedule
    // work. It is the one way to hear of a change (a moved idle deadline, a
    // lock, a new account): nothing runs while the wallet is held.
    explicit SharedWallet(Wallet wallet, std::function<void()> on_publish = {});
    SharedWallet(const SharedWallet&) = delete;
    SharedWallet& operator=(const SharedWallet&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

        Wallet& operator*() { return m_owner->m_wallet; }
        Wallet* operator->() { return &m_owner->m_wallet; }

    private:
        friend class SharedWallet;
        explicit Guard(SharedWallet& owner);
        Guard(SharedWallet& owner, std::unique_lock<std::mutex> held);

        SharedWallet* m_owner;
        std::unique_lock<std::mutex> m_lock;
    };

    // Waits for the wallet. A wallet found past its idle deadline is locked
    // before the guard is handed out.
    [[nodiscard]] Guard lock();
    // The guard only when nobody holds it: for the main thread, which must
    // never wait out a job's scrypt or network time.
    [[nodiscard]] std::optional<Guard> try_lock();

    std::shared_ptr<const WalletSnapshot> snapshot() const;

private:
    // Builds the snapshot under the mutex; true when it differs from the
    // published one and replaced it.
    bool publish();

    std::mutex m_mutex;
    Wallet m_wallet;
    // Guards only the pointer: held for a copy or a swap, never while the
    // wallet is worked on, so a reader never waits for a job.
    mutable std::mutex m_snapshot_mutex;
    std::shared_ptr<const WalletSnapshot> m_snapshot;
    std::function<void()> m_on_publish;
};

} // namespace vorlen::core
