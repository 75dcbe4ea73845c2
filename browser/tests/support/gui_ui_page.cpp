/*
 * Serves an interface page from a table in memory into a real window, drives it with X input and
 * reads back its messages, values and pixels. The constructor prepares the toolkit, the file
 * table, the web context and the window before the view that needs them, then waits for the load
 * and the focus. Messages from the page collect in State, where wait_for and quiet_for look at
 * them; emit, settle and eval send scripts the other way. Callers should check error() first,
 * since a constructor that gave up early may leave no view.
 */
#include "support/gui_ui_page.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "browser/src/embedded/ui_files.h"
#include "browser/src/shell/injected_scripts.h"
#include "browser/src/shell/natives.h"
#include "browser/src/shell/navigation_rules.h"
#include "browser/src/shell/schemes.h"
#include "browser/src/shell/shell.h"
#include "browser/src/shell/ui_scripts.h"
#include "support/gui_harness.h"
#include "support/run_program.h"

// After the browser's headers: X11 defines None.
#include <gdk/gdkx.h>

namespace vorlen::testing {

namespace {

using namespace std::chrono_literals;

// Test only: every content-security-policy violation of the page, recorded
// from the document's start for violations() to read.
constexpr const char* violation_recorder = R"((() => {
  const seen = [];
  Object.defineProperty(window, '__uiTestViolations', { value: seen });
  addEventListener('securitypolicyviolation', (e) => seen.push({
    directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI || '',
    sample: e.sample || '', source: e.sourceFile || '', line: e.lineNumber || 0,
  }), true);
})())";

// Where the harness last put the pointer; the X server keeps it there from
// one page to the next.
std::optional<std::pair<int, int>> pointer;

} // namespace

// Holds what the view's callbacks write to. They keep a plain pointer to it, so it has to stay at
// one address until the view is gone.
struct UiPage::State {
    UiPageOptions options;
    std::string error;
    // The files the view is served from: the embedded ones, then the
    // fixtures. Declared before the context, so it outlives it.
    std::vector<std::pair<std::string, std::string>> fixtures;
    std::vector<browser::UiFile> table;
    std::unique_ptr<WebTestContext> context;
    GtkWidget* window = nullptr;
    GtkWidget* elsewhere = nullptr;
    GtkCssProvider* window_style = nullptr;
    std::unique_ptr<browser::NativeWebview> view;
    std::vector<core::Json> messages;
    // Runs in step with messages, one flag for each: true once wait_for has handed that message
    // out. Whatever adds to or clears one list must do the same to the other.
    std::vector<bool> returned;
    bool loaded = false;
    // Why the page's web process ended, when it did.
    std::string ended;

    ~State()
    {
        // The view goes first, while its window still stands and the fields its callbacks write to
        // are alive.
        view.reset();
        if (elsewhere)
            gtk_widget_destroy(elsewhere);
        if (window)
            gtk_widget_destroy(window);
        if (window_style)
            g_object_unref(window_style);
        // Lets WebKit finish with the view before its context goes.
        run_until([] { return false; }, 50ms);
    }

    void paint_window(bool dark)
    {
        // Loading replaces the provider's earlier rules, so a change of theme needs no second
        // provider.
        gtk_css_provider_load_from_data(window_style, browser::window_style(dark).c_str(), -1, nullptr);
    }

    ProgramRun xdotool(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), "xdotool");
        // Goes in front of the name inserted above, giving timeout -s KILL 20 xdotool and then the
        // arguments. A call that hangs is killed after 20 seconds.
        arguments.insert(arguments.begin(), {"/usr/bin/timeout", "-s", "KILL", "20"});
        return run_command(arguments, display_environment());
    }
};

UiPage::UiPage(UiPageOptions options, std::vector<std::string> probes)
    : m(std::make_unique<State>())
{
    using namespace browser;
    ensure_gtk();
    m->options = std::move(options);
    const UiPageOptions& o = m->options;
    const bool dark = o.theme == "dark";
    set_toolkit_dark(dark);
    // Like the dark setting, this holds for the whole process, so each page sets it anew instead
    // of inheriting the last page's.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", gboolean(!o.reduced_motion), nullptr);

    m->fixtures = o.files;
    for (const UiFile& file : embedded_ui_files())
        m->table.push_back(file);
    for (const auto& [name, bytes] : m->fixtures)
        m->table.push_back(UiFile{name, bytes});
    // After this return there is neither window nor view, so error() may be read but methods that
    // reach the view may not be called.
    if (!lookup_ui_asset(m->table, o.page)) {
        m->error = "no interface file " + o.page;
        return;
    }

    m->context = std::make_unique<WebTestContext>();
    const char* const languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(m->context->context(), languages);
    register_ui_file_scheme(m->context->context(), m->table);

    m->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m->window), "ui page");
    // With no frame and the window at the screen's origin, a point in the page has the same
    // coordinates on the screen. move() gives xdotool screen coordinates while pixel() reads
    // window ones, and tests use one pair for both.
    gtk_window_set_decorated(GTK_WINDOW(m->window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(m->window), o.width, o.height);
    gtk_window_move(GTK_WINDOW(m->window), 0, 0);
    m->window_style = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(m->window), GTK_STYLE_PROVIDER(m->window_style),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    m->paint_window(dark);
    GtkWidget* container = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(m->window), container);
    gtk_widget_show_all(m->window);
    natives::init(GTK_FIXED(container));

    WebviewAttributes a;
    a.name = o.role == UiWebviewId::Chrome ? "chrome" : o.role == UiWebviewId::Sidebar ? "sidebar" : "handle";
    a.context = m->context->context();
    a.url = "vorlen-ui://app/" + o.page;
    a.scripts = {violation_recorder, interface_bridge_script()};
    for (std::string& probe : probes)
        a.scripts.push_back(std::move(probe));
    a.transparent = o.role != UiWebviewId::Sidebar;
    // Drawn as the browser draws it, on the GPU or not.
    a.accelerated = ui_page_on_gpu(o.role);
    if (o.role == UiWebviewId::Sidebar)
        a.background = sidebar_background(dark);
    a.clipboard = true;
    a.bounds = {0, 0, double(o.width), double(o.height)};
    a.visible = true;
    State* state = m.get();
    a.on_ipc = [state](std::string body) {
        // A body that is not JSON is kept as a JSON string, so it still shows up among the
        // messages.
        auto message = core::parse_json(body);
        state->messages.push_back(message ? std::move(*message) : core::Json(body));
        state->returned.push_back(false);
    };
    a.on_load = [state](LoadStage stage, std::string) {
        if (stage == LoadStage::Finished)
            state->loaded = true;
    };
    a.allow_navigation = [](const std::string& url, bool) { return ui_navigation_allowed(url); };
    m->view = create_native_webview(std::move(a));
    g_signal_connect(m->view->web_view(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            static_cast<State*>(data)->ended = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT             ? "exceeded its memory limit"
                                                                                 : "was ended";
        }),
        state);

    if (!run_until([state] { return state->loaded; }, kWindowWait)) {
        m->error = "timed out loading " + o.page;
        return;
    }
    // Focus comes before settling, so that a redraw it causes is over when the constructor
    // returns.
    focus();
    settle();
}

UiPage::~UiPage() = default;

const std::string& UiPage::error() const { return m->error; }

const std::vector<core::Json>& UiPage::messages() const { return m->messages; }

// A message without a channel gives an empty name instead of being left out, so that positions
// match those in messages and returned; wait_for depends on it.
std::vector<std::string> UiPage::channels() const
{
    std::vector<std::string> names;
    for (const core::Json& message : m->messages)
        names.push_back(core::json_string(message, "channel").value_or(""));
    return names;
}

void UiPage::clear_messages()
{
    m->messages.clear();
    m->returned.clear();
}

// Hands out the oldest message on the channel that was not handed out before, whether it came
// earlier or comes during the wait. With a, b, a recorded, two calls for a give the first and the
// third, and another call waits for a new one. Messages passed over stay available for their own
// channel.
std::optional<core::Json> UiPage::wait_for(std::string_view channel, std::chrono::milliseconds timeout)
{
    std::optional<size_t> found;
    run_until(
        [&] {
            const auto names = channels();
            for (size_t i = 0; i < names.size(); ++i)
                if (!m->returned[i] && names[i] == channel) {
                    found = i;
                    return true;
                }
            return false;
        },
        timeout);
    if (!found)
        return std::nullopt;
    m->returned[*found] = true;
    return m->messages[*found];
}

// Counts the messages that arrive while the span runs, on whatever channel; those already recorded
// do not count. The span is waited out in full even when a message comes early.
size_t UiPage::quiet_for(std::chrono::milliseconds span)
{
    const size_t before = m->messages.size();
    pump(span);
    return m->messages.size() - before;
}

void UiPage::emit(std::string_view channel, const core::Json& data)
{
    m->view->eval_script(browser::emit_script(channel, data), browser::ScriptFor::Page);
}

// Answers the page's request with this id, by a value or an error text. Unlike the overload
// without arguments, it does not wait for the page to draw.
void UiPage::settle(uint64_t id, const std::expected<core::Json, std::string>& outcome)
{
    m->view->eval_script(browser::settle_script(id, outcome), browser::ScriptFor::Page);
}

// The body is that of a function, so it needs a return to give a value; without one the result is
// JSON null.
std::expected<core::Json, std::string> UiPage::eval(std::string_view body)
{
    // The page writes the JSON text itself: WebKit would hand an object
    // over with its members in no fixed order.
    const std::string script = "const value = await (async () => {\n" + std::string(body)
        + "\n})();\nreturn value === undefined ? 'null' : JSON.stringify(value);";
    auto result = call_js(m->view->web_view(), script);
    // Looked at before the call's own error, because the end of the process explains a timeout or
    // a failed script. The text is not cleared, so later calls fail with it as well.
    if (!m->ended.empty())
        return std::unexpected("the page's web process " + m->ended);
    if (!result)
        return std::unexpected(result.error());
    // The answer is JSON twice over: the page's text comes back encoded as a JSON string. For an
    // object with a = 1, the first parse gives the text of that object and the second the object
    // itself.
    auto text = core::parse_json(*result);
    if (!text || !text->is_string())
        return std::unexpected("no JSON text: " + *result);
    auto value = core::parse_json(text->get<std::string>());
    if (!value)
        return std::unexpected("not JSON: " + text->get<std::string>());
    return std::move(*value);
}

bool UiPage::wait_true(std::string_view expression, std::chrono::milliseconds timeout)
{
    // The double negation turns a truthy value, such as an element, into a plain true that
    // survives the trip through JSON.
    const std::string body = "return !!(" + std::string(expression) + ")";
    return run_until(
        [&] {
            const auto value = eval(body);
            // A failed eval counts as not yet true, so an expression that throws while the page is
            // still being built is tried again.
            return value && *value == true;
        },
        timeout);
}

core::Json UiPage::violations()
{
    // An empty array means nothing was blocked, and null that the recorder is not in the page. A
    // failed eval gives its error text as a JSON string, so a comparison with an empty array fails
    // and shows why.
    auto seen = eval("return window.__uiTestViolations || null");
    return seen ? *seen : core::Json(seen.error());
}

bool UiPage::set_theme(std::string_view appearance)
{
    const bool dark = appearance == "dark";
    browser::set_toolkit_dark(dark);
    m->paint_window(dark);
    // Views of the other roles are made transparent and show the window's own style, painted
    // above.
    if (m->options.role == browser::UiWebviewId::Sidebar)
        m->view->set_background(browser::sidebar_background(dark));
    // The new setting reaches the page some time after the toolkit has it, so the page is asked
    // until its media query agrees. That answer is returned, and the settling lets the new colours
    // reach the window.
    const bool seen
        = wait_true(std::string("matchMedia('(prefers-color-scheme: dark)').matches === ") + (dark ? "true" : "false"));
    settle();
    return seen;
}

void UiPage::move(int x, int y)
{
    // xdotool waits for a move that never comes when the pointer is already
    // there.
    if (pointer == std::pair(x, y))
        return;
    m->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    // Kept for the whole process. A pointer moved by other means than this method would make the
    // shortcut above skip a needed move.
    pointer = {x, y};
}

void UiPage::press(int button) { m->xdotool({"mousedown", std::to_string(button)}); }

void UiPage::release(int button) { m->xdotool({"mouseup", std::to_string(button)}); }

void UiPage::click(int x, int y, int count)
{
    move(x, y);
    // At 60 ms apart the clicks fall within the usual double-click time, so a count of 2 acts as a
    // double click.
    m->xdotool({"click", "--repeat", std::to_string(count), "--delay", "60", "1"});
}

// Only moves the pointer: the caller goes to x0 and presses before, and releases after. From 100
// to 200 in 4 steps it visits 125, 150, 175 and 200. Multiplying before dividing makes the last
// step land exactly on x1. The loop runs between steps so the page can handle each move.
void UiPage::drag_steps(int x0, int x1, int y, int steps)
{
    for (int i = 1; i <= steps; ++i) {
        move(x0 + (x1 - x0) * i / steps, y);
        pump(20ms);
    }
}

void UiPage::key(std::string_view keys) { m->xdotool({"key", std::string(keys)}); }

void UiPage::focus()
{
    // The server maps a new window a moment after GTK has asked for it; until
    // then it cannot take the focus.
    const std::string window = std::to_string(xid());
    run_until([&] { return m->xdotool({"windowfocus", window}).status == 0; }, 5s);
    // GTK learns of the new focus through an event, so the loop has to turn until the window
    // counts as active.
    run_until([&] { return gtk_window_is_active(GTK_WINDOW(m->window)); }, 5s);
}

void UiPage::focus_elsewhere()
{
    // Made on the first call and kept until State goes, so later calls only move the focus. Its
    // place is far from the page's window, which starts at the origin.
    if (!m->elsewhere) {
        m->elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m->elsewhere), "elsewhere");
        gtk_window_set_default_size(GTK_WINDOW(m->elsewhere), 10, 10);
        gtk_window_move(GTK_WINDOW(m->elsewhere), 1580, 980);
        gtk_widget_show_all(m->elsewhere);
    }
    const std::string other = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(m->elsewhere)));
    run_until([&] { return m->xdotool({"windowfocus", other}).status == 0; }, 5s);
    run_until([&] { return gtk_window_is_active(GTK_WINDOW(m->elsewhere)); }, 5s);
}

void UiPage::resize(int width, int height)
{
    m->view->set_bounds(true, browser::Rect{0, 0, double(width), double(height)});
    gtk_window_resize(GTK_WINDOW(m->window), width, height);
    const std::string check = "innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height);
    // Waits for the page's layout size, not for a paint, so settle() is still needed before pixels
    // are read.
    wait_true(check);
}

std::array<int, 3> UiPage::pixel(int x, int y) const { return window_pixel(m->window, x, y); }

bool UiPage::wait_pixel(
    int x, int y, const std::function<bool(const std::array<int, 3>&)>& test, std::chrono::milliseconds timeout)
{
    // A pixel that cannot be read reaches the test as three times -1, so a test for a colour being
    // different from another must allow for that.
    return run_until([&] { return test(pixel(x, y)); }, timeout);
}

std::filesystem::path UiPage::shot(std::string_view name)
{
    const char* folder = std::getenv("VORLEN_TEST_SHOTS");
    // Pictures are taken only on request. An empty path stands both for no folder given and for a
    // tool that failed.
    if (!folder)
        return {};
    std::filesystem::create_directories(folder);
    settle();
    const auto file = std::filesystem::path(folder) / (std::string(name) + ".png");
    const ProgramRun run = run_command({VORLEN_WINDOW_SHOT, std::to_string(xid()), file.string()}, display_environment());
    return run.status == 0 ? file : std::filesystem::path();
}

// The condition is never true, so the loop turns for the whole span.
void UiPage::pump(std::chrono::milliseconds span) { run_until([] { return false; }, span); }

void UiPage::settle()
{
    // The page has drawn once two animation frames have passed; its frame
    // reaches the window at one of the toolkit's next paints, so this waits
    // for a paint and then for a pause in them (or a bound, for a page that
    // never stops moving).
    (void)eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    GdkFrameClock* clock = gtk_widget_get_frame_clock(m->window);
    if (!clock)
        return;
    struct Paints {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    } paints;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* p = static_cast<Paints*>(data);
        ++p->count;
        p->last = std::chrono::steady_clock::now();
    }),
        &paints);
    // Asks for a paint, since a page that stands still might cause none and the wait would run to
    // its bound.
    gtk_widget_queue_draw(m->window);
    // Ends once 120 ms have passed since the latest paint: with paints at 0, 16 and 32 ms, just
    // after 152 ms.
    run_until([&] { return paints.count > 0 && std::chrono::steady_clock::now() - paints.last > 120ms; }, 2s);
    // The handler points at paints on this stack frame, so it must not outlive the call.
    g_signal_handler_disconnect(clock, handler);
}

// The window must be realized, since it has no X window before that.
unsigned long UiPage::xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(m->window)); }

WebKitWebView* UiPage::web_view() const { return m->view->web_view(); }

} // namespace vorlen::testing
