/*
 * Checks how the wallet is chosen and loaded at start-up, first by calling `load_startup_wallet`
 * on prepared directories, then by running the program itself. One table pairs a profile, and
 * perhaps a key path from the environment, with either an exact error text or the wallet's kind,
 * labels and active account. Another test loads a key file in a forked child and searches the
 * child's heap for what is left of its text. That test needs an order: write the file, wipe
 * inherited copies, load, search. The helpers at the top build the key and wallet texts from one
 * published test key and fixed addresses.
 */
#include "browser/src/app/wallet_startup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/src/wallet/keystore.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/run_program.h"

namespace vorlen::browser {
namespace {

// RFC 8032 section 7.1, test 1: the secret key, then the public key.
constexpr uint8_t kTest1[64] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec,
    0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60, 0xd7,
    0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3,
    0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
// The public half of the key above in base58, which a loaded key file must show as its account's
// address.
constexpr std::string_view kTest1Address = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";

// The Solana CLI's keypair file: the 64 numbers, comma-separated, in
// brackets. Written into `out` without touching the heap; returns the length.
size_t keypair_text(char (&out)[512], size_t count = 64)
{
    // The longest text has 64 numbers of up to three digits, 63 commas and two brackets, 257
    // characters in all, so it fits in 512 with its terminator. `count` may not exceed 64, the
    // size of the key.
    size_t length = 0;
    out[length++] = '[';
    for (size_t i = 0; i < count; ++i)
        length += static_cast<size_t>(
            std::snprintf(out + length, sizeof out - length, i ? ",%u" : "%u", static_cast<unsigned>(kTest1[i])));
    out[length++] = ']';
    out[length] = 0;
    return length;
}

// The same text as a string, for tests that may use the heap. The heap test calls `keypair_text`
// directly instead, because this string would leave a copy there.
std::string keypair_file(size_t count = 64)
{
    char text[512];
    return std::string(text, keypair_text(text, count));
}

// `accounts` may be 3 at most, the number of addresses here. `active` is written as given, so a
// test can name an account that does not exist.
std::string wallet_v2(int active, int accounts)
{
    std::string entries;
    const char* addresses[] = {"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk",
        "3YqEpfo3c818GhvbQ1UmVY1nJxw16vtu4JB9peJXT94k", "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z"};
    for (int i = 0; i < accounts; ++i)
        entries += std::string(i ? "," : "") + R"({"label": "A)" + std::to_string(i) + R"(", "address": ")"
            + addresses[i] + R"("})";
    return R"({"vorlen": "wallet", "version": 2, "active": )" + std::to_string(active) + R"(, "accounts": [)" + entries
        + "]}";
}

// Takes the expected message from the parser itself, so the table does not depend on its wording.
// A text that parses after all gives "(parsed)", which the loader's error would not match.
std::string error_of(std::string_view text)
{
    auto parsed = core::parse_json(text);
    return parsed ? std::string("(parsed)") : parsed.error();
}

TEST(StartupWallet, LoadsOrRefusesEachSource)
{
    testing::TempDir dir;
    const auto& root = dir.path();
    std::filesystem::create_directories(root / "with-dev");
    testing::write_file(root / "with-dev/dev-wallet.json", keypair_file());
    std::filesystem::create_directories(root / "bad-dev");
    // The array is cut short, so a loader that reads this file must report an error. Later cases
    // use the directory to show that the profile was not read.
    testing::write_file(root / "bad-dev/dev-wallet.json", "[1, 2");
    std::filesystem::create_directories(root / "empty-object");
    testing::write_file(root / "empty-object/wallet.json", "{}");
    std::filesystem::create_directories(root / "array");
    testing::write_file(root / "array/wallet.json", keypair_file());
    std::filesystem::create_directories(root / "latin1");
    testing::write_file(root / "latin1/wallet.json", "{\"vorlen\": \"wallet\", \"version\": 2, \"label\": \"caf\xe9\"}");
    std::filesystem::create_directories(root / "three");
    // Active index 7 with three accounts: the loader is expected to settle on the last one, index
    // 2.
    testing::write_file(root / "three/wallet.json", wallet_v2(7, 3));
    // Not JSON, so the case would fail if the loader read the key file although a wallet.json
    // stands beside it.
    testing::write_file(root / "three/dev-wallet.json", "not read");
    std::filesystem::create_directories(root / "loop");
    // The link names itself, so following it ends in the system's "too many levels" error and not
    // in "no such file", which would count as having no wallet.
    std::filesystem::create_symlink(root / "loop/wallet.json", root / "loop/wallet.json");
    // Makes wallet.json itself a directory; opening it can succeed, and the error is expected from
    // the read.
    std::filesystem::create_directories(root / "dir/wallet.json");
    std::filesystem::create_directories(root / "dangling");
    // A link whose target is missing must be an error, unlike a missing wallet.json, which means
    // there is no wallet.
    std::filesystem::create_symlink(root / "gone.json", root / "dangling/wallet.json");
    std::filesystem::create_directories(root / "to-dir");
    std::filesystem::create_symlink(root / "dir", root / "to-dir/wallet.json");
    testing::write_file(root / "key.json", keypair_file());
    testing::write_file(root / "short.json", keypair_file(63));
    testing::write_file(root / "object.json", "{}");
    testing::write_file(root / "text.json", R"("a key")");
    testing::write_file(root / "broken.json", R"({"vorlen": )");
    std::string word = keypair_file();
    // Replaces what follows the last comma: the final byte 0x1a, written as 26, becomes the string
    // "x". There are still 64 elements, so the length check passes and the key check has to refuse
    // it.
    word.replace(word.rfind(',') + 1, std::string::npos, "\"x\"]");
    testing::write_file(root / "word.json", word);

    struct Case {
        const char* name;
        std::filesystem::path profile;
        // Without a value the profile is used. With one, the path alone decides, even if no file
        // is there.
        std::optional<std::filesystem::path> env;
        // The error text, or empty for a wallet.
        std::string error;
        // The defaults let an error case end after its message, since the fields from here on are
        // compared only for a loaded wallet.
        core::WalletKind kind = core::WalletKind::None;
        std::vector<std::string> labels = {};
        size_t active = 0;
    };
    // Cases with a path from the environment use a profile whose key file is broken, or one that
    // does not exist. With the broken one, falling back to the profile would show as an error
    // instead of the expected wallet.
    const Case cases[] = {
        {"no wallet anywhere", root / "nothing", {}, "", core::WalletKind::None, {}},
        {"profile key file", root / "with-dev", {}, "", core::WalletKind::Plaintext, {"Account 1"}},
        {"profile key file that does not parse", root / "bad-dev", {}, core::parse_keypair_bytes("[1, 2").error().message()},
        {"profile wallet that is not a wallet file", root / "empty-object", {},
            (root / "empty-object/wallet.json").string() + " is not a vorlen wallet file"},
        {"profile wallet holding a key array", root / "array", {},
            (root / "array/wallet.json").string() + " is not a vorlen wallet file"},
        {"profile wallet not UTF-8", root / "latin1", {}, (root / "latin1/wallet.json").string() + " is not UTF-8 text"},
        {"active index past the accounts", root / "three", {}, "", core::WalletKind::Encrypted, {"A0", "A1", "A2"}, 2},
        {"self-looping symlink", root / "loop", {},
            "stat " + (root / "loop/wallet.json").string() + ": Too many levels of symbolic links"},
        {"directory", root / "dir", {}, "read " + (root / "dir/wallet.json").string() + ": Is a directory"},
        {"symlink to nothing", root / "dangling", {},
            (root / "dangling/wallet.json").string() + " is a link to " + (root / "gone.json").string()
                + ", which does not exist"},
        {"symlink to a directory", root / "to-dir", {},
            (root / "to-dir/wallet.json").string() + " is a link to " + (root / "dir").string()
                + ", which is not a regular file"},
        {"env key file", root / "bad-dev", root / "key.json", "", core::WalletKind::Plaintext, {"Account 1"}},
        {"env wallet file", root / "bad-dev", root / "three/wallet.json", "", core::WalletKind::Encrypted,
            {"A0", "A1", "A2"}, 2},
        {"missing env file skips the profile", root / "bad-dev", root / "none.json", "", core::WalletKind::None, {}},
        {"env key file of 63 bytes", root / "nothing", root / "short.json", "a keypair is 64 bytes"},
        {"env object", root / "nothing", root / "object.json", "a keypair is 64 bytes"},
        {"env text", root / "nothing", root / "text.json", "a keypair is 64 bytes"},
        {"env not JSON", root / "nothing", root / "broken.json", error_of(R"({"vorlen": )")},
        // An element that is not a number reads as 0, which the key check
        // then refuses.
        {"env key element not a number", root / "nothing", root / "word.json",
            "the keypair's public key does not match its private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error cases stop after comparing the text; the others go on to the wallet's
        // contents.
        auto wallet = load_startup_wallet({c.profile, c.env});
        if (!c.error.empty()) {
            ASSERT_FALSE(wallet);
            EXPECT_EQ(wallet.error(), c.error);
            continue;
        }
        ASSERT_TRUE(wallet) << wallet.error();
        EXPECT_EQ(wallet->kind(), c.kind);
        // A path from the environment marks the wallet as Env even if no file was there and the
        // wallet is empty.
        EXPECT_EQ(wallet->source(), c.env ? core::WalletSource::Env : core::WalletSource::Profile);
        std::vector<std::string> labels;
        for (const auto& account : wallet->accounts())
            labels.push_back(account.label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(wallet->active(), c.active);
        // "Account 1" is the label given to a bare key file, which has none of its own; the
        // accounts of the wallet files are labelled A0 to A2. The address is therefore compared
        // only where the test key was loaded.
        if (c.labels == std::vector<std::string>{"Account 1"}) {
            EXPECT_EQ(wallet->accounts()[0].public_key.to_base58(), kTest1Address);
        }
    }
}

// After a key file given through VORLEN_WALLET is loaded, no run of its
// text is left anywhere in the heap, freed blocks included. Run in a child
// process, whose heap holds nothing but what loading left.
TEST(StartupWallet, KeyFileTextDoesNotStayInTheHeap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps its own heap outside the program break";
#endif
    testing::TempDir dir;
    const std::string path = (dir.path() / "key.json").string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit` on each path, so it runs no destructors and does not remove
    // the directory that the parent still owns.
    if (child == 0) {
        // The text is kept on the stack and written with plain system calls, because a string or a
        // buffered stream could put a copy of it in the heap being searched.
        char text[512];
        const size_t length = keypair_text(text);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, text, length) != static_cast<ssize_t>(length) || ::close(fd) != 0)
            ::_exit(10);
        // The heap is the main arena, between the data segment and the
        // program break. Copies inherited from this test process (other
        // tests' key files) are scrubbed first, so only loading can leave one.
        FILE* maps = std::fopen("/proc/self/maps", "r");
        char line[512];
        uintptr_t start = 0;
        uintptr_t end = 0;
        // Each line of the map begins with an address range in hexadecimal. The one marked
        // "[heap]" gives the bounds for the search; without it the child exits with 12.
        while (maps && std::fgets(line, sizeof line, maps))
            if (std::strstr(line, "[heap]"))
                std::sscanf(line, "%lx-%lx", &start, &end);
        if (!start)
            ::_exit(12);
        // Searching for pieces of 40 characters, not the whole text, also finds a copy that is
        // partly overwritten, as happens when the allocator writes its own links into a freed
        // block.
        constexpr size_t kRun = 40;
        auto find_run = [&]() -> char* {
            // Tries each 40-character piece of the text, starting at each offset in turn, and
            // returns the first place where one stands in the heap.
            for (size_t offset = 0; offset + kRun <= length; ++offset)
                if (void* found = ::memmem(reinterpret_cast<void*>(start), end - start, text + offset, kRun))
                    return static_cast<char*>(found);
            return nullptr;
        };
        // Wipes one piece at a time and searches again until none is left. The loop ends because
        // the text contains no zero bytes, so a wiped place cannot match again.
        while (char* found = find_run())
            std::memset(found, 0, kRun);
        {
            // The inner block destroys the wallet before the second search, so what it leaves
            // behind when it is freed is searched too. Exit code 11 means that the key did not
            // load as expected, in which case the search would prove nothing.
            auto wallet = load_startup_wallet({dir.path(), path});
            if (!wallet || wallet->accounts().size() != 1 || wallet->accounts()[0].label != "Account 1"
                || wallet->accounts()[0].public_key.to_base58() != kTest1Address)
                ::_exit(11);
        }
        // Loading may have grown the heap.
        if (std::fseek(maps, 0, SEEK_SET) != 0)
            ::_exit(12);
        // The bounds are read again after rewinding the map, since text in a part of the heap
        // added during loading would lie past the old end.
        while (std::fgets(line, sizeof line, maps))
            if (std::strstr(line, "[heap]"))
                std::sscanf(line, "%lx-%lx", &start, &end);
        if (find_run())
            ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked before the code is compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the key file's text is still in the heap; 10-12: the check could not run";
}

#ifdef VORLEN_PROGRAM
// The program as a user starts it, with nothing else in its environment (no
// display either): a wallet that cannot be loaded stops it with one line,
// before it looks for a display.
TEST(StartupWallet, ProgramStopsOnAWalletItCannotLoad)
{
    testing::TempDir dir;
    const auto& root = dir.path();
    std::filesystem::create_directories(root / "object");
    testing::write_file(root / "object/wallet.json", "{}");
    std::filesystem::create_directories(root / "loop");
    std::filesystem::create_symlink(root / "loop/wallet.json", root / "loop/wallet.json");
    std::filesystem::create_directories(root / "dir/wallet.json");
    std::filesystem::create_directories(root / "fine");
    // A broken key file: if it were read although `VORLEN_WALLET` is set, the program would report
    // the wallet and never reach the display error expected below.
    testing::write_file(root / "fine/dev-wallet.json", "[1, 2");
    // Profiles as the browser makes them, closed to other users: a wider
    // one gets a line of its own on stderr.
    for (const char* profile : {"object", "loop", "dir", "fine"})
        std::filesystem::permissions(root / profile, std::filesystem::perms::owner_all);

    struct Case {
        const char* name;
        std::vector<std::string> environment;
        int status;
        std::string err;
    };
    // The words the program puts before the loader's own message; the rest of each expected line
    // is the text the loader test above also checks.
    const std::string prefix = "vorlen: could not load the wallet: ";
    // The first three cases stop at the wallet. The last gets past it, because a missing
    // `VORLEN_WALLET` file counts as no wallet, and ends at the display instead. The exit status
    // is 1 in each, so only the error text tells how far the program came.
    const Case cases[] = {
        {"not a wallet file", {"VORLEN_PROFILE=" + (root / "object").string()}, 1,
            prefix + (root / "object/wallet.json").string() + " is not a vorlen wallet file\n"},
        {"self-looping symlink", {"VORLEN_PROFILE=" + (root / "loop").string()}, 1,
            prefix + "stat " + (root / "loop/wallet.json").string() + ": Too many levels of symbolic links\n"},
        {"directory", {"VORLEN_PROFILE=" + (root / "dir").string()}, 1,
            prefix + "read " + (root / "dir/wallet.json").string() + ": Is a directory\n"},
        {"missing VORLEN_WALLET leaves the profile's key file alone",
            {"VORLEN_PROFILE=" + (root / "fine").string(), "VORLEN_WALLET=" + (root / "none.json").string()}, 1,
            "vorlen: cannot open the display\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = testing::run_program(VORLEN_PROGRAM, c.environment);
        EXPECT_EQ(run.status, c.status);
        // The whole of standard error is compared, so a second message or a warning beside the
        // expected line also fails the case.
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}
#endif

} // namespace
} // namespace vorlen::browser
