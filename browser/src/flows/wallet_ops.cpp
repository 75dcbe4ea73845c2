#include "browser/src/flows/wallet_ops.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/profile/touch_id_record.h"
#include "core/src/text.h"
#include "core/src/wallet/secret_doc.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

namespace {

std::string_view text_of(const core::SecretBytes& secret) { return core::secret_text(secret); }

// The longest text tried as base58: a 64-byte key takes at most 88
// characters, and a longer text is no key whatever it decodes to.
constexpr size_t kMaxKeyText = 128;

std::unexpected<std::string> failed(const core::CoreError& error) { return std::unexpected(error.message()); }

// The payload's `index` when it is an unsigned integer, else 0.
size_t payload_index(const core::Json& payload)
{
    return static_cast<size_t>(core::json_u64(core::json_member(payload, "index")).value_or(0));
}

std::string label_at(const core::Wallet& wallet, size_t index)
{
    return index < wallet.accounts().size() ? wallet.accounts()[index].label : std::string();
}

// Unlocks an encrypted wallet whose secrets are not loaded; an unlock that
// succeeded stays when a later step fails.
std::expected<void, std::string> unlock_first(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto unlocked = core::unlock_wallet(wallet, text_of(fields.password)); !unlocked)
        return failed(unlocked.error());
    return {};
}

WalletOpOutcome add_account(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto unlocked = unlock_first(wallet, fields); !unlocked)
        return std::unexpected(unlocked.error());
    if (auto encrypted = core::require_encrypted_wallet(wallet.kind()); !encrypted)
        return failed(encrypted.error());
    auto added = core::add_next_account(wallet);
    if (!added)
        return failed(added.error());
    WalletOpResult outcome;
    outcome.done = fmt::format("added account {}", brief_address(added->public_key.to_base58()));
    outcome.unsaved = std::move(added->unsaved);
    // A phrase made for a wallet of imported keys is shown once, now.
    if (auto phrase = core::take_fresh_phrase(wallet))
        (void)hand_over_recovery_phrase(std::move(*phrase), outcome);
    return outcome;
}

WalletOpOutcome restore_wallet(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto restored = core::restore_from_phrase(
            wallet, text_of(fields.text), text_of(fields.password), text_of(fields.confirm));
        !restored)
        return failed(restored.error());
    WalletOpResult outcome;
    outcome.done = "restored a wallet from its recovery phrase";
    outcome.discover = true;
    return outcome;
}

// The key bytes of an import's text, in a buffer zeroed when dropped.
std::expected<core::SecretBytes, std::string> key_bytes(std::string_view text)
{
    constexpr std::string_view kNotAKey = "That isn't a private key: expected base58 or a list of numbers.";
    if (text.starts_with('[')) {
        auto numbers = core::parse_keypair_bytes(text);
        if (!numbers)
            return std::unexpected(std::string(kNotAKey));
        core::SecretBytes bytes(numbers->size());
        for (size_t i = 0; i < numbers->size(); ++i)
            bytes.span()[i] = static_cast<uint8_t>(numbers->span()[i] & 0xFF);
        return bytes;
    }
    auto decoded = core::secret_base58_decode(core::as_bytes(text), kMaxKeyText);
    if (!decoded)
        return std::unexpected(std::string(kNotAKey));
    // 32 bytes of base58 are what an account address looks like: a key made
    // from a pasted address would be one anybody can rebuild.
    if (decoded->size() == 32)
        return std::unexpected(std::string("That is an account address, not a private key."));
    return std::move(*decoded);
}

WalletOpOutcome import_account(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto unlocked = unlock_first(wallet, fields); !unlocked)
        return std::unexpected(unlocked.error());
    if (auto encrypted = core::require_encrypted_wallet(wallet.kind()); !encrypted)
        return failed(encrypted.error());
    auto bytes = key_bytes(core::trim_blanks(text_of(fields.text)));
    if (!bytes)
        return std::unexpected(bytes.error());
    auto key = [&]() -> core::Result<core::Keypair> {
        if (bytes->size() == 32)
            return core::Keypair::from_seed(bytes->span());
        if (bytes->size() == 64)
            return core::check_keypair(bytes->span());
        return core::fail(
            core::ErrorKind::Error, fmt::format("A private key is 64 bytes (or a 32-byte secret); this is {}.", bytes->size()));
    }();
    *bytes = core::SecretBytes();
    if (!key)
        return failed(key.error());
    auto imported = core::import_keypair(wallet, std::move(*key));
    if (!imported)
        return failed(imported.error());
    WalletOpResult outcome;
    outcome.done = fmt::format("imported account {}", brief_address(imported->to_base58()));
    return outcome;
}

WalletOpOutcome remove_account(core::Wallet& wallet, const core::Json& payload, const DialogReplyFields& fields)
{
    const size_t index = payload_index(payload);
    if (auto unlocked = unlock_first(wallet, fields); !unlocked)
        return std::unexpected(unlocked.error());
    if (auto encrypted = core::require_encrypted_wallet(wallet.kind()); !encrypted)
        return failed(encrypted.error());
    auto removed = core::remove_account(wallet, index);
    if (!removed)
        return failed(removed.error());
    WalletOpResult outcome;
    outcome.done = fmt::format("removed account \u201c{}\u201d", removed->label);
    outcome.notify = removed->active_changed;
    return outcome;
}

WalletOpOutcome reveal(core::Wallet& wallet, const core::Json& payload, const DialogReplyFields& fields)
{
    WalletOpResult outcome;
    if (core::json_member(payload, "mode") == "phrase") {
        if (auto handed = hand_over_recovery_phrase(
                core::reveal_recovery_phrase(wallet, text_of(fields.password)), outcome);
            !handed)
            return std::unexpected(handed.error());
        return outcome;
    }
    const size_t index = payload_index(payload);
    const std::string label = label_at(wallet, index);
    if (auto encrypted = core::require_encrypted_wallet(wallet.kind()); !encrypted)
        return failed(encrypted.error());
    // Asked even while unlocked: the key is what the password protects.
    if (auto checked = core::check_wallet_password(wallet, text_of(fields.password)); !checked)
        return failed(checked.error());
    if (auto unlocked = unlock_first(wallet, fields); !unlocked)
        return std::unexpected(unlocked.error());
    auto secrets = core::unlocked_secrets(wallet);
    if (!secrets)
        return failed(secrets.error());
    if (index >= wallet.accounts().size() || index >= (*secrets)->account_keys.size())
        return std::unexpected(std::string("no such account"));
    // The account's own keypair, found by its public key: positions among
    // imported keys and accounts differ.
    const core::Keypair& key = (*secrets)->account_keys[index];
    if (key.public_key() != wallet.accounts()[index].public_key)
        return std::unexpected(std::string("no such account"));
    outcome.secret = WalletOpSecret{"key", core::secret_base58_encode(key.to_bytes().span()), label};
    return outcome;
}

WalletOpOutcome turn_on_touch_id(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto encrypted = core::require_encrypted_wallet(wallet.kind()); !encrypted)
        return failed(encrypted.error());
    if (auto checked = core::check_wallet_password(wallet, text_of(fields.password)); !checked)
        return failed(checked.error());
    if (auto unlocked = unlock_first(wallet, fields); !unlocked)
        return std::unexpected(unlocked.error());
    if (!wallet.stored_document())
        return std::unexpected(std::string("not a vorlen wallet file"));
    // The fingerprint service that would wrap the file key exists only on
    // macOS; the key is not even derived here.
    return std::unexpected(touch_id_unavailable_text());
}

WalletOpOutcome create_wallet(core::Wallet& wallet, const DialogReplyFields& fields)
{
    if (auto created = core::create_new_wallet(wallet, text_of(fields.password), text_of(fields.confirm)); !created)
        return std::unexpected(created.error().message());
    WalletOpResult outcome;
    outcome.done = "created a wallet with a new recovery phrase";
    // The new phrase is shown at once, and only this once.
    if (auto phrase = core::take_fresh_phrase(wallet))
        (void)hand_over_recovery_phrase(std::move(*phrase), outcome);
    return outcome;
}

WalletOpOutcome encrypt_wallet(core::Wallet& wallet, const DialogReplyFields& fields)
{
    // The wallet core checks the source, the password rule and the key file,
    // builds the encrypted wallet aside, installs it once saved and shreds
    // the old key file.
    if (auto encrypted = core::encrypt_wallet(wallet, text_of(fields.password), text_of(fields.confirm)); !encrypted)
        return std::unexpected(encrypted.error().message());
    WalletOpResult outcome;
    outcome.done = "encrypted the wallet's key";
    return outcome;
}

} // namespace

WalletOpOutcome setup_wallet(core::Wallet& wallet, const core::Json& payload, const DialogReplyFields& fields)
{
    const core::Json& kind_member = core::json_member(payload, "kind");
    const std::string kind = kind_member.is_string() ? kind_member.get<std::string>() : std::string();
    if (kind == "setup") {
        const core::Json& mode = core::json_member(payload, "mode");
        if (mode == "create")
            return create_wallet(wallet, fields);
        if (mode == "restore")
            return restore_wallet(wallet, fields);
        return encrypt_wallet(wallet, fields);
    }
    if (kind == "add")
        return add_account(wallet, fields);
    if (kind == "import")
        return import_account(wallet, fields);
    if (kind == "remove")
        return remove_account(wallet, payload, fields);
    if (kind == "reveal")
        return reveal(wallet, payload, fields);
    if (kind == "touchid")
        return turn_on_touch_id(wallet, fields);
    // The signing kinds: the wallet was locked when the user approved.
    if (auto unlocked = core::unlock_wallet(wallet, text_of(fields.password)); !unlocked)
        return std::unexpected(unlocked.error().message());
    return WalletOpResult{};
}

std::expected<void, std::string> hand_over_recovery_phrase(
    core::Result<core::SecretBytes> phrase, WalletOpResult& outcome)
{
    if (!phrase)
        return std::unexpected(phrase.error().message());
    // Moved, not copied: the one buffer goes on to the secret approval and is
    // zeroed there when the approval leaves the queue.
    outcome.secret = WalletOpSecret{"phrase", std::move(*phrase), std::string()};
    return {};
}

std::string brief_address(std::string_view text)
{
    if (text.size() <= 10)
        return std::string(text);
    // Characters, not bytes: a multi-byte character is never cut.
    auto starts_character = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    size_t head = 0;
    for (int seen = 0; head < text.size(); ++head) {
        if (starts_character(text[head]) && seen++ == 4)
            break;
    }
    size_t tail = text.size();
    for (int seen = 0; tail > 0 && seen < 4;) {
        if (starts_character(text[--tail]))
            ++seen;
    }
    return fmt::format("{}\u2026{}", text.substr(0, head), text.substr(tail));
}

} // namespace vorlen::browser
