#include "browser/src/shell/frame_hold.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace vorlen::browser {

FrameHold::~FrameHold() { release(); }

void FrameHold::hold(GdkWindow* window)
{
    if (m_held || !window)
        return;
    // The surface is kept, so the hold is undone on the one it was put on.
    m_held = GDK_WINDOW(g_object_ref(window));
    gdk_window_freeze_updates(m_held);
    m_bound = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::max<std::chrono::milliseconds::rep>(m_longest.count(), 0)),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<FrameHold*>(data);
            self->m_bound = 0;
            self->release();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void FrameHold::release()
{
    if (m_bound) {
        g_source_remove(m_bound);
        m_bound = 0;
    }
    if (!m_held)
        return;
    // Thawing asks for a frame when anything was invalidated meanwhile.
    gdk_window_thaw_updates(m_held);
    g_object_unref(m_held);
    m_held = nullptr;
}

} // namespace vorlen::browser
