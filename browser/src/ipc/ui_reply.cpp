/*
 * Answers an interface page's request through the shell, or posts a rejection when an unanswered
 * reply is destroyed or assigned over. The open request sits in one optional, which answering,
 * moving or dropping empties first. Both paths end in settle, which compares load numbers before
 * it touches the request.
 */
#include "browser/src/ipc/ui_reply.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"

namespace vorlen::browser {

namespace {

void settle(App& app, UiWebviewId webview, uint64_t request_id, uint64_t load,
    std::expected<core::Json, std::string> outcome)
{
    if (!app.shell || app.shell->ui_load_number(webview) != load)
        return;
    app.shell->settle_ui_request(webview, request_id, std::move(outcome));
}

} // namespace

UiReply::UiReply(std::string channel, UiWebviewId webview, uint64_t request_id, uint64_t load,
    std::shared_ptr<AppInvoker> invoker)
    : m_pending(Pending{std::move(channel), webview, request_id, load, std::move(invoker)})
{
}

UiReply::~UiReply() { drop(); }

// The exchange empties the source: a plain move would leave its optional engaged, and its
// destructor would then post a second answer.
UiReply::UiReply(UiReply&& other) noexcept
    : m_pending(std::exchange(other.m_pending, std::nullopt))
{
}

UiReply& UiReply::operator=(UiReply&& other) noexcept
{
    if (this != &other) {
        drop();
        m_pending = std::exchange(other.m_pending, std::nullopt);
    }
    return *this;
}

void UiReply::operator()(App& app, std::expected<core::Json, std::string> outcome)
{
    auto pending = std::exchange(m_pending, std::nullopt);
    if (pending)
        settle(app, pending->webview, pending->request_id, pending->load, std::move(outcome));
}

void UiReply::fail(App& app, std::string message) { (*this)(app, std::unexpected(std::move(message))); }

void UiReply::drop()
{
    auto pending = std::exchange(m_pending, std::nullopt);
    if (!pending || !pending->invoker)
        return;
    // A destructor has no App at hand, so the rejection is posted with its values captured; the
    // load number is compared only when it runs.
    pending->invoker->post_to_app(
        [webview = pending->webview, id = pending->request_id, load = pending->load,
            message = pending->channel + ": no answer"](App& app) mutable {
            settle(app, webview, id, load, std::unexpected(std::move(message)));
        });
}

} // namespace vorlen::browser
