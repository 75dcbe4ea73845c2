#pragma once

#include <functional>

typedef struct _GDBusConnection GDBusConnection;

namespace vorlen::browser {

// The desktop's colour-scheme preference, read from the settings portal on
// the session bus and followed as it changes. Without a session bus, or
// without a portal, the desktop counts as light.
class DesktopTheme {
public:
    // `changed` runs on the main thread when the desktop's preference changes.
    explicit DesktopTheme(std::function<void()> changed);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

    bool prefers_dark() const { return m_dark; }

private:
    GDBusConnection* m_bus = nullptr;
    unsigned m_subscription = 0;
    bool m_dark = false;
    std::function<void()> m_changed;
};

} // namespace vorlen::browser
