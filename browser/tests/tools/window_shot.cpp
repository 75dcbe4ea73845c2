// Takes a picture of a window as the screen shows it, for tests that check
// what a user sees and for looking at it afterwards.
//
//     window_shot WINDOW-ID FILE      (decimal or 0x hex; DISPLAY names the server)
//
// FILE ending in ".ppm" gets a binary PPM (easy for a test to read), any
// other name a PNG. Exit status 0 once the file is written, 1 otherwise.
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "x_tool.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: window_shot WINDOW-ID FILE\n", stderr);
        return 1;
    }
    unsigned long id = 0;
    if (!x_tool::parse_number(argv[1], id) || id == 0) {
        std::fprintf(stderr, "window_shot: not a window id: %s\n", argv[1]);
        return 1;
    }
    Display* display = x_tool::open_display("window_shot");
    if (!display)
        return 1;
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, id, &attributes) && !x_tool::failed)
        image = XGetImage(display, id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image || x_tool::failed) {
        std::fprintf(stderr, "window_shot: cannot read window %s\n", argv[1]);
        XCloseDisplay(display);
        return 1;
    }
    const unsigned width = static_cast<unsigned>(image->width);
    const unsigned height = static_cast<unsigned>(image->height);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // TrueColor visuals only (Xvfb's 24-bit screens): the masks say where
    // each channel sits.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        return static_cast<uint8_t>(x_tool::channel(pixel, mask));
    };
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, int(x), int(y));
            uint8_t* out = &rgb[(size_t(y) * width + x) * 3];
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);

    const std::string name = argv[2];
    std::string bytes;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ppm") == 0) {
        bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        bytes.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    } else {
        bytes = png_file::png(rgb, width, height);
    }
    std::ofstream file(name, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "window_shot: cannot write %s\n", name.c_str());
        return 1;
    }
    return 0;
}
