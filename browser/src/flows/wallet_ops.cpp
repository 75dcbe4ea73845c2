#include "browser/src/flows/wallet_ops.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/wallet/wallet.h"

namespace vorlen::browser {

namespace {

std::string_view text_of(const core::SecretBytes& secret) { return core::secret_text(secret); }

// The operations that come with the account dialogs; until then approving
// one leaves it queued with this text.
constexpr std::array<std::string_view, 5> kLaterKinds{"add", "import", "remove", "reveal", "touchid"};

std::string not_available(std::string_view what) { return fmt::format("{}: not available in this build yet", what); }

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
            return std::unexpected(not_available("restore"));
        return encrypt_wallet(wallet, fields);
    }
    for (std::string_view later : kLaterKinds)
        if (kind == later)
            return std::unexpected(not_available(kind));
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
