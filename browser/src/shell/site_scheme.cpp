#include "browser/src/shell/site_scheme.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>

#include "browser/src/serve/site_answers.h"
#include "browser/src/shell/schemes.h"

namespace vorlen::browser {

namespace {

// Lives as long as the scheme's registration, which the context owns.
class SiteScheme {
public:
    explicit SiteScheme(std::shared_ptr<SiteRequestSender> requests)
        : m_requests(std::move(requests))
        , m_answers([this](uint64_t id, SiteAnswer answer) { finish(id, std::move(answer)); })
    {
    }

    ~SiteScheme()
    {
        // Requests still waiting are dropped unanswered with the context.
        for (auto& [id, request] : m_waiting)
            g_object_unref(request);
    }

    // The answer callback holds `this` and the map holds counted references: a copy would share
    // that callback's target and release each waiting request twice.
    SiteScheme(const SiteScheme&) = delete;
    SiteScheme& operator=(const SiteScheme&) = delete;

    void take(WebKitURISchemeRequest* request)
    {
        const uint64_t id = m_next_id++;
        SiteRequestJob job;
        // Requests without a view (a worker's, say) belong to no tab and
        // are not logged.
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
            job.webview_name = gtk_widget_get_name(GTK_WIDGET(view));
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // A std::string cannot be built from a null pointer, so a missing address becomes an empty
        // one.
        job.uri = uri ? uri : "";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        job.fetch_dest = fetch_destination(headers ? soup_message_headers_get_one(headers, "sec-fetch-dest") : nullptr);
        job.respond = m_answers.responder(id);
        // The added reference keeps the request alive after the handler returns; finish() or the
        // destructor gives it back. The request is parked before the job is sent, so its answer
        // finds the entry however soon it comes.
        m_waiting.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        m_requests->send(std::move(job));
    }

private:
    void finish(uint64_t id, SiteAnswer answer)
    {
        // An id is found once at most: a second answer to the same request finds nothing and is
        // dropped.
        auto waiting = m_waiting.find(id);
        if (waiting == m_waiting.end())
            return;
        WebKitURISchemeRequest* request = waiting->second;
        m_waiting.erase(waiting);
        // Harmless when the requesting view is already gone.
        finish_site_answer(request, std::move(answer));
        g_object_unref(request);
    }

    std::shared_ptr<SiteRequestSender> m_requests;
    SiteAnswerQueue m_answers;
    std::map<uint64_t, WebKitURISchemeRequest*> m_waiting;
    uint64_t m_next_id = 1;
};

} // namespace

void register_site_scheme(WebKitWebContext* context, std::shared_ptr<SiteRequestSender> requests)
{
    mark_scheme_secure(context, site_scheme);
    webkit_web_context_register_uri_scheme(
        context, site_scheme,
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<SiteScheme*>(data)->take(request); },
        new SiteScheme(std::move(requests)), +[](gpointer data) { delete static_cast<SiteScheme*>(data); });
}

} // namespace vorlen::browser
