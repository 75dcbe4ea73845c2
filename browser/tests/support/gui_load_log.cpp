#include "support/gui_load_log.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>

#include "core/tests/support/process_table.h"

namespace vorlen::testing {

namespace {

const char* load_event_name(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return "started";
    case WEBKIT_LOAD_REDIRECTED:
        return "redirected";
    case WEBKIT_LOAD_COMMITTED:
        return "committed";
    case WEBKIT_LOAD_FINISHED:
        return "finished";
    }
    return "?";
}

std::string uri_of(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "nothing";
}

// The children of this process (WebKit's): id, name, state, processor
// time in ticks and the system call the main thread is in, when it waits
// in one: a futex tells a stuck process from one idle in its poll.
std::string child_processes()
{
    std::string out;
    for (const ProcessStat& child : children_of(getpid())) {
        std::ifstream call_file("/proc/" + std::to_string(child.pid) + "/syscall");
        std::string call;
        call_file >> call;
        out += "  " + std::to_string(child.pid) + " (" + child.name + ") " + child.state + " ticks "
            + std::to_string(child.user_ticks) + "+" + std::to_string(child.system_ticks) + ", in system call "
            + (call.empty() ? "unknown" : call) + "\n";
    }
    return out.empty() ? "  none\n" : out;
}

} // namespace

UiLoadLog::~UiLoadLog()
{
    for (const Watched& watched : m_views)
        for (unsigned long handler : watched.handlers)
            g_signal_handler_disconnect(watched.view, handler);
}

void UiLoadLog::add(WebKitWebView* view, const std::string& what)
{
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    m_lines.push_back(std::to_string(ms) + " ms " + gtk_widget_get_name(GTK_WIDGET(view)) + ": " + what);
}

void UiLoadLog::watch(WebKitWebView* view)
{
    Watched watched{view, {}};
    watched.handlers.push_back(g_signal_connect(view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(v,
                std::string(load_event_name(event)) + " at " + uri_of(v)
                    + (webkit_web_view_is_loading(v) ? ", loading" : ", not loading"));
        }),
        this));
    watched.handlers.push_back(g_signal_connect(view, "load-failed",
        G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, const char* uri, GError* error, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(v,
                std::string("failed while ") + load_event_name(event) + " at " + (uri ? uri : "nothing") + ": "
                    + (error ? error->message : "no error"));
            return FALSE;
        }),
        this));
    watched.handlers.push_back(g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(v, "web process ended, reason " + std::to_string(int(reason)));
        }),
        this));
    // A load that ends with no event of its own (a navigation dropped
    // before it starts, a process WebKit ends without a word) shows only as
    // the view's address and loading state changing under it.
    watched.handlers.push_back(g_signal_connect(view, "notify::uri",
        G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(v, "address now " + uri_of(v));
        }),
        this));
    watched.handlers.push_back(g_signal_connect(view, "notify::is-loading",
        G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(v, webkit_web_view_is_loading(v) ? "loading" : "not loading");
        }),
        this));
    // Told when the handlers connected before the log's (the browser's
    // own) leave the decision to WebKit: a load that stops after it was let
    // through reads apart from one WebKit never asked about.
    watched.handlers.push_back(g_signal_connect(view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision*, WebKitPolicyDecisionType type, gpointer log) -> gboolean {
            static_cast<UiLoadLog*>(log)->add(v,
                type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE ? "asked about the response" : "asked about the navigation");
            return FALSE;
        }),
        this));
    watched.handlers.push_back(g_signal_connect(view, "notify::is-web-process-responsive",
        G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer log) {
            static_cast<UiLoadLog*>(log)->add(
                v, webkit_web_view_get_is_web_process_responsive(v) ? "responsive again" : "unresponsive");
        }),
        this));
    m_views.push_back(std::move(watched));
}

std::string UiLoadLog::story() const
{
    std::string out = "\nload events:\n";
    for (const std::string& line : m_lines)
        out += "  " + line + "\n";
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    out += "at " + std::to_string(ms) + " ms:\n";
    for (const Watched& watched : m_views) {
        WebKitWebView* view = watched.view;
        out += std::string("  ") + gtk_widget_get_name(GTK_WIDGET(view)) + " at " + uri_of(view)
            + (webkit_web_view_is_loading(view) ? ", loading " : ", not loading ")
            + std::to_string(int(webkit_web_view_get_estimated_load_progress(view) * 100)) + " %"
            + (webkit_web_view_get_is_web_process_responsive(view) ? "" : ", unresponsive")
            + (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view))
                      ? ", with a page in its history\n"
                      : ", with nothing in its history\n");
    }
    out += "child processes:\n" + child_processes();
    return out;
}

} // namespace vorlen::testing
