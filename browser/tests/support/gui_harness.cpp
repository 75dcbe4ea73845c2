/*
 * Gives window tests a running toolkit, web contexts of their own, pixel reads, a loopback port
 * and blocking calls into pages. WebKit answers through signals and callbacks on the main loop, so
 * the functions that wait start a request and then turn that loop with run_until, until a callback
 * has set a flag or kWindowWait is over. What a callback writes to must therefore outlive the
 * wait, either by disconnecting the handler or by sharing the state.
 */
#include "support/gui_harness.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "browser/src/shell/shell.h"

namespace vorlen::testing {

void ensure_gtk()
{
    // The initializer of a static local runs on the first call alone, so further calls do not
    // start the toolkit again.
    static const bool ready = [] {
        // The browser's own start, so pages paint here as they do there.
        if (!browser::init_toolkit()) {
            std::fprintf(stderr, "no display: window tests run under Xvfb\n");
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

WebTestContext::WebTestContext()
{
    ensure_gtk();
    const std::string data = (m_directory.path() / "data").string();
    const std::string cache = (m_directory.path() / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the manager, so the local one is dropped at once.
    g_object_unref(manager);
}

WebTestContext::~WebTestContext()
{
    // This runs before m_directory is destroyed, so the context's reference goes while its
    // directories still exist.
    g_object_unref(m_context);
}

WebKitWebView* WebTestContext::new_web_view() const
{
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, nullptr));
    // A new widget carries a floating reference. Sinking it makes it the caller's, so a container
    // that later takes the view adds a reference instead of taking over this one.
    g_object_ref_sink(view);
    return view;
}

std::array<int, 3> window_pixel(GtkWidget* window, int x, int y)
{
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    if (!shot)
        return {-1, -1, -1};
    // Red, green and blue come first in a pixbuf pixel, with or without an alpha byte after them.
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    std::array<int, 3> rgb{p[0], p[1], p[2]};
    g_object_unref(shot);
    return rgb;
}

// Lives on the heap, so the pointer given to the signal handler stays good for as long as the
// watch does.
struct FrameWatch::State {
    GtkWidget* window;
    int x;
    int y;
    std::function<bool(const std::array<int, 3>&)> counted;
    int wanted;
    int frames = 0;
    int passed = 0;
};

FrameWatch::FrameWatch(
    GtkWidget* window, int x, int y, std::function<bool(const std::array<int, 3>&)> counted, int frames)
    : m_state(new State{window, x, y, std::move(counted), frames})
{
    // The window must be realized, as it has no frame clock before. Each paint asks for the next
    // until enough are counted: with 3 wanted, the draw queued below is followed by two more
    // requests. Paints after that are still counted.
    m_handler = g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* state = static_cast<State*>(data);
            ++state->frames;
            state->passed += state->counted(window_pixel(state->window, state->x, state->y));
            if (state->frames < state->wanted)
                gtk_widget_queue_draw(state->window);
        }),
        m_state.get());
    gtk_widget_queue_draw(window);
}

// The handler reads m_state, so it is disconnected before that goes. The window must still exist
// here, since its clock is looked up again.
FrameWatch::~FrameWatch() { g_signal_handler_disconnect(gtk_widget_get_frame_clock(m_state->window), m_handler); }

int FrameWatch::frames() const { return m_state->frames; }

int FrameWatch::counted() const { return m_state->passed; }

std::vector<std::string> display_environment()
{
    std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

unsigned listen_on_loopback(SoupServer* server)
{
    GError* error = nullptr;
    // Port 0 lets the system pick a free port, which is then read back from the server's own
    // address.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        g_clear_error(&error);
        return 0;
    }
    GSList* uris = soup_server_get_uris(server);
    const unsigned port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

std::expected<void, std::string> load_and_wait(WebKitWebView* view, const std::string& uri)
{
    struct State {
        bool finished = false;
        std::optional<std::string> error;
    } state;
    const gulong changed = g_signal_connect(view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, State* s) {
            if (event == WEBKIT_LOAD_FINISHED)
                s->finished = true;
        }),
        &state);
    const gulong failed = g_signal_connect(view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, State* s) {
            // WebKit sends the finished event after a failure too, so this only keeps the text and
            // the handler above ends the wait.
            s->error = error->message;
            return FALSE;
        }),
        &state);
    webkit_web_view_load_uri(view, uri.c_str());
    const bool done = run_until([&] { return state.finished; }, kWindowWait);
    // Both handlers point at state on this stack frame, so they go before any return, a timeout
    // included.
    g_signal_handler_disconnect(view, changed);
    g_signal_handler_disconnect(view, failed);
    if (!done)
        return std::unexpected("timed out loading " + uri);
    if (state.error)
        return std::unexpected(*state.error);
    return {};
}

std::expected<std::string, std::string> call_js(WebKitWebView* view, std::string_view body)
{
    struct State {
        bool done = false;
        std::expected<std::string, std::string> result = std::unexpected(std::string("no answer"));
    };
    // Shared with the callback, which may still come after a timeout.
    auto state = std::make_shared<State>();
    const std::string script(body);
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap-held pointer made for this call. The State is freed once both
            // this callback and the waiting caller have let go of it.
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
            State* s = holder->get();
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* json = jsc_value_to_json(value, 0);
                s->result = std::string(json ? json : "undefined");
                g_free(json);
                g_object_unref(value);
            } else {
                s->result = std::unexpected(std::string(error->message));
                g_error_free(error);
            }
            s->done = true;
        },
        new std::shared_ptr<State>(state));
    if (!run_until([&] { return state->done; }, kWindowWait))
        return std::unexpected(std::string("timed out running a script"));
    return state->result;
}

} // namespace vorlen::testing
