/*
 * Checks the file helpers against real files, pipes and directories: the wording of OS errors,
 * reads with an upper limit, and replacing a file by renaming a temporary over it. Each test works
 * in its own TempDir, and the replace tests list that directory afterwards to see that no
 * temporary remains.
 */
#include "core/src/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/src/wallet/secret.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::core {
namespace {

namespace fs = std::filesystem;
using testing::directory_names;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text)
{
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(Files, ErrorsNameTheCallAndThePath)
{
    // The error number is passed in, so the message does not depend on a call that really failed.
    EXPECT_EQ(os_error("open", "/no/such/wallet.json", ENOENT).error().message(),
        "open /no/such/wallet.json: No such file or directory");
    TempDir dir;
    auto missing = open_file(dir.path() / "missing", O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Error);
    EXPECT_EQ(missing.error().message(), "open " + (dir.path() / "missing").string() + ": No such file or directory");
}

TEST(Files, BoundedReadsOfFilesAndPipes)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        size_t limit;
        bool fits;
    } cases[] = {
        {"empty", "", 4, true},
        {"under the limit", "abc", 4, true},
        {"at the limit", "abcd", 4, true},
        {"one byte over", "abcde", 4, false},
        {"far over", std::string(1 << 16, 'x'), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "file";
        write_text(path, c.content);
        // The file is opened anew for each container type, because a read moves the descriptor's
        // position.
        auto plain = read_bounded<Bytes>(open_file(path, O_RDONLY).value(), path, c.limit);
        ASSERT_TRUE(plain) << plain.error().message();
        auto text = read_bounded<std::string>(open_file(path, O_RDONLY).value(), path, c.limit);
        ASSERT_TRUE(text) << text.error().message();
        // Content over the limit is not an error: the result succeeds but holds no value. Four
        // bytes fit a limit of 4, five do not.
        ASSERT_EQ(text->has_value(), c.fits);
        if (c.fits) {
            EXPECT_EQ(**text, c.content);
        }
        auto secret = read_bounded<SecretBytes>(open_file(path, O_RDONLY).value(), path, c.limit);
        ASSERT_TRUE(secret) << secret.error().message();
        ASSERT_EQ(plain->has_value(), c.fits);
        ASSERT_EQ(secret->has_value(), c.fits);
        if (c.fits) {
            EXPECT_EQ(as_text(**plain), c.content);
            EXPECT_EQ(secret_text(**secret), c.content);
        }

        // A pipe has no size to go by: it is read up to the limit.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        FileDescriptor reader(ends[0]);
        {
            // The inner scope closes the write end before the read. While it stayed open, reading
            // a short content such as "abc" would wait for more instead of seeing the end.
            FileDescriptor writer(ends[1]);
            // Nobody reads yet while this writes, so more than the pipe can hold would block
            // forever. The 65536-byte case is cut to 4096, still far over the limit of 4.
            const size_t sent = std::min<size_t>(c.content.size(), 4096); // within the pipe's buffer
            ASSERT_TRUE(write_all(writer, as_bytes(std::string_view(c.content).substr(0, sent)), "pipe"));
        }
        auto piped = read_bounded<Bytes>(reader, "pipe", c.limit);
        ASSERT_TRUE(piped) << piped.error().message();
        EXPECT_EQ(piped->has_value(), c.fits);
    }

    // A directory opens but does not read.
    auto directory = read_bounded<Bytes>(open_file(dir.path(), O_RDONLY).value(), dir.path(), 4);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "read " + dir.path().string() + ": Is a directory");
}

TEST(Files, ReplaceThroughATemporary)
{
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    // Synced and unsynced writes must look the same from outside. For each, the first call creates
    // the file and the second replaces an existing one.
    for (Durability durability : {Durability::Synced, Durability::Unsynced}) {
        ASSERT_TRUE(replace_file(path, as_bytes("first"), 0600, durability));
        EXPECT_EQ(read_text(path), "first");
        ASSERT_TRUE(replace_file(path, as_bytes("second"), 0600, durability));
        EXPECT_EQ(read_text(path), "second");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Only the target's name is left, so the temporary was renamed and not copied.
        EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"wallet.json"});
        // Removed so that the next round starts again with creating the file.
        fs::remove(path);
    }

    // A rename that fails (a directory is in the way) leaves no temporary.
    fs::create_directory(path);
    // A file inside the directory shows later that the failed replace left its contents alone.
    write_text(path / "inside", "kept");
    auto blocked = replace_file(path, as_bytes("new"), 0600, Durability::Synced);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "rename " + path.string() + ": Is a directory");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"wallet.json"});
    EXPECT_EQ(read_text(path / "inside"), "kept");

    // No directory to create the temporary in: the error names the file
    // the caller asked for, not the temporary.
    const fs::path nowhere = dir.path() / "missing" / "wallet.json";
    auto unopened = replace_file(nowhere, as_bytes("new"), 0600, Durability::Synced);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().message(), "open " + nowhere.string() + ": No such file or directory");
}

TEST(Files, ReplaceThroughANamedTemporary)
{
    TempDir dir;
    const fs::path path = dir.path() / "prefs.json";
    const fs::path temporary = dir.path() / "prefs.tmp";
    // What a crash left behind is overwritten, not appended to.
    write_text(temporary, "a longer leftover of an earlier write");
    // The leftover is longer than the two new bytes, so a write that did not cut the file first
    // would leave its tail behind the "{}".
    ASSERT_TRUE(replace_file_through(path, temporary, as_bytes("{}"), 0644, Durability::Synced));
    EXPECT_EQ(read_text(path), "{}");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"prefs.json"});

    fs::remove(path);
    fs::create_directory(path);
    // The temporary is removed after a failed rename here too, although the caller chose its name.
    auto blocked = replace_file_through(path, temporary, as_bytes("{}"), 0644, Durability::Unsynced);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "rename " + path.string() + ": Is a directory");
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"prefs.json"});
}

} // namespace
} // namespace vorlen::core
