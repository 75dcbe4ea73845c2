// Prints one pixel of a window as "R G B" (decimal, 0 to 255), read from the
// X server as it shows the window now.
//
//     window_pixel WINDOW-ID X Y        (DISPLAY names the server)
//
// Exit status 0 with the pixel printed, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool g_failed = false;

int note_error(Display*, XErrorEvent*)
{
    g_failed = true;
    return 0;
}

bool parse(const char* text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 0);
    return *text && !*end;
}

// The colour channel `mask` selects, scaled to 0..255.
unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / bits);
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long id = 0;
    unsigned long x = 0;
    unsigned long y = 0;
    if (argc != 4 || !parse(argv[1], id) || !parse(argv[2], x) || !parse(argv[3], y) || id == 0) {
        std::fputs("usage: window_pixel WINDOW-ID X Y\n", stderr);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("window_pixel: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(note_error);
    XImage* image = XGetImage(display, id, static_cast<int>(x), static_cast<int>(y), 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    if (!image || g_failed) {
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
