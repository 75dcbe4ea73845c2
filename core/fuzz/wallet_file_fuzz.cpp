// Wallet files are read at start-up from the profile or from VORLEN_WALLET,
// which may name any file. Whatever the bytes: start-up loads a wallet or
// reports an error, the public fields and the associated data are read
// without trouble, the key-derivation checks answer without running scrypt,
// and the secrets of a decrypted document (version 1 or 2) either rebuild one
// key per account, each with the account's address, or fail. Keypair texts
// and VORLEN_WALLET arrays are read by our own readers; the JSON library is
// their oracle.
//
// Input: the file, then optionally a 0xFF byte and the plaintext that
// decryption would have produced (no input can forge the cipher's tag).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "core/src/json.h"
#include "core/src/wallet/keystore.h"
#include "core/src/wallet/wallet.h"

using namespace vorlen::core;
using vorlen::fuzz::check;

namespace {

const std::filesystem::path& wallet_path()
{
    static const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("vorlen-wallet-fuzz-" + std::to_string(::getpid()) + ".json");
    return path;
}

void check_secrets(const Json& document, const std::vector<WalletAccount>& accounts, std::string_view plaintext)
{
    auto keys = read_wallet_secrets(document, accounts, SecretBytes::copy_of(as_bytes(plaintext)));
    if (!keys)
        return;
    check(keys->account_keys.size() == accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i)
        check(keys->account_keys[i].public_key() == accounts[i].public_key);
}

// Our keypair reader takes exactly the JSON arrays of unsigned integers.
void check_keypair_reader(std::string_view text)
{
    auto ours = parse_keypair_bytes(text);
    // The library reads a NUL byte as the end of its input and skips a
    // byte-order mark; the keypair reader does neither.
    if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF"))
        return;
    auto theirs = nlohmann::json::parse(text, nullptr, false);
    bool numbers = theirs.is_array();
    if (numbers)
        for (const auto& value : theirs)
            numbers = numbers && value.is_number_unsigned();
    check(ours.has_value() == numbers);
    if (!ours)
        return;
    check(ours->size() == theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        check(ours->span()[i] == theirs[i].get<uint64_t>());
}

// The lenient reader of VORLEN_WALLET arrays reads what the JSON reader reads
// as an array, each non-negative integer as its low 8 bits and every other
// value as 0.
void check_lenient_keypair_reader(std::string_view text)
{
    auto ours = parse_lenient_keypair_bytes(text);
    // The JSON library skips a byte-order mark; the keypair reader does not.
    if (text.starts_with("\xEF\xBB\xBF"))
        return;
    auto theirs = parse_json(text);
    if (!theirs || !theirs->is_array()) {
        // Elements are read one by one, each within its own memory limit.
        check(!ours || (!theirs && theirs.error().find("memory") != std::string::npos));
        return;
    }
    check(ours.has_value());
    const SecretBytes expected = json_numbers_to_bytes(*theirs);
    check(ours->size() == expected.size() && std::equal(ours->span().begin(), ours->span().end(), expected.span().begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\xFF');
    const std::string_view file = input.substr(0, split);
    const std::string_view plaintext = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    check_keypair_reader(file);
    check_lenient_keypair_reader(file);
    {
        std::ofstream out(wallet_path(), std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    auto wallet = load_wallet(WalletLocation{wallet_path().parent_path(), wallet_path()});
    if (!wallet)
        return 0;
    check(wallet->accounts().empty() || wallet->active() < wallet->accounts().size());
    if (wallet->kind() != WalletKind::Encrypted)
        return 0;
    const Json& document = *wallet->stored_document();
    check(is_wallet_file(document));
    (void)wallet_associated_data(document);
    (void)wallet_kdf_salt(document);
    if (auto kdf = document.find("kdf"); kdf != document.end()) {
        if (auto log_n = accepted_kdf_log_n(*kdf))
            check(*log_n >= 14 && *log_n <= 18);
    }
    static const SecretBytes key = SecretBytes::copy_of(as_bytes(std::string_view("0123456789abcdef0123456789abcdef")));
    if (auto opened = decrypt_wallet(document, key))
        check_secrets(document, wallet->accounts(), secret_text(*opened));
    check_secrets(document, wallet->accounts(), plaintext);
    return 0;
}
