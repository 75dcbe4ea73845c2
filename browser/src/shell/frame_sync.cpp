/*
 * Switches GDK's X11 frame synchronisation for a window on or off, by whether the window manager
 * lists _NET_WM_FRAME_DRAWN among its supported hints.
 */
#include "browser/src/shell/frame_sync.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vorlen::browser {

#ifdef GDK_WINDOWING_X11
namespace {

void follow_window_manager(GdkScreen* screen, gpointer data)
{
    auto* window = static_cast<GdkWindow*>(data);
    const bool answers_frames
        = gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
    gdk_x11_window_set_frame_sync_enabled(window, answers_frames);
}

} // namespace
#endif

void sync_frames_with_window_manager(GtkWidget* window)
{
#ifdef GDK_WINDOWING_X11
    // The surface is null until the widget is realized, and a call before that does nothing, now
    // or later.
    GdkWindow* surface = gtk_widget_get_window(window);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (!surface || !GDK_IS_X11_WINDOW(surface) || !GDK_IS_X11_SCREEN(screen))
        return;
    follow_window_manager(screen, surface);
    // Tied to the surface as well as the screen, so the handler goes when the surface is
    // finalized.
    g_signal_connect_object(
        screen, "window-manager-changed", G_CALLBACK(follow_window_manager), surface, GConnectFlags(0));
#else
    (void)window;
#endif
}

} // namespace vorlen::browser
