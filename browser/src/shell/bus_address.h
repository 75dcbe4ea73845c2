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

// Where the session has no bus, says so in DBUS_SESSION_BUS_ADDRESS, for the
// toolkit, WebKit and the processes they start, before any of them looks
// for one. Each of them would otherwise try to launch one (forking the
// whole program and searching the path for dbus-launch, on the main thread,
// at the toolkit's start and at each of the first web views), and where
// dbus-launch is installed, leave a bus of its own running.
void say_when_there_is_no_session_bus();

} // namespace vorlen::browser
