#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "browser/src/app/event_loop.h"
#include "browser/src/app/restart_budget.h"
#include "browser/src/app/shell.h"
#include "browser/src/app/task_runner.h"
#include "browser/src/embedded/ui_files.h"
#include "browser/src/shell/frame_hold.h"
#include "browser/src/shell/late_compositing.h"
#include "core/src/json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _WebKitWebContext WebKitWebContext;

namespace vorlen::core {
class Resolver;
}

namespace vorlen::browser {

class NativeWebview;
class MenuBar;
class SiteRequestSender;
class DesktopTheme;

// Initialises GTK on this thread, which becomes the main thread, after
// choosing how WebKit paints on this machine (page_painting.h). False
// without a display, after GTK has said why.
bool init_toolkit();

// The window's colours, packed as red in the low byte.
PackedRgb window_background(bool dark);
PackedRgb sidebar_background(bool dark);

// Whether an interface page is drawn through the GPU. The sidebar paints
// its whole rectangle and is mostly still: drawn on the CPU, the
// interface's web process keeps some 40 MB less. The see-through pages go
// to the GPU once the window has shown them (`LateCompositing`): drawn on
// the CPU, what lies under them shows black, and even
// laid over it in a group of their own, WebKit draws each area a page
// paints again over that area's last paint, so a half-transparent part (the
// approval's dimming, the handle's fading line) darkens with every paint.
bool ui_page_on_gpu(UiWebviewId id);

// The window's style sheet: its background behind the interface pages.
std::string window_style(bool dark);

// Tells GTK, and through it every web view's prefers-color-scheme, whether
// the window is dark. Web views follow it live, without reloading. GTK
// hears only of a change.
void set_toolkit_dark(bool dark);

struct WindowSettings {
    std::filesystem::path profile;
    // The registry document when it applies, else null (the Help menu's sites).
    core::Json registry;
    std::shared_ptr<core::Resolver> resolver;
    // The serve pool's queue for sol:// requests; a window assembled
    // without one starts its own over `resolver`.
    std::shared_ptr<SiteRequestSender> site_requests = nullptr;
    // The interface pages' files; tests hand in pages of their own. The
    // table must outlive the window.
    UiFileTable ui_files = embedded_ui_files();
};

// The Shell over GTK 3 and WebKitGTK: one window with a fixed container
// holding the interface web views and the tabs' web views. Every GTK and
// WebKit handler only posts an event; the App runs from the event loop.
class GtkShell final : public Shell {
public:
    // Start-up's window steps, in order: the desktop theme, the window and
    // its container, the two web contexts, the interface web views (sidebar,
    // handle, then chrome, which ends on top) and the menu bar. The
    // interface pages start loading when the event loop first runs.
    static std::unique_ptr<GtkShell> open(EventPoster poster, const WindowSettings& settings);
    ~GtkShell() override;

    std::unique_ptr<WebviewHandle> create_tab_webview(uint32_t tab_id, std::shared_ptr<PageToken> token,
        std::shared_ptr<NavigationGuard> guard, PackedRgb background) override;
    void raise_ui_webviews() override;
    void emit_to_ui(UiWebviewId id, std::string_view channel, const core::Json& data) override;
    void eval_ui_script(UiWebviewId id, std::string_view script) override;
    void settle_ui_request(UiWebviewId id, uint64_t request_id, std::expected<core::Json, std::string> outcome)
        override;
    void focus_ui_webview(UiWebviewId id) override;
    uint64_t ui_load_number(UiWebviewId id) override;
    void eval_ui_with_result(
        UiWebviewId id, std::string_view script, std::move_only_function<void(std::string)> done) override;
    void layout_ui_webviews(const Layout& layout) override;
    std::pair<double, double> window_size() override;
    Rect sidebar_bounds() override;
    void set_window_title(std::string_view title) override;
    bool is_fullscreen() override;
    bool system_is_dark() override;
    void set_theme(std::string_view appearance) override;
    void set_ui_background(bool dark) override;
    void start_window_drag() override;
    void toggle_maximized() override;
    void spawn_task(TaskId id, TaskClass task_class, Job job) override;
    void wake_at(std::chrono::steady_clock::time_point deadline) override;
    bool prefers_reduced_motion() override;
    void set_menu_checked(std::string_view appearance) override;
    void popup_context_menu(std::string_view appearance) override;
    std::optional<core::Bytes> capture_window_png() override;
    std::shared_ptr<AppInvoker> app_invoker() override;

    GtkWidget* window() const { return m_window; }
    NativeWebview& ui_webview(UiWebviewId id) const { return *m_ui[size_t(id)]; }
    WebKitWebContext* tab_context() const { return m_tab_context; }
    WebKitWebContext* ui_context() const { return m_ui_context; }
    FrameHold& frame_hold() { return m_frame_hold; }
    LateCompositing& late_compositing() { return m_late_compositing; }
    // How long an interface page may take to commit a load the shell
    // started before it is loaded again; from the next load on.
    void set_ui_commit_limit(std::chrono::milliseconds limit) { m_ui_commit_limit = limit; }

private:
    explicit GtkShell(EventPoster poster);

    // Makes the interface's views in the interface's context.
    void open_ui_views(UiFileTable ui_files, bool dark);
    // The web process of an interface page ended.
    void ui_page_gone(UiWebviewId id);
    // Loads the pages whose process ended again, or says that the
    // interface stopped once they have ended too often.
    void load_gone_ui_pages();
    // Starts the interface page's limit for committing the load just
    // started; a commit ends it.
    void watch_ui_commit(UiWebviewId id);
    // The interface page did not commit its load within the limit.
    void ui_page_stalled(UiWebviewId id);

    EventPoster m_poster;
    TaskRunner m_tasks;
    GtkWidget* m_window = nullptr;
    GtkCssProvider* m_window_style = nullptr;
    WebKitWebContext* m_ui_context = nullptr;
    WebKitWebContext* m_tab_context = nullptr;
    std::array<std::unique_ptr<NativeWebview>, 3> m_ui;
    // Committed loads of each interface web view.
    std::array<uint64_t, 3> m_ui_loads{};
    // The see-through pages composite once the window has shown them; the
    // chrome's frame is on screen about a tenth of a second after the
    // pages have loaded, on a machine without a GPU.
    LateCompositing m_late_compositing{std::chrono::milliseconds(400)};
    // The pending start of the interface pages' loads, if not yet run.
    unsigned m_ui_pages_load = 0;
    // The interface views whose web process ended, until they load again,
    // and the pending start of those loads, if not yet run.
    std::array<bool, 3> m_ui_gone{};
    unsigned m_ui_pages_reload = 0;
    // The interface pages come back whenever their web process ends, but
    // not in an endless loop when it ends again at once.
    RestartBudget m_ui_restarts{4, std::chrono::minutes(5)};
    // An interface page whose load never commits would leave the window
    // without its toolbar or its sidebar for good: past this it is loaded
    // again as if its process had ended. Far above the few seconds a load
    // takes on a machine busy many times over at start-up (the web
    // process's launch, the views' first paint limit), and far below
    // forever, which is how long a lost load takes.
    std::chrono::milliseconds m_ui_commit_limit{std::chrono::seconds(30)};
    std::array<unsigned, 3> m_ui_commit_watch{};
    // The sidebar's background colour, drawn under it.
    PackedRgb m_sidebar_ground = 0;
    std::unique_ptr<MenuBar> m_menu_bar;
    std::unique_ptr<DesktopTheme> m_desktop;
    std::shared_ptr<core::Resolver> m_resolver;
    std::shared_ptr<SiteRequestSender> m_site_requests;
    uint32_t m_tab_webviews = 0;
    // Dark or light as the user chose it; none follows the desktop.
    std::optional<bool> m_preferred_dark;
    bool m_fullscreen = false;
    bool m_maximized = false;
    std::pair<int, int> m_last_size{-1, -1};
    // The window's frames, held from the chrome's stretch over the window
    // until it is sent what to show there (a snapshot due 16 ms later), and
    // for three frames at most whatever becomes of that snapshot.
    FrameHold m_frame_hold{std::chrono::milliseconds(50)};
    // The window's frames, held from a stretch of the chrome or the handle
    // over the window until the window draws them composited (which waits
    // for the pages' loads at start-up), and at most as long as a switch.
    FrameHold m_switch_hold{std::chrono::milliseconds(2000)};
};

} // namespace vorlen::browser
