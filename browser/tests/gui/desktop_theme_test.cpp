/*
 * Checks how DesktopTheme learns whether the desktop prefers dark: first with no session bus to
 * ask, then against a fake settings portal on a private dbus-daemon. The theme finds that bus
 * through DBUS_SESSION_BUS_ADDRESS, so the portal has to be up before the variable is set and the
 * theme made. The portal answers reads on its own thread, while the test thread sends the change
 * signal and runs the loop until the theme's callback has counted it.
 */
#include "browser/src/shell/desktop_theme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/tests/support/process_table.h"
#include "core/tests/support/temp_dir.h"
#include "support/gui_harness.h"
#include "support/scoped_env.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

using testing::ScopedEnv;

TEST(DesktopTheme, WithoutASessionBusTheDesktopIsLightAtOnce)
{
    testing::TempDir runtime;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // With no address set, GLib tries a socket named bus in this directory, so an empty one keeps
    // the real session's bus out of reach.
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    const size_t children = testing::children_of(::getpid()).size();
    const auto start = std::chrono::steady_clock::now();
    DesktopTheme theme([] {});
    // A reader that looked for a portal anyway would wait out its half-second
    // read timeout; the bound sits halfway between that and a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_FALSE(theme.prefers_dark());
    // Nothing was started to find a bus (GLib would launch one on X).
    EXPECT_EQ(testing::children_of(::getpid()).size(), children);
}

// A settings portal on a private bus, served from a thread of its own so
// that the reader's blocking call can be answered.
class FakePortal {
public:
    explicit FakePortal(uint32_t scheme)
        : m_scheme(scheme)
    {
        GError* error = nullptr;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        int out = -1;
        // On failure the constructor returns with no thread, loop or daemon, and the destructor
        // skips each of them.
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                nullptr, &m_daemon, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        char buffer[512];
        std::string line;
        ssize_t n = 0;
        // The address may arrive in pieces, so reading goes on to the newline, or stops at end of
        // file or an error.
        while (line.find('\n') == std::string::npos && (n = ::read(out, buffer, sizeof buffer)) > 0)
            line.append(buffer, size_t(n));
        ::close(out);
        address = line.substr(0, line.find('\n'));
        m_thread = std::thread([this] { serve(); });
        // The name is requested before this turns true, so a theme made afterwards can find the
        // portal.
        while (!m_ready)
            std::this_thread::sleep_for(5ms);
    }
    ~FakePortal()
    {
        if (m_loop)
            g_main_loop_quit(m_loop);
        // The thread still uses this object and its bus connection, so it ends before the daemon
        // is told to stop.
        if (m_thread.joinable())
            m_thread.join();
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
            g_spawn_close_pid(m_daemon);
            ::waitpid(m_daemon, nullptr, 0);
        }
    }

    // Tells the bus the desktop's scheme changed.
    void change(uint32_t scheme)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
            nullptr);
        // Emitting only queues the signal; the flush blocks until it has been written out.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    std::string address;

private:
    void serve()
    {
        GMainContext* context = g_main_context_new();
        // GDBus runs an object's method calls in the context that was the thread's default at
        // registration. Without this push they would wait for the main loop of the test thread,
        // which is blocked in its own read.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
            "</method><signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
                // As the portal answers Read: the value in a variant, in a variant.
                auto* self = static_cast<FakePortal*>(data);
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->m_scheme))));
            },
            nullptr, nullptr, {}};
        // Registered before the name is requested, so whoever finds the name finds the object too.
        g_dbus_connection_register_object(
            m_bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        m_ready = true;
        g_main_loop_run(m_loop);
        g_dbus_node_info_unref(node);
        g_object_unref(m_bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // What Read answers for good: change() leaves it alone, so a new value can reach the theme
    // only through the signal.
    uint32_t m_scheme;
    GPid m_daemon = 0;
    std::thread m_thread;
    // Set after m_loop and m_bus, so a thread that sees it true sees both pointers as well.
    std::atomic<bool> m_ready = false;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
};

TEST(DesktopTheme, ReadsAndFollowsThePortal)
{
    for (uint32_t scheme : {0u, 1u, 2u}) {
        SCOPED_TRACE(scheme);
        // Declared first and so destroyed last: the theme goes while its bus still runs.
        FakePortal portal(scheme);
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", portal.address.c_str());
        int changes = 0;
        DesktopTheme theme([&] { ++changes; });
        EXPECT_EQ(theme.prefers_dark(), scheme == 1);
        // Only 1 counts as dark, so each signal flips the answer: 0 and 2 go to 1, and 1 goes to
        // 0.
        portal.change(scheme == 1 ? 0 : 1);
        ASSERT_TRUE(testing::run_until([&] { return changes == 1; }, testing::kWindowWait));
        EXPECT_EQ(theme.prefers_dark(), scheme != 1);
    }
}

} // namespace
} // namespace vorlen::browser
