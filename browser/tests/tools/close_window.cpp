// Asks a window to close the way a window manager does when the user clicks
// its close button: a WM_DELETE_WINDOW client message. (xdotool's
// windowclose destroys the window instead, which no user can do.)
//
//     close_window WINDOW-ID        (decimal or 0x hex; DISPLAY names the server)
//
// Exit status 0 once the message is sent, 1 otherwise.
#include <cstdio>

#include "x_tool.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: close_window WINDOW-ID\n", stderr);
        return 1;
    }
    unsigned long id = 0;
    if (!x_tool::parse_number(argv[1], id) || id == 0) {
        std::fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
        return 1;
    }
    Display* display = x_tool::open_display("close_window");
    if (!display)
        return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, id, False, NoEventMask, &event);
    // The round trip makes a bad window id show up as an error now.
    XSync(display, False);
    XCloseDisplay(display);
    if (x_tool::failed) {
        std::fprintf(stderr, "close_window: no such window: %s\n", argv[1]);
        return 1;
    }
    return 0;
}
