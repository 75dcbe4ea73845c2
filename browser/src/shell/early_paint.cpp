#include "browser/src/shell/early_paint.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace vorlen::browser {

namespace {

constexpr const char* kEarlyPaintKey = "vorlen-early-paint";
constexpr const char* kKeptOutKey = "vorlen-kept-out";

// Waits for the view's first load event (when `on_load`), the end of its
// web process or `limit`, whichever comes first, then runs `end` once. The
// state goes with the view's data under `key`, which is freed then or when
// the view is finalized, whichever comes first.
struct Wait {
    WebKitWebView* view = nullptr;
    const char* key = nullptr;
    void (*end)(WebKitWebView*) = nullptr;
    gulong draw = 0;
    gulong load = 0;
    gulong gone = 0;
    guint bound = 0;

    ~Wait()
    {
        if (bound)
            g_source_remove(bound);
    }
};

void end_wait(Wait* wait)
{
    WebKitWebView* view = wait->view;
    for (gulong handler : {wait->draw, wait->load, wait->gone})
        if (handler)
            g_signal_handler_disconnect(view, handler);
    wait->end(view);
    g_object_set_data(G_OBJECT(view), wait->key, nullptr);
}

Wait* wait_on(WebKitWebView* view, const char* key, std::chrono::milliseconds limit, bool on_load,
    void (*end)(WebKitWebView*))
{
    auto* wait = new Wait{view, key, end};
    g_object_set_data_full(G_OBJECT(view), key, wait, +[](gpointer data) { delete static_cast<Wait*>(data); });
    if (on_load)
        wait->load = g_signal_connect_swapped(view, "load-changed", G_CALLBACK(end_wait), wait);
    wait->gone = g_signal_connect_swapped(view, "web-process-terminated", G_CALLBACK(end_wait), wait);
    const auto ms = guint(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXINT));
    wait->bound = g_timeout_add(ms, +[](gpointer data) -> gboolean {
        auto* waiting = static_cast<Wait*>(data);
        waiting->bound = 0;
        end_wait(waiting);
        return G_SOURCE_REMOVE;
    },
        wait);
    return wait;
}

} // namespace

void skip_paints_until_page_speaks(WebKitWebView* view, std::chrono::milliseconds limit)
{
    Wait* wait = wait_on(view, kEarlyPaintKey, limit, true,
        [](WebKitWebView* spoke) { gtk_widget_queue_draw(GTK_WIDGET(spoke)); });
    // Connected before the view's own drawing, which it stops.
    wait->draw = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
        return TRUE;
    }),
        nullptr);
}

void keep_out_of_window(WebKitWebView* view, std::chrono::milliseconds limit)
{
    // A child its container does not map is still given its place and size;
    // WebKit sizes the page by it and tells the page it is hidden.
    gtk_widget_set_child_visible(GTK_WIDGET(view), FALSE);
    wait_on(view, kKeptOutKey, limit, false,
        [](WebKitWebView* brought) { gtk_widget_set_child_visible(GTK_WIDGET(brought), TRUE); });
}

void bring_into_window(WebKitWebView* view)
{
    if (auto* wait = static_cast<Wait*>(g_object_get_data(G_OBJECT(view), kKeptOutKey)))
        end_wait(wait);
}

} // namespace vorlen::browser
