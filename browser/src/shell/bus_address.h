#pragma once

#include <string>

namespace vorlen::browser {

// The buses' addresses, found without starting anything: GLib would
// otherwise launch a session bus of its own on an X display that has none,
// and leave it running. Empty when there is no bus.
// The session bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
std::string session_bus_address();
// The system bus: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
std::string system_bus_address();

} // namespace vorlen::browser
