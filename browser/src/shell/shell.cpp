#include "browser/src/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "browser/src/app/app_invoker.h"
#include "browser/src/app/environment.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/page_painting.h"
#include "browser/src/app/tabs.h"
#include "browser/src/profile/history.h"
#include "browser/src/embedded/ui_files.h"
#include "browser/src/shell/bus_address.h"
#include "browser/src/shell/desktop_theme.h"
#include "browser/src/shell/early_paint.h"
#include "browser/src/shell/frame_sync.h"
#include "browser/src/shell/injected_scripts.h"
#include "browser/src/shell/menu.h"
#include "browser/src/shell/natives.h"
#include "browser/src/shell/navigation_rules.h"
#include "browser/src/shell/schemes.h"
#include "browser/src/shell/site_scheme.h"
#include "browser/src/shell/stopped_page.h"
#include "browser/src/shell/ui_placement.h"
#include "browser/src/shell/ui_scripts.h"

namespace vorlen::browser {

namespace {

constexpr int window_width = 1360;
constexpr int window_height = 880;
constexpr int window_min_width = 760;
constexpr int window_min_height = 480;

struct UiPage {
    UiWebviewId id;
    const char* name;
    const char* path;
};
// In creation order, which is the stacking order: the chrome ends on top.
constexpr UiPage ui_pages[] = {
    {UiWebviewId::Sidebar, "sidebar", "sidebar/index.html"},
    {UiWebviewId::Handle, "handle", "handle/index.html"},
    {UiWebviewId::Chrome, "chrome", "chrome/index.html"},
};

std::string ui_page_address(const UiPage& page) { return std::string("vorlen-ui://app/") + page.path; }

// Widens whatever part of the window is to be painted again to whole
// columns, from the window's top to its bottom. When the toolkit paints a
// see-through view (the chrome's dimming under a dialog, the handle) over
// views drawn with GL, it places the part to blend upside down within the
// window: a sidebar painted again under the approval dialog kept the
// dimming only as far down as it is tall, and its bottom showed undimmed.
// A part that spans the window's height is the same either way up. Only
// while the chrome lies over the other views: whole columns cost more to
// paint.
constexpr const char* kWholeColumns = "vorlen-whole-columns";
void paint_whole_columns(GdkWindow* window, cairo_region_t* region)
{
    if (!g_object_get_data(G_OBJECT(window), kWholeColumns) || cairo_region_is_empty(region))
        return;
    cairo_rectangle_int_t extents{};
    cairo_region_get_extents(region, &extents);
    const cairo_rectangle_int_t column{extents.x, 0, extents.width, gdk_window_get_height(window)};
    cairo_region_union_rectangle(region, &column);
}

// The product's mark from the embedded files, for the taskbar and the
// window switcher; none when the file is missing or does not decode.
GdkPixbuf* window_icon()
{
    const auto png = lookup_ui_asset("assets/icon-256.png");
    if (!png)
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    // A failed write closes the loader itself.
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon)
            g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

// How many loads the browser has sent a tab on; each report of its web view
// carries the count it was made at.
uint64_t loads_sent(NavigationGuard& guard)
{
    std::lock_guard lock(guard.mutex);
    return guard.sent;
}

std::string css_colour(PackedRgb colour)
{
    return "rgb(" + std::to_string(colour & 0xff) + "," + std::to_string((colour >> 8) & 0xff) + ","
        + std::to_string((colour >> 16) & 0xff) + ")";
}

} // namespace

} // namespace vorlen::browser

// A fixed container that asks for no size of its own. A plain GtkFixed asks
// for the extent of its children, and the web views are placed to fill the
// window, so the window could grow but never be made smaller again.
G_DECLARE_FINAL_TYPE(VorlenFixed, vorlen_fixed, VORLEN, FIXED, GtkFixed)
struct _VorlenFixed {
    GtkFixed parent;
};
G_DEFINE_TYPE(VorlenFixed, vorlen_fixed, GTK_TYPE_FIXED)

static void vorlen_fixed_no_size(GtkWidget*, int* least, int* natural)
{
    *least = 0;
    *natural = 0;
}

static void vorlen_fixed_class_init(VorlenFixedClass* type)
{
    GTK_WIDGET_CLASS(type)->get_preferred_width = vorlen_fixed_no_size;
    GTK_WIDGET_CLASS(type)->get_preferred_height = vorlen_fixed_no_size;
}

static void vorlen_fixed_init(VorlenFixed*) {}

namespace vorlen::browser {

bool init_toolkit()
{
    if (paint_on_cpu(process_environment(), has_render_node("/dev/dri")))
        g_setenv(std::string(kCpuPaintingVariable).c_str(), "1", FALSE);
    say_when_there_is_no_session_bus();
    return gtk_init_check(nullptr, nullptr);
}

PackedRgb window_background(bool dark) { return dark ? pack_rgb(18, 17, 16) : pack_rgb(235, 232, 223); }
// The sidebar page's own ground (the panel theme's), so the view shows the
// same colour before the page paints and while it is resized.
PackedRgb sidebar_background(bool dark) { return dark ? pack_rgb(22, 22, 24) : pack_rgb(248, 248, 247); }

bool ui_page_on_gpu(UiWebviewId id) { return id != UiWebviewId::Sidebar; }

std::string window_style(bool dark)
{
    return "window { background-color: " + css_colour(window_background(dark)) + "; background-image: none; }";
}

void set_toolkit_dark(bool dark)
{
    // Setting the value, even to what it already is, makes GTK load its
    // whole theme again (a tenth of a second at start-up): only a change is
    // set.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if (bool(now) != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
}

GtkShell::GtkShell(EventPoster poster)
    : m_poster(poster)
    , m_tasks(poster)
{
}

GtkShell::~GtkShell()
{
    m_frame_hold.release();
    m_switch_hold.release();
    if (m_ui_pages_load)
        g_source_remove(m_ui_pages_load);
    for (unsigned& watch : m_ui_commit_watch)
        if (watch)
            g_source_remove(std::exchange(watch, 0));
    for (auto& view : m_ui)
        view.reset();
    // After the views: one that tells of its process's end as it goes
    // leaves no load behind.
    if (m_ui_pages_reload)
        g_source_remove(m_ui_pages_reload);
    m_menu_bar.reset();
    if (m_window)
        gtk_widget_destroy(m_window);
    if (m_window_style)
        g_object_unref(m_window_style);
    if (m_tab_context)
        g_object_unref(m_tab_context);
    if (m_ui_context)
        g_object_unref(m_ui_context);
}

std::unique_ptr<GtkShell> GtkShell::open(EventPoster poster, const WindowSettings& settings)
{
    std::unique_ptr<GtkShell> shell(new GtkShell(poster));
    GtkShell* self = shell.get();
    self->m_resolver = settings.resolver;
    self->m_site_requests = settings.site_requests ? settings.site_requests
                                                   : start_serve_pool({.resolver = settings.resolver, .poster = poster});
    self->m_desktop = std::make_unique<DesktopTheme>([poster] { poster.post(WindowEvent(ThemeChanged{})); });
    const bool dark = self->system_is_dark();

    // The interface's views come first, before the window: the first of
    // them starts their web process, the longest thing start-up waits for
    // (its libraries and its graphics), and the window is built while it
    // starts. The interface has a context of its own, and with it a network
    // process of its own: its storage, its cookies and the scheme that
    // serves its files stay out of the pages' reach.
    GtkWidget* container = GTK_WIDGET(g_object_new(vorlen_fixed_get_type(), nullptr));
    natives::init(GTK_FIXED(container));
    self->m_ui_context = create_web_context((settings.profile / "webview-ui").string());
    self->open_ui_views(settings.ui_files, dark);

    // The window, with its background from the desktop's preference.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    self->m_window = window;
    gtk_window_set_title(GTK_WINDOW(window), "vorlen");
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    GdkGeometry least{};
    least.min_width = window_min_width;
    least.min_height = window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &least, GDK_HINT_MIN_SIZE);
    self->m_window_style = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(self->m_window_style),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    self->set_ui_background(dark);

    // Closing is the App's decision: it saves first, then ends the loop.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->m_poster.post(WindowEvent(CloseRequested{}));
        return TRUE;
    }),
        self);
    // GTK allocates the window again whenever a child asks for a new size;
    // only a change of the window's own size is a resize.
    g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer data) {
        auto* s = static_cast<GtkShell*>(data);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w), &width, &height);
        if (width == s->m_last_size.first && height == s->m_last_size.second)
            return;
        s->m_last_size = std::make_pair(width, height);
        s->m_poster.post(WindowEvent(WindowResized{}));
    }),
        self);
    g_signal_connect(window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            auto* s = static_cast<GtkShell*>(data);
            const bool fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
            s->m_maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
            if (fullscreen != s->m_fullscreen) {
                s->m_fullscreen = fullscreen;
                s->m_poster.post(WindowEvent(WindowResized{}));
            }
            return FALSE;
        }),
        self);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), container, TRUE, TRUE, 0);
    gtk_widget_show_all(window);
    gdk_window_set_invalidate_handler(gtk_widget_get_window(window), paint_whole_columns);
    sync_frames_with_window_manager(window);
    // Under the sidebar lies its own ground. A view painted without the GPU
    // leaves what it has not painted yet (after a resize, before its first
    // frame) to what is beneath it, where one painted with it shows its
    // background colour: either way the sidebar's place shows the
    // sidebar's colour, never the window's.
    g_signal_connect(container, "draw", G_CALLBACK(+[](GtkWidget* fixed, cairo_t* cr, gpointer data) -> gboolean {
        auto* s = static_cast<GtkShell*>(data);
        const auto& sidebar = s->m_ui[size_t(UiWebviewId::Sidebar)];
        if (!sidebar || !gtk_widget_get_visible(sidebar->widget()))
            return FALSE;
        GtkAllocation place{};
        GtkAllocation origin{};
        gtk_widget_get_allocation(sidebar->widget(), &place);
        gtk_widget_get_allocation(fixed, &origin);
        const PackedRgb ground = s->m_sidebar_ground;
        cairo_save(cr);
        cairo_set_source_rgb(
            cr, (ground & 0xff) / 255.0, ((ground >> 8) & 0xff) / 255.0, ((ground >> 16) & 0xff) / 255.0);
        cairo_rectangle(cr, place.x - origin.x, place.y - origin.y, place.width, place.height);
        cairo_fill(cr);
        cairo_restore(cr);
        return FALSE;
    }),
        self);

    // The tabs' context: its network process starts now, its web processes
    // with the tabs.
    self->m_tab_context = create_web_context((settings.profile / "webview").string());

    // The pages load once the event loop runs. What start-up opens before
    // it (the first tab) then starts its load, and with it its web and
    // network processes, ahead of the interface's pages; the window paints
    // its first frame only after this, so it never shows without them.
    self->m_ui_pages_load = g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* s = static_cast<GtkShell*>(data);
            s->m_ui_pages_load = 0;
            for (const UiPage& page : ui_pages) {
                s->m_ui[size_t(page.id)]->load_url(ui_page_address(page));
                s->watch_ui_commit(page.id);
            }
            return G_SOURCE_REMOVE;
        },
        self, nullptr);

    self->m_menu_bar = std::make_unique<MenuBar>(
        menu_bar_entries(settings.registry), [poster](std::string id) { poster.post(UserEvent(MenuCommand{id})); });
    return shell;
}

// The interface's views, each with the bridge and its page's handlers;
// their pages load once the event loop runs.
void GtkShell::open_ui_views(UiFileTable ui_files, bool dark)
{
    m_late_compositing.on_composited([this] { m_switch_hold.release(); });
    for (const UiPage& page : ui_pages) {
        WebviewAttributes a;
        a.name = page.name;
        a.context = m_ui_context;
        a.scripts = {interface_bridge_script()};
        a.transparent = page.id != UiWebviewId::Sidebar;
        if (page.id == UiWebviewId::Sidebar)
            a.background = sidebar_background(dark);
        a.clipboard = true;
        a.devtools = false;
        a.visible = true;
        a.accelerated = false;
        // Drawn on the CPU, their blank frames would take the main thread
        // while every page in the window loads; they come in together once
        // loaded.
        a.kept_out_of_window = true;
        // Without its interface pages the window cannot be used: they come
        // back when their web process dies, and tell the App once loaded.
        const UiWebviewId id = page.id;
        a.on_gone = [this, id](std::string) { ui_page_gone(id); };
        a.stopped_html = &interface_stopped_page_html();
        // A message carries the number of the document that posted it: the
        // messages of a page come after its commit and before the next one.
        a.on_ipc = [this, id](std::string body) {
            m_poster.post(UserEvent(UiIpc{id, std::move(body), m_ui_loads[size_t(id)]}));
        };
        a.on_load = [this, id](LoadStage stage, std::string) {
            if (stage == LoadStage::Committed) {
                ++m_ui_loads[size_t(id)];
                if (unsigned& watch = m_ui_commit_watch[size_t(id)])
                    g_source_remove(std::exchange(watch, 0));
            }
            if (stage == LoadStage::Finished) {
                // The pages' loads start together, so none loading is all
                // loaded.
                if (std::ranges::none_of(m_ui, [](const auto& view) { return webkit_web_view_is_loading(view->web_view()); })) {
                    for (const auto& view : m_ui)
                        bring_into_window(view->web_view());
                    m_late_compositing.pages_loaded();
                }
                m_poster.post(UserEvent(UiLoaded{id}));
            }
        };
        a.allow_navigation = [](const std::string& url, bool) { return ui_navigation_allowed(url); };
        // The first view registers the scheme before anything loads. The
        // interface pages are the browser's own, of one trust: the others
        // share the first one's web process rather than each starting one.
        // Tabs keep processes of their own, apart from these. WebKit places
        // a view with the one it is related to only at its first load: after
        // that process ends, each page loads again in a process of its own.
        if (page.id == UiWebviewId::Sidebar)
            register_ui_file_scheme(m_ui_context, ui_files);
        else
            a.related = m_ui[size_t(ui_pages[0].id)]->web_view();
        m_ui[size_t(id)] = create_native_webview(std::move(a));
        // The chrome's bars are opaque; the handle is clear where it rests.
        if (ui_page_on_gpu(id))
            m_late_compositing.add(m_ui[size_t(id)]->web_view(),
                id == UiWebviewId::Handle ? LateCompositing::Meanwhile::ShowWhatIsUnder
                                          : LateCompositing::Meanwhile::Paint);
    }
}

void GtkShell::ui_page_gone(UiWebviewId id)
{
    m_ui_gone[size_t(id)] = true;
    // The pages of one process hear of its end one after another, and WebKit
    // is still telling of it: they load again together, from the main loop.
    if (!m_ui_pages_reload)
        m_ui_pages_reload = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                static_cast<GtkShell*>(data)->load_gone_ui_pages();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

void GtkShell::load_gone_ui_pages()
{
    m_ui_pages_reload = 0;
    const bool again = m_ui_restarts.take(std::chrono::steady_clock::now());
    for (const UiPage& page : ui_pages) {
        if (!std::exchange(m_ui_gone[size_t(page.id)], false))
            continue;
        // A page whose process ended before its document committed has
        // nothing in WebKit's history: a reload of it is dropped without a
        // word, which would leave the view blank for good, so it loads its
        // address instead. The others are reloaded, each in a process of
        // its own: loaded by address, they would share one process again,
        // and a see-through page restarted in the sidebar's process was seen
        // never to paint on a busy machine.
        NativeWebview& view = *m_ui[size_t(page.id)];
        if (!again) {
            // The stopped page is the browser's own text: no limit watches it.
            if (unsigned& watch = m_ui_commit_watch[size_t(page.id)])
                g_source_remove(std::exchange(watch, 0));
            view.show_stopped_page(ui_page_address(page));
            continue;
        }
        view.reload_page();
        if (!webkit_web_view_is_loading(view.web_view()))
            view.load_url(ui_page_address(page));
        watch_ui_commit(page.id);
    }
}

void GtkShell::watch_ui_commit(UiWebviewId id)
{
    struct Watch {
        GtkShell* shell;
        UiWebviewId id;
    };
    unsigned& watch = m_ui_commit_watch[size_t(id)];
    if (watch)
        g_source_remove(watch);
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(m_ui_commit_limit.count(), 0, G_MAXINT);
    watch = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(ms),
        +[](gpointer data) -> gboolean {
            const auto* w = static_cast<Watch*>(data);
            w->shell->m_ui_commit_watch[size_t(w->id)] = 0;
            w->shell->ui_page_stalled(w->id);
            return G_SOURCE_REMOVE;
        },
        new Watch{this, id}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

void GtkShell::ui_page_stalled(UiWebviewId id)
{
    const UiPage& page = *std::ranges::find(ui_pages, id, &UiPage::id);
    std::fprintf(stderr, "vorlen: the %s page had not loaded after %lld s; loading the interface again\n", page.name,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(m_ui_commit_limit).count()));
    // Whatever holds the load, in WebKit or in the page's process, goes
    // with the process: the pages that share it come back as they do after
    // a crash. A view without a process is told its process ended all the
    // same.
    WebKitWebView* view = m_ui[size_t(id)]->web_view();
    webkit_web_view_terminate_web_process(view);
    if (!m_ui_gone[size_t(id)])
        ui_page_gone(id);
}

std::unique_ptr<WebviewHandle> GtkShell::create_tab_webview(
    uint32_t tab_id, std::shared_ptr<PageToken> token, std::shared_ptr<NavigationGuard> guard, PackedRgb background)
{
    WebviewAttributes a;
    a.name = "tab-" + std::to_string(tab_id);
    a.context = m_tab_context;
    DocumentScripts scripts = page_scripts(token->get());
    a.scripts = std::move(scripts.page);
    a.browser_scripts = std::move(scripts.browser);
    // Every load gets a token of its own, drawn before anyone hears of the
    // load; a load that ends without a new document gives the old one back.
    // The tab then follows the page it still shows back to that page's
    // address.
    a.rescript = [token, guard, poster = m_poster, tab_id](ScriptsFor why) {
        if (why == ScriptsFor::NextPage)
            return page_scripts(token->next_page(draw_page_token()));
        const std::string kept = token->keep_page();
        const uint64_t sent = loads_sent(*guard);
        poster.post(UserEvent(PageLoad{tab_id, LoadStage::Kept, token->shown_page(), 0, sent}));
        return page_scripts(kept);
    };
    a.scripts_probe = [token] { return "typeof window.__vorlenFind_" + token->get() + " === 'function'"; };
    a.background = background;
    a.bounds = {0, 0, 10, 10};
    a.visible = false;
    // However it comes to be shown, a tab lies under the interface's views:
    // a click on the dialog drawn over it reaches the dialog.
    a.beneath_others = true;
    // A page could otherwise read the clipboard without a gesture, and the
    // wallet puts keys there when the user copies one.
    a.clipboard = false;
    a.devtools = true;
    const EventPoster poster = m_poster;
    a.on_ipc = [poster, tab_id](std::string body) {
        poster.post(UserEvent(PageIpc{tab_id, std::move(body), PageChannel::Page}));
    };
    a.ipc_route = IpcRoute::ThroughBrowserWorld;
    a.on_browser_ipc = [poster, tab_id](std::string body) {
        poster.post(UserEvent(PageIpc{tab_id, std::move(body), PageChannel::Browser}));
    };
    a.on_title = [poster, tab_id](std::string title) {
        poster.post(UserEvent(TitleChanged{tab_id, std::move(title)}));
    };
    // The launch page is read ahead for the first tab alone: once a load of
    // that tab is over, its document was asked for or never will be, so a
    // read still kept is taken by nothing.
    std::weak_ptr<SiteRequestSender> reads_ahead;
    if (m_tab_webviews == 0)
        reads_ahead = m_site_requests;
    // The address a document committed at is what its messages are judged
    // by; it is noted before any of them can be handled. A load's start
    // carries when it began, so requests that the App hears of before the
    // start are still the new page's.
    // Each report carries how many loads the browser had sent the tab on by
    // then, so a late report of an earlier load is not taken for the latest.
    a.on_load = [poster, tab_id, token, guard, reads_ahead](LoadStage stage, std::string url) {
        if (stage == LoadStage::Committed)
            token->committed(url);
        if (stage != LoadStage::Started && stage != LoadStage::Redirected && stage != LoadStage::Committed)
            if (auto requests = reads_ahead.lock())
                requests->drop_reads_ahead();
        const uint64_t at_ms = stage == LoadStage::Started ? now_ms() : 0;
        const uint64_t sent = loads_sent(*guard);
        poster.post(UserEvent(PageLoad{tab_id, stage, std::move(url), at_ms, sent}));
    };
    a.on_new_window = [poster, tab_id](std::string url) { poster.post(UserEvent(NewWindow{tab_id, std::move(url)})); };
    // A page whose process ended is not loaded again by itself: a page that
    // brings its process down would do so again and again. The App says
    // what the tab shows instead.
    a.on_gone = [poster, tab_id, guard](std::string url) {
        const uint64_t sent = loads_sent(*guard);
        poster.post(UserEvent(PageLoad{tab_id, LoadStage::Gone, std::move(url), 0, sent}));
    };
    a.on_failed = [poster, tab_id, guard, reads_ahead](std::string address, std::string message) {
        if (auto requests = reads_ahead.lock())
            requests->drop_reads_ahead();
        const uint64_t sent = loads_sent(*guard);
        poster.post(UserEvent(PageLoad{tab_id, LoadStage::Failed, std::move(address), 0, sent, std::move(message)}));
    };
    a.allow_navigation = [guard = std::move(guard)](const std::string& url, bool back_forward) {
        return tab_navigation_allowed(url, back_forward, *guard);
    };
    // The tabs share one context: the schemes are registered once, before
    // the first tab loads anything.
    if (m_tab_webviews++ == 0) {
        register_site_scheme(m_tab_context, m_site_requests);
        register_internal_page_scheme(m_tab_context);
    }
    return create_native_webview(std::move(a));
}

void GtkShell::raise_ui_webviews()
{
    for (const UiPage& page : ui_pages)
        m_ui[size_t(page.id)]->raise_to_top();
}

void GtkShell::emit_to_ui(UiWebviewId id, std::string_view channel, const core::Json& data)
{
    m_ui[size_t(id)]->eval_script(emit_script(channel, data), ScriptFor::Page);
    if (id == UiWebviewId::Chrome)
        m_frame_hold.release();
}

void GtkShell::eval_ui_script(UiWebviewId id, std::string_view script) { m_ui[size_t(id)]->eval_secret_script(script); }

void GtkShell::settle_ui_request(UiWebviewId id, uint64_t request_id, std::expected<core::Json, std::string> outcome)
{
    m_ui[size_t(id)]->eval_script(settle_script(request_id, outcome), ScriptFor::Page);
}

void GtkShell::focus_ui_webview(UiWebviewId id) { m_ui[size_t(id)]->focus_webview(); }

uint64_t GtkShell::ui_load_number(UiWebviewId id) { return m_ui_loads[size_t(id)]; }

void GtkShell::eval_ui_with_result(
    UiWebviewId id, std::string_view script, std::move_only_function<void(std::string)> done)
{
    m_ui[size_t(id)]->eval_script_with_result(script, std::move(done));
}

void GtkShell::layout_ui_webviews(const Layout& layout)
{
    // Over the window, the chrome and the handle draw see-through areas.
    if (layout.overlay || (layout.handle_shown && layout.resizing)) {
        m_late_compositing.composite_now();
        if (!m_late_compositing.composited())
            if (GdkWindow* window = gtk_widget_get_window(m_window))
                m_switch_hold.hold(window);
    }
    const auto bounds = ui_webview_bounds(layout);
    if (GdkWindow* window = gtk_widget_get_window(m_window)) {
        // Stretched over the window for a dialog, the chrome shows nothing
        // new until it has been sent the dialog. A frame before that paints
        // the whole window again, the chrome over all the other views, to
        // the same picture; on a busy machine such a paint took a frame or
        // more, and the snapshot due meanwhile waited for it.
        const bool stretches = layout.overlay && !g_object_get_data(G_OBJECT(window), kWholeColumns);
        if (stretches)
            m_frame_hold.hold(window);
        else if (!layout.overlay)
            m_frame_hold.release();
        g_object_set_data(G_OBJECT(window), kWholeColumns, GINT_TO_POINTER(layout.overlay ? 1 : 0));
    }
    for (size_t i = 0; i < bounds.size(); ++i)
        m_ui[i]->set_bounds(bounds[i].has_value(), bounds[i].value_or(Rect{}));
}

std::pair<double, double> GtkShell::window_size()
{
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return {double(width), double(height)};
}

Rect GtkShell::sidebar_bounds()
{
    GtkAllocation allocation{};
    gtk_widget_get_allocation(m_ui[size_t(UiWebviewId::Sidebar)]->widget(), &allocation);
    return {0, 0, double(allocation.width), double(allocation.height)};
}

void GtkShell::set_window_title(std::string_view title)
{
    gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str());
}

bool GtkShell::is_fullscreen() { return m_fullscreen; }

bool GtkShell::system_is_dark() { return m_preferred_dark.value_or(m_desktop && m_desktop->prefers_dark()); }

void GtkShell::set_theme(std::string_view appearance)
{
    m_preferred_dark = appearance == "dark" ? std::optional(true)
        : appearance == "light"             ? std::optional(false)
                                            : std::nullopt;
    // GTK's own widgets (the context menu) follow the choice too.
    set_toolkit_dark(system_is_dark());
}

void GtkShell::set_ui_background(bool dark)
{
    gtk_css_provider_load_from_data(m_window_style, window_style(dark).c_str(), -1, nullptr);
    m_sidebar_ground = sidebar_background(dark);
    if (auto& sidebar = m_ui[size_t(UiWebviewId::Sidebar)])
        sidebar->set_background(sidebar_background(dark));
}

void GtkShell::start_window_drag()
{
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    if (pointer)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, gtk_get_current_event_time());
}

void GtkShell::toggle_maximized()
{
    if (m_maximized)
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    else if (gtk_window_get_resizable(GTK_WINDOW(m_window)))
        gtk_window_maximize(GTK_WINDOW(m_window));
}

void GtkShell::spawn_task(TaskId id, TaskClass task_class, Job job) { m_tasks.start(id, task_class, std::move(job)); }

// The event loop's handler returns its own next wake-up.
void GtkShell::wake_at(std::chrono::steady_clock::time_point) {}

bool GtkShell::prefers_reduced_motion() { return false; }

void GtkShell::set_menu_checked(std::string_view appearance) { m_menu_bar->set_checked(appearance); }

void GtkShell::popup_context_menu(std::string_view appearance)
{
    const EventPoster poster = m_poster;
    popup_appearance_menu(appearance, [poster](std::string id) { poster.post(UserEvent(MenuCommand{id})); });
}

std::optional<core::Bytes> GtkShell::capture_window_png() { return std::nullopt; }

std::shared_ptr<AppInvoker> GtkShell::app_invoker() { return make_app_invoker(m_poster); }

} // namespace vorlen::browser
