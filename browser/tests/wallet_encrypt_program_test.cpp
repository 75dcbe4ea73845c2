// A profile whose wallet key lies unencrypted, opened as a user opens the
// browser: the window asks for a password at once, the person types it
// twice, and afterwards only the encrypted file is left, with none of the
// old key's bytes anywhere in the profile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/address.h"
#include "core/src/json.h"
#include "core/src/wallet/hd.h"
#include "core/src/wallet/secret.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/wallet_file_reader.h"
#include "support/window_launch.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef VORLEN_PROGRAM

const std::string kHome
    = "VORLEN_HOME=data:text/html,<title>Start</title><body style=\"background:rgb(200,210,220)\">";
constexpr std::array<int, 3> kPage{200, 210, 220};
constexpr const char* kPassword = "quiet meadow lantern";

// The forms the old key can take in a file: its raw bytes (the whole pair
// and the seed alone), the key file's own text and its base58 text.
std::vector<std::string> key_forms(const core::Keypair& key)
{
    const core::SecretBytes pair = key.to_bytes();
    const std::string raw(core::secret_text(pair));
    std::string listed = "[";
    for (size_t i = 0; i < pair.size(); ++i)
        listed += fmt::format("{}{}", i ? "," : "", pair[i]);
    listed += "]";
    return {raw, raw.substr(0, 32), listed, listed.substr(0, 60), core::base58_encode(core::secret_view(pair))};
}

// Every file under the folder whose bytes hold one of the forms.
std::vector<std::string> files_holding(const fs::path& folder, const std::vector<std::string>& forms)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = read_file(entry.path());
        for (size_t i = 0; i < forms.size(); ++i)
            if (bytes.find(forms[i]) != std::string::npos)
                found.push_back(fmt::format("{} (form {})", entry.path().string(), i));
    }
    return found;
}

// The dialog takes the keyboard when it shows. The first try types the
// password, moves on with Return as a person would, types the
// confirmation and approves with Return. Keys can go astray on a loaded X
// server: a refused try puts the focus back in the password field with
// both fields kept, so a later try replaces both texts.
void type_passwords(const WindowLaunch& launch, const std::string& window, int attempt)
{
    launch.on_display({"xdotool", "windowfocus", "--sync", window});
    const auto key = [&](std::string name) { launch.on_display({"xdotool", "key", "--window", window, name}); };
    const auto type = [&] {
        EXPECT_EQ(launch.on_display({"xdotool", "type", "--window", window, "--delay", "20", kPassword}).status, 0);
    };
    if (attempt == 0) {
        type();
        key("Return");
    } else {
        key("ctrl+a");
        type();
        key("Tab");
        key("ctrl+a");
    }
    type();
    key("Return");
    launch.save_shot(window, "setup-encrypt-typed-" + std::to_string(attempt));
}

void encrypt_by_typing(const std::string& appearance)
{
    core::Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(i * 37 + 11);
    const core::Keypair key = *core::Keypair::from_seed(seed);
    const std::vector<std::string> forms = key_forms(key);
    WindowLaunch launch(VORLEN_PROGRAM,
        {.environment = {kHome},
            .time_limit = 300s,
            .profile_files = {{"dev-wallet.json", forms[2]},
                {"prefs.json", R"({"appearance": ")" + appearance + R"("})"}}});
    ASSERT_TRUE(launch.started());
    ASSERT_EQ(files_holding(launch.profile(), forms).size(), 2u) << "the search finds the key file's own forms";
    const std::string window = launch.find_window("Start · vorlen");
    ASSERT_FALSE(window.empty());

    // The dialog covers the page as soon as the window shows.
    const auto covered = [&] {
        const auto p = launch.pixel(window, 400, 500);
        return p[0] >= 0 && p != kPage;
    };
    if (!eventually(covered, 120s)) {
        launch.save_shot(window, "setup-encrypt-" + appearance + "-not-covered");
        FAIL() << ::testing::PrintToString(launch.pixel(window, 400, 500));
    }
    // A loaded X server shows a repaint late: the picture waits a moment.
    if (std::getenv("VORLEN_TEST_SHOTS")) {
        std::this_thread::sleep_for(3s);
        launch.save_shot(window, "setup-encrypt-" + appearance);
    }

    const auto encrypted = [&] {
        return fs::exists(launch.profile() / "wallet.json") && !fs::exists(launch.profile() / "dev-wallet.json");
    };
    for (int attempt = 0; attempt < 3 && !encrypted(); ++attempt) {
        type_passwords(launch, window, attempt);
        // The key's encryption is slow on purpose: a try counts as lost
        // only when the dialog still waits long after.
        eventually(encrypted, 30s);
    }
    ASSERT_TRUE(eventually(encrypted, 120s));
    EXPECT_TRUE(eventually([&] { return launch.pixel(window, 400, 500) == kPage; }, 60s))
        << ::testing::PrintToString(launch.pixel(window, 400, 500));

    // The password is exactly what was typed: the independent reader opens
    // the file with it.
    const ProgramRun opened = decrypt_wallet_file(launch.profile() / "wallet.json", kPassword);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(files_holding(launch.profile(), forms), std::vector<std::string>{});

    EXPECT_EQ(launch.on_display({VORLEN_CLOSE_WINDOW, window}).status, 0);
    const WindowLaunch::Outcome outcome = launch.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(files_holding(launch.profile(), forms), std::vector<std::string>{});
}

TEST(WalletEncryptProgram, TypedPasswordsEncryptTheKeyFileInLight) { encrypt_by_typing("light"); }

TEST(WalletEncryptProgram, TypedPasswordsEncryptTheKeyFileInDark) { encrypt_by_typing("dark"); }

#endif

} // namespace
} // namespace vorlen::testing
