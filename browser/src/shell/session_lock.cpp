/*
 * Turns D-Bus signals from logind and the screen savers into calls of one lock callback, and keeps
 * a sleep inhibitor in step with the wallet. The constructor starts two asynchronous connections;
 * each one, once joined, subscribes to its signals and asks for the state it needs. Everything
 * meets in a shared State, which GLib callbacks reach only through weak handles. The callback
 * alone does not let the computer sleep: the inhibitor is closed when wallet_unlocked(false) comes
 * back and runs follow().
 */
#include "browser/src/shell/session_lock.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/src/shell/bus_address.h"

namespace vorlen::browser {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// Paired by index with the paths below: entry 1 is called as org.gnome.ScreenSaver at
// /org/gnome/ScreenSaver, so both arrays must keep the same order and length.
constexpr std::array<const char*, 2> kScreenSavers{"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
constexpr std::array<const char*, 2> kScreenSaverPaths{"/org/freedesktop/ScreenSaver", "/org/gnome/ScreenSaver"};

} // namespace

// Must be owned by a shared_ptr before connect() or any subscription runs, since handle() and
// connect() rely on weak_from_this().
struct SessionLock::State : std::enable_shared_from_this<SessionLock::State> {
    std::function<void()> lock;
    // Shared by every asynchronous call made here, so a single cancel ends them all.
    GCancellable* cancel = g_cancellable_new();
    GDBusConnection* system = nullptr;
    GDBusConnection* session = nullptr;
    // Each id is kept with the connection it came from, which unsubscribing needs. The pointers
    // are borrowed; system and session hold the references.
    std::vector<std::pair<GDBusConnection*, unsigned>> subscriptions;
    // The delay inhibitor's descriptor, while held.
    int inhibitor = -1;
    bool unlocked = false;
    // An Inhibit call is on its way. Without this, locking and unlocking again before the reply
    // would ask for a second descriptor, and storing one would lose the other.
    bool asking = false;
    // logind refused the inhibitor: it is not asked for again.
    bool refused = false;
    // The system bus's signals are in place.
    bool ready = false;

    ~State()
    {
        // Calls still pending end with an error, but their callbacks run all the same and free
        // their handles. Subscriptions go next, while the connections they belong to are still
        // referenced.
        g_cancellable_cancel(cancel);
        for (auto [bus, id] : subscriptions)
            g_dbus_connection_signal_unsubscribe(bus, id);
        release();
        for (GDBusConnection* bus : {system, session})
            if (bus)
                g_object_unref(bus);
        g_object_unref(cancel);
    }

    void release()
    {
        // Descriptor 0 is valid, so -1 marks none. The exchange clears the field as it closes,
        // which makes a second release() do nothing.
        if (inhibitor >= 0)
            ::close(std::exchange(inhibitor, -1));
    }

    // Weak ownership handed to GLib: a reply or signal that arrives after
    // the browser let go finds nothing.
    using Handle = std::weak_ptr<State>;
    // Each handle is a heap copy with one owner: a method reply frees it through take(), a
    // subscription keeps it for repeated signals until GLib calls drop().
    gpointer handle() { return new Handle(weak_from_this()); }
    static std::shared_ptr<State> take(gpointer data)
    {
        auto* handle = static_cast<Handle*>(data);
        std::shared_ptr<State> state = handle->lock();
        delete handle;
        return state;
    }
    static void drop(gpointer data) { delete static_cast<Handle*>(data); }

    // A signal whose one boolean argument, when true, locks the wallet.
    void on_true(GDBusConnection* bus, const char* sender, const char* interface, const char* member, const char* path)
    {
        const unsigned id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
                // The strong reference keeps State alive while the callback runs, even if that
                // callback destroys the SessionLock.
                auto state = static_cast<Handle*>(data)->lock();
                // The type is checked first because g_variant_get requires a matching format. A
                // false value, such as PrepareForSleep on waking, is ignored: nothing here unlocks
                // the wallet.
                if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
                    return;
                gboolean on = FALSE;
                g_variant_get(parameters, "(b)", &on);
                if (on && state->lock)
                    state->lock();
            },
            handle(), drop);
        subscriptions.emplace_back(bus, id);
    }

    // Locks on the signal itself, whatever its arguments; logind's Lock carries none to test.
    void on_any(GDBusConnection* bus, const char* sender, const char* interface, const char* member, const char* path)
    {
        const unsigned id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
                auto state = static_cast<Handle*>(data)->lock();
                if (state && state->lock)
                    state->lock();
            },
            handle(), drop);
        subscriptions.emplace_back(bus, id);
    }

    void connect(const std::string& address, void (*joined)(State&, GDBusConnection*))
    {
        if (address.empty())
            return;
        struct Pending {
            Handle state;
            void (*joined)(State&, GDBusConnection*);
        };
        // A message bus needs both flags: the client authenticates, then GLib says Hello to get
        // the unique name that calls and replies depend on.
        g_dbus_connection_new_for_address(address.c_str(),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel,
            +[](GObject*, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
                auto state = pending->state.lock();
                if (bus && state) {
                    // Losing the bus must not end the browser, which is what exit-on-close would
                    // do.
                    g_dbus_connection_set_exit_on_close(bus, FALSE);
                    // The reference to the connection passes to State here. On failure joined is
                    // not called, so the system pointer stays null and ready stays false, which
                    // keeps follow() from using it.
                    pending->joined(*state, bus);
                } else if (bus) {
                    g_object_unref(bus);
                }
                delete pending;
            },
            new Pending{weak_from_this(), joined});
    }

    static void system_joined(State& state, GDBusConnection* bus)
    {
        state.system = bus;
        state.on_true(bus, kLogin, kManager, "PrepareForSleep", kLoginPath);
        // The session's Lock is heard only for this process's own session.
        // The inhibitor is asked for once that is settled, so logind hears
        // of it after every signal the browser listens to is in place.
        g_dbus_connection_call(bus, kLogin, kLoginPath, kManager, "GetSessionByPID",
            g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state.cancel,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                auto state = take(data);
                if (reply && state) {
                    const char* path = nullptr;
                    // The path is borrowed from the reply, so it is used before the reply is
                    // released.
                    g_variant_get(reply, "(&o)", &path);
                    state->on_any(state->system, kLogin, kSession, "Lock", path);
                }
                if (reply)
                    g_variant_unref(reply);
                if (state) {
                    // Set even when the lookup fails: a process outside any logind session still
                    // gets its sleep inhibitor. follow() then catches up with an unlock reported
                    // before this point.
                    state->ready = true;
                    state->follow();
                }
            },
            state.handle());
    }

    static void session_joined(State& state, GDBusConnection* bus)
    {
        state.session = bus;
        for (size_t i = 0; i < kScreenSavers.size(); ++i) {
            // Subscribed before GetActive is sent, so a change between the two is not missed. The
            // screen savers and logind may report the same event, so the lock callback has to bear
            // being called repeatedly.
            state.on_true(bus, nullptr, kScreenSavers[i], "ActiveChanged", nullptr);
            // A screen already locked when the browser starts locks the
            // wallet too.
            g_dbus_connection_call(bus, kScreenSavers[i], kScreenSaverPaths[i], kScreenSavers[i], "GetActive",
                nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state.cancel,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    auto state = take(data);
                    // A failed call leaves this false, so a screen saver that is absent counts as
                    // not active.
                    gboolean active = FALSE;
                    if (reply) {
                        g_variant_get(reply, "(b)", &active);
                        g_variant_unref(reply);
                    }
                    if (state && active && state->lock)
                        state->lock();
                },
                state.handle());
        }
    }

    // Holds the inhibitor while the wallet is unlocked, closes it once not.
    void follow()
    {
        // Can be called at any time and as often as needed: it compares the wanted state with what
        // is held and does at most one thing.
        if (!unlocked) {
            release();
            return;
        }
        if (inhibitor >= 0 || asking || refused || !ready)
            return;
        asking = true;
        // The four strings are what to inhibit, who asks, why, and the mode. The reply brings a
        // descriptor, and the delay lasts until its last copy is closed.
        g_dbus_connection_call_with_unix_fd_list(system, kLogin, kLoginPath, kManager, "Inhibit",
            g_variant_new("(ssss)", "sleep", "Vorlen", "Locks the wallet before the computer sleeps", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cancel,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GUnixFDList* descriptors = nullptr;
                GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(
                    G_DBUS_CONNECTION(source), &descriptors, result, nullptr);
                auto state = take(data);
                int descriptor = -1;
                if (reply && descriptors) {
                    gint32 index = -1;
                    g_variant_get(reply, "(h)", &index);
                    // The reply holds an index into the list, not a descriptor: index 0 means the
                    // list's first entry. The getter returns a duplicate that is ours to close,
                    // and releasing the list below closes its own copy, which would otherwise keep
                    // the delay alive.
                    descriptor = g_unix_fd_list_get(descriptors, index, nullptr);
                }
                if (reply)
                    g_variant_unref(reply);
                if (descriptors)
                    g_object_unref(descriptors);
                // With State gone nobody else would close the descriptor, and sleep would be held
                // up until the process ended.
                if (!state) {
                    if (descriptor >= 0)
                        ::close(descriptor);
                    return;
                }
                state->asking = false;
                state->inhibitor = descriptor;
                // Any failure counts as a refusal; otherwise the follow() below would ask again at
                // once, over and over. If the wallet locked meanwhile and descriptor 7 arrives,
                // that same call closes 7.
                state->refused = descriptor < 0;
                // The wallet may have locked while logind answered.
                state->follow();
            },
            handle());
    }
};

SessionLock::SessionLock(std::function<void()> lock)
    : m_state(std::make_shared<State>())
{
    // Stored before connecting, so it is in place for the first signal or reply.
    m_state->lock = std::move(lock);
    m_state->connect(system_bus_address(), State::system_joined);
    m_state->connect(session_bus_address(), State::session_joined);
}

// Drops the owning reference; State's destructor then runs at once, or when a callback now using
// it returns.
SessionLock::~SessionLock() = default;

// Repeating the same value is harmless. An unlock before the system bus is ready is only
// remembered, and acted on when system_joined's reply arrives.
void SessionLock::wallet_unlocked(bool unlocked)
{
    m_state->unlocked = unlocked;
    m_state->follow();
}

} // namespace vorlen::browser
