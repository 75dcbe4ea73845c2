/*
 * Assembles the browser's window inside the test process and records what its App handles. The
 * event loop's handler is the centre: each event is copied into `events` and then given to the
 * App, while empty wake-ups go to the App's wake handler. Once load reports are set to come late,
 * `hold_back` takes them out of that path into a queue, and one GLib timer per report puts them
 * back. Those timers can outlive the window, so they reach it through a shared pointer that the
 * destructor clears.
 */
#include "support/gui_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "browser/src/app/app_events.h"
#include "browser/src/app/layout.h"
#include "browser/src/shell/natives.h"
#include "core/src/resolver.h"
#include "support/gui_harness.h"

namespace vorlen::testing {

namespace {

// Keeps what a test may look at; events whose payload moves on (tasks,
// closures) are kept as empty shells.
browser::AppEvent copy_of(const browser::AppEvent& event)
{
    using namespace browser;
    // A window event is copied whole. A user event without a copy constructor becomes a
    // default-constructed one of the same type, so a test can still tell which kind arrived, as
    // `ui_loaded` does.
    if (const auto* window = std::get_if<WindowEvent>(&event))
        return *window;
    return std::visit(
        [](const auto& e) -> AppEvent {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_copy_constructible_v<T>)
                return UserEvent(e);
            else
                return UserEvent(T{});
        },
        std::get<UserEvent>(event));
}

} // namespace

GuiWindow::GuiWindow(std::shared_ptr<core::Resolver> resolver, browser::UiFileTable ui_files)
{
    using namespace browser;
    ensure_gtk();
    m_loop = std::make_unique<EventLoop>([this](std::optional<AppEvent> event) {
        // A held event counts as a bare wake-up here: it is neither recorded nor handled until its
        // timer fires.
        if (!event || hold_back(*event))
            return handle_app_wake(*m_app);
        // The copy comes first because the next line moves the event away.
        events.push_back(copy_of(*event));
        return handle_app_event(*m_app, std::move(*event));
    });
    if (!resolver)
        resolver = core::Resolver::create();
    auto shell = GtkShell::open(m_loop->poster(),
        WindowSettings{.profile = profile.path(), .registry = core::Json(), .resolver = resolver, .ui_files = ui_files});
    // The plain pointer is taken before the shell is moved into the App below.
    m_shell = shell.get();
    // The interface pages load once the loop runs: the log hears all of it.
    m_load_log = std::make_unique<UiLoadLog>();
    for (UiWebviewId id : {UiWebviewId::Sidebar, UiWebviewId::Handle, UiWebviewId::Chrome})
        m_load_log->watch(m_shell->ui_webview(id).web_view());
    LaunchConfig launch{"devnet", "sol://home.sol.devnet/", profile.path(), core::Json(), false};
    auto wallet = std::make_shared<core::SharedWallet>(core::Wallet(
        profile.path() / "wallet.json", profile.path() / "dev-wallet.json", core::WalletSource::Profile));
    // The loop's handler dereferences `m_app`, which is empty until this line, so the loop must
    // not deliver events earlier.
    m_app.emplace(load_app_from_profile(std::move(shell), resolver, wallet, launch));
    prepare_window(*m_app);
}

GuiWindow::~GuiWindow()
{
    *m_alive = nullptr;
    m_load_log.reset();
    m_app.reset();
    m_loop.reset();
}

size_t GuiWindow::ui_loaded() const
{
    size_t count = 0;
    for (const auto& event : events)
        if (const auto* user = std::get_if<browser::UserEvent>(&event))
            count += std::holds_alternative<browser::UiLoaded>(*user);
    return count;
}

std::string GuiWindow::load_story() const
{
    return std::to_string(ui_loaded()) + " interface loads told to the App" + m_load_log->story();
}

std::array<int, 3> GuiWindow::pixel(int x, int y) const { return window_pixel(m_shell->window(), x, y); }

void GuiWindow::save_shot(const std::string& name) const
{
    const char* folder = std::getenv("VORLEN_TEST_SHOTS");
    if (!folder)
        return;
    GdkWindow* window = gtk_widget_get_window(m_shell->window());
    GdkPixbuf* shot
        = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!shot)
        return;
    gdk_pixbuf_save(shot, (std::filesystem::path(folder) / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

void GuiWindow::report_loads_late(std::chrono::milliseconds delay) { m_report_delay = delay; }

bool GuiWindow::hold_back(browser::AppEvent& event)
{
    using namespace browser;
    const auto* user = std::get_if<UserEvent>(&event);
    // Only load stages and titles are delayed, so other events can overtake those held.
    if (!m_report_delay || !user || !(std::holds_alternative<PageLoad>(*user) || std::holds_alternative<TitleChanged>(*user)))
        return false;
    if (const auto* load = std::get_if<PageLoad>(user))
        m_late_loads.push_back(*load);
    const auto now = std::chrono::steady_clock::now();
    // Counting from the later of now and the last hand-on keeps reports a full delay apart. With a
    // delay of 100 ms, reports made at 0, 30 and 500 ms are due at 100, 200 and 600 ms.
    m_last_hand_on = std::max(now, m_last_hand_on) + *m_report_delay;
    m_held.push_back(std::move(event));
    // Each timer hands on the oldest report held: they fire in the order
    // they were set, since each is set for later than the one before.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_last_hand_on - now);
    g_timeout_add(
        static_cast<guint>(wait.count()),
        +[](gpointer data) -> gboolean {
            // Owning the heap copy here frees it on every return path.
            std::unique_ptr<std::shared_ptr<GuiWindow*>> alive(static_cast<std::shared_ptr<GuiWindow*>*>(data));
            GuiWindow* self = **alive;
            if (!self || self->m_held.empty())
                return G_SOURCE_REMOVE;
            AppEvent held = std::move(self->m_held.front());
            self->m_held.pop_front();
            self->events.push_back(copy_of(held));
            handle_app_event(*self->m_app, std::move(held));
            // The handler's wake-up went nowhere: the loop asks again.
            self->m_loop->wake_now();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<GuiWindow*>(m_alive));
    return true;
}

unsigned long GuiWindow::xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(m_shell->window())); }

} // namespace vorlen::testing
