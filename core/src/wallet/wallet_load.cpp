// The wallet as the browser finds it at start-up.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/wallet.h"

namespace vorlen::core {

namespace {

// A wallet file of a thousand accounts is about 200 KiB.
constexpr size_t kMaxWalletFile = 16 << 20;

std::unexpected<CoreError> os_error(int error)
{
    return fail(ErrorKind::Error, std::generic_category().message(error));
}

// Whether something is at `path`; a failure other than "not there" (a
// directory we may not search, say) is an error, not an absent wallet.
Result<bool> path_exists(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return os_error(errno);
}

// The wallet file holds no secret in clear text (only the encrypted part
// and public fields), but a keypair array given through VORLEN_WALLET does,
// so the text is read into a buffer that is zeroed afterwards.
Result<SecretBytes> read_wallet_text(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return os_error(errno);
    // The buffer is sized once, by the file's size (a byte more shows a file
    // that grew meanwhile), not by the limit: the limit is 16 MiB and a
    // wallet file a few KiB.
    struct stat info {};
    size_t capacity = kMaxWalletFile + 1;
    if (::fstat(fd, &info) == 0 && info.st_size >= 0 && static_cast<uint64_t>(info.st_size) < kMaxWalletFile)
        capacity = static_cast<size_t>(info.st_size) + 1;
    for (;;) {
        SecretBytes text(capacity);
        size_t length = 0;
        int error = 0;
        while (length < text.size()) {
            ssize_t n = ::pread(fd, text.data() + length, text.size() - length, static_cast<off_t>(length));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            if (n == 0)
                break;
            length += static_cast<size_t>(n);
        }
        if (!error && length == capacity && capacity <= kMaxWalletFile) {
            // It grew since we looked: read it again with room for the limit.
            capacity = kMaxWalletFile + 1;
            continue;
        }
        ::close(fd);
        if (error)
            return os_error(error);
        if (length > kMaxWalletFile)
            return fail(ErrorKind::Error, "the wallet file is too large");
        text.truncate(length);
        return text;
    }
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

void load_wallet_document(Wallet& wallet, Json document)
{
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
                wallet.accounts.push_back({std::move(label), std::nullopt, *key});
            }
        wallet.active = 0;
    } else {
        auto entries = document.find("accounts");
        if (entries != document.end() && entries->is_array())
            for (const Json& entry : *entries)
                if (auto account = parse_account_entry(entry))
                    wallet.accounts.push_back(std::move(*account));
        size_t active = 0;
        auto index = document.find("active");
        if (index != document.end() && index->is_number_unsigned())
            active = static_cast<size_t>(std::min<uint64_t>(index->get<uint64_t>(), SIZE_MAX));
        else if (index != document.end() && index->is_number_integer() && index->get<int64_t>() >= 0)
            active = static_cast<size_t>(index->get<int64_t>());
        // Entries that did not parse were skipped, so an index past the end
        // falls back to the last account rather than to none.
        wallet.active = wallet.accounts.empty() ? 0 : std::min(active, wallet.accounts.size() - 1);
        auto backed_up = document.find("backedUp");
        wallet.backed_up = !(backed_up != document.end() && backed_up->is_boolean() && !backed_up->get<bool>());
    }
    wallet.stored_document = std::make_unique<Json>(std::move(document));
    wallet.kind = WalletKind::Encrypted;
}

} // namespace

Result<Wallet> load_wallet(const WalletLocation& location, BootClock& clock)
{
    const bool from_env = location.env_path.has_value();
    Wallet wallet(from_env ? *location.env_path : location.profile_dir / "wallet.json",
        from_env ? std::nullopt : std::optional(location.profile_dir / "dev-wallet.json"),
        from_env ? WalletSource::Env : WalletSource::Profile, clock);

    if (TRY(path_exists(wallet.path))) {
        SecretBytes text = TRY(read_wallet_text(wallet.path));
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
            load_wallet_document(wallet, std::move(*parsed));
            return wallet;
        }
        // Starting without a wallet here would let a new one be written
        // over whatever this file is.
        return fail(ErrorKind::Error, "not a vorlen wallet file");
    }
    if (!from_env && TRY(path_exists(*wallet.key_file_path))) {
        SecretBytes bytes = TRY(read_keypair_file(*wallet.key_file_path));
        TRY(wallet_from_keypair(wallet, bytes.span()));
    }
    return wallet;
}

} // namespace vorlen::core
