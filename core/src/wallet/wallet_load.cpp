// The wallet as the browser finds it at start-up.
#include <fcntl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/files.h"
#include "core/src/json.h"
#include "core/src/wallet/wallet.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::core {

namespace {

// A wallet file of a thousand accounts is about 200 KiB.
constexpr size_t kMaxWalletFile = 16 << 20;

// Whether something is at `path`; a failure other than "not there" (a
// directory we may not search, say) is an error, not an absent wallet, and
// so is a link that leads nowhere: taken for no wallet, it would have the
// setup write a new wallet in its place.
Result<bool> path_exists(const std::filesystem::path& path)
{
    return TRY(file_behind(path)).has_value();
}

// The wallet file holds no secret in clear text (only the encrypted part
// and public fields), but a keypair array given through VORLEN_WALLET does,
// so the text is read into a buffer that is zeroed afterwards.
Result<SecretBytes> read_wallet_text(const std::filesystem::path& path)
{
    const FileDescriptor file = TRY(open_file(path, O_RDONLY));
    std::optional<SecretBytes> text = TRY(read_bounded<SecretBytes>(file, path, kMaxWalletFile));
    if (!text)
        return fail(ErrorKind::Error, "the wallet file is too large");
    return std::move(*text);
}

// Whether the text is a JSON array: its first character past white space.
bool is_array_text(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && text[first] == '[';
}

bool is_version_1(const Json& document)
{
    auto version = document.find("version");
    return version != document.end() && version->is_number() && version->get<double>() == 1;
}

// The public part of a wallet file: its accounts, the active one and
// whether the phrase was backed up.
struct StoredAccounts {
    std::vector<WalletAccount> accounts;
    size_t active = 0;
    bool backed_up = true;
};

StoredAccounts read_stored_accounts(const Json& document)
{
    StoredAccounts stored;
    if (is_version_1(document)) {
        // An old file holds exactly one key, named by its `address`; an
        // `accounts` entry of that key keeps the label it was given.
        auto address = document.find("address");
        if (address != document.end() && address->is_string())
            if (auto key = parse_base58_address(address->get_ref<const std::string&>())) {
                std::string label = "Account 1";
                auto entries = document.find("accounts");
                if (entries != document.end() && entries->is_array())
                    for (const Json& entry : *entries)
                        if (auto account = parse_account_entry(entry); account && account->public_key == *key) {
                            label = std::move(account->label);
                            break;
                        }
                stored.accounts.push_back({std::move(label), std::nullopt, *key});
            }
    } else {
        auto entries = document.find("accounts");
        if (entries != document.end() && entries->is_array())
            for (const Json& entry : *entries)
                if (auto account = parse_account_entry(entry))
                    stored.accounts.push_back(std::move(*account));
        auto index = document.find("active");
        const uint64_t active = index != document.end() ? json_u64(*index).value_or(0) : 0;
        // Entries that did not parse were skipped, so an index past the end
        // falls back to the last account rather than to none.
        stored.active = stored.accounts.empty() ? 0 : static_cast<size_t>(std::min<uint64_t>(active, stored.accounts.size() - 1));
        auto backed_up = document.find("backedUp");
        stored.backed_up = !(backed_up != document.end() && backed_up->is_boolean() && !backed_up->get<bool>());
    }
    return stored;
}

} // namespace

Result<Wallet> load_wallet(const WalletLocation& location, BootClock& clock)
{
    const bool from_env = location.env_path.has_value();
    Wallet wallet(from_env ? *location.env_path : location.profile_dir / "wallet.json",
        from_env ? std::nullopt : std::optional(location.profile_dir / "dev-wallet.json"),
        from_env ? WalletSource::Env : WalletSource::Profile, clock);

    if (TRY(path_exists(wallet.path()))) {
        SecretBytes text = TRY(read_wallet_text(wallet.path()));
        if (from_env && is_array_text(secret_text(text))) {
            // A keypair in clear: read straight into zeroed memory, never
            // through the JSON parser's copies of the text.
            SecretBytes bytes = TRY(parse_lenient_keypair_bytes(secret_text(text)));
            TRY(wallet_from_keypair(wallet, bytes.span()));
            return wallet;
        }
        auto parsed = parse_json(secret_text(text));
        if (!parsed)
            return fail(ErrorKind::Error, parsed.error());
        if (is_wallet_file(*parsed)) {
            StoredAccounts stored = read_stored_accounts(*parsed);
            wallet.m_accounts = std::move(stored.accounts);
            wallet.m_active = stored.active;
            wallet.m_backed_up = stored.backed_up;
            wallet.m_stored_document = std::make_unique<Json>(std::move(*parsed));
            wallet.m_kind = WalletKind::Encrypted;
            return wallet;
        }
        // Starting without a wallet here would let a new one be written
        // over whatever this file is.
        return fail(ErrorKind::Error, kNotWalletFile);
    }
    if (!from_env && TRY(path_exists(*wallet.key_file_path()))) {
        SecretBytes bytes = TRY(read_keypair_file(*wallet.key_file_path()));
        TRY(wallet_from_keypair(wallet, bytes.span()));
    }
    return wallet;
}

} // namespace vorlen::core
