#pragma once

typedef struct _GtkWidget GtkWidget;

namespace vorlen::browser {

// Keeps the window's frames in step with the window manager only when one
// tells when it has shown a frame. On X, GDK asks at the end of every frame
// whether the window manager does; with none that does (a bare X server,
// the tests' own), the answer is fetched from the server each time, a round
// trip that waits until the server has drawn everything sent before it. The
// main thread then sat in every frame for as long as the server took to
// draw it, and whatever was due meanwhile (the chrome's snapshot under an
// approval) waited with it. Asked again when the window manager changes.
void sync_frames_with_window_manager(GtkWidget* window);

} // namespace vorlen::browser
