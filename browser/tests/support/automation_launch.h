#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/tests/support/temp_dir.h"
#include "support/window_launch.h"

namespace vorlen::testing {

// The browser driven by an automation script, as another program drives it:
// the script written to a file named in VORLEN_AUTOMATION, the program
// launched as a user runs it (its own X server, a fresh profile, a time
// limit that ends the whole process group), standard output read back as
// JSON lines.
class AutomationLaunch {
public:
    struct Options {
        core::Json script;
        // More "NAME=value" items. Without a VORLEN_HOME of its own the
        // launch tab is the new-tab page, which needs no network.
        std::vector<std::string> environment = {};
        // The local cluster's endpoints, for VORLEN_RPC_LOCALNET.
        std::vector<std::string> localnet = {};
        // Far above a run on a busy machine (the whole suite beside a heavy
        // load has taken over 90 s for a short script); a hang still ends.
        std::chrono::milliseconds time_limit{std::chrono::seconds(240)};
        std::vector<std::string> arguments = {};
        // The script's text instead of `script`, or none to leave
        // VORLEN_AUTOMATION empty.
        std::optional<std::string> script_text = std::nullopt;
        bool empty_path = false;
        // Files written into the fresh profile before the program starts, as
        // (name, contents): a wallet, a saved record.
        std::vector<std::pair<std::string, std::string>> profile_files = {};
    };

    AutomationLaunch(const std::string& program, Options options);

    WindowLaunch& window() { return m_window; }

    struct Outcome {
        WindowLaunch::Outcome run;
        // Standard output, one parsed value per line.
        std::vector<core::Json> lines;
        // Lines that are not JSON (there should be none).
        std::vector<std::string> stray;
    };
    // Waits for the end, at most until the time limit.
    Outcome wait();

    // Waits while the program runs until it has printed `count` lines, at
    // most `limit`; the lines so far, parsed (a line that is not JSON is
    // null).
    std::vector<core::Json> await_lines(size_t count, std::chrono::milliseconds limit);

private:
    TempDir m_dir;
    WindowLaunch m_window;
};

// The lines as compact JSON text.
std::vector<std::string> dump_lines(const std::vector<core::Json>& lines);

} // namespace vorlen::testing
