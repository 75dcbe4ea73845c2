/*
 * Launches the browser program on a script file and turns its standard output into JSON values.
 * `launch_options` writes the script and builds the environment before the launch starts. After
 * that, `await_lines` polls the output during the run, and `wait` sorts the whole of it once the
 * program has ended.
 */
#include "support/automation_launch.h"

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/files.h"

namespace vorlen::testing {

namespace {

WindowLaunch::Options launch_options(const std::filesystem::path& dir, AutomationLaunch::Options options)
{
    const auto script = dir / "script.json";
    write_file(script, options.script_text ? *options.script_text : core::dump_json(options.script));
    std::vector<std::string> environment = std::move(options.environment);
    // An empty path still sets the variable, to nothing.
    environment.push_back("VORLEN_AUTOMATION=" + (options.empty_path ? std::string() : script.string()));
    if (!options.localnet.empty()) {
        std::string endpoints;
        for (const std::string& url : options.localnet)
            endpoints += (endpoints.empty() ? "" : ",") + url;
        environment.push_back("VORLEN_RPC_LOCALNET=" + endpoints);
    }
    // The prefix includes the equals sign, so only this exact name holds back the default, even
    // with an empty value.
    const bool has_home = std::ranges::any_of(
        environment, [](const std::string& item) { return item.starts_with("VORLEN_HOME="); });
    if (!has_home)
        environment.push_back("VORLEN_HOME=vorlen://newtab/");
    return {std::move(environment), options.time_limit, std::move(options.arguments),
        std::move(options.profile_files)};
}

} // namespace

// `m_dir` is declared before `m_window`, so the directory exists when the script is written and
// outlives the launch.
AutomationLaunch::AutomationLaunch(const std::string& program, Options options)
    : m_window(program, launch_options(m_dir.path(), std::move(options)))
{
}

AutomationLaunch::Outcome AutomationLaunch::wait()
{
    Outcome outcome{m_window.wait(), {}, {}};
    std::istringstream lines(outcome.run.out);
    for (std::string line; std::getline(lines, line);) {
        if (auto value = core::parse_json(line))
            outcome.lines.push_back(std::move(*value));
        else
            outcome.stray.push_back(line);
    }
    return outcome;
}

std::vector<core::Json> AutomationLaunch::await_lines(size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<core::Json> lines;
    // Each poll parses all output again from the start. The check follows the read, so even a zero
    // limit gets one look, and the result can hold fewer lines than `count` at the deadline, or
    // more.
    for (;;) {
        lines.clear();
        // If the output is one full line and then a lone 2 without its newline, reading the 2
        // reaches the end of the text, so one line counts.
        std::istringstream text(m_window.output_so_far());
        // Only whole lines: the last one may still be on its way.
        for (std::string line; std::getline(text, line) && !text.eof();)
            lines.push_back(core::parse_json(line).value_or(core::Json(nullptr)));
        if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> dump_lines(const std::vector<core::Json>& lines)
{
    std::vector<std::string> out;
    for (const core::Json& line : lines)
        out.push_back(core::dump_json(line));
    return out;
}

} // namespace vorlen::testing
