/*
 * Keeps one flag, whether the desktop prefers dark, up to date over a D-Bus connection of its own.
 * The constructor connects, subscribes to the portal's change signal and then reads the current
 * value; later signals overwrite the flag and run the owner's callback. Both paths decode the
 * value with the same helper. Any step that fails leaves the flag at its default, light.
 */
#include "browser/src/shell/desktop_theme.h"

#include <gio/gio.h>

#include <string>

#include "browser/src/shell/bus_address.h"

namespace vorlen::browser {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
// A portal that does not answer by then is taken as absent.
constexpr int read_timeout_ms = 500;

// The portal wraps the value in as many variants as its version likes
// (Read answers a variant holding a variant); 1 means prefer dark.
bool is_dark_value(GVariant* value)
{
    // Takes a reference of its own, so the loop can drop each layer alike and the caller's
    // reference stays intact. A variant holding a variant holding uint32 1 takes two turns and
    // gives true; uint32 2, or a value of another type, gives false.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    const bool dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) == 1;
    g_variant_unref(inner);
    return dark;
}

} // namespace

DesktopTheme::DesktopTheme(std::function<void()> changed)
    : m_changed(std::move(changed))
{
    const std::string address = session_bus_address();
    if (address.empty())
        return;
    m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!m_bus)
        return;
    // With this on, GDBus would end the whole process when the bus closes the connection.
    g_dbus_connection_set_exit_on_close(m_bus, FALSE);

    // Subscribed before the first read, so a change that falls between the two is still delivered,
    // from the main loop, and replaces the value read.
    m_subscription = g_dbus_connection_signal_subscribe(m_bus, portal_name, settings_interface, "SettingChanged",
        portal_path, appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
             gpointer data) {
            auto* self = static_cast<DesktopTheme*>(data);
            // g_variant_get needs a value that matches its format, so a signal of another shape is
            // dropped first.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
                return;
            const char* space = nullptr;
            const char* key = nullptr;
            GVariant* value = nullptr;
            // The two strings point into the parameters and are not freed; the value is a new
            // reference, released below.
            g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
            if (std::string_view(space) == appearance_namespace && std::string_view(key) == scheme_key) {
                self->m_dark = is_dark_value(value);
                if (self->m_changed)
                    self->m_changed();
            }
            g_variant_unref(value);
        },
        this, nullptr);

    // Blocks the constructor until the answer or the timeout. An error or a reply of another type
    // gives null, and the flag keeps its default.
    GVariant* reply = g_dbus_connection_call_sync(m_bus, portal_name, portal_path, settings_interface, "Read",
        g_variant_new("(ss)", appearance_namespace, scheme_key), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        read_timeout_ms, nullptr, nullptr);
    if (reply) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        m_dark = is_dark_value(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
}

DesktopTheme::~DesktopTheme()
{
    if (!m_bus)
        return;
    // The handler holds a bare pointer to this object, so it has to go before the object does.
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    g_object_unref(m_bus);
}

} // namespace vorlen::browser
