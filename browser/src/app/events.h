#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/shell.h"
#include "browser/src/app/task.h"
#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::browser {

// A one-shot closure that runs on the main thread with the App.
using AppClosure = std::move_only_function<void(App&)>;

// The browser's own events, posted from any thread. The order of the
// alternatives is part of the design: it is the event's number.

// A message from an interface web view, with the number of the document
// that posted it (`Shell::ui_load_number` when it arrived).
struct UiIpc {
    UiWebviewId webview = UiWebviewId::Chrome;
    std::string body;
    uint64_t load = 0;
};

// An interface web view finished loading.
struct UiLoaded {
    UiWebviewId webview = UiWebviewId::Chrome;
};

// A message from a tab's page.
struct PageIpc {
    uint32_t tab_id = 0;
    std::string body;
    PageChannel channel = PageChannel::Page;
};

struct TitleChanged {
    uint32_t tab_id = 0;
    std::string title;
};

// Where a tab's load has got to. A redirect and the commit may change the
// URL after the start, so trust follows them.
enum class LoadStage : uint8_t {
    Started,
    Redirected,
    Committed,
    Finished,
    // A load ended, stopped or failed while a newer one the browser asked
    // for was already on its way: the tab is still loading.
    Replaced,
    // The browser asked for a load that never starts (a reload of a web
    // view that has nothing to load again).
    NotStarted,
    // A load ended without a new document (a response refused as a
    // download, which WebKit reports as committed): the page shown before
    // still shows and talks, at the address it carries.
    Kept,
    // The web process of the page shown ended (a crash, the system's memory
    // limit, a kill): the page and any load under way are gone.
    Gone,
    // The load failed, or was refused before it started (a redirect to an
    // address no page may send a tab to, a port kept for other services).
    // The URL is the address the load was asked for, and the view shows the
    // browser's page saying what failed there.
    Failed,
};

struct PageLoad {
    uint32_t tab_id = 0;
    LoadStage stage = LoadStage::Started;
    std::string url;
    // When a load started, ms since the epoch, as the web view saw it; 0
    // when unknown.
    uint64_t at_ms = 0;
    // How many loads the browser had sent the tab on when the web view
    // reported this (`NavigationGuard::sent`); none when unknown. A report
    // made before the browser sent the tab on again says nothing of the load
    // it sent it to.
    std::optional<uint64_t> sent = std::nullopt;
    // What failed, as text, for a failed load.
    std::string message = {};

    bool started() const { return stage == LoadStage::Started; }
};

// A page asked for a new window; the shell refused the window itself.
struct NewWindow {
    uint32_t tab_id = 0;
    std::string url;
};

struct NavigateTab {
    uint32_t tab_id = 0;
    std::string text;
};

// One answered sol:// request, as a serve worker reports it.
struct RequestLogRecord {
    // "tab-" followed by the decimal tab id.
    std::string webview_name;
    core::Json entry;
    // When the worker began the request, ms since the epoch.
    uint64_t started_at_ms = 0;
};

struct RequestLog {
    std::unique_ptr<RequestLogRecord> record;
};

struct MenuCommand {
    std::string id;
};

struct EvalInActiveTab {
    std::string script;
};

// A background task's result, for the continuation stored under its id.
struct TaskDone {
    TaskId id = 0;
    BoxedResult result;
};

struct RunOnApp {
    AppClosure closure;
};

using UserEvent = std::variant<UiIpc, UiLoaded, PageIpc, TitleChanged, PageLoad, NewWindow, NavigateTab, RequestLog,
    MenuCommand, EvalInActiveTab, TaskDone, RunOnApp>;

// The window events the browser acts on; the shell drops all others.
struct WindowResized {};
struct CloseRequested {};
// The desktop's colour scheme changed.
struct ThemeChanged {};
// The platform asked to open these URLs.
struct OpenUrls {
    std::vector<std::string> urls;
};

using WindowEvent = std::variant<WindowResized, CloseRequested, ThemeChanged, OpenUrls>;

// Everything the event loop hands to the App.
using AppEvent = std::variant<WindowEvent, UserEvent>;

// What the loop does after an event: sleep until a deadline of the App's
// monotonic clock, wait for the next event, or end with a status.
struct WakeAt {
    std::chrono::steady_clock::time_point deadline;
};
struct WaitForEvent {};
struct ExitLoop {
    int status = 0;
};

using WakeUp = std::variant<WakeAt, WaitForEvent, ExitLoop>;

} // namespace vorlen::browser
