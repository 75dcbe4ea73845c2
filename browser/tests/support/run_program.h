#pragma once

#include <string>
#include <vector>

namespace vorlen::testing {

struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with exactly this environment ("NAME=value" items) and
// no arguments, and collects its output.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& environment);
// The same with arguments: `command` is the program, then its arguments.
ProgramRun run_command(const std::vector<std::string>& command, const std::vector<std::string>& environment);

} // namespace vorlen::testing
