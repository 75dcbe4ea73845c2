#include "browser/src/automation/automation.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/automation/automation_commands.h"
#include "browser/src/profile/json_store.h"
#include "core/src/files.h"
#include "core/src/utf8.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// Before the first step: the browser's first events (the launch tab's load)
// get going.
constexpr auto kStartPause = 500ms;
// The stores' last write may take this long before the process ends anyway.
constexpr auto kStoreSaveLimit = 2000ms;

constexpr const char* kBrowserGone = "vorlen: automation stopped waiting for the browser to answer: the browser has ended\n";

// Standard output carries only whole lines: a line is written under this
// lock, and the process ends under it.
std::timed_mutex& output_mutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

// A line blocked on a reader that stopped reading may hold the output this
// long before the process ends anyway.
constexpr auto kOutputWaitAtEnd = std::chrono::seconds(1);

enum class RunState : uint8_t { None, Running, GaveUp };
std::atomic<RunState> g_run_state{RunState::None};

std::expected<std::string, std::string> read_script(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(std::strerror(errno));
    const core::FileDescriptor file(fd);
    auto read = core::read_bounded<std::string>(file, path, kMaxScriptBytes);
    if (!read)
        return std::unexpected(read.error().message());
    if (!*read)
        return std::unexpected(fmt::format("the file is larger than {} bytes", kMaxScriptBytes));
    if (!core::is_valid_utf8(**read))
        return std::unexpected("the file is not UTF-8 text");
    return std::move(**read);
}

std::expected<core::Json, std::string> parse_script(const std::filesystem::path& path)
{
    auto text = read_script(path);
    if (!text)
        return std::unexpected(text.error());
    auto script = core::parse_json(*text);
    if (!script)
        return std::unexpected(script.error());
    if (!script->is_array())
        return std::unexpected("the script is not a JSON array of steps");
    return std::move(*script);
}

// Profile changes made just before the end (a grant, a chosen style) reach
// the disk: the browser writes its dirty history and preferences, never the
// session. The process ends after the limit even when it could not.
Reply<Ack> save_stores_before_the_end(AutomationContext& context)
{
    auto [sender, receiver] = make_reply_channel<Ack>();
    context.invoker.post_to_app([sender = std::move(sender)](App& app) {
        save_history_store(app.history);
        save_prefs_store(app.prefs);
        sender.send(Ack{});
    });
    auto [wait, ack] = receiver.receive_within(context.clock, kStoreSaveLimit);
    if (wait == ReplyReceiver<Ack>::Wait::Closed)
        return std::unexpected(BrowserGone{});
    return Ack{};
}

std::optional<int> finish(AutomationContext& context, const core::Json& line, int status)
{
    if (!save_stores_before_the_end(context))
        return std::nullopt;
    context.print(line);
    return status;
}

core::Json fatal_line(std::string error) { return {{"step", "fatal"}, {"error", std::move(error)}}; }

} // namespace

std::optional<int> run_automation_script(const std::filesystem::path& path, AutomationContext& context)
{
    auto script = parse_script(path);
    if (!script) {
        // Nothing ran, so there is nothing for the browser to save.
        context.print(fatal_line(fmt::format("could not read {}: {}", path.string(), script.error())));
        return 1;
    }
    context.sleep(kStartPause);
    for (const core::Json& step : *script) {
        auto outcome = run_automation_step(context, step);
        if (outcome)
            continue;
        if (std::holds_alternative<BrowserGone>(outcome.error()))
            return std::nullopt;
        return finish(context, fatal_line(std::get<std::string>(std::move(outcome.error()))), 1);
    }
    return finish(context, {{"step", "done"}}, 0);
}

void print_json_line(const core::Json& value)
{
    const std::string line = core::dump_json(value) + "\n";
    std::lock_guard lock(output_mutex());
    // A failed write has nobody to tell: the reader has gone.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void automation_thread_start(std::string path, std::shared_ptr<AppInvoker> invoker)
{
    AutomationContext context{*invoker, core::system_clock(), print_json_line};
    const auto status = run_automation_script(path, context);
    if (status)
        end_process(*status);
    // The main thread ends the process once its loop has returned; it need
    // not say this again.
    g_run_state = RunState::GaveUp;
    std::fputs(kBrowserGone, stderr);
}

void start_automation_thread(std::string path, std::shared_ptr<AppInvoker> invoker)
{
    g_run_state = RunState::Running;
    try {
        std::thread(automation_thread_start, std::move(path), std::move(invoker)).detach();
    } catch (const std::system_error&) {
        std::fputs("vorlen: failed to spawn thread\n", stderr);
        end_process(1);
    }
}

void end_automation_run()
{
    const RunState state = g_run_state;
    if (state == RunState::None)
        return;
    if (state == RunState::Running)
        std::fputs(kBrowserGone, stderr);
    end_process(1);
}

void end_process(int status)
{
    // Never released: whoever comes second waits here for the end.
    static std::mutex ending;
    ending.lock();
    // Never released either: no line starts after this.
    (void)output_mutex().try_lock_for(kOutputWaitAtEnd);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace vorlen::browser
