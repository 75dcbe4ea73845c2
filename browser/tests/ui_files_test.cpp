/*
 * Checks the embedded page files from three sides: the name lookup, the contents of the compiled
 * table, and the script that generates such a table. Contents are compared as SHA-256 digests,
 * first with the files in the source tree and then with digests compiled into the test, so the
 * second comparison needs no files. The generator runs through the shell on temporary trees and is
 * judged by its exit status, its log and whether it wrote a table.
 */
#include "browser/src/embedded/ui_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::browser {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes)
{
    return core::hex_lower(core::sha256(core::as_bytes(bytes)));
}

std::string read_file(const fs::path& path)
{
    // Binary mode keeps the bytes untranslated. A file that cannot be opened gives an empty
    // string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UiFiles, LookupIsExactAndFirstEntryWins)
{
    // The third entry repeats the first name with other bytes, so getting "kit" back shows that
    // the earlier entry is chosen.
    static constexpr std::array<UiFile, 3> table{{
        {"ui/kit.js", "kit"},
        {"styles/paper.css", "paper"},
        {"ui/kit.js", "second"},
    }};
    struct Case {
        std::string_view name;
        std::optional<std::string_view> bytes;
    };
    const Case cases[] = {
        {"ui/kit.js", "kit"},
        {"styles/paper.css", "paper"},
        {"UI/kit.js", std::nullopt},
        {"ui/kit.JS", std::nullopt},
        {"/ui/kit.js", std::nullopt},
        {"ui//kit.js", std::nullopt},
        {"ui/kit.js/", std::nullopt},
        {"ui/kit", std::nullopt},
        {"kit.js", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup_ui_asset(table, c.name), c.bytes);
    }
}

// Every file in the page folders of the source tree is in the program, byte
// for byte, and the program carries nothing else.
TEST(UiFiles, EmbeddedTableEqualsTheRepositoryFiles)
{
    const fs::path root = VORLEN_SOURCE_DIR;
    std::set<std::string> on_disk;
    for (const char* folder : {"chrome", "sidebar", "handle", "ui", "pages", "styles", "assets"}) {
        // The directory iterator throws on a missing path, so an absent folder is skipped.
        if (!fs::exists(root / folder))
            continue;
        // Paths are cut to the form the table uses, with forward slashes: root/ui/kit.js becomes
        // "ui/kit.js".
        for (const auto& entry : fs::recursive_directory_iterator(root / folder))
            if (entry.is_regular_file())
                on_disk.insert(entry.path().lexically_relative(root).generic_string());
    }
    // Guards against a wrong root, where an empty set could match an empty table.
    ASSERT_TRUE(on_disk.contains("styles/user-template.css"));

    std::set<std::string> embedded;
    for (const UiFile& file : embedded_ui_files()) {
        SCOPED_TRACE(file.name);
        embedded.insert(std::string(file.name));
        EXPECT_EQ(sha256_hex(file.bytes), sha256_hex(read_file(root / file.name)));
        // A repeated name with different bytes fails here; the set alone would fold the two into
        // one.
        EXPECT_EQ(lookup_ui_asset(file.name), file.bytes);
    }
    EXPECT_EQ(embedded, on_disk);
}

// The digest must be lower-case hex, since it is compared with sha256_hex output as text.
struct Digest {
    std::string_view name;
    std::string_view sha256;
};

// What the build saw when it made the table.
constexpr Digest build_digests[] = {
#include "ui_file_digests.inc"
};

// Serving needs no file: from an empty directory, with no way to the source
// tree, every entry is still there and whole.
TEST(UiFiles, ServesEveryEntryWithoutTheSourceTree)
{
    testing::TempDir empty;
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so relative paths now resolve inside the
    // empty folder.
    fs::current_path(empty.path());

    ASSERT_EQ(embedded_ui_files().size(), std::size(build_digests));
    for (const Digest& digest : build_digests) {
        SCOPED_TRACE(digest.name);
        auto bytes = lookup_ui_asset(digest.name);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(sha256_hex(*bytes), digest.sha256);
    }
    EXPECT_TRUE(fs::is_empty(empty.path()));
    fs::current_path(before);
}

// The table generator run on small source trees: a stray file in a page
// folder stops it with a message that names the file.
TEST(UiFiles, StrayFileInAPageFolderStopsTheBuild)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> files;
        std::string_view stray; // empty: the build goes on
    };
    // README.md lies outside the page folders and is accepted. The first row also has only two
    // page files, so listed files may be absent.
    const Case cases[] = {
        {"listed files only", {"styles/paper.css", "ui/kit.js", "README.md"}, ""},
        {"unlisted name", {"styles/paper.css", "styles/extra.css"}, "styles/extra.css"},
        {"case differs", {"styles/Paper.css"}, "styles/Paper.css"},
        {"hidden file", {"ui/.kit.js.swp"}, "ui/.kit.js.swp"},
        {"deeper folder", {"assets/old/icon.png"}, "assets/old/icon.png"},
        {"another page host", {"pages/other/index.html"}, "pages/other/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tree;
        for (std::string_view file : c.files) {
            fs::create_directories((tree.path() / file).parent_path());
            std::ofstream(tree.path() / file) << "x";
        }
        // Both outputs sit at the top of the tree, outside the page folders, so they cannot count
        // as strays.
        const fs::path table = tree.path() / "out.cpp";
        const fs::path log = tree.path() / "log.txt";
        // CMake's script mode needs the -D settings before -P. Errors go to stderr, which the
        // redirection adds to the log.
        const std::string command = std::string("'") + VORLEN_CMAKE_COMMAND + "' -DVORLEN_UI_ROOT='"
            + tree.path().string() + "' -DVORLEN_UI_TABLE='" + table.string() + "' -P '"
            + VORLEN_EMBED_SCRIPT + "' >'" + log.string() + "' 2>&1";
        // The status is in the platform's own encoding, so the checks only tell zero from nonzero.
        const int status = std::system(command.c_str());
        const std::string output = read_file(log);
        if (c.stray.empty()) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_TRUE(fs::exists(table));
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(output.find(c.stray), std::string::npos) << output;
            EXPECT_FALSE(fs::exists(table));
        }
    }
}

} // namespace
} // namespace vorlen::browser
