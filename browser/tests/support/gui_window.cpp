#include "support/gui_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "browser/src/app/app_events.h"
#include "browser/src/app/layout.h"
#include "core/src/resolver.h"
#include "support/gui_harness.h"

namespace vorlen::testing {

namespace {

// Keeps what a test may look at; events whose payload moves on (tasks,
// closures) are kept as empty shells.
browser::AppEvent copy_of(const browser::AppEvent& event)
{
    using namespace browser;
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
        if (!event || hold_back(*event))
            return handle_app_wake(*m_app);
        events.push_back(copy_of(*event));
        return handle_app_event(*m_app, std::move(*event));
    });
    if (!resolver)
        resolver = core::Resolver::create();
    auto shell = GtkShell::open(m_loop->poster(),
        WindowSettings{.profile = profile.path(), .registry = core::Json(), .resolver = resolver, .ui_files = ui_files});
    m_shell = shell.get();
    LaunchConfig launch{"devnet", "sol://home.sol.devnet/", profile.path(), core::Json(), false};
    auto wallet = std::make_shared<core::SharedWallet>(core::Wallet(
        profile.path() / "wallet.json", profile.path() / "dev-wallet.json", core::WalletSource::Profile));
    m_app.emplace(load_app_from_profile(std::move(shell), resolver, wallet, launch));
    prepare_window(*m_app);
}

GuiWindow::~GuiWindow()
{
    *m_alive = nullptr;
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
    auto* user = std::get_if<UserEvent>(&event);
    auto* load = user ? std::get_if<PageLoad>(user) : nullptr;
    const bool title = user && std::holds_alternative<TitleChanged>(*user);
    if (!m_report_delay || !(load || title))
        return false;
    if (title && m_load_ended) {
        std::vector<AppEvent> late;
        late.push_back(std::move(event));
        hand_on_later(std::move(late), false);
        return true;
    }
    if (!m_holding && !(load && load->stage == LoadStage::Started))
        return false;
    if (!m_holding) {
        m_holding = true;
        m_load_ended = false;
        hand_on_later({}, true);
    }
    if (load && (load->stage == LoadStage::Finished || load->stage == LoadStage::Replaced))
        m_load_ended = true;
    m_held.push_back(std::move(event));
    return true;
}

void GuiWindow::hand_on_later(std::vector<browser::AppEvent> held, bool load_ends)
{
    struct Later {
        std::shared_ptr<GuiWindow*> alive;
        std::vector<browser::AppEvent> events;
        bool load_ends;
    };
    g_timeout_add(
        static_cast<guint>(m_report_delay->count()),
        +[](gpointer data) -> gboolean {
            std::unique_ptr<Later> later(static_cast<Later*>(data));
            GuiWindow* self = *later->alive;
            if (!self)
                return G_SOURCE_REMOVE;
            if (later->load_ends) {
                self->m_holding = false;
                later->events = std::exchange(self->m_held, {});
            }
            for (browser::AppEvent& event : later->events) {
                self->events.push_back(copy_of(event));
                browser::handle_app_event(*self->m_app, std::move(event));
            }
            // The handler's wake-up went nowhere: the loop asks again.
            self->m_loop->wake_now();
            return G_SOURCE_REMOVE;
        },
        new Later{m_alive, std::move(held), load_ends});
}

unsigned long GuiWindow::xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(m_shell->window())); }

} // namespace vorlen::testing
