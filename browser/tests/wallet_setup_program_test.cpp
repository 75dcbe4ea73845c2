// A new wallet made in the browser a user runs, driven by a script: the
// sidebar asks for the setup, the dialog darkens the page, a mistyped
// confirmation is refused, the new phrase is shown once, and no word of it
// reaches anything the script, the interface files or the chrome's own
// scripts can read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/src/json.h"
#include "core/src/text.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/wallet_file_reader.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef VORLEN_PROGRAM

const std::string kHome
    = "VORLEN_HOME=data:text/html,<title>Start</title><body style=\"background:rgb(200,210,220)\">";
constexpr std::array<int, 3> kPage{200, 210, 220};
constexpr const char* kPassword = "plum kettle harbour";

// Where `word` stands as a whole word in `text` (lowercase ASCII).
std::vector<size_t> word_places(std::string_view text, std::string_view word)
{
    const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    std::vector<size_t> places;
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !letter(text[at - 1])) && (end == text.size() || !letter(text[end])))
            places.push_back(at);
    }
    return places;
}

// Whether three consecutive words of the phrase stand in `text` in their
// order, each within 200 characters of the one before, whatever lies
// between (spaces, line breaks, markup).
bool holds_phrase_part(const std::string& text, const std::vector<std::string>& words)
{
    const std::string lower = core::ascii_lower(text);
    constexpr size_t kNear = 200;
    for (size_t i = 0; i + 2 < words.size(); ++i) {
        std::vector<size_t> ends;
        for (size_t at : word_places(lower, words[i]))
            ends.push_back(at + words[i].size());
        for (size_t next = 1; next < 3 && !ends.empty(); ++next) {
            std::vector<size_t> reached;
            for (size_t at : word_places(lower, words[i + next]))
                if (std::ranges::any_of(ends, [&](size_t end) { return at >= end && at - end <= kNear; }))
                    reached.push_back(at + words[i + next].size());
            ends = std::move(reached);
        }
        if (!ends.empty())
            return true;
    }
    return false;
}

// The recovery phrase of a wallet file, read by the independent reader of
// wallet files.
std::vector<std::string> phrase_of(const fs::path& wallet_file, const std::string& password)
{
    const ProgramRun run = decrypt_wallet_file(wallet_file, password);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto document = core::parse_json(run.out);
    if (!document || !core::json_member(*document, "phrase").is_string())
        return {};
    std::vector<std::string> words;
    std::istringstream text(core::json_member(*document, "phrase").get<std::string>());
    for (std::string word; text >> word;)
        words.push_back(word);
    return words;
}

TEST(PhraseSearch, FindsThreeConsecutiveWordsWhateverSeparatesThem)
{
    const std::vector<std::string> words{"abandon", "ability", "able", "about", "above"};
    struct Case {
        const char* text;
        bool found;
    };
    const std::vector<Case> cases{
        {"abandon ability able", true},
        {"x <li>Able</li><li>about</li>\n<li>ABOVE</li>", true},
        {"ability\",\"able\",\"about", true},
        {"abandon ability", false},
        {"abandon able ability", false},
        {"abandonability able", false},
        {"unable about above", false},
        {"ability and then, much later, able about", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holds_phrase_part(c.text, words), c.found) << c.text;
    EXPECT_FALSE(holds_phrase_part(std::string("ability ") + std::string(201, ' ') + "able about", words));
}

// A script step that prints one line, or a pause that prints none: the
// test acts on the window during a pause, once the lines before it are out.
struct Script {
    core::Json steps = core::Json::array();
    size_t lines = 0;
    void step(core::Json step)
    {
        steps.push_back(std::move(step));
        ++lines;
    }
    // The number of lines printed before the pause.
    size_t pause(std::chrono::milliseconds length)
    {
        steps.push_back({{"wait", length.count()}});
        return lines;
    }
};

TEST(WalletSetupProgram, TheSidebarAsksTheDialogMakesTheWalletAndThePhraseStaysInTheDialog)
{
    const bool shots = std::getenv("VORLEN_TEST_SHOTS") != nullptr;
    // Long enough for a pixel or a picture on a busy machine; the pauses
    // for pictures only when pictures are asked for.
    constexpr auto kHold = 20s;
    const auto picture_hold = shots ? kHold : 0ms;
    TempDir out;
    const fs::path ui_file = out.path() / "while-shown.json";

    Script s;
    s.step({{"sidebarEval", "vorlen.send('wallet:setup'), 'sent'"}});
    s.step({{"waitApproval", true}});
    const size_t create_shown = s.pause(kHold);
    s.step({{"menu", "appearance:dark"}});
    const size_t create_dark = s.pause(picture_hold);
    s.step({{"answer", "approve"}, {"password", kPassword}, {"confirm", "plum kettle harbor"}});
    s.step({{"waitApproval", true}});
    s.step({{"answer", "approve"}, {"password", kPassword}, {"confirm", kPassword}});
    s.step({{"waitApproval", true}});
    const size_t secret_dark = s.pause(picture_hold);
    s.step({{"menu", "appearance:light"}});
    const size_t secret_light = s.pause(picture_hold);
    s.step({{"ui", ui_file.string()}});
    for (const char* read : {"outerHTML", "textContent", "innerText"})
        s.step({{"chromeEval", std::string("document.documentElement.") + read}});
    s.step({{"answer", "approve"}});
    s.step({{"wallet", true}});
    const size_t finished = s.pause(kHold);

    AutomationLaunch launch(VORLEN_PROGRAM, {.script = s.steps, .environment = {kHome}, .time_limit = 400s});
    WindowLaunch& w = launch.window();
    ASSERT_TRUE(w.started());
    const std::string window = w.find_window("Start · vorlen");
    ASSERT_FALSE(window.empty());
    // The lines before a pause are out: act within the pause.
    const auto at = [&](size_t lines) { return launch.await_lines(lines, 300s).size() >= lines; };

    ASSERT_TRUE(at(create_shown)) << w.output_so_far();
    EXPECT_TRUE(eventually(
        [&] {
            const auto p = w.pixel(window, 400, 500);
            return p[0] >= 0 && p != kPage;
        },
        kHold))
        << "the page is not covered: " << ::testing::PrintToString(w.pixel(window, 400, 500));
    // A loaded X server shows a repaint late: each picture waits for the
    // toolbar of its appearance, then a moment more for the dialog.
    const auto picture = [&](const std::string& name, std::array<int, 3> toolbar) {
        eventually([&] { return w.pixel(window, 1000, 41) == toolbar; }, kHold / 2);
        std::this_thread::sleep_for(1500ms);
        w.save_shot(window, name);
    };
    constexpr std::array<int, 3> kLightToolbar{247, 245, 239};
    constexpr std::array<int, 3> kDarkToolbar{29, 28, 25};
    if (shots) {
        picture("setup-create-light", kLightToolbar);
        ASSERT_TRUE(at(create_dark));
        picture("setup-create-dark", kDarkToolbar);
        ASSERT_TRUE(at(secret_dark));
        picture("setup-secret-dark", kDarkToolbar);
        ASSERT_TRUE(at(secret_light));
        picture("setup-secret-light", kLightToolbar);
    }
    ASSERT_TRUE(at(finished)) << w.output_so_far();
    EXPECT_TRUE(eventually([&] { return w.pixel(window, 400, 500) == kPage; }, kHold))
        << "the page is still covered: " << ::testing::PrintToString(w.pixel(window, 400, 500));
    const std::string ui_text = read_file(ui_file);

    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.stray, std::vector<std::string>{});
    const std::vector<std::string> lines = dump_lines(outcome.lines);
    ASSERT_EQ(lines.size(), s.lines + 1) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(outcome.lines[0]["step"], "sidebarEval");
    EXPECT_EQ(outcome.lines[1]["kind"], "setup");
    EXPECT_EQ(outcome.lines[1]["mode"], "create");
    EXPECT_EQ(outcome.lines[1]["error"], nullptr);
    EXPECT_EQ(outcome.lines[4]["kind"], "setup");
    EXPECT_EQ(outcome.lines[4]["error"], "The two passwords don't match.");
    EXPECT_EQ(outcome.lines[6]["kind"], "secret");
    EXPECT_EQ(outcome.lines[6]["what"], "phrase");
    EXPECT_EQ(outcome.lines[6]["words"], 12);
    EXPECT_EQ(outcome.lines[6]["key"], nullptr);
    const core::Json& wallet = outcome.lines[13];
    EXPECT_EQ(wallet["step"], "wallet");
    EXPECT_EQ(wallet["wallet"]["state"], "unlocked") << lines[13];
    EXPECT_EQ(wallet["wallet"]["backedUp"], true) << lines[13];
    EXPECT_EQ(wallet["touchId"], false);
    EXPECT_EQ(lines.back(), R"({"step":"done"})");

    // The chrome's readings are real pages, the dialog's title among them,
    // and the interface file was written while the phrase was shown.
    for (size_t line = 9; line < 12; ++line) {
        ASSERT_TRUE(outcome.lines[line]["result"].is_string()) << lines[line];
        EXPECT_NE(core::ascii_lower(outcome.lines[line]["result"].get<std::string>()).find("your recovery phrase"), std::string::npos)
            << lines[line];
    }
    const auto ui = core::parse_json(ui_text);
    ASSERT_TRUE(ui) << ui_text;
    EXPECT_EQ(core::json_member(core::json_member(core::json_member(*ui, "chrome"), "approval"), "kind"), "secret");

    const std::vector<std::string> words = phrase_of(w.profile() / "wallet.json", kPassword);
    ASSERT_EQ(words.size(), 12u);
    std::string all_words;
    for (const std::string& word : words)
        all_words += word + " ";
    ASSERT_TRUE(holds_phrase_part(all_words, words)) << "the search finds the phrase itself";
    EXPECT_FALSE(holds_phrase_part(outcome.run.out, words)) << "standard output";
    EXPECT_FALSE(holds_phrase_part(outcome.run.err, words)) << "standard error";
    EXPECT_FALSE(holds_phrase_part(ui_text, words)) << "the interface file";
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

#endif

} // namespace
} // namespace vorlen::testing
