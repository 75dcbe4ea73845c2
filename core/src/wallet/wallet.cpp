/*
 * Holds a wallet's accounts, its decrypted secrets and the deadline that locks them, and moves it
 * between three kinds: none, a plaintext keypair and an encrypted file. Operations that need a
 * secret go through unlocked_secrets, which first drops secrets past their deadline and then
 * pushes the deadline back. The account list and the list of account keys run in parallel, so a
 * change to one must be made to the other at the same position. Most changes are built in copies,
 * written to disk and only then installed in memory. Adding a derived account is the exception: it
 * is kept even if the write fails, and a mark makes later saves retry.
 */
#include "core/src/wallet/wallet.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/display.h"
#include "core/src/json.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::core {

namespace {

constexpr size_t kMinPasswordLength = 8;

// A plaintext wallet also holds secrets but doesn't count as unlocked here, so it gets no deadline
// and lock_wallet leaves it alone.
bool is_unlocked(const Wallet& wallet) { return wallet.kind() == WalletKind::Encrypted && (wallet.secrets() != nullptr); }

// Unicode scalar values of UTF-8 text: every byte that does not continue a
// sequence starts one.
size_t count_characters(std::string_view text)
{
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: the first byte counts and the
    // second doesn't, so eight of them make 8 characters although they take 16 bytes.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// The phrase is passed as a pointer into the secrets, null when there is none, so the secrets must
// outlive the returned state.
WalletFileState file_state(const Wallet& wallet, const WalletSecrets& secrets)
{
    return {wallet.accounts(), wallet.active(), wallet.backed_up(), secrets.phrase ? &*secrets.phrase : nullptr,
        secrets.imported};
}

std::string account_label(uint64_t number) { return fmt::format("Account {}", number); }

bool is_version_2(const Json& document)
{
    // A missing or non-numeric version counts as the old format. Reading it as a double lets 2 and
    // 2.0 both match.
    auto version = document.find("version");
    return version != document.end() && version->is_number() && version->get<double>() == 2;
}

} // namespace

// The clock is kept by pointer and must outlive the wallet. Nothing is read from disk here.
Wallet::Wallet(std::filesystem::path path, std::optional<std::filesystem::path> key_file_path, WalletSource source,
    BootClock& clock)
    : m_path(std::move(path))
    , m_key_file_path(std::move(key_file_path))
    , m_source(source)
    , m_clock(&clock)
{
}

Wallet::~Wallet() = default;
Wallet::Wallet(Wallet&&) noexcept = default;
Wallet& Wallet::operator=(Wallet&&) noexcept = default;

// Changes memory only; save_wallet_public puts the choice in the file. The message counts from
// one, so index 2 in a wallet of two accounts is reported as account 3.
Result<void> Wallet::set_active(size_t index)
{
    if (index >= m_accounts.size())
        return fail(ErrorKind::Error, fmt::format("this wallet has no account {}", index + 1));
    m_active = index;
    return {};
}

// Needs no secrets, so a locked wallet can be renamed too. Like the active account, the label
// reaches the file only with a later save.
Result<void> Wallet::set_account_label(size_t index, std::string label)
{
    if (index >= m_accounts.size())
        return fail(ErrorKind::Error, fmt::format("this wallet has no account {}", index + 1));
    m_accounts[index].label = std::move(label);
    return {};
}

void Wallet::set_idle_timeout(std::chrono::nanoseconds timeout)
{
    // A running deadline is restarted from now with the new length. Without one, the value just
    // waits for the next unlock.
    m_idle_timeout = timeout;
    if (m_idle_deadline)
        touch_idle_lock(*this);
}

// A locked wallet passes, since this looks only at the kind. Callers that need the secrets follow
// it with unlocked_secrets.
Result<void> require_encrypted_wallet(WalletKind kind)
{
    switch (kind) {
    case WalletKind::None:
        return fail(ErrorKind::Error, kNoWallet);
    case WalletKind::Plaintext:
        return fail(ErrorKind::Error, "Encrypt the wallet with a password first.");
    case WalletKind::Encrypted:
        break;
    }
    return {};
}

bool expire_idle_lock(Wallet& wallet)
{
    // The deadline itself already counts as expired. A wallet without a deadline doesn't expire,
    // and the result is true only when this call did the locking.
    if (!is_unlocked(wallet) || !wallet.idle_deadline() || wallet.clock().now() < *wallet.idle_deadline())
        return false;
    lock_wallet(wallet);
    return true;
}

// The way to the secrets for everything that uses them on the user's behalf. Expiry comes before
// the deadline is renewed; the other way round, a wallet long past its deadline would be revived
// by the next use. The pointer leads into the wallet and is dead once the wallet locks, so it must
// not be kept between operations.
Result<WalletSecrets*> unlocked_secrets(Wallet& wallet)
{
    expire_idle_lock(wallet);
    if (!wallet.m_secrets)
        return fail(ErrorKind::Error, wallet.m_kind == WalletKind::None ? kNoWallet : kWalletLocked);
    touch_idle_lock(wallet);
    return &*wallet.m_secrets;
}

void touch_idle_lock(Wallet& wallet)
{
    // Both the kind and the secrets must be in place before this is called. With either one
    // missing it clears the deadline instead of setting it.
    if (is_unlocked(wallet))
        wallet.m_idle_deadline = wallet.m_clock->now() + wallet.m_idle_timeout;
    else
        wallet.m_idle_deadline.reset();
}

// Proves the password by decrypting the stored document and throwing the result away. The wallet
// is neither unlocked nor kept awake by it.
Result<void> check_wallet_password(const Wallet& wallet, std::string_view password)
{
    if (!wallet.stored_document())
        return fail(ErrorKind::Error, "this wallet has no password");
    const Json& document = *wallet.stored_document();
    auto kdf = document.find("kdf");
    // A document without key derivation settings passes null on, leaving derive_wallet_key to
    // judge it.
    SecretBytes key = TRY(derive_wallet_key(password, kdf == document.end() ? Json() : *kdf));
    SecretBytes plaintext = TRY(decrypt_wallet(document, key));
    return {};
}

// Does nothing for a wallet that isn't encrypted. One that is already unlocked succeeds without a
// look at the password, so success here is no proof that the password was right;
// check_wallet_password gives that.
Result<void> unlock_wallet(Wallet& wallet, std::string_view password)
{
    if (wallet.m_kind != WalletKind::Encrypted)
        return {};
    // A wallet past its deadline asks for the password like a locked one.
    expire_idle_lock(wallet);
    if (wallet.m_secrets) {
        touch_idle_lock(wallet);
        return {};
    }
    if (!wallet.m_stored_document)
        return fail(ErrorKind::Error, kNotWalletFile);
    const Json& document = *wallet.m_stored_document;
    auto kdf = document.find("kdf");
    SecretBytes key = TRY(derive_wallet_key(password, kdf == document.end() ? Json() : *kdf));
    SecretBytes plaintext = TRY(decrypt_wallet(document, key));
    // The accounts are passed along because the keys have to come back in the same order as the
    // list.
    WalletKeys keys = TRY(read_wallet_secrets(document, wallet.m_accounts, plaintext));
    // Decided before anything is written, because the upgrade below replaces the stored document
    // that this refers to.
    const bool old_format = !is_version_2(document);

    WalletSecrets secrets;
    secrets.imported = std::move(keys.imported);
    secrets.account_keys = std::move(keys.account_keys);
    secrets.phrase = std::move(keys.phrase);
    // The derived key is kept while unlocked, so later saves can encrypt again without asking for
    // the password.
    secrets.file_key = std::move(key);
    if (old_format) {
        // The one key of an old file is its one imported account. A label it
        // was given before this first unlock (a rename) stays.
        const Address public_key = secrets.imported.front().public_key();
        auto named = std::find_if(wallet.m_accounts.begin(), wallet.m_accounts.end(),
            [&](const WalletAccount& account) { return account.public_key == public_key; });
        std::string label = named != wallet.m_accounts.end() ? named->label : account_label(1);
        // An old file has a single key, so the list is replaced by one account with no derivation
        // index, which marks it as imported.
        wallet.m_accounts.assign(1, WalletAccount{std::move(label), std::nullopt, public_key});
        wallet.m_active = 0;
    }
    wallet.m_secrets = std::move(secrets);
    // Armed before the upgrade is written: an unlocked wallet without a
    // deadline would never lock, whatever happened to the write.
    touch_idle_lock(wallet);
    // An error from this write is returned although the secrets are already installed, so the
    // wallet is unlocked even then.
    if (old_format)
        TRY(write_wallet_file(wallet));
    // An account whose write failed earlier is written now; a failure here
    // keeps the mark for the next save and does not undo the unlock.
    if (wallet.m_file_behind)
        (void)write_wallet_file(wallet);
    return {};
}

// Clears the secrets, the mark of a phrase not yet shown, and the deadline together. The accounts
// and the mark of an unfinished write stay, so a locked wallet can still list its accounts and the
// write is retried at the next unlock.
void lock_wallet(Wallet& wallet)
{
    if (!is_unlocked(wallet))
        return;
    wallet.m_secrets.reset();
    wallet.m_fresh_phrase = false;
    wallet.m_idle_deadline.reset();
}

Result<void> check_new_password(std::string_view password, std::string_view confirmation)
{
    // Length is judged before the match, so a short password is reported as short even if the
    // confirmation differs too.
    if (count_characters(password) < kMinPasswordLength)
        return fail(ErrorKind::Error, fmt::format("Use at least {} characters.", kMinPasswordLength));
    if (password != confirmation)
        return fail(ErrorKind::Error, "The two passwords don't match.");
    return {};
}

Result<void> create_wallet(Wallet& wallet, const SecretBytes& phrase, std::string_view password,
    std::string_view confirmation, bool backed_up)
{
    if (wallet.m_kind != WalletKind::None)
        return fail(ErrorKind::Error, "this browser already has a wallet");
    TRY(check_new_password(password, confirmation));

    // Everything is built aside and installed only once the file is saved,
    // so a failed write leaves no unsaved wallet behind (one that could
    // never be unlocked again after a restart) and drops every secret.
    WalletSecrets secrets;
    {
        // The seed lives only in this block and is gone before the slow key derivation and the
        // file write.
        SecretBytes seed = TRY(mnemonic_to_seed(secret_text(phrase)));
        secrets.account_keys.push_back(derive_account_key(seed, 0));
    }
    Json stored = Json::object();
    // The derivation settings go into the document first, because the key must come from exactly
    // what the file records. Otherwise the same password would give another key at the next
    // unlock.
    stored["kdf"] = make_kdf_params(wallet.m_kdf_settings);
    secrets.file_key = TRY(derive_wallet_key(password, stored["kdf"]));
    secrets.phrase = phrase.clone();

    // The first account has derivation index 0 but is labelled "Account 1".
    std::vector<WalletAccount> accounts {{account_label(1), 0, secrets.account_keys.front().public_key()}};
    const WalletFileState state {accounts, 0, backed_up, &*secrets.phrase, secrets.imported};
    Json document = TRY(core::write_wallet_file(wallet.m_path, state, stored, *secrets.file_key));

    wallet.m_accounts = std::move(accounts);
    wallet.m_active = 0;
    wallet.m_backed_up = backed_up;
    wallet.m_secrets = std::move(secrets);
    wallet.m_kind = WalletKind::Encrypted;
    wallet.m_stored_document = std::make_unique<Json>(std::move(document));
    // Comes after the kind and the secrets are set. Before that the wallet wouldn't count as
    // unlocked and would be left without a deadline.
    touch_idle_lock(wallet);
    return {};
}

Result<void> create_new_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation)
{
    SecretBytes phrase = generate_recovery_phrase();
    TRY(create_wallet(wallet, phrase, password, confirmation, false));
    // Marked only after the wallet was created, so take_fresh_phrase can't offer a phrase that was
    // not saved.
    wallet.m_fresh_phrase = true;
    return {};
}

Result<void> restore_from_phrase(
    Wallet& wallet, std::string_view text, std::string_view password, std::string_view confirmation)
{
    // The phrase is checked first, so a mistyped word is reported even when
    // the wallet exists or the password would be refused.
    SecretBytes phrase = TRY(check_recovery_phrase(text));
    // A restored phrase is one the user already has written down.
    return create_wallet(wallet, phrase, password, confirmation, true);
}

// Adds the account at a given derivation index of the existing phrase. If it is already there, its
// address comes back with false and nothing changes, so repeating the call does no harm.
Result<AddedAccount> add_derived_account(Wallet& wallet, uint32_t index)
{
    TRY(require_encrypted_wallet(wallet.m_kind));
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));
    if (!secrets->phrase)
        return fail(ErrorKind::Error, "this wallet has no recovery phrase");
    SecretBytes seed = TRY(mnemonic_to_seed(secret_text(*secrets->phrase)));
    Keypair key = derive_account_key(seed, index);
    // Dropped at once, since the keys of every derived account can be made from the seed.
    seed = SecretBytes();
    const Address public_key = key.public_key();
    auto same = [&](const WalletAccount& account) { return account.public_key == public_key; };
    if (std::any_of(wallet.m_accounts.begin(), wallet.m_accounts.end(), same))
        return AddedAccount{public_key, false};
    // Key and account are appended together, which keeps both lists at the same length and order.
    secrets->account_keys.push_back(std::move(key));
    wallet.m_accounts.push_back({account_label(uint64_t{index} + 1), index, public_key});
    AddedAccount added{public_key, true, std::nullopt};
    // The account stays in memory after a failed write, because the phrase that can derive it
    // again is already in the file. The caller gets the reason in "unsaved", and the mark makes
    // the next save write the whole file.
    if (auto written = write_wallet_file(wallet); !written) {
        wallet.m_file_behind = true;
        added.unsaved = written.error().message();
    }
    return added;
}

// Picks the index after the highest in use; gaps are not filled and imported accounts don't count.
// With indexes 0 and 3 the next is 4, labelled "Account 5"; with none it is 0.
Result<AddedAccount> add_next_account(Wallet& wallet)
{
    TRY(require_encrypted_wallet(wallet.m_kind));
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));
    std::optional<uint32_t> highest;
    for (const WalletAccount& account : wallet.m_accounts)
        if (account.index && (!highest || *account.index > *highest))
            highest = account.index;
    const uint32_t index = highest ? *highest + 1 : 0;
    if (secrets->phrase)
        return add_derived_account(wallet, index);

    // A wallet of imported keys only: the phrase and its first account are
    // built aside and kept once the file holds them.
    SecretBytes phrase = generate_recovery_phrase();
    // The lambda's scope ends the seed's life as soon as the key is made.
    Keypair key = [&] {
        SecretBytes seed = mnemonic_to_seed(secret_text(phrase)).value();
        return derive_account_key(seed, index);
    }();
    const Address public_key = key.public_key();
    std::vector<WalletAccount> accounts = wallet.m_accounts;
    accounts.push_back({account_label(uint64_t{index} + 1), index, public_key});
    // Unlike a further derived account, this one brings a phrase that exists nowhere else. It is
    // installed only after the write succeeds, so the user is never shown an account whose phrase
    // was not saved.
    const WalletFileState state{accounts, wallet.m_active, false, &phrase, secrets->imported};
    Json document = TRY(core::write_wallet_file(wallet.m_path, state, *wallet.m_stored_document, *secrets->file_key));

    secrets->phrase = std::move(phrase);
    secrets->account_keys.push_back(std::move(key));
    wallet.m_accounts = std::move(accounts);
    // The phrase was just generated, so it counts as not backed up, and take_fresh_phrase may hand
    // it out once.
    wallet.m_backed_up = false;
    wallet.m_fresh_phrase = true;
    // The file was written from the full list of accounts, so an earlier failed write is made good
    // as well.
    wallet.m_file_behind = false;
    *wallet.m_stored_document = std::move(document);
    return AddedAccount{public_key, true, std::nullopt};
}

// Takes ownership of the key. The duplicate check needs only public keys and comes before the
// secrets are asked for, so a known account is reported even while the wallet is locked.
Result<Address> import_keypair(Wallet& wallet, Keypair key)
{
    TRY(require_encrypted_wallet(wallet.m_kind));
    const Address public_key = key.public_key();
    auto same = [&](const WalletAccount& account) { return account.public_key == public_key; };
    if (std::any_of(wallet.m_accounts.begin(), wallet.m_accounts.end(), same))
        return fail(ErrorKind::Error, "This wallet already has that account.");
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));
    // Accounts without a derivation index are the imported ones. A wallet that began as a single
    // keypair already has one, labelled "Account 1", so its first import becomes "Imported 2".
    const auto imported_before = std::count_if(wallet.m_accounts.begin(), wallet.m_accounts.end(),
        [](const WalletAccount& account) { return !account.index; });

    std::vector<WalletAccount> accounts = wallet.m_accounts;
    accounts.push_back({fmt::format("Imported {}", imported_before + 1), std::nullopt, public_key});
    std::vector<Keypair> imported;
    // Keypairs are copied by an explicit clone. The held ones stay untouched until the file is
    // saved, and a failed write drops only the copies.
    for (const Keypair& held : secrets->imported)
        imported.push_back(held.clone());
    imported.push_back(key.clone());
    const WalletFileState state{accounts, wallet.m_active, wallet.m_backed_up,
        secrets->phrase ? &*secrets->phrase : nullptr, imported};
    Json document = TRY(core::write_wallet_file(wallet.m_path, state, *wallet.m_stored_document, *secrets->file_key));

    secrets->imported = std::move(imported);
    secrets->account_keys.push_back(std::move(key));
    wallet.m_accounts = std::move(accounts);
    wallet.m_file_behind = false;
    *wallet.m_stored_document = std::move(document);
    return public_key;
}

// Drops the account from the list and, if it was imported, its key from the file. A derived
// account leaves the phrase in place, so the same index can bring it back.
Result<RemovedAccount> remove_account(Wallet& wallet, size_t index)
{
    TRY(require_encrypted_wallet(wallet.m_kind));
    if (wallet.m_accounts.size() < 2)
        return fail(ErrorKind::Error, "A wallet keeps at least one account.");
    if (index >= wallet.m_accounts.size())
        return fail(ErrorKind::Error, "no such account");
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));

    const Address public_key = wallet.m_accounts[index].public_key;
    // Only the copy is edited, so the original list still describes the wallet if the write fails.
    std::vector<WalletAccount> accounts = wallet.m_accounts;
    accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(index));
    std::vector<Keypair> imported;
    for (const Keypair& held : secrets->imported)
        if (held.public_key() != public_key)
            imported.push_back(held.clone());
    // Keeps the same account active when an earlier one goes: active 2 with index 0 removed
    // becomes 1. If the active account itself goes, the one before it takes over, or the new first
    // one when it was at 0. Removing a later account changes nothing.
    const size_t active = wallet.m_active != 0 && wallet.m_active >= index ? wallet.m_active - 1 : wallet.m_active;
    const WalletFileState state{accounts, active, wallet.m_backed_up,
        secrets->phrase ? &*secrets->phrase : nullptr, imported};
    Json document = TRY(core::write_wallet_file(wallet.m_path, state, *wallet.m_stored_document, *secrets->file_key));

    // Read before the lists are replaced, as both the label and the old active index are needed.
    // The flag is true when the active index moved or the active account was the one removed.
    RemovedAccount removed{wallet.m_accounts[index].label, active != wallet.m_active || index == wallet.m_active};
    // The dropped keypairs zero their secrets as they go.
    secrets->imported = std::move(imported);
    // Erased at the same position as in the account list; otherwise later accounts would sign with
    // a neighbour's key.
    secrets->account_keys.erase(secrets->account_keys.begin() + static_cast<std::ptrdiff_t>(index));
    wallet.m_accounts = std::move(accounts);
    wallet.m_active = active;
    wallet.m_file_behind = false;
    *wallet.m_stored_document = std::move(document);
    return removed;
}

// Uses public data only, so it answers for a locked wallet too. An empty wallet has no active
// account and gives nothing.
std::optional<Address> active_public_key(const Wallet& wallet)
{
    if (wallet.active() >= wallet.accounts().size())
        return std::nullopt;
    return wallet.accounts()[wallet.active()].public_key;
}

Result<Keypair> active_keypair(Wallet& wallet)
{
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));
    // Both lists are checked, since the position found in one is used to index the other.
    if (wallet.active() >= wallet.accounts().size() || wallet.active() >= secrets->account_keys.size())
        return fail(ErrorKind::Error, "no account is selected");
    // A copy, so the caller can still sign with it if the wallet locks in the meantime.
    return secrets->account_keys[wallet.active()].clone();
}

Result<SecretBytes> reveal_recovery_phrase(Wallet& wallet, std::string_view password)
{
    TRY(require_encrypted_wallet(wallet.kind()));
    // Asked even when the wallet is unlocked: showing the phrase is what the
    // password protects most.
    TRY(check_wallet_password(wallet, password));
    // Needed when the wallet was locked or has just expired, as the check above leaves it locked.
    // An unlocked wallet passes straight through.
    TRY(unlock_wallet(wallet, password));
    WalletSecrets* secrets = TRY(unlocked_secrets(wallet));
    if (!secrets->phrase)
        return fail(ErrorKind::Error, "This wallet has no recovery phrase, only imported keys.");
    return secrets->phrase->clone();
}

// Hands out a newly generated phrase once, without a password. Expiry is applied first, so a
// wallet left past its deadline gives nothing.
std::optional<SecretBytes> take_fresh_phrase(Wallet& wallet)
{
    expire_idle_lock(wallet);
    // The mark is cleared even when the call returns nothing. After that the phrase can only be
    // had through reveal_recovery_phrase.
    const bool fresh = std::exchange(wallet.m_fresh_phrase, false);
    if (!fresh || !is_unlocked(wallet) || !wallet.m_secrets->phrase)
        return std::nullopt;
    return wallet.m_secrets->phrase->clone();
}

// Makes a plaintext wallet from raw key bytes. It gets no file key, so write_wallet_file refuses
// it until encrypt_wallet has run, and no deadline, so it doesn't lock.
Result<void> wallet_from_keypair(Wallet& wallet, ByteView bytes)
{
    Keypair key = TRY(check_keypair(bytes));
    WalletSecrets secrets;
    // The key is held twice: once by account position for signing, and once among the imported
    // keys that are stored in the file.
    secrets.account_keys.push_back(key.clone());
    secrets.imported.push_back(std::move(key));
    wallet.m_accounts.assign(1, WalletAccount{account_label(1), std::nullopt, secrets.imported.front().public_key()});
    wallet.m_active = 0;
    wallet.m_secrets = std::move(secrets);
    wallet.m_kind = WalletKind::Plaintext;
    return {};
}

Json wallet_status(const Wallet& wallet)
{
    const char* state = "none";
    if (wallet.kind() == WalletKind::Plaintext)
        state = "plaintext";
    else if (wallet.kind() == WalletKind::Encrypted)
        state = wallet.secrets() ? "unlocked" : "locked";
    // Judged from the derivation indexes rather than the secrets, so the answer is the same while
    // the wallet is locked.
    const bool has_phrase = std::any_of(
        wallet.accounts().begin(), wallet.accounts().end(), [](const WalletAccount& account) { return account.index; });

    Json status = Json::object();
    status["state"] = state;
    status["source"] = wallet.source() == WalletSource::Env ? "env" : "profile";
    auto active = active_public_key(wallet);
    status["address"] = active ? Json(active->to_base58()) : Json(nullptr);
    const double minutes = std::chrono::duration<double>(wallet.idle_timeout()).count() / 60.0;
    // Rounded to whole minutes: 90 seconds is 1.5 and shows as 2, while 20 seconds shows as 0.
    status["autoLockMinutes"] = static_cast<int64_t>(std::round(minutes));
    Json accounts = Json::array();
    for (size_t i = 0; i < wallet.accounts().size(); ++i) {
        const WalletAccount& account = wallet.accounts()[i];
        Json record = account_json(account.label, account.index, account.public_key);
        record["active"] = i == wallet.active();
        accounts.push_back(std::move(record));
    }
    status["accounts"] = std::move(accounts);
    status["active"] = wallet.active();
    status["hasPhrase"] = has_phrase;
    // With no phrase there is nothing to write down, so the user isn't asked to make a backup.
    status["backedUp"] = has_phrase ? wallet.backed_up() : true;
    return status;
}

// Writes the whole file, secrets included, from what is in memory. That takes an unlocked wallet
// with its file key. The mark of an unfinished write is cleared only on success, so a failure
// leaves it for the next attempt.
Result<void> write_wallet_file(Wallet& wallet)
{
    if (!wallet.m_secrets)
        return fail(ErrorKind::Error, kWalletLocked);
    if (!wallet.m_secrets->file_key)
        return fail(ErrorKind::Error, "encrypt the wallet first");
    if (!wallet.m_stored_document)
        return fail(ErrorKind::Error, kNotWalletFile);
    Json document = TRY(core::write_wallet_file(
        wallet.m_path, file_state(wallet, *wallet.m_secrets), *wallet.m_stored_document, *wallet.m_secrets->file_key));
    *wallet.m_stored_document = std::move(document);
    wallet.m_file_behind = false;
    return {};
}

// Saves labels, order and the active account without needing the password. A wallet with no stored
// document has no file to update and succeeds.
Result<void> save_wallet_public(Wallet& wallet)
{
    if (!wallet.m_stored_document)
        return {};
    if (wallet.m_file_behind) {
        // After a failed full write the public part alone isn't enough, so the whole file is
        // written if the secrets are at hand. If the wallet is locked, nothing is written and the
        // call still succeeds; the mark stays and unlock_wallet makes the write.
        if (!wallet.m_secrets)
            return {};
        return write_wallet_file(wallet);
    }
    return core::save_wallet_public(
        wallet.m_path, *wallet.m_stored_document, wallet.m_accounts, wallet.m_active, wallet.m_backed_up);
}

std::optional<std::string> wallet_kdf_salt(const Wallet& wallet)
{
    if (wallet.kind() != WalletKind::Encrypted || !wallet.stored_document())
        return std::nullopt;
    return core::wallet_kdf_salt(*wallet.stored_document());
}

// Turns the plaintext wallet of the profile into an encrypted one. The order matters: the
// encrypted file must be saved before the keypair file is shredded, or a failure in between would
// lose the key.
Result<void> encrypt_wallet(Wallet& wallet, std::string_view password, std::string_view confirmation)
{
    if (wallet.m_kind != WalletKind::Plaintext || wallet.m_source != WalletSource::Profile)
        return fail(ErrorKind::Error, "only an unencrypted wallet in the profile can be encrypted");
    TRY(check_new_password(password, confirmation));
    if (!wallet.m_key_file_path)
        return fail(ErrorKind::Error, "no unencrypted wallet file");
    // The file is read again rather than trusting memory: the key that gets
    // encrypted must be the one held by the file about to be shredded.
    SecretBytes bytes = TRY(read_keypair_file(*wallet.m_key_file_path));
    Keypair key = TRY(check_keypair(bytes.span()));
    auto active = active_public_key(wallet);
    // The address in memory must match the file's key. Otherwise the user would end up with a
    // different account from the one on screen, and the file would be shredded all the same.
    if (!active || *active != key.public_key())
        return fail(ErrorKind::Error, fmt::format("{} changed since the browser started; restart it and try again",
                                          wallet.m_key_file_path->string()));

    // Built aside and installed once saved: a failed write leaves the
    // unencrypted wallet as it was, rather than an encrypted one whose file
    // does not exist.
    Json stored = Json::object();
    stored["kdf"] = make_kdf_params(wallet.m_kdf_settings);
    WalletSecrets secrets;
    secrets.file_key = TRY(derive_wallet_key(password, stored["kdf"]));
    secrets.account_keys.push_back(key.clone());
    secrets.imported.push_back(std::move(key));
    // The account list is taken from the wallet as it is, so the label survives the encryption.
    Json document = TRY(core::write_wallet_file(wallet.m_path, file_state(wallet, secrets), stored, *secrets.file_key));

    wallet.m_secrets = std::move(secrets);
    wallet.m_kind = WalletKind::Encrypted;
    wallet.m_stored_document = std::make_unique<Json>(std::move(document));
    touch_idle_lock(wallet);

    // The key now lives in the encrypted file. A keypair file that is
    // already gone has nothing left to shred: the encryption still counts
    // as done.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(*wallet.m_key_file_path, error);
    if (!error && !std::filesystem::exists(status))
        return {};
    // By now the wallet is encrypted in memory and on disk. An error from here means only that the
    // old keypair file could not be shredded.
    return shred_file(*wallet.m_key_file_path);
}

} // namespace vorlen::core
