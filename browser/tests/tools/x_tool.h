// What the window test tools share: reading a window id, opening the display
// with errors noted rather than fatal, and reading a colour channel.
#pragma once

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace x_tool {

// Set by the error handler: a request failed (no such window, say).
inline bool failed = false;

inline int note_error(Display*, XErrorEvent*)
{
    failed = true;
    return 0;
}

// A number in decimal or 0x hex, the whole text.
inline bool parse_number(const char* text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 0);
    return *text && !*end;
}

// DISPLAY's server with errors noted in `failed`; null, said on standard
// error, when it cannot be opened.
inline Display* open_display(const char* tool)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", tool);
        return nullptr;
    }
    XSetErrorHandler(note_error);
    return display;
}

// The colour channel `mask` selects, scaled to 0..255 (TrueColor visuals).
inline unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long bits = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / bits);
}

} // namespace x_tool
