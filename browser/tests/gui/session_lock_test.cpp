// Locking the wallet with the session: logind and the screen savers played
// by fake services on private buses, heard by the session lock in this
// process, by the browser's own lock path while a job holds the wallet, and
// by the browser program.
#include "browser/src/shell/session_lock.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "browser/src/app/wallet_lock.h"
#include "core/tests/support/fake_boot_clock.h"
#include "core/tests/support/temp_dir.h"
#include "core/tests/support/wallet_fixture.h"
#include "support/automation_launch.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/scoped_env.h"

namespace vorlen::browser {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnSession = "/org/freedesktop/login1/session/own";
constexpr const char* kOtherSession = "/org/freedesktop/login1/session/other";

using testing::ScopedEnv;

// A dbus-daemon of its own, stopped with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        GError* error = nullptr;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        int out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &m_daemon, nullptr,
                &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        char buffer[512];
        std::string line;
        ssize_t n = 0;
        while (line.find('\n') == std::string::npos && (n = ::read(out, buffer, sizeof buffer)) > 0)
            line.append(buffer, size_t(n));
        ::close(out);
        address = line.substr(0, line.find('\n'));
    }
    ~PrivateBus()
    {
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
            g_spawn_close_pid(m_daemon);
            ::waitpid(m_daemon, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address;

private:
    GPid m_daemon = 0;
};

GDBusConnection* join(const std::string& address)
{
    return g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

void own_name(GDBusConnection* bus, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    EXPECT_TRUE(reply) << name;
    if (reply)
        g_variant_unref(reply);
}

// logind on a private system bus and the two screen savers on a private
// session bus, served from a thread of their own. logind hands out each
// delay inhibitor as the write end of a pipe and keeps the read end, so it
// sees the browser close it.
class FakeServices {
public:
    FakeServices()
    {
        m_thread = std::thread([this] { serve(); });
        while (!m_ready)
            std::this_thread::sleep_for(5ms);
    }
    ~FakeServices()
    {
        if (m_loop)
            g_main_loop_quit(m_loop);
        if (m_thread.joinable())
            m_thread.join();
        for (int reader : m_readers)
            ::close(reader);
        if (m_stranger)
            g_object_unref(m_stranger);
    }

    enum class Bus { System, Session, Stranger };
    void emit(Bus bus, const char* path, const char* interface, const char* member, GVariant* parameters)
    {
        GDBusConnection* connection = bus == Bus::System ? m_system : bus == Bus::Session ? m_session : m_stranger;
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, member, parameters, nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    // Inhibitors handed out so far.
    int taken() const { return m_taken; }
    // Whether the latest inhibitor's write end was closed everywhere.
    bool closed() const
    {
        std::lock_guard lock(m_mutex);
        if (m_readers.empty())
            return false;
        pollfd entry{m_readers.back(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLIN));
    }
    // The screen savers were asked whether they are on, once each.
    bool savers_asked() const { return m_asked >= 2; }

    PrivateBus system_bus;
    PrivateBus session_bus;

private:
    void serve()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        m_system = join(system_bus.address);
        m_session = join(session_bus.address);
        m_stranger = join(system_bus.address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.login1.Manager'>"
            "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
            "</interface><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='GetActive'><arg type='b' direction='out'/></method></interface>"
            "<interface name='org.gnome.ScreenSaver'>"
            "<method name='GetActive'><arg type='b' direction='out'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeServices*>(data);
                const std::string_view name(method);
                if (name == "GetSessionByPID") {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kOwnSession));
                } else if (name == "GetActive") {
                    ++self->m_asked;
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
                } else {
                    const char* what = nullptr;
                    const char* mode = nullptr;
                    g_variant_get(parameters, "(&s&s&s&s)", &what, nullptr, nullptr, &mode);
                    EXPECT_STREQ(what, "sleep");
                    EXPECT_STREQ(mode, "delay");
                    int ends[2];
                    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
                    {
                        std::lock_guard lock(self->m_mutex);
                        self->m_readers.push_back(ends[0]);
                    }
                    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
                    g_object_unref(list);
                    ++self->m_taken;
                }
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(
            m_system, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_connection_register_object(
            m_session, "/org/freedesktop/ScreenSaver", node->interfaces[1], &vtable, this, nullptr, nullptr);
        g_dbus_connection_register_object(
            m_session, "/org/gnome/ScreenSaver", node->interfaces[2], &vtable, this, nullptr, nullptr);
        own_name(m_system, "org.freedesktop.login1");
        own_name(m_session, "org.freedesktop.ScreenSaver");
        own_name(m_session, "org.gnome.ScreenSaver");
        m_ready = true;
        g_main_loop_run(m_loop);
        g_dbus_node_info_unref(node);
        g_object_unref(m_system);
        g_object_unref(m_session);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread m_thread;
    std::atomic<bool> m_ready = false;
    std::atomic<int> m_taken = 0;
    std::atomic<int> m_asked = 0;
    mutable std::mutex m_mutex;
    std::vector<int> m_readers;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_system = nullptr;
    GDBusConnection* m_session = nullptr;
    GDBusConnection* m_stranger = nullptr;
};

// Runs the main loop a little longer, so a call that should not come has
// every chance to.
void linger()
{
    const auto until = std::chrono::steady_clock::now() + 300ms;
    testing::run_ticking_until([&] { return std::chrono::steady_clock::now() > until; }, 5s);
}

TEST(SessionLock, LocksOnTheSessionsOwnSignalsOnly)
{
    FakeServices services;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", services.system_bus.address.c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", services.session_bus.address.c_str());
    int locks = 0;
    SessionLock lock([&] { ++locks; });
    lock.wallet_unlocked(true);
    // The inhibitor comes once logind's signals are heard.
    ASSERT_TRUE(testing::run_until([&] { return services.taken() == 1 && services.savers_asked(); }, testing::kWindowWait));

    using Bus = FakeServices::Bus;
    struct Case {
        const char* name;
        Bus bus;
        const char* path;
        const char* interface;
        const char* member;
        std::optional<bool> argument;
        bool locks;
    };
    const std::vector<Case> cases{
        {"the screen saver turns on", Bus::Session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            "ActiveChanged", true, true},
        {"GNOME's screen saver turns on", Bus::Session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
            "ActiveChanged", true, true},
        {"the screen saver turns off", Bus::Session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            "ActiveChanged", false, false},
        {"the computer is about to sleep", Bus::System, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "PrepareForSleep", true, true},
        {"the computer woke up", Bus::System, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "PrepareForSleep", false, false},
        {"a stranger says the computer sleeps", Bus::Stranger, "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "PrepareForSleep", true, false},
        {"this session is locked", Bus::System, kOwnSession, "org.freedesktop.login1.Session", "Lock", std::nullopt,
            true},
        {"another session is locked", Bus::System, kOtherSession, "org.freedesktop.login1.Session", "Lock",
            std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = locks;
        services.emit(c.bus, c.path, c.interface, c.member, c.argument ? g_variant_new("(b)", *c.argument) : nullptr);
        // A screen saver turning on after it, from the same bus, is heard
        // after it.
        services.emit(c.bus == Bus::Session ? Bus::Session : Bus::System,
            c.bus == Bus::Session ? "/org/freedesktop/ScreenSaver" : "/org/freedesktop/login1",
            c.bus == Bus::Session ? "org.freedesktop.ScreenSaver" : "org.freedesktop.login1.Manager",
            c.bus == Bus::Session ? "ActiveChanged" : "PrepareForSleep", g_variant_new("(b)", TRUE));
        const int expected = before + (c.locks ? 2 : 1);
        EXPECT_TRUE(testing::run_until([&] { return locks >= expected; }, testing::kWindowWait));
        linger();
        EXPECT_EQ(locks, expected);
    }
}

TEST(SessionLock, HoldsTheSleepOnlyWhileTheWalletIsUnlocked)
{
    FakeServices services;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", services.system_bus.address.c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", services.session_bus.address.c_str());
    SessionLock lock([] {});
    // Locked at start: nothing is held.
    ASSERT_TRUE(testing::run_until([&] { return services.savers_asked(); }, testing::kWindowWait));
    linger();
    EXPECT_EQ(services.taken(), 0);

    lock.wallet_unlocked(true);
    ASSERT_TRUE(testing::run_until([&] { return services.taken() == 1; }, testing::kWindowWait));
    lock.wallet_unlocked(true);
    linger();
    EXPECT_EQ(services.taken(), 1);
    EXPECT_FALSE(services.closed());

    lock.wallet_unlocked(false);
    EXPECT_TRUE(services.closed());
    lock.wallet_unlocked(true);
    ASSERT_TRUE(testing::run_until([&] { return services.taken() == 2; }, testing::kWindowWait));
    EXPECT_FALSE(services.closed());
}

TEST(SessionLock, WithoutABusNothingStarts)
{
    testing::TempDir runtime;
    // Stand-ins for the programs that start a bus, first on the path: GLib
    // runs dbus-launch to start a session bus when it finds none. Anything
    // that runs one leaves a mark.
    const std::filesystem::path bin = runtime.path() / "bin";
    const std::filesystem::path mark = runtime.path() / "started";
    std::filesystem::create_directories(bin);
    for (const char* program : {"dbus-launch", "dbus-daemon"}) {
        testing::write_file(bin / program, "#!/bin/sh\necho \"$0\" >> '" + mark.string() + "'\nexit 1\n");
        std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    }
    const char* old_path = std::getenv("PATH");
    const std::string path = bin.string() + ":" + (old_path ? old_path : "/usr/bin:/bin");
    ScopedEnv search("PATH", path.c_str());
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", nullptr);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    int locks = 0;
    SessionLock lock([&] { ++locks; });
    lock.wallet_unlocked(true);
    linger();
    lock.wallet_unlocked(false);
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(std::filesystem::exists(mark)) << testing::read_file(mark);
}

// The browser's own lock path: while a job holds the wallet the lock is tried
// again until it gets it, and the main loop keeps its time.
TEST(SessionLock, ALockWaitsOutAJobWithoutHoldingUpTheWindow)
{
    FakeServices services;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", services.system_bus.address.c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", services.session_bus.address.c_str());
    testing::GuiWindow window;
    App& app = window.app();
    // The interface pages' first loads are not what is measured.
    ASSERT_TRUE(testing::run_until([&] { return window.ui_loaded() >= 3; }, testing::kWindowWait))
        << window.load_story();
    testing::TempDir dir;
    testing::FakeBootClock boot;
    core::Wallet wallet = testing::profile_wallet(dir, boot);
    ASSERT_TRUE(core::restore_from_phrase(wallet, testing::kAbandon, testing::kPassword, testing::kPassword));
    std::atomic<int64_t> locked_at{0};
    app.wallet = std::make_shared<core::SharedWallet>(std::move(wallet));
    SessionLock lock([&] { lock_wallet_now(app); });
    lock.wallet_unlocked(true);
    ASSERT_TRUE(testing::run_until([&] { return services.taken() == 1; }, testing::kWindowWait));

    auto now_ns = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    std::atomic<int64_t> held_at{0};
    std::atomic<int64_t> released_at{0};
    std::atomic<bool> holding = false;
    std::thread job([&] {
        auto guard = app.wallet->lock();
        held_at = now_ns();
        holding = true;
        std::this_thread::sleep_for(6s);
        released_at = now_ns();
    });
    while (!holding)
        std::this_thread::sleep_for(1ms);
    services.emit(FakeServices::Bus::System, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep", g_variant_new("(b)", TRUE));
    const testing::TickReport report = testing::run_ticking_until(
        [&] {
            const auto snapshot = app.wallet->snapshot();
            if (locked_at == 0 && core::json_member(*snapshot->status, "state") == "locked")
                locked_at = now_ns();
            return locked_at != 0;
        },
        testing::kWindowWait);
    job.join();
    ASSERT_TRUE(report.done);
    const double held_ms = double(released_at - held_at) / 1e6;
    const double after_release_ms = double(locked_at - released_at) / 1e6;
    const double worst_late_ms = double(report.worst.count()) / 1e6;
    std::printf("job held the wallet %.1f ms; lock after release: %.1f ms; worst 10 ms timer lateness: %.1f ms\n",
        held_ms, after_release_ms, worst_late_ms);
    // Each figure is set against the job's own time in this run. The lock
    // follows the release by about one retry, never by a share of the job's
    // time; a window that waited on the wallet would be late by most of it.
    EXPECT_LT(after_release_ms, held_ms / 8);
    EXPECT_LT(worst_late_ms, held_ms / 2);
}

#ifdef VORLEN_PROGRAM

// The browser program, its wallet unlocked by revealing its phrase, locks
// when the computer is about to sleep, and lets the sleep go after.
TEST(SessionLock, TheBrowserLocksBeforeTheComputerSleeps)
{
    FakeServices services;
    testing::TempDir made;
    testing::FakeBootClock boot;
    core::Wallet wallet = testing::profile_wallet(made, boot);
    ASSERT_TRUE(core::restore_from_phrase(wallet, testing::kAbandon, testing::kPassword, testing::kPassword));
    const std::string password(testing::kPassword);
    core::Json script{{{"walletDialog", "reveal-phrase"}}, {{"waitApproval", true}},
        {{"answer", "approve"}, {"password", password}}, {{"waitApproval", true}}, {{"answer", "reject"}},
        {{"wallet", true}}};
    for (int round = 0; round < 60; ++round) {
        script.push_back({{"wait", 250}});
        script.push_back({{"wallet", true}});
    }
    testing::AutomationLaunch launch(VORLEN_PROGRAM,
        {.script = script,
            .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + services.system_bus.address,
                "DBUS_SESSION_BUS_ADDRESS=" + services.session_bus.address},
            .profile_files = {{"wallet.json", testing::read_file(made.path() / "wallet.json")}}});
    ASSERT_TRUE(launch.window().started());
    const auto unlocked = launch.await_lines(6, 120s);
    ASSERT_EQ(unlocked.size(), 6u);
    ASSERT_EQ(unlocked[5]["wallet"]["state"], "unlocked") << unlocked[5];
    // The unlocked wallet holds the sleep back.
    ASSERT_TRUE(testing::run_until([&] { return services.taken() == 1; }, testing::kWindowWait));
    EXPECT_FALSE(services.closed());
    services.emit(FakeServices::Bus::System, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep", g_variant_new("(b)", TRUE));
    // The sleep is let go by the lock itself, while the program runs on: its
    // exit would close the descriptor anyway. The lock and the letting go
    // happen in one turn of the program's loop, before it next answers.
    size_t seen = unlocked.size();
    bool locked = false;
    bool let_go = false;
    while (!locked) {
        const auto lines = launch.await_lines(seen + 1, 90s);
        if (lines.size() <= seen)
            break;
        seen = lines.size();
        if (lines.back()["step"] == "wallet" && lines.back()["wallet"]["state"] == "locked") {
            locked = true;
            let_go = services.closed();
        }
    }
    ASSERT_TRUE(locked);
    EXPECT_TRUE(let_go) << "the sleep was held past the lock";
    // A later line shows the program was still running when it was looked at.
    EXPECT_GT(launch.await_lines(seen + 1, 90s).size(), seen);
    const auto outcome = launch.wait();
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.err;
    core::Json last = nullptr;
    for (const core::Json& line : outcome.lines)
        if (line["step"] == "wallet")
            last = line;
    EXPECT_EQ(last["wallet"]["state"], "locked") << outcome.run.out;
    EXPECT_TRUE(services.closed());
    EXPECT_EQ(services.taken(), 1);
    EXPECT_EQ(outcome.run.leftovers, std::vector<std::string>{});
}

#endif

} // namespace
} // namespace vorlen::browser
