/*
 * Brings work to the App from other threads: each closure is wrapped in a `RunOnApp` event and
 * posted, and the wallet notifier is one fixed closure sent that way.
 */
#include "browser/src/app/app_invoker.h"

#include "browser/src/app/app.h"
#include "browser/src/app/wallet_lock.h"

namespace vorlen::browser {

namespace {

class QueueInvoker final : public AppInvoker {
public:
    explicit QueueInvoker(EventPoster poster)
        : m_poster(std::move(poster))
    {
    }

    void post_to_app(std::move_only_function<void(App&)> closure) override
    {
        // The result is dropped: after the loop has closed its channel, the closure is destroyed
        // here, on the calling thread.
        m_poster.post(UserEvent(RunOnApp{std::move(closure)}));
    }

private:
    EventPoster m_poster;
};

} // namespace

std::shared_ptr<AppInvoker> make_app_invoker(EventPoster poster)
{
    return std::make_shared<QueueInvoker>(std::move(poster));
}

std::function<void()> wallet_change_notifier(std::shared_ptr<AppInvoker> invoker)
{
    return [invoker = std::move(invoker)] { invoker->post_to_app([](App& app) { on_wallet_changed(app); }); };
}

} // namespace vorlen::browser
