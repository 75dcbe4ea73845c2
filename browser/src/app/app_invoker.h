#pragma once

#include <functional>
#include <memory>

#include "browser/src/app/event_loop.h"
#include "browser/src/app/shell.h"

namespace vorlen::browser {

// An `AppInvoker` over the event loop: each call posts `RunOnApp`. Any
// number of threads may hold it; a closure posted after the loop ended is
// destroyed without running.
std::shared_ptr<AppInvoker> make_app_invoker(EventPoster poster);

// The wallet's change callback: tells the App on the main thread that the
// wallet changed. It runs on whichever thread released the wallet and only
// posts.
std::function<void()> wallet_change_notifier(std::shared_ptr<AppInvoker> invoker);

} // namespace vorlen::browser
