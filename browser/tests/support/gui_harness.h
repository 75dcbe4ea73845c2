#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/support/temp_dir.h"
#include "support/loop_waits.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _SoupServer SoupServer;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vorlen::testing {

// GTK, once per test process (window tests run under Xvfb).
void ensure_gtk();

// A web context of its own for a test: its website data, cache and cookies
// live in a temporary directory that goes with it, so tests never share
// storage.
class WebTestContext {
public:
    WebTestContext();
    ~WebTestContext();
    WebTestContext(const WebTestContext&) = delete;
    WebTestContext& operator=(const WebTestContext&) = delete;

    WebKitWebContext* context() const { return m_context; }
    const std::filesystem::path& directory() const { return m_directory.path(); }

    // A web view on this context, owned by the caller (g_object_unref); it
    // needs no window to load and run scripts.
    WebKitWebView* new_web_view() const;

private:
    TempDir m_directory;
    WebKitWebContext* m_context = nullptr;
};

// The pixel at (x, y) of a shown GTK window as the X server holds it: red,
// green, blue; {-1, -1, -1} when it cannot be read.
std::array<int, 3> window_pixel(GtkWidget* window, int x, int y);

// Reads the pixel at (x, y) after every frame `window` paints, from its
// making until it goes, and has the window paint frame after frame until
// `frames` have been painted: the frames painted, and those in which the
// pixel passed `counted`.
class FrameWatch {
public:
    FrameWatch(GtkWidget* window, int x, int y, std::function<bool(const std::array<int, 3>&)> counted, int frames);
    ~FrameWatch();
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    int frames() const;
    int counted() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    unsigned long m_handler = 0;
};

// The environment a helper program (xdotool, xprop, window_shot) needs to
// reach this test's X server.
std::vector<std::string> display_environment();

// Has the server listen on a free port of 127.0.0.1; the port, or 0 when it
// cannot listen.
unsigned listen_on_loopback(SoupServer* server);

// Loads `uri` and waits until the load finishes; the error text if it fails.
std::expected<void, std::string> load_and_wait(WebKitWebView* view, const std::string& uri);

// Runs `body` as the body of an async function in the page's main world and
// returns its awaited result as JSON, or the error text.
std::expected<std::string, std::string> call_js(WebKitWebView* view, std::string_view body);

} // namespace vorlen::testing
