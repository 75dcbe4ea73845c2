#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorlen::testing {

// One process as its /proc/<pid>/stat tells it.
struct ProcessStat {
    pid_t pid = 0;
    // The command name, as the kernel keeps it (at most 15 characters).
    std::string name;
    // R running, S sleeping, D waiting on the disk, Z a zombie, ...
    char state = 0;
    pid_t parent = 0;
    // Processor time in clock ticks, in user and in system mode.
    unsigned long long user_ticks = 0;
    unsigned long long system_ticks = 0;
};

// Every process that can be read, in no particular order.
std::vector<ProcessStat> process_table();

// The processes whose parent is `parent`.
std::vector<ProcessStat> children_of(pid_t parent);

} // namespace vorlen::testing
