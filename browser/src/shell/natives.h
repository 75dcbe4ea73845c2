#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/events.h"
#include "browser/src/app/shell.h"

typedef struct _GtkFixed GtkFixed;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vorlen::browser {

// The script world of the browser's own page scripts: page code cannot see
// it, its globals or its message handler, yet it shares the page's DOM.
inline constexpr const char* browser_world = "vorlen";
// The message handler of that world.
inline constexpr const char* browser_handler = "vorlen";

// The document-start scripts of a page: those of the page's own world and
// those of the browser's world.
struct DocumentScripts {
    std::vector<std::string> page;
    std::vector<std::string> browser;
};

// Why a web view's scripts are being replaced: a load has started, so the
// next document gets new ones; or that load ended without a new document, so
// the page still shown keeps the ones it has.
enum class ScriptsFor : uint8_t { NextPage, KeptPage };

// Which world window.ipc's handler lives in. An interface page has no
// frames of other origins, so its handler sits in the page's own world. A
// tab's page may embed frames of any origin, and WebKit offers a page-world
// handler to every frame; so a tab's window.ipc relays through its document
// to a handler in the browser's world, which no frame's code can reach.
enum class IpcRoute : uint8_t { PageWorld, ThroughBrowserWorld };

// What a new web view is made of. Every handler runs on the main thread and
// must only post an event: the App is never called from inside WebKit.
struct WebviewAttributes {
    std::string name;
    WebKitWebContext* context = nullptr;
    // When set, the new view runs in this view's web process (and context,
    // which `context` must then name) instead of starting one of its own.
    // Its content manager stays its own, so its messages stay its own.
    WebKitWebView* related = nullptr;
    // Loaded at once when not empty.
    std::string url;
    // Run at document start in the top frame, after the window.ipc bridge.
    std::vector<std::string> scripts;
    // Run at document start in the top frame, in the browser's world.
    std::vector<std::string> browser_scripts;
    // When set, gives the scripts that replace the current ones as each load
    // starts, before the load is reported, and when a load ends without a new
    // document: `scripts_probe` is a script for the browser's world that is
    // true when the document shown runs the current scripts.
    std::function<DocumentScripts(ScriptsFor why)> rescript;
    std::function<std::string()> scripts_probe;
    bool transparent = false;
    std::optional<PackedRgb> background;
    // Drawn through the GPU (WebKit's compositing). When off, the page is
    // painted by its web process on the CPU, which then keeps no GL
    // surfaces or frame buffers for it.
    bool accelerated = true;
    // Lets page scripts read and write the clipboard (document.execCommand).
    bool clipboard = false;
    bool devtools = false;
    Rect bounds{0, 0, 10, 10};
    bool visible = false;
    bool focused = false;
    // How long the view may go unpainted while its web process starts
    // (`skip_paints_until_page_speaks`): long enough for a launch on a
    // machine busy several times over. A process that says nothing for
    // that long belongs to a view that loads nothing, whose blank the
    // ground beneath stands in for meanwhile.
    std::chrono::milliseconds first_paint_limit{10000};
    // Kept out of the window until its owner brings it in, or for
    // `first_paint_limit` at most (`keep_out_of_window`): for a view painted
    // on the CPU.
    bool kept_out_of_window = false;
    // Kept beneath the container's other children whenever it is shown. The
    // window sends a click to the topmost view under it, and showing a view
    // puts it on top: a tab shown under a dialog of the interface's would
    // take the clicks meant for the dialog drawn over it.
    bool beneath_others = false;

    // The body of a message posted through window.ipc.
    std::function<void(std::string body)> on_ipc;
    IpcRoute ipc_route = IpcRoute::PageWorld;
    // The body of a message from the browser's world.
    std::function<void(std::string body)> on_browser_ipc;
    // The document title changed.
    std::function<void(std::string title)> on_title;
    // A load moved on; the URL is the web view's at that moment.
    std::function<void(LoadStage stage, std::string url)> on_load;
    // Decides every navigation of any frame: the URL as requested and whether
    // it is a move in the web view's own history. None allows everything.
    std::function<bool(const std::string& url, bool back_forward)> allow_navigation;
    // A page asked for a new window, which is always refused; this hears of
    // it (none: refused silently). Only one ask is heard for each of the
    // user's presses in the view, and for each script the browser runs in
    // it (WebKit counts both as a gesture): a page that asks many times in
    // one click is heard once.
    std::function<void(std::string url)> on_new_window;
    // Responses that would become downloads are refused.
    bool refuse_downloads = true;
    // The document `show_stopped_page` shows; none: the one a tab shows. It
    // must outlive the view.
    const std::string* stopped_html = nullptr;
    // The web process of the page shown ended (a crash, the system's memory
    // limit, a kill); the URL is the web view's at that moment. The view
    // stays blank until it is told what to show.
    std::function<void(std::string url)> on_gone;
    // A load failed, or WebKit refused it before it started; the address
    // the load was asked for and what failed, as text. The view then shows
    // the browser's own page saying so, at that address, as it shows the
    // stopped page: a reload asks for the address again. None: WebKit shows
    // its own.
    std::function<void(std::string address, std::string message)> on_failed;
};

struct NativeWebviewState;

// A WebKit web view in the window's container, driven by the App.
// Dropping it destroys the widget, which leaves the container.
class NativeWebview final : public WebviewHandle {
public:
    ~NativeWebview() override;
    NativeWebview(const NativeWebview&) = delete;
    NativeWebview& operator=(const NativeWebview&) = delete;

    void load_url(std::string_view url) override;
    // A view that shows the stopped page loads that page's address again.
    void reload_page() override;
    void stop_loading() override;
    void show_stopped_page(std::string_view url) override;
    void go_back_forward(bool forward) override;
    void history_go(int32_t steps) override;
    std::pair<bool, bool> can_go_back_forward() override;
    // Until the first page commits, scripts wait and run then, in order; a
    // script evaluated any earlier would reach the document being left.
    void eval_script(std::string_view script, ScriptFor purpose) override;
    // The same for a script that carries a secret: handed to WebKit straight
    // from the caller's buffer, never copied here; before the first page
    // commits it is dropped (its sender repeats it after every snapshot).
    void eval_secret_script(std::string_view script);
    // The result as compact JSON; "" for a throw or a value without a JSON
    // form. A script that has to wait for the first commit runs then, and
    // its callback is dropped without being called.
    void eval_script_with_result(std::string_view script, std::move_only_function<void(std::string)> done) override;
    void eval_isolated_script(std::string_view script, ScriptFor purpose) override;
    void set_zoom(double level) override;
    void focus_webview() override;
    void open_inspector() override;
    void set_background(PackedRgb colour) override;
    void set_bounds(bool visible, const Rect& bounds) override;

    WebKitWebView* web_view() const;
    GtkWidget* widget() const;
    const std::string& name() const;
    // Puts the widget back on top of the container's other children.
    void raise_to_top();

private:
    friend std::unique_ptr<NativeWebview> create_native_webview(WebviewAttributes attributes);
    explicit NativeWebview(NativeWebviewState* state);

    // Owned by the widget, so the signal handlers never outlive it.
    NativeWebviewState* m_state;
};

namespace natives {
// The container every web view goes into; once, before the first web view.
void init(GtkFixed* container);
} // namespace natives

// Stops the program with "natives::init first" when no container is set.
std::unique_ptr<NativeWebview> create_native_webview(WebviewAttributes attributes);

// A web context whose website data, cache and cookie file ("cookies") live
// in `directory`, with downloads refused.
WebKitWebContext* create_web_context(const std::string& directory);

} // namespace vorlen::browser
