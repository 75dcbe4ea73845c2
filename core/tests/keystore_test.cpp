#include "core/src/wallet/keystore.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/display.h"
#include "core/src/hex.h"
#include "core/src/json.h"
#include "core/src/wallet/secret_doc.h"
#include "core/tests/support/temp_dir.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::TempDir;

constexpr std::string_view kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view kWrongPassword = "wrong password";
constexpr std::string_view kBadKdf = "the wallet file uses key derivation parameters this browser does not accept";

std::string error_text(const auto& result) { return result ? std::string("(success)") : result.error().message(); }

Json parse(std::string_view text) { return parse_json(text).value(); }

Keypair test_key(uint8_t fill)
{
    return MUST(Keypair::from_seed(Bytes(32, fill)));
}

unsigned mode_of(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// A wallet of one derived account (the phrase's account 0) and one imported
// key, with cheap scrypt parameters.
struct SampleWallet {
    SecretBytes phrase = secret_from_text(kAbandon);
    std::vector<Keypair> imported;
    std::vector<WalletAccount> accounts;
    Json stored = Json::object();
    SecretBytes key;

    explicit SampleWallet(const KdfSettings& settings = {14, 8, 1}, std::string_view password = "correct horse")
    {
        imported.push_back(test_key(7));
        SecretBytes seed = MUST(mnemonic_to_seed(kAbandon));
        accounts.push_back({"Account 1", 0, derive_account_key(seed, 0).public_key()});
        accounts.push_back({"Imported", std::nullopt, imported[0].public_key()});
        stored["kdf"] = make_kdf_params(settings);
        key = MUST(derive_wallet_key(password, stored["kdf"]));
    }

    WalletFileState state(size_t active = 1, bool backed_up = false) const
    {
        return {accounts, active, backed_up, &phrase, imported};
    }
};

// ---- key derivation ----

TEST(WalletKdf, ParameterTable)
{
    struct Case {
        const char* name;
        Json kdf;
        bool accepted;
    };
    auto kdf = [](Json n, Json r = 8, Json p = 1, Json name = "scrypt") {
        Json out = Json::object();
        out["name"] = std::move(name);
        out["N"] = std::move(n);
        out["r"] = std::move(r);
        out["p"] = std::move(p);
        out["salt"] = "AAAAAAAAAAAAAAAAAAAAAA==";
        return out;
    };
    Json missing_n = kdf(16384);
    missing_n.erase("N");
    Json missing_name = kdf(16384);
    missing_name.erase("name");
    const std::vector<Case> cases = {
        {"N 16384", kdf(16384), true},
        {"N 65536", kdf(65536), true},
        {"N 65536 as a float, r and p as floats", kdf(65536.0, 8.0, 1.0), true},
        {"N 8192", kdf(8192), false},
        {"N 524288", kdf(524288), false},
        {"N 100000", kdf(100000), false},
        {"N 0", kdf(0), false},
        {"N -16384", kdf(-16384), false},
        {"N as text", kdf("16384"), false},
        {"N missing", missing_n, false},
        {"r 16", kdf(16384, 16), false},
        {"p 2", kdf(16384, 8, 2), false},
        {"r as text", kdf(16384, "8"), false},
        {"name pbkdf2", kdf(16384, 8, 1, "pbkdf2"), false},
        {"name missing", missing_name, false},
        {"huge N", kdf(1e300), false},
        {"not an object", Json::array(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = derive_wallet_key("password", c.kdf);
        if (c.accepted) {
            ASSERT_TRUE(key) << error_text(key);
            EXPECT_EQ(key->size(), 32u);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().kind(), ErrorKind::Error);
            EXPECT_EQ(key.error().message(), kBadKdf);
        }
    }
}

TEST(WalletKdf, MatchesScryptReferenceVector)
{
    // RFC 7914's third vector, cut to 32 bytes: scrypt("pleaseletmein",
    // "SodiumChloride", N 16384, r 8, p 1).
    Json kdf = {{"name", "scrypt"}, {"N", 16384}, {"r", 8}, {"p", 1},
        {"salt", base64_encode(as_bytes("SodiumChloride"))}};
    auto key = derive_wallet_key("pleaseletmein", kdf);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex_lower(key->span()), "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2");
}

TEST(WalletKdf, PasswordIsNormalisedAndSaltDefaultsToEmpty)
{
    Json kdf = {{"name", "scrypt"}, {"N", 16384}, {"r", 8}, {"p", 1}, {"salt", "c2FsdA=="}};
    // U+00E9 and e followed by U+0301 are one password.
    EXPECT_TRUE(MUST(derive_wallet_key("caf\u00e9", kdf)) == MUST(derive_wallet_key("cafe\u0301", kdf)));

    Json no_salt = kdf;
    no_salt.erase("salt");
    Json bad_salt = kdf;
    bad_salt["salt"] = "c2FsdA"; // not padded: not canonical
    Json number_salt = kdf;
    number_salt["salt"] = 5;
    SecretBytes empty = MUST(derive_wallet_key("pw", no_salt));
    EXPECT_TRUE(MUST(derive_wallet_key("pw", bad_salt)) == empty);
    EXPECT_TRUE(MUST(derive_wallet_key("pw", number_salt)) == empty);
    EXPECT_FALSE(MUST(derive_wallet_key("pw", kdf)) == empty);
}

TEST(WalletKdf, LargestAcceptedCostRuns)
{
    // N 2^18 needs just over 256 MiB, beyond OpenSSL's default bound.
    Json kdf = {{"name", "scrypt"}, {"N", 262144}, {"r", 8}, {"p", 1}, {"salt", "c2FsdA=="}};
    auto key = derive_wallet_key("pw", kdf);
    ASSERT_TRUE(key) << error_text(key);
}

TEST(WalletKdf, MakeKdfParamsUsesSettingsAndFreshSalt)
{
    Json a = make_kdf_params({});
    Json b = make_kdf_params({});
    EXPECT_TRUE(dump_json(a).starts_with(R"({"name":"scrypt","N":131072,"r":8,"p":1,"salt":")")) << dump_json(a);
    EXPECT_EQ(base64_decode(a["salt"].get<std::string>())->size(), 16u);
    EXPECT_NE(a["salt"], b["salt"]);
    EXPECT_EQ(make_kdf_params({16, 8, 1})["N"], 65536);
}

// ---- the document ----

TEST(WalletFile, IsWalletFileTable)
{
    struct Case {
        const char* name;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"version 2", R"({"vorlen":"wallet","version":2})", true},
        {"version 2.0", R"({"vorlen":"wallet","version":2.0})", true},
        {"version 1", R"({"vorlen":"wallet","version":1})", true},
        {"version 3", R"({"vorlen":"wallet","version":3})", false},
        {"version as text", R"({"vorlen":"wallet","version":"2"})", false},
        {"no version", R"({"vorlen":"wallet"})", false},
        {"other marker", R"({"vorlen":"site","version":2})", false},
        {"no marker", R"({"version":2})", false},
        {"keypair array", "[1,2,3]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_wallet_file(parse(c.text)), c.expected);
    }
}


TEST(WalletFile, AssociatedDataBindsAddressesAndParameters)
{
    Json two = parse(R"({"vorlen":"wallet","version":2,"address":"X","accounts":[{"address":"A1","label":"a"},
        {"address":"B2"}],"kdf":{"name":"scrypt","N":131072,"r":8,"p":1,"salt":"c2FsdA=="}})");
    EXPECT_EQ(wallet_associated_data(two), "vorlen-wallet:2:A1,B2:131072:8:1:c2FsdA==");

    Json odd = parse(R"({"vorlen":"wallet","version":2.0,"accounts":{},"kdf":{"N":"x","r":[8]}})");
    EXPECT_EQ(wallet_associated_data(odd), "vorlen-wallet:2::x:[8]:null:null");

    Json one = parse(R"({"vorlen":"wallet","version":1,"address":"Addr","kdf":{"N":16384,"r":8,"p":1,"salt":"s"}})");
    EXPECT_EQ(wallet_associated_data(one), "vorlen-wallet:1:Addr:16384:8:1:s");
    EXPECT_EQ(wallet_associated_data(parse(R"({"version":1})")), "vorlen-wallet:1:null:null:null:null:null");
}

TEST(WalletFile, BuildsTheDocumentInOrderAndReadsItBack)
{
    SampleWallet wallet;
    Json document = MUST(build_wallet_document(wallet.state(1, false), wallet.stored, wallet.key));
    std::vector<std::string> keys;
    for (auto it = document.begin(); it != document.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"vorlen", "version", "address", "accounts", "active", "backedUp", "kdf",
                        "cipher", "ciphertext", "tag"}));
    EXPECT_EQ(document["address"], wallet.imported[0].public_key().to_base58());
    EXPECT_EQ(dump_json(document["accounts"][0]),
        R"({"address":"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk","label":"Account 1","kind":"derived","index":0})");
    EXPECT_EQ(document["accounts"][1]["kind"], "imported");
    EXPECT_EQ(document["active"], 1);
    EXPECT_EQ(document["backedUp"], false);
    EXPECT_EQ(document["kdf"], wallet.stored["kdf"]);
    EXPECT_TRUE(dump_json(document["cipher"]).starts_with(R"({"name":"aes-256-gcm","iv":")"));

    SecretBytes plaintext = MUST(decrypt_wallet(document, wallet.key));
    SecretBytes key_text = secret_base58_encode(wallet.imported[0].to_bytes().span());
    const std::string expected = fmt::format(R"({{"phrase":"{}","keys":["{}"]}})", kAbandon, secret_text(key_text));
    EXPECT_EQ(secret_text(plaintext), expected);
    EXPECT_EQ(base64_decode(document["ciphertext"].get<std::string>())->size(), expected.size());
    EXPECT_EQ(base64_decode(document["tag"].get<std::string>())->size(), 16u);

    WalletKeys keys_read = MUST(read_wallet_secrets(document, wallet.accounts, plaintext));
    ASSERT_TRUE(keys_read.phrase);
    EXPECT_EQ(secret_text(*keys_read.phrase), kAbandon);
    ASSERT_EQ(keys_read.imported.size(), 1u);
    ASSERT_EQ(keys_read.account_keys.size(), 2u);
    EXPECT_EQ(keys_read.account_keys[0].public_key(), wallet.accounts[0].public_key);
    EXPECT_EQ(hex_lower(keys_read.account_keys[1].secret_seed()), hex_lower(wallet.imported[0].secret_seed()));
}

TEST(WalletFile, NoActiveAccountAndNoPhrase)
{
    SampleWallet wallet;
    std::vector<WalletAccount> accounts{wallet.accounts[1]};
    WalletFileState state{accounts, 3, true, nullptr, wallet.imported};
    Json document = MUST(build_wallet_document(state, wallet.stored, wallet.key));
    EXPECT_TRUE(document["address"].is_null());
    EXPECT_TRUE(secret_text(MUST(decrypt_wallet(document, wallet.key))).starts_with(R"({"phrase":null,"keys":[")"));

    Json without_kdf = Json::object();
    Json bare = MUST(build_wallet_document(state, without_kdf, wallet.key));
    EXPECT_TRUE(bare["kdf"].is_null());
}

TEST(WalletFile, TwoWritesDifferOnlyInTheirCipherMembers)
{
    SampleWallet wallet;
    Json first = MUST(build_wallet_document(wallet.state(), wallet.stored, wallet.key));
    Json second = MUST(build_wallet_document(wallet.state(), wallet.stored, wallet.key));
    EXPECT_NE(first["cipher"]["iv"], second["cipher"]["iv"]);
    EXPECT_NE(first["ciphertext"], second["ciphertext"]);
    EXPECT_NE(first["tag"], second["tag"]);
    EXPECT_EQ(first["kdf"], second["kdf"]);
}

TEST(WalletFile, EditsOutsideTheAssociatedDataKeepItOpen)
{
    SampleWallet wallet;
    Json document = MUST(build_wallet_document(wallet.state(), wallet.stored, wallet.key));
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"label", [](Json& d) { d["accounts"][0]["label"] = "Savings"; }, true},
        {"active", [](Json& d) { d["active"] = 0; }, true},
        {"backedUp", [](Json& d) { d["backedUp"] = true; }, true},
        {"top-level address", [](Json& d) { d["address"] = nullptr; }, true},
        {"unknown member", [](Json& d) { d["extra"] = 1; }, true},
        {"account address",
            [](Json& d) { d["accounts"][1]["address"] = "11111111111111111111111111111111"; }, false},
        {"account dropped", [](Json& d) { d["accounts"].erase(1); }, false},
        {"N", [](Json& d) { d["kdf"]["N"] = 32768; }, false},
        {"salt", [](Json& d) { d["kdf"]["salt"] = base64_encode(Bytes(16, 1)); }, false},
        {"salt removed", [](Json& d) { d["kdf"].erase("salt"); }, false},
        {"ciphertext", [](Json& d) {
             Bytes c = *base64_decode(d["ciphertext"].get<std::string>());
             c[0] ^= 1;
             d["ciphertext"] = base64_encode(c);
         }, false},
        {"tag", [](Json& d) { d["tag"] = base64_encode(Bytes(16, 0)); }, false},
        {"16-byte nonce", [](Json& d) { d["cipher"]["iv"] = base64_encode(Bytes(16, 0)); }, false},
        {"12-byte tag", [](Json& d) { d["tag"] = base64_encode(Bytes(12, 0)); }, false},
        {"ciphertext not base64", [](Json& d) { d["ciphertext"] = "***"; }, false},
        {"nonce missing", [](Json& d) { d["cipher"].erase("iv"); }, false},
        {"tag not a string", [](Json& d) { d["tag"] = 5; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json edited = document;
        c.edit(edited);
        // Each attempt derives the key from the password again, as an unlock does.
        auto key = derive_wallet_key("correct horse", edited["kdf"]);
        ASSERT_TRUE(key) << error_text(key);
        auto plaintext = decrypt_wallet(edited, *key);
        if (c.opens) {
            EXPECT_TRUE(plaintext) << error_text(plaintext);
        } else {
            ASSERT_FALSE(plaintext);
            EXPECT_EQ(plaintext.error().message(), kWrongPassword);
        }
    }
    auto wrong = derive_wallet_key("incorrect horse", document["kdf"]);
    EXPECT_EQ(decrypt_wallet(document, *wrong).error().message(), kWrongPassword);
}

TEST(WalletFile, NotAWalletFile)
{
    SampleWallet wallet;
    Json document = MUST(build_wallet_document(wallet.state(), wallet.stored, wallet.key));
    const std::vector<std::function<void(Json&)>> edits = {
        [](Json& d) { d["cipher"]["name"] = "aes-128-gcm"; },
        [](Json& d) { d["cipher"].erase("name"); },
        [](Json& d) { d["cipher"] = "aes-256-gcm"; },
        [](Json& d) { d["version"] = 3; },
        [](Json& d) { d["vorlen"] = "Wallet"; },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        Json edited = document;
        edits[i](edited);
        auto result = decrypt_wallet(edited, wallet.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "not a vorlen wallet file");
    }
}

TEST(WalletFile, EmptySaltOpensOnlyWithItsPassword)
{
    SampleWallet wallet;
    for (const Json& salt : {Json("not base64!"), Json(nullptr)}) {
        SCOPED_TRACE(salt.dump());
        Json stored = wallet.stored;
        if (salt.is_null())
            stored["kdf"].erase("salt");
        else
            stored["kdf"]["salt"] = salt;
        SecretBytes key = MUST(derive_wallet_key("empty salt", stored["kdf"]));
        Json document = MUST(build_wallet_document(wallet.state(), stored, key));
        EXPECT_TRUE(decrypt_wallet(document, MUST(derive_wallet_key("empty salt", document["kdf"]))));
        auto other = decrypt_wallet(document, MUST(derive_wallet_key("correct horse", document["kdf"])));
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().message(), kWrongPassword);
    }
}

// ---- the secrets ----

TEST(WalletSecrets, DecodeTable)
{
    Keypair key = test_key(9);
    SecretBytes key_bytes = key.to_bytes();
    const std::string good = std::string(secret_text(secret_base58_encode(key_bytes.span())));
    const std::string short_key = std::string(secret_text(secret_base58_encode(key_bytes.span().first(63))));
    Bytes mismatched(key_bytes.span().begin(), key_bytes.span().end());
    mismatched[40] ^= 1;
    const std::string bad_pair = std::string(secret_text(secret_base58_encode(mismatched)));
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: decodes
        bool phrase = false;
        size_t keys = 0;
    };
    const std::vector<Case> cases = {
        {"phrase and key", R"({"phrase":"a b","keys":[")" + good + R"("]})", "", true, 1},
        {"null phrase", R"({"phrase":null,"keys":[")" + good + R"("]})", "", false, 1},
        {"phrase not a string", R"({"phrase":5,"keys":[]})", "", false, 0},
        {"keys not an array", R"({"phrase":"a","keys":")" + good + R"("})", "", true, 0},
        {"no members", "{}", "", false, 0},
        {"not an object", "[1,2]", "", false, 0},
        {"not JSON", R"({"phrase":"a",)", "the wallet file's contents are damaged"},
        {"empty", "", "the wallet file's contents are damaged"},
        {"key not base58", R"({"keys":["0OIl"]})", "the wallet file's contents are damaged"},
        {"key of 63 bytes", R"({"keys":[")" + short_key + R"("]})", "a keypair is 64 bytes"},
        {"very long key", R"({"keys":[")" + std::string(500, 'z') + R"("]})", "a keypair is 64 bytes"},
        {"key not a string", R"({"keys":[5]})", "a keypair is 64 bytes"},
        {"key halves disagree", R"({"keys":[")" + bad_pair + R"("]})",
            "the keypair's public key does not match its private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_wallet_secrets(secret_from_text(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << error_text(result);
            EXPECT_EQ(result->phrase.has_value(), c.phrase);
            EXPECT_EQ(result->imported.size(), c.keys);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

TEST(WalletSecrets, RebuildTable)
{
    SampleWallet wallet;
    std::optional<SecretBytes> phrase = secret_from_text(kAbandon);
    std::optional<SecretBytes> none;
    std::vector<WalletAccount> wrong_index = {{"x", 1, wallet.accounts[0].public_key}};
    std::vector<WalletAccount> derived = {wallet.accounts[0]};
    std::vector<WalletAccount> imported = {wallet.accounts[1]};

    auto keys = rebuild_account_keys(wallet.accounts, phrase, wallet.imported);
    ASSERT_TRUE(keys) << error_text(keys);
    EXPECT_EQ(keys->size(), 2u);

    EXPECT_EQ(error_text(rebuild_account_keys(derived, none, wallet.imported)),
        "the wallet file has no recovery phrase for a derived account");
    EXPECT_EQ(error_text(rebuild_account_keys(wrong_index, phrase, wallet.imported)),
        "the wallet file's keys don't match its addresses");
    EXPECT_EQ(error_text(rebuild_account_keys(imported, phrase, {})), "the wallet file is missing an imported key");
}

TEST(WalletSecrets, WriteRefusesAWalletItCouldNotReopen)
{
    TempDir dir;
    SampleWallet wallet;
    WalletFileState state{wallet.accounts, 0, true, &wallet.phrase, {}};
    auto result = write_wallet_file(dir.path() / "wallet.json", state, wallet.stored, wallet.key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the wallet file is missing an imported key");
    EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST(WalletSecrets, VersionOneFile)
{
    Keypair key = test_key(3);
    SecretBytes plaintext = key.to_bytes();
    Json document = {{"vorlen", "wallet"}, {"version", 1}, {"address", key.public_key().to_base58()}};
    WalletKeys keys = MUST(read_wallet_secrets(document, {}, plaintext));
    EXPECT_FALSE(keys.phrase);
    ASSERT_EQ(keys.imported.size(), 1u);
    ASSERT_EQ(keys.account_keys.size(), 1u);
    EXPECT_EQ(keys.account_keys[0].public_key(), key.public_key());

    for (const Json& address : {Json(test_key(4).public_key().to_base58()), Json("not base58"), Json(nullptr)}) {
        SCOPED_TRACE(address.dump());
        Json other = document;
        other["address"] = address;
        EXPECT_EQ(error_text(read_wallet_secrets(other, {}, plaintext)),
            "the wallet file's key does not match its address");
    }
    SecretBytes short_plaintext = SecretBytes::copy_of(plaintext.span().first(40));
    EXPECT_EQ(error_text(read_wallet_secrets(document, {}, short_plaintext)), "a keypair is 64 bytes");
}

// ---- files ----

TEST(WalletFiles, WriteCreatesPrivateDirectoriesAndFile)
{
    TempDir dir;
    SampleWallet wallet;
    const fs::path path = dir.path() / "profile" / "nested" / "wallet.json";
    Json document = MUST(write_wallet_file(path, wallet.state(), wallet.stored, wallet.key));
    EXPECT_EQ(mode_of(dir.path() / "profile"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "profile" / "nested"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(directory_names(path.parent_path()), std::vector<std::string>{"wallet.json"});
    EXPECT_EQ(testing::read_file(path), dump_json_pretty(document));

    Json reread = parse(testing::read_file(path));
    EXPECT_TRUE(decrypt_wallet(reread, wallet.key));
}

TEST(WalletFiles, SaveReplacesTheFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    MUST(save_wallet_file(path, as_bytes("first")));
    MUST(save_wallet_file(path, as_bytes("second")));
    EXPECT_EQ(testing::read_file(path), "second");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFiles, FailedSaveKeepsTheOldFileAndRemovesTheTemporary)
{
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    MUST(save_wallet_file(path, as_bytes("old contents")));

    // Root ignores file permissions, so the failure comes from a file size
    // limit, set in a child so the test process keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = save_wallet_file(path, Bytes(100000, 'x'));
        bool expected = !result && result.error().message() == "write " + path.string() + ": File too large";
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with the operating system's text";
    EXPECT_EQ(testing::read_file(path), "old contents");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFiles, CrashBeforeTheRenameLeavesTheOldFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    MUST(save_wallet_file(path, as_bytes("old contents")));

    // Exceeding the size limit with SIGXFSZ at its default kills the writer
    // in the middle of its write, as a crash would.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit no_core {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct rlimit limit {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)save_wallet_file(path, Bytes(100000, 'x'));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(testing::read_file(path), "old contents");
    std::vector<std::string> names = directory_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "wallet.json");
    // "wallet.json." + 12 lower-case hexadecimal digits + ".tmp"
    const std::string& temporary = names[1];
    ASSERT_EQ(temporary.size(), 28u) << temporary;
    EXPECT_TRUE(temporary.starts_with("wallet.json.") && temporary.ends_with(".tmp")) << temporary;
    EXPECT_TRUE(hex_decode(temporary.substr(12, 12)).has_value() && hex_lower(*hex_decode(temporary.substr(12, 12))) == temporary.substr(12, 12)) << temporary;
    EXPECT_EQ(mode_of(dir.path() / names[1]), 0600u);
}

TEST(WalletFiles, FailedRenameRemovesTheTemporary)
{
    // A directory in the file's place: writing works, the rename does not.
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    fs::create_directory(path);
    auto result = save_wallet_file(path, as_bytes("contents"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "rename " + path.string() + ": Is a directory");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"wallet.json"});
}

TEST(WalletFiles, SaveFailureReportsTheSystemText)
{
    TempDir dir;
    const fs::path blocker = dir.path() / "file";
    MUST(save_wallet_file(blocker, as_bytes("x")));
    auto result = save_wallet_file(blocker / "wallet.json", as_bytes("y"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Error);
    EXPECT_EQ(result.error().message(), "open " + (blocker / "wallet.json").string() + ": Not a directory");
}

TEST(WalletFiles, SavePublicRewritesOnlyTheOpenFields)
{
    TempDir dir;
    SampleWallet wallet;
    const fs::path path = dir.path() / "wallet.json";
    Json stored = MUST(write_wallet_file(path, wallet.state(1, false), wallet.stored, wallet.key));
    stored["extra"] = "kept";
    std::vector<WalletAccount> renamed = wallet.accounts;
    renamed[0].label = "Spending";
    renamed[1].label = "Cold";
    MUST(save_wallet_public(path, stored, renamed, 0, true));

    Json on_disk = parse(testing::read_file(path));
    EXPECT_EQ(on_disk, stored);
    EXPECT_EQ(on_disk["address"], wallet.accounts[0].public_key.to_base58());
    EXPECT_EQ(on_disk["active"], 0);
    EXPECT_EQ(on_disk["backedUp"], true);
    EXPECT_EQ(on_disk["accounts"][0]["label"], "Spending");
    EXPECT_EQ(on_disk["accounts"][1]["label"], "Cold");
    EXPECT_EQ(on_disk.back(), "kept");
    EXPECT_TRUE(decrypt_wallet(on_disk, wallet.key));

    // Fewer accounts than entries: only the pairs are relabelled.
    std::vector<WalletAccount> one = {renamed[1]};
    MUST(save_wallet_public(path, stored, one, 5, false));
    EXPECT_EQ(stored["accounts"][0]["label"], "Cold");
    EXPECT_EQ(stored["accounts"][1]["label"], "Cold");
    EXPECT_TRUE(stored["address"].is_null());

    // A document without account entries gains none.
    Json bare = {{"vorlen", "wallet"}, {"version", 2}};
    MUST(save_wallet_public(path, bare, one, 0, true));
    EXPECT_EQ(dump_json(bare), R"({"vorlen":"wallet","version":2,"address":")" + one[0].public_key.to_base58()
            + R"(","active":0,"backedUp":true})");
}

TEST(WalletFiles, SavePublicLeavesOtherVersionsAlone)
{
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    Json v1 = {{"vorlen", "wallet"}, {"version", 1}};
    std::vector<WalletAccount> accounts = {{"A", std::nullopt, test_key(1).public_key()}};
    MUST(save_wallet_public(path, v1, accounts, 0, true));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(v1.contains("active"));
}

TEST(WalletFiles, KdfSalt)
{
    EXPECT_EQ(wallet_kdf_salt(Json{{"kdf", {{"salt", "abc="}}}}), std::optional<std::string>("abc="));
    EXPECT_EQ(wallet_kdf_salt(Json{{"kdf", {{"salt", 3}}}}), std::nullopt);
    EXPECT_EQ(wallet_kdf_salt(Json::object()), std::nullopt);
}

TEST(WalletFiles, ParseAccountEntryTable)
{
    const std::string address = "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk";
    struct Case {
        const char* name;
        Json entry;
        bool parsed;
        std::string label;
        std::optional<uint32_t> index;
    };
    const std::vector<Case> cases = {
        {"derived", {{"address", address}, {"label", "Main"}, {"kind", "imported"}, {"index", 3}}, true, "Main", 3},
        {"imported", {{"address", address}, {"label", "Key"}, {"kind", "derived"}, {"index", nullptr}}, true, "Key",
            std::nullopt},
        {"negative index", {{"address", address}, {"index", -1}}, true, "Account", std::nullopt},
        {"fractional index", {{"address", address}, {"index", 1.5}}, true, "Account", std::nullopt},
        {"large index keeps its low 32 bits", {{"address", address}, {"index", 4294967301ULL}}, true, "Account", 5},
        {"label not a string", {{"address", address}, {"label", 4}}, true, "Account", std::nullopt},
        {"bad address", {{"address", "0OIl"}}, false, "", std::nullopt},
        {"no address", {{"label", "x"}}, false, "", std::nullopt},
        {"not an object", Json::array(), false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto account = parse_account_entry(c.entry);
        ASSERT_EQ(account.has_value(), c.parsed);
        if (!account)
            continue;
        EXPECT_EQ(account->public_key.to_base58(), address);
        EXPECT_EQ(account->label, c.label);
        EXPECT_EQ(account->index, c.index);
    }
}

TEST(KeypairFile, ReadTable)
{
    TempDir dir;
    Keypair key = test_key(5);
    SecretBytes bytes = key.to_bytes();
    std::string numbers;
    for (size_t i = 0; i < 64; ++i)
        numbers += (i ? "," : "") + std::to_string(bytes[i]);
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: read
        std::vector<uint8_t> expected = {};
    };
    const std::vector<Case> cases = {
        {"empty array", " [ ] ", "", {}},
        {"300 reads as 44", "[300, 0, 256, 255]", "", {44, 0, 0, 255}},
        {"white space", "\n[ 1 ,\t2 ]\r\n", "", {1, 2}},
        {"negative", "[1,-1]", "invalid keypair JSON at byte 3: expected an unsigned integer, found a negative number"},
        {"fraction", "[1.5]", "invalid keypair JSON at byte 2: expected an unsigned integer, found a fraction or exponent"},
        {"exponent", "[1e2]", "invalid keypair JSON at byte 2: expected an unsigned integer, found a fraction or exponent"},
        {"string", R"(["1"])", "invalid keypair JSON at byte 1: expected an unsigned integer"},
        {"object", "{}", "invalid keypair JSON at byte 0: expected '['"},
        {"unterminated", "[1,2", "invalid keypair JSON at byte 4: expected ',' or ']'"},
        {"trailing comma", "[1,]", "invalid keypair JSON at byte 3: expected an unsigned integer"},
        {"trailing text", "[1] x", "invalid keypair JSON at byte 4: unexpected text after the array"},
        {"leading zero", "[01]", "invalid keypair JSON at byte 3: leading zero in a number"},
        {"too large", "[18446744073709551616]", "invalid keypair JSON at byte 20: number out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "dev-wallet.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        auto read = read_keypair_file(path);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << error_text(read);
            EXPECT_EQ(std::vector<uint8_t>(read->span().begin(), read->span().end()), c.expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(), c.error);
        }
    }

    const fs::path path = dir.path() / "key.json";
    std::ofstream(path) << "[" << numbers << "]";
    SecretBytes read = MUST(read_keypair_file(path));
    EXPECT_EQ(MUST(check_keypair(read.span())).public_key(), key.public_key());

    // 63 numbers are read; the 64-byte check is what refuses them.
    std::ofstream(path, std::ios::trunc) << "[" << numbers.substr(0, numbers.rfind(',')) << "]";
    SecretBytes short_read = MUST(read_keypair_file(path));
    EXPECT_EQ(short_read.size(), 63u);
    EXPECT_EQ(error_text(check_keypair(short_read.span())), "a keypair is 64 bytes");

    EXPECT_EQ(error_text(read_keypair_file(dir.path() / "missing.json")),
        "open " + (dir.path() / "missing.json").string() + ": No such file or directory");
}

TEST(KeypairFile, ReadsAtMostOneMebibyte)
{
    // White space is allowed, so a file of exactly 1 MiB still reads.
    TempDir dir;
    const fs::path path = dir.path() / "dev-wallet.json";
    for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        std::ofstream(path, std::ios::trunc) << "[7" << std::string(size - 3, ' ') << "]";
        ASSERT_EQ(fs::file_size(path), size);
        auto read = read_keypair_file(path);
        if (size == size_t{1} << 20) {
            ASSERT_TRUE(read) << error_text(read);
            EXPECT_EQ(read->size(), 1u);
        } else {
            EXPECT_EQ(error_text(read), "the keypair file is too large");
        }
    }
}

TEST(KeypairFile, LenientReadingAgreesWithTheJsonReading)
{
    // The wallet variable's array is read from its text with the rules of
    // json_numbers_to_bytes over the parsed document.
    const char* agreeing[] = {
        "[1, 300, -1, 1.5, \"7\", null, 255]",
        "[]",
        " [ 0 , 18446744073709551615, 18446744073709551616, -0, 2e1, 1E+2, 0.5e-3 ] ",
        "[true, false, {\"a\": [1, 2]}, [3, [4]], \"a ] , [ \\\" b\", {}]",
    };
    for (const char* text : agreeing) {
        SCOPED_TRACE(text);
        auto lenient = parse_lenient_keypair_bytes(text);
        ASSERT_TRUE(lenient) << error_text(lenient);
        SecretBytes expected = json_numbers_to_bytes(parse(text));
        EXPECT_EQ(std::vector<uint8_t>(lenient->span().begin(), lenient->span().end()),
            std::vector<uint8_t>(expected.span().begin(), expected.span().end()));
    }
    const char* refused[] = {"[1,", "[1 2]", "[01]", "[-]", "[1.]", "[1e]", "[tru]", "[\"open]", "[1] x", "{}",
        "[{\"a\" 1}]", "[3.0, 1E0730, 0]", "[-1e400]", "[1, \xEF\xBB\xBF" "0]"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_lenient_keypair_bytes(text));
        EXPECT_FALSE(parse_json(text) && parse_json(text)->is_array());
    }
}

TEST(KeypairFile, ParseKeypairBytesKeepsFullNumbers)
{
    auto numbers = parse_keypair_bytes("[300, 18446744073709551615]");
    ASSERT_TRUE(numbers);
    ASSERT_EQ(numbers->size(), 2u);
    EXPECT_EQ((*numbers)[0], 300u);
    EXPECT_EQ((*numbers)[1], UINT64_MAX);
}

TEST(KeypairFile, JsonNumbersToBytesIsLenient)
{
    SecretBytes bytes = json_numbers_to_bytes(parse(R"([1, 300, -1, 1.5, "7", null, 255])"));
    EXPECT_EQ(std::vector<uint8_t>(bytes.span().begin(), bytes.span().end()),
        (std::vector<uint8_t>{1, 44, 0, 0, 0, 0, 255}));
    EXPECT_TRUE(json_numbers_to_bytes(Json::object()).empty());
}

TEST(KeypairFile, ShredOverwritesAndDeletes)
{
    TempDir dir;
    const fs::path path = dir.path() / "dev-wallet.json";
    std::ofstream(path) << "[1,2,3]";
    MUST(shred_file(path));
    EXPECT_FALSE(fs::exists(path));
    // The length cannot be read, so that failure is reported.
    EXPECT_EQ(error_text(shred_file(path)), "stat " + path.string() + ": No such file or directory");
}

// ---- an independent implementation ----

std::string run_command(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

const std::string kCrossCheckScript = std::string(VORLEN_SOURCE_DIR) + "/tests/vectors/wallet_file_crosscheck.mjs";

TEST(WalletFileCrossCheck, NodeOpensOurFileAtTheDefaultParameters)
{
    TempDir dir;
    // The real parameters (N 2^17), once, end to end.
    SampleWallet wallet(KdfSettings{}, "pa\u00dfword \u00e9");
    EXPECT_EQ(wallet.stored["kdf"]["N"], 131072);
    const fs::path path = dir.path() / "wallet.json";
    MUST(write_wallet_file(path, wallet.state(), wallet.stored, wallet.key));

    int status = 0;
    std::string plaintext = run_command(
        fmt::format("node '{}' decrypt '{}' 'pa\u00dfword e\u0301'", kCrossCheckScript, path.string()), status);
    ASSERT_EQ(status, 0) << plaintext;
    SecretBytes key_text = secret_base58_encode(wallet.imported[0].to_bytes().span());
    EXPECT_EQ(plaintext, fmt::format(R"({{"phrase":"{}","keys":["{}"]}})", kAbandon, secret_text(key_text)));

    plaintext = run_command(fmt::format("node '{}' decrypt '{}' wrong 2>&1", kCrossCheckScript, path.string()), status);
    EXPECT_NE(status, 0);
}

TEST(WalletFileCrossCheck, WeOpenNodesFile)
{
    TempDir dir;
    SampleWallet wallet;
    Json contents = Json::object();
    contents["accounts"] = Json::array();
    for (const WalletAccount& account : wallet.accounts)
        contents["accounts"].push_back(account_json(account.label, account.index, account.public_key));
    contents["active"] = 0;
    contents["backedUp"] = true;
    SecretBytes key_text = secret_base58_encode(wallet.imported[0].to_bytes().span());
    // Escapes and member order of another writer.
    contents["secrets"] = fmt::format(R"({{ "keys": ["{}"], "phrase": "\u0061{}" }})", secret_text(key_text),
        kAbandon.substr(1));
    contents["N"] = 16384;
    contents["r"] = 8;
    contents["p"] = 1;
    const fs::path contents_path = dir.path() / "contents.json";
    std::ofstream(contents_path) << dump_json(contents);
    const fs::path path = dir.path() / "wallet.json";

    int status = 0;
    std::string output = run_command(fmt::format("node '{}' write '{}' 'node password' '{}' 2>&1", kCrossCheckScript,
                                         path.string(), contents_path.string()),
        status);
    ASSERT_EQ(status, 0) << output;

    Json document = parse(testing::read_file(path));
    ASSERT_TRUE(is_wallet_file(document));
    std::vector<WalletAccount> accounts;
    for (const Json& entry : document["accounts"])
        accounts.push_back(parse_account_entry(entry).value());
    ASSERT_EQ(accounts.size(), 2u);
    SecretBytes key = MUST(derive_wallet_key("node password", document["kdf"]));
    SecretBytes plaintext = MUST(decrypt_wallet(document, key));
    WalletKeys keys = MUST(read_wallet_secrets(document, accounts, plaintext));
    ASSERT_TRUE(keys.phrase);
    EXPECT_EQ(secret_text(*keys.phrase), kAbandon);
    EXPECT_EQ(keys.account_keys[0].public_key().to_base58(), "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    EXPECT_EQ(keys.account_keys[1].public_key(), wallet.imported[0].public_key());

    auto wrong = decrypt_wallet(document, MUST(derive_wallet_key("other", document["kdf"])));
    EXPECT_EQ(error_text(wrong), kWrongPassword);
}

} // namespace
} // namespace vorlen::core
