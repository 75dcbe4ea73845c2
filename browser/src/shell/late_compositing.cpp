#include "browser/src/shell/late_compositing.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace vorlen::browser {

namespace {

// Resolves at the page's second frame from now. A web process handles what
// it is sent in order: this page, and the pages switched before it in the
// same process, take the new drawing before it runs this, and each tells
// the window so with its first composited frame, before this answers.
constexpr const char kTwoFrames[]
    = "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

// However the pages fare, the views are drawn again within this.
constexpr guint kLongestSwitchMs = 2000;

guint milliseconds(std::chrono::milliseconds span)
{
    return guint(std::clamp<std::chrono::milliseconds::rep>(span.count(), 0, G_MAXINT));
}

struct Answer {
    LateCompositing* self;
    WebKitWebView* view;
    GCancellable* cancel;
};

// WebKit's drawing of a view can take the place of what lies under it
// rather than lie over it: on a busy machine, the handle's clear area came
// out black in the window from its first frame after the switch to
// compositing, for one frame or for good, though the same drawing made into
// a group of its own is clear there. So a see-through view is drawn into a
// group first and laid over what lies under it, whichever way WebKit draws
// it and however far the page's switch has come.
gboolean draw_over_what_is_under(GtkWidget* widget, cairo_t* cr, gpointer)
{
    cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
    GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    return TRUE;
}

} // namespace

LateCompositing::~LateCompositing()
{
    if (m_timer)
        g_source_remove(m_timer);
    if (m_bound)
        g_source_remove(m_bound);
    if (m_cancel) {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
    }
}

void LateCompositing::add(WebKitWebView* view, Meanwhile meanwhile)
{
    if (m_switching) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    } else {
        m_views.push_back({view, meanwhile});
        // A pointer over the page starts its hover effects, which must not be
        // painted on the CPU over a see-through area.
        g_signal_connect(view, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            static_cast<LateCompositing*>(data)->composite_now();
            return FALSE;
        }),
            this);
        if (meanwhile == Meanwhile::ShowWhatIsUnder)
            // Connected before the view's own drawing, which it stops.
            g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), this);
    }
    // For the view's whole life: the switch ends on the other views' answers
    // or on a bound, neither of which tells that this page drew composited.
    if (meanwhile == Meanwhile::ShowWhatIsUnder)
        g_signal_connect(view, "draw", G_CALLBACK(draw_over_what_is_under), nullptr);
}

void LateCompositing::pages_loaded()
{
    const bool first = !m_loaded;
    m_loaded = true;
    if (m_wanted) {
        composite_now();
        return;
    }
    if (!first || m_switching)
        return;
    m_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, milliseconds(m_after_load),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<LateCompositing*>(data);
            self->m_timer = 0;
            self->composite_now();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void LateCompositing::composite_now()
{
    if (m_switching)
        return;
    // A page whose drawing changed before it had loaded was seen never to
    // paint on a busy machine: the switch waits for the loads (a page whose
    // process ended loads again).
    if (!m_loaded || std::ranges::any_of(m_views, [](const Entry& entry) { return webkit_web_view_is_loading(entry.view); })) {
        m_wanted = true;
        return;
    }
    m_wanted = false;
    m_switching = true;
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    // The views that show what lies under them switch first: their pages,
    // in the same process, then take the new drawing before the others'.
    std::ranges::stable_partition(m_views, [](const Entry& entry) { return entry.meanwhile == Meanwhile::ShowWhatIsUnder; });
    for (Entry& entry : m_views) {
        g_signal_handlers_disconnect_matched(entry.view, GSignalMatchType(G_SIGNAL_MATCH_DATA | G_SIGNAL_MATCH_ID),
            g_signal_lookup("enter-notify-event", GTK_TYPE_WIDGET), 0, nullptr, nullptr, this);
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(entry.view), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    }
    ask_for_frames();
}

void LateCompositing::ask_for_frames()
{
    m_cancel = g_cancellable_new();
    // Only a view the window draws shows frames: a page whose frames are
    // not drawn waits for the window before it makes the next one.
    for (Entry& entry : m_views) {
        if (entry.meanwhile != Meanwhile::Paint) {
            entry.drawn_composited = true;
            continue;
        }
        webkit_web_view_call_async_javascript_function(entry.view, kTwoFrames, -1, nullptr, nullptr, nullptr, m_cancel,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* answer = static_cast<Answer*>(data);
                GError* error = nullptr;
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(value);
                // A page that ended or loaded again meanwhile answers with
                // an error: it draws afresh, composited, all the same.
                const bool gone = g_cancellable_is_cancelled(answer->cancel);
                g_clear_error(&error);
                if (!gone)
                    answer->self->answered(answer->view);
                g_object_unref(answer->cancel);
                delete answer;
            },
            new Answer{this, entry.view, G_CANCELLABLE(g_object_ref(m_cancel))});
    }
    if (std::ranges::all_of(m_views, &Entry::drawn_composited)) {
        finish();
        return;
    }
    m_bound = g_timeout_add(kLongestSwitchMs, +[](gpointer data) -> gboolean {
        auto* self = static_cast<LateCompositing*>(data);
        self->m_bound = 0;
        self->finish();
        return G_SOURCE_REMOVE;
    },
        this);
}

void LateCompositing::answered(WebKitWebView* view)
{
    for (Entry& entry : m_views)
        if (entry.view == view)
            entry.drawn_composited = true;
    if (std::ranges::all_of(m_views, &Entry::drawn_composited))
        finish();
}

void LateCompositing::finish()
{
    if (m_composited)
        return;
    m_composited = true;
    if (m_bound) {
        g_source_remove(m_bound);
        m_bound = 0;
    }
    for (Entry& entry : m_views) {
        if (g_signal_handlers_disconnect_by_data(entry.view, this))
            gtk_widget_queue_draw(GTK_WIDGET(entry.view));
    }
    m_views.clear();
    if (m_done)
        m_done();
}

} // namespace vorlen::browser
