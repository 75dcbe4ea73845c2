// Prints one pixel of a window as "R G B" (decimal, 0 to 255), read from the
// X server as it shows the window now.
//
//     window_pixel WINDOW-ID X Y        (DISPLAY names the server)
//
// Exit status 0 with the pixel printed, 1 otherwise.
#include <X11/Xutil.h>

#include <cstdio>

#include "x_tool.h"

using x_tool::channel;
using x_tool::parse_number;

int main(int argc, char** argv)
{
    unsigned long id = 0;
    unsigned long x = 0;
    unsigned long y = 0;
    if (argc != 4 || !parse_number(argv[1], id) || !parse_number(argv[2], x) || !parse_number(argv[3], y) || id == 0) {
        std::fputs("usage: window_pixel WINDOW-ID X Y\n", stderr);
        return 1;
    }
    Display* display = x_tool::open_display("window_pixel");
    if (!display)
        return 1;
    XImage* image = XGetImage(display, id, static_cast<int>(x), static_cast<int>(y), 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    if (!image || x_tool::failed) {
        std::fputs("window_pixel: cannot read the window\n", stderr);
        XCloseDisplay(display);
        return 1;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    std::printf("%u %u %u\n", channel(pixel, image->red_mask), channel(pixel, image->green_mask),
        channel(pixel, image->blue_mask));
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
