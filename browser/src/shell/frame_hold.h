#pragma once

#include <chrono>

typedef struct _GdkWindow GdkWindow;

namespace vorlen::browser {

// Holds back a window's painting for a short, firmly bounded while. What is
// invalidated meanwhile is kept, and painted in one frame when the hold
// ends: at `release`, or at the latest when its bound has passed.
class FrameHold {
public:
    explicit FrameHold(std::chrono::milliseconds longest)
        : m_longest(longest)
    {
    }
    ~FrameHold();
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    // Holds the frames of `window` (a toplevel's surface) for at most the
    // bound from now. A hold that is already running keeps its own end, so
    // holds never add up.
    void hold(GdkWindow* window);
    // Ends the hold now; nothing when none runs.
    void release();
    bool held() const { return m_held != nullptr; }
    // The bound of the holds that start from now on.
    void set_longest(std::chrono::milliseconds longest) { m_longest = longest; }

private:
    std::chrono::milliseconds m_longest;
    // The surface while it is held, and the timeout that ends the hold at
    // its bound.
    GdkWindow* m_held = nullptr;
    unsigned m_bound = 0;
};

} // namespace vorlen::browser
