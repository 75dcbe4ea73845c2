#pragma once

#include <string>
#include <sys/types.h>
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

// Starts `command` as a shell starts a job: in a process group of its own,
// with exactly this environment, standard input from /dev/null and its
// output written to the files `out` and `err`. Its process id, or -1.
pid_t start_job(const std::vector<std::string>& command, const std::vector<std::string>& environment,
    const std::string& out, const std::string& err);

} // namespace vorlen::testing
