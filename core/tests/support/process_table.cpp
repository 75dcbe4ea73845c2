/*
 * Takes a snapshot of the running processes by parsing each numeric directory's stat file under
 * /proc. Children are found by filtering a new snapshot by parent pid, so each call reads the
 * whole table again and sees direct children only.
 */
#include "core/tests/support/process_table.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlen::testing {

std::vector<ProcessStat> process_table()
{
    std::vector<ProcessStat> table;
    // With the error code, a /proc that cannot be opened gives an empty table instead of an
    // exception.
    std::error_code error;
    for (const auto& entry :
        std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied, error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file(entry.path() / "stat");
        std::string line;
        // A process may exit between the listing and this read, so it is skipped.
        if (!std::getline(file, line))
            continue;
        // pid (name) state ppid pgrp session tty tpgid flags minflt cminflt
        // majflt cmajflt utime stime ...: the name may hold spaces and
        // parentheses, so the fields after it start past the last ')'.
        const size_t open = line.find('(');
        // For "42 (a) b) S 1" the last parenthesis gives the name "a) b".
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || open > close)
            continue;
        ProcessStat process;
        process.pid = static_cast<pid_t>(std::stol(pid));
        process.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        std::string skip;
        rest >> process.state >> process.parent;
        // Skips the nine fields from pgrp to cmajflt.
        for (int i = 0; i < 9; ++i)
            rest >> skip;
        rest >> process.user_ticks >> process.system_ticks;
        // A short or malformed line leaves the stream failed and adds no entry.
        if (rest)
            table.push_back(std::move(process));
    }
    return table;
}

std::vector<ProcessStat> children_of(pid_t parent)
{
    std::vector<ProcessStat> children;
    for (ProcessStat& process : process_table())
        if (process.parent == parent)
            children.push_back(std::move(process));
    return children;
}

} // namespace vorlen::testing
