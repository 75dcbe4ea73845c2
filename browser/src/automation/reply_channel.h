#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/src/clock.h"

namespace vorlen::browser {

namespace detail {

template <class T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> values;
    size_t senders = 0;
};

} // namespace detail

// The sending end of a reply channel: moved into the closure that answers.
// Dropping the last sender closes the channel, so a closure destroyed
// without running (the event loop has ended) wakes the receiver.
template <class T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state)
        : m_state(std::move(state))
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    ReplySender(const ReplySender& other)
        : ReplySender(other.m_state)
    {
    }
    ReplySender(ReplySender&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    ReplySender& operator=(const ReplySender&) = delete;
    ReplySender& operator=(ReplySender&&) = delete;
    ~ReplySender()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        if (--m_state->senders == 0)
            m_state->changed.notify_all();
    }

    void send(T value) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->values.push_back(std::move(value));
        m_state->changed.notify_all();
    }

private:
    std::shared_ptr<detail::ReplyState<T>> m_state;
};

// The receiving end, kept by the thread that asked.
template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : m_state(std::move(state))
    {
    }

    // Blocks until a reply arrives; none when every sender was dropped
    // without sending.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return !m_state->values.empty() || m_state->senders == 0; });
        return take(lock);
    }

    enum class Wait { Replied, Closed, TimedOut };

    // Waits at most `limit` on `clock` for a reply, looking again every few
    // milliseconds: the clock decides when time is up, so a test's clock
    // runs a ten-second wait out at once.
    std::pair<Wait, std::optional<T>> receive_within(core::Clock& clock, std::chrono::milliseconds limit)
    {
        constexpr auto kLook = std::chrono::milliseconds(5);
        const auto deadline = clock.now() + limit;
        for (;;) {
            {
                std::unique_lock lock(m_state->mutex);
                if (auto value = take(lock))
                    return {Wait::Replied, std::move(value)};
                if (m_state->senders == 0)
                    return {Wait::Closed, std::nullopt};
            }
            const auto now = clock.now();
            if (now >= deadline)
                return {Wait::TimedOut, std::nullopt};
            clock.sleep_for(std::min<std::chrono::milliseconds>(
                kLook, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        }
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&)
    {
        if (m_state->values.empty())
            return std::nullopt;
        T value = std::move(m_state->values.front());
        m_state->values.pop_front();
        return value;
    }

    std::shared_ptr<detail::ReplyState<T>> m_state;
};

// A new channel for one request: the closure holds the sender, the asking
// thread the receiver.
template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_channel()
{
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

} // namespace vorlen::browser
