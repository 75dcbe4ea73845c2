#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "browser/src/automation/automation_context.h"
#include "core/src/json.h"

namespace vorlen::browser {

class AppInvoker;

// The script file's size limit; a script is a list of steps, far smaller.
inline constexpr size_t kMaxScriptBytes = 16u << 20;

// Reads the script at `path` (a UTF-8 file holding one JSON array) and runs
// its steps in order, then has the browser write its dirty stores and
// prints the last line: {"step":"done"}, or {"step":"fatal","error": ...}
// for an unreadable script or at the first step that fails. The exit
// status: 0 after the last step, 1 after a failure; none when the browser
// went away before it answered (nothing more is printed then).
std::optional<int> run_automation_script(const std::filesystem::path& path, AutomationContext& context);

// One output line: compact JSON and a line break on standard output,
// written whole and flushed.
void print_json_line(const core::Json& value);

// The automation thread's body: runs the script and ends the process with
// its status. When the browser went away first, it says so on standard
// error and ends without a status of its own: the main thread ends the
// process then (`end_automation_run`).
void automation_thread_start(std::string path, std::shared_ptr<AppInvoker> invoker);

// Starts the automation thread (not joined). A thread the system refuses
// stops the program.
void start_automation_thread(std::string path, std::shared_ptr<AppInvoker> invoker);

// For the main thread once its event loop has returned: while a script is
// still running the browser went away under it, so the process ends here
// with status 1 (and no further output line). Returns when no script runs.
void end_automation_run();

// Ends the process at once with the status, after the output lines written
// so far: no exit handler or static destructor runs, since the other
// thread may still be working. The first caller wins; a second one waits
// for the end.
[[noreturn]] void end_process(int status);

} // namespace vorlen::browser
