/*
 * Marks each interface page as it reports its load and, when the set is full, arms one GLib
 * timeout that runs the trim.
 */
#include "browser/src/app/settled_trim.h"

#include <glib.h>
#include <malloc.h>

namespace vorlen::browser {

void trim_free_heap() { ::malloc_trim(0); }

SettledTrim::SettledTrim(std::chrono::milliseconds delay, std::function<void()> trim)
    : m_delay(delay)
    , m_trim(std::move(trim))
{
}

SettledTrim::~SettledTrim()
{
    if (m_source)
        g_source_remove(m_source);
}

void SettledTrim::saw(const AppEvent& event)
{
    const auto* user = std::get_if<UserEvent>(&event);
    const auto* loaded = user ? std::get_if<UiLoaded>(user) : nullptr;
    // `m_scheduled` stays set after the trim, so later reloads arm nothing.
    if (!loaded || m_scheduled || size_t(loaded->webview) >= m_loaded.size())
        return;
    m_loaded.set(size_t(loaded->webview));
    if (!m_loaded.all())
        return;
    m_scheduled = true;
    m_source = g_timeout_add(
        static_cast<guint>(m_delay.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<SettledTrim*>(data);
            // Cleared first: returning G_SOURCE_REMOVE destroys the source, and the destructor
            // must not remove an id that is gone.
            self->m_source = 0;
            self->m_trim();
            return G_SOURCE_REMOVE;
        },
        this);
}

} // namespace vorlen::browser
