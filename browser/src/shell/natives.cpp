#include "browser/src/shell/natives.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "browser/src/nav/address.h"
#include "browser/src/shell/early_paint.h"
#include "browser/src/shell/stopped_page.h"
#include "core/src/wallet/secret.h"

namespace vorlen::browser {

// Page code can reach the native side only through this frozen object.
constexpr const char* ipc_bridge_script
    = "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(x) { "
      "window.webkit.messageHandlers['ipc'].postMessage(x) } }) })";

// The same object for a page whose handler sits in the browser's world: it
// hands the text to the browser's half as an event on its own document.
// Only code that can reach that document (the page, or a frame of its own
// origin, which could read the page's token anyway) can send; a frame of
// another origin can neither touch the document nor run in the browser's
// world. What it uses is taken before any page script runs, so a page
// cannot swap it later.
constexpr const char* ipc_relay_bridge_script = R"JS((() => {
const dispatch = EventTarget.prototype.dispatchEvent;
const Relay = CustomEvent;
const target = document;
Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(x) {
  dispatch.call(target, new Relay('vorlen-ipc', { detail: String(x) }));
} }) });
})())JS";

// The browser's half of that relay: only text is passed on.
constexpr const char* ipc_relay_receiver_script = R"JS((() => {
const handler = window.webkit.messageHandlers.ipc;
document.addEventListener('vorlen-ipc', (event) => {
  if (typeof event.detail === 'string') handler.postMessage(event.detail);
});
})())JS";

// How far the browser's page telling that a page stopped has got.
enum class StoppedPage : uint8_t {
    // Not shown: the view shows what it loaded.
    None,
    // Asked for; its load has not started yet.
    Asked,
    Loading,
    Shown,
};

struct NativeWebviewState {
    WebKitWebView* view = nullptr;
    WebviewAttributes attributes;
    // Scripts asked for before the first commit, with whether they go to the
    // browser's world; gone from then on.
    std::optional<std::vector<std::pair<bool, std::string>>> pending = std::vector<std::pair<bool, std::string>>();
    // Counts load starts, so a late answer about one load is not taken for
    // the next.
    uint64_t loads = 0;
    // The title last reported.
    std::optional<std::string> title = std::nullopt;
    StoppedPage stopped = StoppedPage::None;
    // The address of the page that stopped, while the stopped page stands
    // in for it.
    std::string stopped_at;
    // A gesture has reached the view since the page's last ask for a window
    // was heard.
    bool window_ask_allowed = false;
    // The address the latest load started at: the one asked for, before
    // any redirect.
    std::string started_at;
    // The address the browser last sent the view to, until its load starts:
    // WebKit can name the page being left, or none, when it starts.
    std::optional<std::string> asked;
};

namespace {

GtkFixed* g_container = nullptr;

template <auto F>
struct GDeleter {
    void operator()(auto* p) const noexcept { F(p); }
};
using GCharPtr = std::unique_ptr<char, GDeleter<g_free>>;

GdkRGBA rgba(PackedRgb colour)
{
    return {(colour & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, ((colour >> 16) & 0xff) / 255.0, 1.0};
}

// A message's text, which may hold a password: the copy WebKit makes for
// it is zeroed before it is freed, and the caller zeroes its own once the
// message is handled.
std::string text_of(JSCValue* value)
{
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text)
        return "";
    std::string out(text);
    core::detail::secure_zero(text, out.size());
    g_free(text);
    return out;
}

void evaluate(WebKitWebView* view, const std::string& script, bool in_browser_world = false)
{
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, in_browser_world ? browser_world : nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

void add_document_start_script(WebKitUserContentManager* content, const char* source, const char* world = nullptr)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void install_scripts(WebKitUserContentManager* content, const DocumentScripts& scripts, IpcRoute route);

// A load can end without a new document: a response refused as a download
// (which WebKit still reports as committed), a stop, a failure. The page
// still shown then runs the scripts it had, so they are put back.
void check_document_scripts(WebKitWebView* view, NativeWebviewState* state)
{
    struct Check {
        GWeakRef view;
        uint64_t load;
    };
    auto* started = new Check{{}, state->loads};
    g_weak_ref_init(&started->view, view);
    const std::string probe = state->attributes.scripts_probe();
    webkit_web_view_evaluate_javascript(view, probe.c_str(), -1, browser_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Check> check(static_cast<Check*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool current = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
            auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&check->view));
            g_weak_ref_clear(&check->view);
            if (!v)
                return;
            auto* s = static_cast<NativeWebviewState*>(g_object_get_data(G_OBJECT(v), "vorlen-webview"));
            if (!current && s && s->loads == check->load && s->stopped == StoppedPage::None)
                install_scripts(webkit_web_view_get_user_content_manager(v),
                    s->attributes.rescript(ScriptsFor::KeptPage), s->attributes.ipc_route);
            g_object_unref(v);
        },
        started);
}

// The window.ipc bridge, then the page world's scripts, then the browser
// world's (the relay's receiver first), all for the top frame only: a
// subframe gets no bridge and no token.
void install_scripts(WebKitUserContentManager* content, const DocumentScripts& scripts, IpcRoute route)
{
    webkit_user_content_manager_remove_all_scripts(content);
    const bool relayed = route == IpcRoute::ThroughBrowserWorld;
    add_document_start_script(content, relayed ? ipc_relay_bridge_script : ipc_bridge_script);
    for (const std::string& source : scripts.page)
        if (!source.empty())
            add_document_start_script(content, source.c_str());
    if (relayed)
        add_document_start_script(content, ipc_relay_receiver_script, browser_world);
    for (const std::string& source : scripts.browser)
        if (!source.empty())
            add_document_start_script(content, source.c_str(), browser_world);
}

void report_title(NativeWebviewState* state, std::string title)
{
    // The tab keeps the title of the page that stopped.
    if (!state->attributes.on_title || state->title == title || state->stopped != StoppedPage::None)
        return;
    state->title = title;
    state->attributes.on_title(std::move(title));
}

// WebKit's title can come cut short of a long one the page set: the title
// reported is read from the document itself, WebKit's only when the page
// cannot answer.
void read_title(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* told = webkit_web_view_get_title(view);
    webkit_web_view_evaluate_javascript(view, "document.title", -1, browser_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> title(static_cast<std::string*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value && jsc_value_is_string(value))
                *title = text_of(value);
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
            if (auto* state = static_cast<NativeWebviewState*>(g_object_get_data(source, "vorlen-webview")))
                report_title(state, std::move(*title));
        },
        new std::string(told ? told : ""));
}

// WebKit tells a document's title only after it has reported the load
// finished. A tab's load is reported finished once the title has been read
// from the document itself, so whoever hears of the end knows the title
// too; a page too busy to answer holds the report back no longer than this.
constexpr guint kTitleReadLimitMs = 500;

struct FinishedLoad {
    GWeakRef view;
    // The load start it ends (`NativeWebviewState::loads`).
    uint64_t load = 0;
    std::string uri;
    bool reported = false;
    guint limit = 0;

    ~FinishedLoad() { g_weak_ref_clear(&view); }
};

// Reports the end of the load, once, with the title read when there is one.
void report_finished(FinishedLoad& finished, std::optional<std::string> title)
{
    if (std::exchange(finished.reported, true))
        return;
    if (finished.limit)
        g_source_remove(std::exchange(finished.limit, 0));
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&finished.view));
    if (!view)
        return;
    auto* state = static_cast<NativeWebviewState*>(g_object_get_data(G_OBJECT(view), "vorlen-webview"));
    // A load that started meanwhile, or one asked for, has the web view now:
    // what ended is an older one, and the title read may be the next page's.
    const bool replaced = !state || state->loads != finished.load || webkit_web_view_is_loading(view);
    // A document without a title has nothing to tell before WebKit does.
    if (state && !replaced && title && !title->empty())
        report_title(state, std::move(*title));
    if (state && state->attributes.on_load)
        state->attributes.on_load(replaced ? LoadStage::Replaced : LoadStage::Finished, finished.uri);
    g_object_unref(view);
}

void finish_with_title(WebKitWebView* view, NativeWebviewState* state, std::string uri)
{
    auto finished = std::make_shared<FinishedLoad>();
    g_weak_ref_init(&finished->view, view);
    finished->load = state->loads;
    finished->uri = std::move(uri);
    using Shared = std::shared_ptr<FinishedLoad>;
    finished->limit = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kTitleReadLimitMs,
        +[](gpointer data) -> gboolean {
            FinishedLoad& f = **static_cast<Shared*>(data);
            f.limit = 0;
            report_finished(f, std::nullopt);
            return G_SOURCE_REMOVE;
        },
        new Shared(finished), +[](gpointer data) { delete static_cast<Shared*>(data); });
    webkit_web_view_evaluate_javascript(view, "document.title", -1, browser_world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Shared> f(static_cast<Shared*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<std::string> title;
            if (value && jsc_value_is_string(value))
                title = text_of(value);
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
            report_finished(**f, std::move(title));
        },
        new Shared(std::move(finished)));
}

// A script evaluated for its result, with the callback that takes it.
struct EvalRequest {
    std::string script;
    std::move_only_function<void(std::string)> done;
    // The page made the JSON text itself.
    bool in_page_json = false;
};

void finish_evaluation(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text;
    if (value) {
        // undefined and functions have no JSON form.
        if (request->in_page_json ? jsc_value_is_string(value) : !jsc_value_is_undefined(value)) {
            GCharPtr json(request->in_page_json ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
            if (json)
                text = json.get();
        }
        g_object_unref(value);
    } else {
        g_clear_error(&error);
    }
    request->done(std::move(text));
}

bool is_attachment(WebKitURIResponse* response)
{
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

// Hands the page's ask for a window on when a gesture allows it; each
// gesture allows one.
void ask_for_window(NativeWebviewState& state, WebKitNavigationAction* action)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (state.attributes.on_new_window && std::exchange(state.window_ask_allowed, false))
        state.attributes.on_new_window(uri ? uri : "");
}

gboolean allow_window_ask(GtkWidget*, GdkEvent* event, gpointer data)
{
    // A touch allows one as it begins, as a button or a key does as it is
    // pressed; what follows in the same gesture allows nothing more.
    if (event->type != GDK_TOUCH_UPDATE && event->type != GDK_TOUCH_END && event->type != GDK_TOUCH_CANCEL)
        static_cast<NativeWebviewState*>(data)->window_ask_allowed = true;
    return FALSE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* state = static_cast<NativeWebviewState*>(data);
    const WebviewAttributes& a = state->attributes;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool back_forward
            = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
        if (a.allow_navigation && !a.allow_navigation(uri ? uri : "", back_forward)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        ask_for_window(*state,
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // WebKit would turn these into downloads; the page stays as it is.
        if (a.refuse_downloads
            && (!webkit_response_policy_decision_is_mime_type_supported(response_decision)
                || is_attachment(webkit_response_policy_decision_get_response(response_decision)))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

WebKitWebView* create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    ask_for_window(*static_cast<NativeWebviewState*>(data), action);
    return nullptr;
}

// Shows one of the browser's own pages in place of the page at `address`,
// which stays the view's address: a reload loads it again. Its load is not
// reported, and it gets no bridge and no token.
void show_own_page(NativeWebviewState& state, std::string_view address, const std::string& html)
{
    state.stopped = StoppedPage::Asked;
    state.stopped_at = address;
    webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(state.view));
    // No base address: the page has no origin of the stopped page's, and
    // nothing in it loads from anywhere.
    const char* shown_at = state.stopped_at.empty() ? "about:blank" : state.stopped_at.c_str();
    webkit_web_view_load_alternate_html(state.view, html.c_str(), shown_at, nullptr);
}

// What a failure page names of an address a page sent the load on to: its
// first characters, cut between characters, as a data: address can be as
// long as its page is.
std::string named_address(std::string_view url)
{
    constexpr size_t kShown = 200;
    if (url.size() <= kShown)
        return std::string(url);
    size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(url[end]) & 0xC0) == 0x80)
        --end;
    return std::string(url.substr(0, end)) + "\u2026";
}

// A tab's load failed at `failing`: the tab is told, and shows the
// browser's page saying so at the address the load was asked for. A target
// the load was sent on to is named as text, never loaded nor taken as the
// tab's address.
void fail_load(NativeWebviewState& state, std::string_view failing, std::string_view reason)
{
    const std::string address = state.started_at.empty() ? std::string(failing) : state.started_at;
    std::string why(reason);
    std::string sent_on;
    if (!failing.empty() && failing != address) {
        sent_on = named_address(failing);
        // WebKit's own words for such a refusal name a port the target
        // does not have.
        if (!is_web_address(failing))
            why = "A page may not send a tab to an address of this kind.";
    }
    const std::string message = sent_on.empty() ? why : why + " (sent on to " + sent_on + ")";
    state.attributes.on_failed(address, message);
    show_own_page(state, address, failed_page_html(named_address(address), why, sent_on));
}

// WebKit's own page for a failed load would take the failing address as
// its own, even one no page may open, and a reload would then open it.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data)
{
    auto* state = static_cast<NativeWebviewState*>(data);
    if (!state->attributes.on_failed)
        return FALSE;
    // Stopped, replaced or turned into a download: nothing failed, and
    // WebKit shows nothing for these either.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;
    // The browser's own page is already on its way.
    if (state->stopped != StoppedPage::None)
        return TRUE;
    fail_load(*state, failing_uri ? failing_uri : "", error && error->message ? error->message : "The load failed.");
    return TRUE;
}

// WebKit refuses some loads before they start without a word of failure
// (an address on a port kept for other services): the load it reported
// started commits an empty document instead.
bool refused_before_start(const NativeWebviewState& state, std::string_view committed)
{
    return state.attributes.on_failed && committed == "about:blank" && !state.started_at.empty()
        && !state.started_at.starts_with("about:");
}

// The stopped page's load is the browser's own business: nobody hears of
// it, and the scripts of the page that stopped do not run in it. What is
// left of the load that died with the process is not told either. Whether
// the event is one of those.
bool quiet_while_stopped(NativeWebviewState* state, WebKitLoadEvent event)
{
    switch (state->stopped) {
    case StoppedPage::None:
        return false;
    case StoppedPage::Asked:
        if (event == WEBKIT_LOAD_STARTED) {
            ++state->loads;
            state->stopped = StoppedPage::Loading;
        }
        return true;
    case StoppedPage::Loading:
        if (event == WEBKIT_LOAD_FINISHED)
            state->stopped = StoppedPage::Shown;
        return true;
    case StoppedPage::Shown:
        if (event != WEBKIT_LOAD_STARTED)
            return true;
        // A load the browser did not ask for: the view leaves the stopped
        // page behind.
        state->stopped = StoppedPage::None;
        state->stopped_at.clear();
        return false;
    }
    return false;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<NativeWebviewState*>(data);
    if (quiet_while_stopped(state, event))
        return;
    // The next document takes the scripts the content manager holds when it
    // is created, so they are replaced before anything hears of the load.
    if (event == WEBKIT_LOAD_STARTED) {
        ++state->loads;
        const char* started = webkit_web_view_get_uri(view);
        state->started_at = state->asked ? std::move(*state->asked) : started ? started : "";
        state->asked.reset();
        // The browser forgets the title at a load's start: the next page's
        // is told even when it is the same.
        state->title.reset();
        if (state->attributes.rescript)
            install_scripts(webkit_web_view_get_user_content_manager(view),
                state->attributes.rescript(ScriptsFor::NextPage), state->attributes.ipc_route);
    } else if (event == WEBKIT_LOAD_FINISHED && state->attributes.rescript && state->attributes.scripts_probe) {
        check_document_scripts(view, state);
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* committed = webkit_web_view_get_uri(view);
        if (refused_before_start(*state, committed ? committed : "")) {
            fail_load(*state, state->started_at,
                "The address was refused before anything was loaded: its port is kept for other services, or it "
                "is not an address a page can be loaded from.");
            return;
        }
    }
    // At load start an evaluation still reaches the document being left;
    // from the commit on it reaches the new one.
    if (event == WEBKIT_LOAD_COMMITTED && state->pending) {
        auto scripts = std::move(*state->pending);
        state->pending.reset();
        for (const auto& [in_browser_world, script] : scripts)
            evaluate(view, script, in_browser_world);
    }
    if (!state->attributes.on_load)
        return;
    LoadStage stage = LoadStage::Started;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        stage = LoadStage::Started;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        stage = LoadStage::Redirected;
        break;
    case WEBKIT_LOAD_COMMITTED:
        stage = LoadStage::Committed;
        break;
    case WEBKIT_LOAD_FINISHED:
        // Still loading: the browser already asked for the next load, which
        // stopped this one.
        stage = webkit_web_view_is_loading(view) ? LoadStage::Replaced : LoadStage::Finished;
        break;
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (stage == LoadStage::Finished && state->attributes.on_title) {
        finish_with_title(view, state, uri ? uri : "");
        return;
    }
    state->attributes.on_load(stage, uri ? uri : "");
}

[[noreturn]] void stop_program(const char* message)
{
    std::fprintf(stderr, "vorlen: %s\n", message);
    std::abort();
}

} // namespace

namespace natives {
void init(GtkFixed* container) { g_container = container; }
} // namespace natives

WebKitWebContext* create_web_context(const std::string& directory)
{
    const std::string cache = directory + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", directory.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    const std::string cookies = directory + "/cookies";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Downloads never happen: whatever path starts one (a link's download
    // attribute, a script), it is cancelled before a byte is written.
    g_signal_connect(context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    return context;
}

std::unique_ptr<NativeWebview> create_native_webview(WebviewAttributes attributes)
{
    if (!g_container)
        stop_program("natives::init first");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, attributes.clipboard);
    webkit_settings_set_enable_developer_extras(settings, attributes.devtools);
    // Windows open only from a user's gesture, and then as tabs.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A page never sends its view to a data: address, whose document would
    // be text the page wrote shown under no origin of its own; the browser
    // itself still may (a typed address).
    webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
    if (!attributes.accelerated)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A related view takes its context from the view it is related to.
    auto* view = attributes.related
        ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", attributes.related,
              "user-content-manager", content, "settings", settings, nullptr))
        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", attributes.context,
              "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_ref_sink(view);

    auto* state = new NativeWebviewState{view, std::move(attributes)};
    g_object_set_data_full(G_OBJECT(view), "vorlen-webview", state,
        +[](gpointer data) { delete static_cast<NativeWebviewState*>(data); });
    const WebviewAttributes& a = state->attributes;

    if (a.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (a.background) {
        const GdkRGBA colour = rgba(*a.background);
        webkit_web_view_set_background_color(view, &colour);
    }

    // The handler is connected before it is registered, so no message is missed.
    g_signal_connect(content, "script-message-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* s = static_cast<NativeWebviewState*>(data);
            if (s->attributes.on_ipc)
                s->attributes.on_ipc(text_of(webkit_javascript_result_get_js_value(result)));
        }),
        state);
    if (a.ipc_route == IpcRoute::ThroughBrowserWorld)
        webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", browser_world);
    else
        webkit_user_content_manager_register_script_message_handler(content, "ipc");
    if (a.on_browser_ipc) {
        g_signal_connect(content, (std::string("script-message-received::") + browser_handler).c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                auto* s = static_cast<NativeWebviewState*>(data);
                s->attributes.on_browser_ipc(text_of(webkit_javascript_result_get_js_value(result)));
            }),
            state);
        webkit_user_content_manager_register_script_message_handler_in_world(
            content, browser_handler, browser_world);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), state);
    g_signal_connect(view, "create", G_CALLBACK(create_window), state);
    // Connected before WebKit's own handling, so the ask the press leads to
    // finds it allowed.
    for (const char* gesture : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(view, gesture, G_CALLBACK(allow_window_ask), state);
    if (a.beneath_others)
        g_signal_connect_after(view, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
            if (GdkWindow* window = gtk_widget_get_window(w))
                gdk_window_lower(window);
        }),
            nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(read_title), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), state);
    if (a.on_gone)
        g_signal_connect(view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                const char* uri = webkit_web_view_get_uri(v);
                static_cast<NativeWebviewState*>(data)->attributes.on_gone(uri ? uri : "");
            }),
            state);
    skip_paints_until_page_speaks(view, a.first_paint_limit);

    GtkWidget* widget = GTK_WIDGET(view);
    gtk_widget_set_name(widget, a.name.c_str());
    gtk_fixed_put(g_container, widget, static_cast<int>(a.bounds.x), static_cast<int>(a.bounds.y));
    gtk_widget_set_size_request(widget, std::max(static_cast<int>(a.bounds.width), 1),
        std::max(static_cast<int>(a.bounds.height), 1));
    if (a.kept_out_of_window)
        keep_out_of_window(view, a.first_paint_limit);

    install_scripts(content, DocumentScripts{a.scripts, a.browser_scripts}, a.ipc_route);

    if (!a.url.empty())
        webkit_web_view_load_uri(view, a.url.c_str());
    if (a.visible)
        gtk_widget_show(widget);
    if (a.focused)
        gtk_widget_grab_focus(widget);
    return std::unique_ptr<NativeWebview>(new NativeWebview(state));
}

NativeWebview::NativeWebview(NativeWebviewState* state)
    : m_state(state)
{
}

NativeWebview::~NativeWebview()
{
    WebKitWebView* view = m_state->view;
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
}

WebKitWebView* NativeWebview::web_view() const { return m_state->view; }
GtkWidget* NativeWebview::widget() const { return GTK_WIDGET(m_state->view); }
const std::string& NativeWebview::name() const { return m_state->attributes.name; }

namespace {

// The browser asks for a load of its own: the stopped page, if shown,
// gives way to it. The address it stood in for, if any.
std::string leave_stopped_page(NativeWebviewState& state)
{
    state.stopped = StoppedPage::None;
    return std::exchange(state.stopped_at, {});
}

} // namespace

void NativeWebview::load_url(std::string_view url)
{
    leave_stopped_page(*m_state);
    m_state->asked = url;
    webkit_web_view_load_uri(m_state->view, m_state->asked->c_str());
}
void NativeWebview::reload_page()
{
    // The stopped page is not what WebKit would load again.
    if (std::string stopped = leave_stopped_page(*m_state); !stopped.empty()) {
        m_state->asked = stopped;
        webkit_web_view_load_uri(m_state->view, stopped.c_str());
        return;
    }
    webkit_web_view_reload(m_state->view);
    // With no page to load again, WebKit does nothing and says nothing.
    if (!webkit_web_view_is_loading(m_state->view) && m_state->attributes.on_load) {
        const char* uri = webkit_web_view_get_uri(m_state->view);
        m_state->attributes.on_load(LoadStage::NotStarted, uri ? uri : "");
    }
}
void NativeWebview::stop_loading() { webkit_web_view_stop_loading(m_state->view); }
void NativeWebview::show_stopped_page(std::string_view url)
{
    NativeWebviewState& state = *m_state;
    show_own_page(
        state, url, state.attributes.stopped_html ? *state.attributes.stopped_html : stopped_page_html());
}
void NativeWebview::go_back_forward(bool forward)
{
    leave_stopped_page(*m_state);
    if (forward)
        webkit_web_view_go_forward(m_state->view);
    else
        webkit_web_view_go_back(m_state->view);
}
void NativeWebview::history_go(int32_t steps)
{
    leave_stopped_page(*m_state);
    eval_script("history.go(" + std::to_string(steps) + ")", ScriptFor::User);
}
std::pair<bool, bool> NativeWebview::can_go_back_forward()
{
    return {webkit_web_view_can_go_back(m_state->view) != 0, webkit_web_view_can_go_forward(m_state->view) != 0};
}

void NativeWebview::eval_script(std::string_view script, ScriptFor purpose)
{
    // WebKit runs the browser's scripts as a user's gesture, and so does
    // the page's ask for a window while one runs.
    if (purpose == ScriptFor::User)
        m_state->window_ask_allowed = true;
    if (m_state->pending)
        m_state->pending->emplace_back(false, script);
    else
        evaluate(m_state->view, std::string(script));
}

void NativeWebview::eval_secret_script(std::string_view script)
{
    if (!m_state->pending)
        webkit_web_view_evaluate_javascript(m_state->view, script.data(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
}

void NativeWebview::eval_isolated_script(std::string_view script, ScriptFor purpose)
{
    if (purpose == ScriptFor::User)
        m_state->window_ask_allowed = true;
    if (m_state->pending)
        m_state->pending->emplace_back(true, script);
    else
        evaluate(m_state->view, std::string(script), true);
}

void NativeWebview::eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done)
{
    m_state->window_ask_allowed = true;
    if (m_state->pending) {
        m_state->pending->emplace_back(false, script);
        return;
    }
    // WebKit hands an object result over with its members in no fixed
    // order, so an expression is turned into JSON text by the page itself.
    // Whether the script is one expression is asked first with a probe that
    // parses it without running it; statements run as they are.
    auto* evaluation = new EvalRequest{std::string(script), std::move(done)};
    const std::string probe = "0 && JSON.stringify((" + evaluation->script + "\n))";
    webkit_web_view_evaluate_javascript(m_state->view, probe.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool expression = value != nullptr;
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
            const std::string run
                = expression ? "JSON.stringify((" + request->script + "\n))" : request->script;
            request->in_page_json = expression;
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), run.c_str(), -1, nullptr, nullptr, nullptr,
                finish_evaluation, request.release());
        },
        evaluation);
}

void NativeWebview::set_zoom(double level) { webkit_web_view_set_zoom_level(m_state->view, level); }
void NativeWebview::focus_webview() { gtk_widget_grab_focus(widget()); }
void NativeWebview::open_inspector()
{
    webkit_web_inspector_show(webkit_web_view_get_inspector(m_state->view));
}
void NativeWebview::set_background(PackedRgb colour)
{
    const GdkRGBA value = rgba(colour);
    webkit_web_view_set_background_color(m_state->view, &value);
}

void NativeWebview::set_bounds(bool visible, const Rect& bounds)
{
    GtkWidget* w = widget();
    if (!visible) {
        gtk_widget_hide(w);
        return;
    }
    const int width = static_cast<int>(std::max(bounds.width, 0.0));
    const int height = static_cast<int>(std::max(bounds.height, 0.0));
    const int x = static_cast<int>(bounds.x);
    const int y = static_cast<int>(bounds.y);
    if (GtkWidget* parent = gtk_widget_get_parent(w))
        gtk_fixed_move(GTK_FIXED(parent), w, x, y);
    gtk_widget_set_size_request(w, std::max(width, 1), std::max(height, 1));
    gtk_widget_show(w);
    // Take the new place now rather than at the container's next layout
    // pass, so a moved view never shows one frame at its old place. GTK wants
    // the widget measured before it is allocated.
    if (gtk_widget_get_realized(w) && gtk_widget_get_parent(w)) {
        int ignored = 0;
        gtk_widget_get_preferred_width(w, &ignored, nullptr);
        gtk_widget_get_preferred_height(w, &ignored, nullptr);
        // Allocations are in the coordinates of the container's window.
        GtkAllocation origin{};
        gtk_widget_get_allocation(gtk_widget_get_parent(w), &origin);
        GtkAllocation allocation{origin.x + x, origin.y + y, width, height};
        gtk_widget_size_allocate(w, &allocation);
    }
}

void NativeWebview::raise_to_top()
{
    GtkWidget* w = widget();
    GtkWidget* parent = gtk_widget_get_parent(w);
    if (!parent)
        return;
    int x = 0;
    int y = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), w, "x", &x, "y", &y, nullptr);
    // A view put back in its container is mapped with it again: one kept
    // out of the window stays out.
    const bool mapped_with_parent = gtk_widget_get_child_visible(w);
    g_object_ref(w);
    gtk_container_remove(GTK_CONTAINER(parent), w);
    gtk_widget_set_child_visible(w, mapped_with_parent);
    gtk_fixed_put(GTK_FIXED(parent), w, x, y);
    g_object_unref(w);
}

} // namespace vorlen::browser
