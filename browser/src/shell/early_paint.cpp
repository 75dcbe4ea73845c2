#include "browser/src/shell/early_paint.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace vorlen::browser {

namespace {

constexpr const char* kKey = "vorlen-early-paint";

struct EarlyPaint {
    WebKitWebView* view = nullptr;
    gulong draw = 0;
    gulong load = 0;
    gulong gone = 0;
    guint bound = 0;

    ~EarlyPaint()
    {
        if (bound)
            g_source_remove(bound);
    }
};

// Paints from now on. The state goes with the view's data, which is freed
// here or when the view is finalized, whichever comes first.
void end_skipping(EarlyPaint* early)
{
    WebKitWebView* view = early->view;
    g_signal_handler_disconnect(view, early->draw);
    g_signal_handler_disconnect(view, early->load);
    g_signal_handler_disconnect(view, early->gone);
    gtk_widget_queue_draw(GTK_WIDGET(view));
    g_object_set_data(G_OBJECT(view), kKey, nullptr);
}

} // namespace

void skip_paints_until_page_speaks(WebKitWebView* view, std::chrono::milliseconds limit)
{
    auto* early = new EarlyPaint{view};
    g_object_set_data_full(G_OBJECT(view), kKey, early, +[](gpointer data) { delete static_cast<EarlyPaint*>(data); });
    // Connected before the view's own drawing, which it stops.
    early->draw = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
        return TRUE;
    }),
        nullptr);
    early->load = g_signal_connect_swapped(view, "load-changed", G_CALLBACK(end_skipping), early);
    early->gone = g_signal_connect_swapped(view, "web-process-terminated", G_CALLBACK(end_skipping), early);
    const auto ms = guint(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXINT));
    early->bound = g_timeout_add(ms, +[](gpointer data) -> gboolean {
        auto* early = static_cast<EarlyPaint*>(data);
        early->bound = 0;
        end_skipping(early);
        return G_SOURCE_REMOVE;
    },
        early);
}

} // namespace vorlen::browser
