// Finding the session bus, and telling GLib when there is none.
#include "browser/src/shell/bus_address.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/tests/support/temp_dir.h"
#include "support/scoped_env.h"

namespace vorlen::browser {
namespace {

using testing::ScopedEnv;

// A listening socket at `path`, as a bus's is.
int listen_at(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        ADD_FAILURE() << "no socket at " << path;
    return fd;
}

TEST(BusAddress, NoSessionBusIsToldToGLibSoNothingIsLaunched)
{
    vorlen::testing::TempDir runtime;
    const std::string socket = (runtime.path() / "bus").string();
    struct Case {
        const char* name;
        const char* variable;
        bool socket;
        // What the variable holds afterwards and what the browser connects to.
        std::string after;
        std::string address;
    };
    const Case cases[] = {
        {"an address in the environment", "unix:path=/run/user/1/bus", false, "unix:path=/run/user/1/bus",
            "unix:path=/run/user/1/bus"},
        {"the runtime directory's bus", nullptr, true, "", "unix:path=" + socket},
        {"no bus", nullptr, false, "disabled:", ""},
        {"told already", "disabled:", false, "disabled:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", c.variable);
        ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
        const int fd = c.socket ? listen_at(socket) : -1;

        say_when_there_is_no_session_bus();
        const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(after ? std::string(after) : std::string(), c.after);
        EXPECT_EQ(session_bus_address(), c.address);

        if (fd >= 0) {
            ::close(fd);
            ::unlink(socket.c_str());
        }
    }
}

// GLib takes the word: asked for the session bus, it fails on the address
// instead of trying to launch a bus.
TEST(BusAddress, GLibLaunchesNoBusOnceTold)
{
    vorlen::testing::TempDir runtime;
    ScopedEnv variable("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    say_when_there_is_no_session_bus();

    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_EQ(bus, nullptr);
    ASSERT_NE(error, nullptr);
    const std::string message = error->message;
    EXPECT_NE(message.find("disabled"), std::string::npos) << message;
    EXPECT_EQ(message.find("autolaunch"), std::string::npos) << message;
    g_error_free(error);
    g_free(address);
}

} // namespace
} // namespace vorlen::browser
