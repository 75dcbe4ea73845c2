#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "browser/src/app/shell.h"
#include "browser/src/automation/reply_channel.h"
#include "core/src/clock.h"
#include "core/src/json.h"

namespace vorlen::browser {

// What a script run needs of the world around it. The browser is reached
// only through the invoker; time only through the clock (its waits are the
// runner's sleeps), so tests run ten-second waits out at once.
struct AutomationContext {
    AppInvoker& invoker;
    core::Clock& clock;
    // Writes one output line.
    std::function<void(const core::Json&)> print;

    void sleep(std::chrono::milliseconds duration) { clock.sleep_for(duration); }
};

// The browser went away before it answered: the event loop has ended and
// dropped the request unrun.
struct BrowserGone {};

// Why a step stopped: the text of its fatal line, or the browser is gone.
using StepFailure = std::variant<std::string, BrowserGone>;
using StepOutcome = std::expected<void, StepFailure>;

template <class T>
using Reply = std::expected<T, BrowserGone>;

// The reply of a request whose answer is only that the work was done.
struct Ack {};

// Posts `work` to the main thread, where it runs with the App, and blocks
// until its result comes back. Nothing else waits for the reply, so there
// is no deadline: the main thread answers between its other events.
template <class Work>
auto ask_browser(AutomationContext& context, Work work) -> Reply<std::invoke_result_t<Work&, App&>>
{
    using T = std::invoke_result_t<Work&, App&>;
    auto [sender, receiver] = make_reply_channel<T>();
    context.invoker.post_to_app(
        [sender = std::move(sender), work = std::move(work)](App& app) mutable { sender.send(work(app)); });
    auto reply = receiver.receive();
    if (!reply)
        return std::unexpected(BrowserGone{});
    return std::move(*reply);
}

// The same for work that answers nothing.
template <class Work>
Reply<Ack> tell_browser(AutomationContext& context, Work work)
{
    return ask_browser(context, [work = std::move(work)](App& app) mutable {
        work(app);
        return Ack{};
    });
}

} // namespace vorlen::browser
