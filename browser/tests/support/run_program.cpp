/*
 * Starts programs with posix_spawn, either to the end with output collected in memory or as a
 * background job writing to files. The collecting run reads both pipes until they close and only
 * then reaps the child. A started job is left running, and its caller must wait for it. A program
 * that can't be started shows as -1 in both cases.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace vorlen::testing {

namespace {

// The items as the null-ended array of C strings exec takes; they stay the
// items' own.
std::vector<char*> c_strings(const std::vector<std::string>& items)
{
    std::vector<char*> strings;
    // Taken by reference: the pointer into a copy would dangle after its pass.
    for (const std::string& item : items)
        strings.push_back(const_cast<char*>(item.c_str()));
    strings.push_back(nullptr);
    return strings;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& environment)
{
    return run_command({program}, environment);
}

ProgramRun run_command(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    // An empty command throws here, before any descriptor is open.
    const std::string& program = command.at(0);
    ProgramRun run;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends themselves out of the program; the duplicates made as 1
    // and 2 don't carry the flag and survive exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv = c_strings(command);
    std::vector<char*> envp = c_strings(environment);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the program must be given as a path.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; otherwise the reads below would never meet the
    // end of the output.
    if (spawned == 0) {
        std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
        std::array<std::string*, 2> sinks{&run.out, &run.err};
        int open = 2;
        // Both pipes are watched together, since a child blocked on one full pipe would never
        // finish the other. A descendant that keeps an output open also keeps this loop going.
        while (open > 0 && ::poll(fds.data(), fds.size(), -1) >= 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !fds[i].revents)
                    continue;
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    // End of file and a read error both retire the pipe. poll skips negative
                    // descriptors, and the real one is closed below.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        // A program ended by a signal keeps the status at -1.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

pid_t start_job(const std::vector<std::string>& command, const std::vector<std::string>& environment,
    const std::string& out, const std::string& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own process id the group id, so the whole job can be signalled
    // through the negated id.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv = c_strings(command);
    std::vector<char*> envp = c_strings(environment);
    pid_t pid = -1;
    // The id is not defined after a failed spawn, so it is set back to -1.
    if (::posix_spawn(&pid, command.at(0).c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

} // namespace vorlen::testing
