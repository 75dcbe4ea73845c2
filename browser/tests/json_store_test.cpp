/*
 * Tests the life of the preferences and history files: reading into a JsonStore, changing it, and
 * saving it. Reading fills in defaults, leaves the store clean, and sets keep_unreadable when the
 * file exists but cannot be parsed. Saving writes only a dirty store and clears the flag on
 * success. The later tests cover what must not be lost: an unreadable file is set aside before it
 * is replaced, and a failed write leaves both the old file and the dirty flag for another try.
 */
#include "browser/src/profile/json_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "browser/src/profile/json_file.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"

namespace vorlen::browser {
namespace {

// Compared as dumped text, so the order of the members matters as much as their values.
const std::string kDefaults = R"({"sidebar":{"open":true,"section":"site","width":410},"style":{"default":"site","sites":{}}})";

TEST(ProfileStores, ReadsPreferences)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string document;
        bool unreadable = false;
    };
    // The file is laid over the defaults member by member, one level down: a width of 500 replaces
    // 410 and leaves "open" and "section" alone, but "sites" is replaced as a whole. Valid JSON of
    // the wrong type, such as the array, yields the defaults without being flagged unreadable. An
    // empty file is flagged, unlike a missing one.
    const Case cases[] = {
        {"no file", {}, kDefaults},
        {"one sidebar member", R"({"sidebar": {"width": 500}})",
            R"({"sidebar":{"open":true,"section":"site","width":500},"style":{"default":"site","sites":{}}})"},
        {"style sites keep the default style", R"({"style": {"sites": {"a.sol": "paper"}}})",
            R"({"sidebar":{"open":true,"section":"site","width":410},"style":{"default":"site","sites":{"a.sol":"paper"}}})"},
        {"new members are appended in the file's order",
            R"({"rpc": {"devnet": ["https://d.example"]}, "sidebar": {"x": 1, "open": false}, "appearance": "dark"})",
            R"({"sidebar":{"open":false,"section":"site","width":410,"x":1},"style":{"default":"site","sites":{}},)"
            R"("rpc":{"devnet":["https://d.example"]},"appearance":"dark"})"},
        {"one level deep only", R"({"style": {"sites": {}}})", kDefaults},
        {"a member that is not an object replaces", R"({"sidebar": 5})",
            R"({"sidebar":5,"style":{"default":"site","sites":{}}})"},
        {"an object replaces a member that is not one... of the file", R"({"style": "paper"})",
            R"({"sidebar":{"open":true,"section":"site","width":410},"style":"paper"})"},
        {"an array", R"([{"sidebar": 5}])", kDefaults},
        {"empty file", "", kDefaults, true},
        {"not JSON", R"({"sidebar": )", kDefaults, true},
        {"not UTF-8", "{\"appearance\": \"d\xe4rk\"}", kDefaults, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // No value means that no file is created, which is a different case from a file with empty
        // text.
        if (c.file)
            testing::write_file(dir.path() / "prefs.json", *c.file);
        JsonStore store = read_prefs_store(dir.path() / "prefs.json");
        EXPECT_EQ(core::dump_json(store.document), c.document);
        // Filling in defaults does not count as a change, so merely opening a profile causes no
        // write.
        EXPECT_FALSE(store.dirty);
        EXPECT_EQ(store.keep_unreadable, c.unreadable);
    }
}

TEST(ProfileStores, ReadsHistory)
{
    const std::string six_hundred = testing::numbered_history(600);
    struct Case {
        const char* name;
        std::optional<std::string> file;
        size_t entries;
        bool unreadable = false;
    };
    // Loading neither checks the entries nor applies the limit of 500; trimming happens when a
    // visit is recorded. An object at the top level gives an empty list but is not flagged, since
    // it did parse.
    const Case cases[] = {
        {"no file", {}, 0},
        {"entries of any type", R"([{"url": "a"}, 5, "b", null])", 4},
        {"600 entries stay until a visit", six_hundred, 600},
        {"an object", R"({"url": "a"})", 0},
        {"not JSON", "[{", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        if (c.file)
            testing::write_file(dir.path() / "history.json", *c.file);
        JsonStore store = read_history_store(dir.path() / "history.json");
        // Must hold even after a failed read, because later code treats the document as a list.
        ASSERT_TRUE(store.document.is_array());
        EXPECT_EQ(store.document.size(), c.entries);
        EXPECT_FALSE(store.dirty);
        EXPECT_EQ(store.keep_unreadable, c.unreadable);
    }
}

// The files are exactly these bytes: pretty preferences, compact history,
// no final line break, written into a profile that did not exist yet.
TEST(ProfileStores, WritesExactFiles)
{
    testing::TempDir dir;
    // Two missing levels, so saving has to create the parent directory as well.
    const auto profile = dir.path() / "new" / "vorlen";
    JsonStore prefs = read_prefs_store(profile / "prefs.json");
    JsonStore history = read_history_store(profile / "history.json");

    // Nothing changed: nothing is written.
    EXPECT_TRUE(save_prefs_store(prefs));
    EXPECT_FALSE(std::filesystem::exists(profile));

    // store_set marks the store dirty by itself. A new member goes to the end, while "sidebar"
    // below keeps its first place and has its whole value replaced, as the expected file shows.
    store_set(prefs, "appearance", "dark");
    store_set(prefs, "sidebar", {{"open", false}, {"section", "wallet"}, {"width", 250.5}});
    EXPECT_TRUE(prefs.dirty);
    history.document.push_back({{"url", "sol://a.sol/"}, {"visits", 2}, {"title", "Ä \"q\""}});
    // The document was changed directly, without store_set, so the flag has to be set by hand or
    // the save would write nothing.
    history.dirty = true;
    EXPECT_TRUE(save_prefs_store(prefs));
    EXPECT_TRUE(save_history_store(history));
    EXPECT_FALSE(prefs.dirty);
    EXPECT_FALSE(history.dirty);

    EXPECT_EQ(testing::read_file(profile / "prefs.json"), R"({
  "sidebar": {
    "open": false,
    "section": "wallet",
    "width": 250.5
  },
  "style": {
    "default": "site",
    "sites": {}
  },
  "appearance": "dark"
})");
    EXPECT_EQ(testing::read_file(profile / "history.json"), R"([{"url":"sol://a.sol/","visits":2,"title":"Ä \"q\""}])");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(profile))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact listing also shows that no .tmp file is left behind. It is sorted first because
    // directory iteration has no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"history.json", "prefs.json"}));
}

TEST(ProfileStores, TemporaryNames)
{
    // Only the last extension is replaced, so a.b.json becomes a.b.tmp, and a name without one
    // gets .tmp added. The temporary stays in the directory of its target.
    const std::pair<const char*, const char*> cases[] = {
        {"/p/prefs.json", "/p/prefs.tmp"},
        {"/p/history.json", "/p/history.tmp"},
        {"/p/session.json", "/p/session.tmp"},
        {"/p/user", "/p/user.tmp"},
        {"/p/a.b.json", "/p/a.b.tmp"},
    };
    for (const auto& [path, temporary] : cases)
        EXPECT_EQ(temporary_path(path).string(), temporary);
}

// A file that could not be read is moved aside before the first save puts
// the in-memory document in its place, so nothing the user had is lost.
TEST(ProfileStores, KeepsAnUnreadableFile)
{
    for (const char* name : {"prefs.json", "history.json"}) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        const auto path = dir.path() / name;
        testing::write_file(path, "{\"sidebar\": {\"open\": fal");
        JsonStore store = std::string_view(name) == "prefs.json" ? read_prefs_store(path) : read_history_store(path);
        // Reading alone changes nothing on disk.
        EXPECT_EQ(testing::read_file(path), "{\"sidebar\": {\"open\": fal");
        // A clean store is not written, so without this the save would leave the broken file where
        // it is.
        store.dirty = true;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(std::string_view(name) == "prefs.json" ? save_prefs_store(store) : save_history_store(store));
        const std::string note = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(note,
            "vorlen: " + path.string() + " could not be read; it is kept as " + path.string() + ".unreadable\n");
        EXPECT_EQ(testing::read_file(path.string() + ".unreadable"), "{\"sidebar\": {\"open\": fal");
        // The original path now holds the in-memory document, which parses again.
        EXPECT_TRUE(read_json_file(path));
        // Later saves replace the file as usual.
        store.dirty = true;
        ::testing::internal::CaptureStderr();
        // The second save must be silent and leave the copy alone: setting aside happens once,
        // otherwise the good file just written would replace what was kept.
        EXPECT_TRUE(std::string_view(name) == "prefs.json" ? save_prefs_store(store) : save_history_store(store));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::read_file(path.string() + ".unreadable"), "{\"sidebar\": {\"open\": fal");
    }
}

// A write that fails (here: the file-size limit) leaves the store dirty and
// the old file whole, and the next save writes it. In a child process, since
// the limit is process-wide.
TEST(ProfileStores, FailedWriteIsRetriedBySave)
{
    testing::TempDir dir;
    const auto path = dir.path() / "prefs.json";
    testing::write_file(path, R"({"appearance": "light"})");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, 1 to 4 by the step that failed. It leaves with
    // _exit, which runs no destructors, so `dir` stays for the parent to clean up. SIGXFSZ is
    // ignored before the limit is lowered, since by default it ends the process; ignored, the
    // write fails with an error instead.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        (void)!::freopen("/dev/null", "w", stderr);
        JsonStore store = read_prefs_store(path);
        store_set(store, "appearance", "dark");
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Kept to lift the limit again. Only the soft limit is lowered below, and a process may
        // raise that back up to its hard limit.
        const rlimit original = limit;
        // 16 bytes are fewer than the document needs, as it includes the defaults, so the write
        // cannot complete.
        limit.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (save_prefs_store(store) || !store.dirty)
            ::_exit(1);
        // The failed save must also have removed its partly written temporary file.
        if (testing::read_file(path) != R"({"appearance": "light"})" || std::filesystem::exists(dir.path() / "prefs.tmp"))
            ::_exit(2);
        ::setrlimit(RLIMIT_FSIZE, &original);
        // Nothing is set again before this call: the change and the dirty flag from the failed
        // attempt are enough.
        if (!save_prefs_store(store) || store.dirty)
            ::_exit(3);
        auto saved = read_json_file(path);
        if (!saved || (*saved)["appearance"] != "dark")
            ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace vorlen::browser
