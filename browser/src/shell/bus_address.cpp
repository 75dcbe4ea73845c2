/*
 * Looks up a D-Bus address in the environment first and then at a socket that exists on disk, and
 * lets a process without a session bus record that in its own environment, where its later lookups
 * and its child processes find it.
 */
#include "browser/src/shell/bus_address.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace vorlen::browser {

namespace {

constexpr const char* kSystemBusSocket = "/var/run/dbus/system_bus_socket";
constexpr const char* kSessionVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address of no transport: GLib fails at once to connect to it, without
// launching anything.
constexpr const char* kNoBus = "disabled:";

std::string from_environment(const char* name)
{
    const char* address = std::getenv(name);
    return address && *address ? std::string(address) : std::string();
}

// "unix:path=" and the socket's path, when a socket is there.
std::string socket_address(const std::string& socket)
{
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    // Characters such as commas and semicolons separate parts of a D-Bus address, so a path
    // holding one must be escaped. The escaped copy belongs to the caller.
    char* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

} // namespace

std::string session_bus_address()
{
    // The marker for no bus reads back as empty and skips the socket lookup, so no caller tries to
    // connect to it.
    if (std::string address = from_environment(kSessionVariable); !address.empty())
        return address == kNoBus ? std::string() : address;
    const std::string runtime = from_environment("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : socket_address(runtime + "/bus");
}

void say_when_there_is_no_session_bus()
{
    // Replaces an existing value too, which matters when the variable is set but empty.
    if (session_bus_address().empty())
        g_setenv(kSessionVariable, kNoBus, TRUE);
}

std::string system_bus_address()
{
    if (std::string address = from_environment("DBUS_SYSTEM_BUS_ADDRESS"); !address.empty())
        return address;
    return socket_address(kSystemBusSocket);
}

} // namespace vorlen::browser
