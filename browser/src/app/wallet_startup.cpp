#include "browser/src/app/wallet_startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/src/files.h"
#include "core/src/utf8.h"
#include "core/src/wallet/secret.h"
#include "core/src/wallet/wallet_errors.h"

namespace vorlen::browser {

namespace {

// The wallet reader refuses files larger than this itself.
constexpr size_t kMaxWalletText = 16u << 20;

// Text that is not UTF-8 would otherwise be read with replacement
// characters: a damaged wallet file must stop start-up, not load as
// something else. The text is read into a buffer that is zeroed, since a
// VORLEN_WALLET keypair file holds a key in clear.
std::expected<void, std::string> check_utf8(const std::filesystem::path& path)
{
    auto file = core::open_file(path, O_RDONLY | O_NONBLOCK);
    // Absent files are the loader's to judge; other failures it reports
    // with the same system text.
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    auto text = core::read_bounded<core::SecretBytes>(*file, path, kMaxWalletText);
    if (!text)
        return std::unexpected(text.error().message());
    // Too large: the loader refuses it with its own text.
    if (!*text)
        return {};
    if (!core::is_valid_utf8(core::secret_text(**text)))
        return std::unexpected(path.string() + " is not UTF-8 text");
    return {};
}

} // namespace

std::expected<core::Wallet, std::string> load_startup_wallet(const core::WalletLocation& location)
{
    const bool from_env = location.env_path.has_value();
    const std::filesystem::path source = from_env ? *location.env_path : location.profile_dir / "wallet.json";
    if (auto checked = check_utf8(source); !checked)
        return std::unexpected(checked.error());
    auto loaded = core::load_wallet(location);
    if (loaded)
        return std::move(*loaded);
    std::string message = loaded.error().message();
    // The loader says only that the value is no wallet file; say which file,
    // or for a VORLEN_WALLET value what a keypair file must be.
    if (message == core::kNotWalletFile)
        message = from_env ? "a keypair is 64 bytes" : source.string() + " is not a vorlen wallet file";
    return std::unexpected(std::move(message));
}

std::string wallet_failure_line(const std::string& message)
{
    return "vorlen: could not load the wallet: " + message + "\n";
}

} // namespace vorlen::browser
