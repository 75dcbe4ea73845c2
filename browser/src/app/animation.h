#pragma once

#include <string>

namespace vorlen::browser {

struct App;

// How far an animation has eased at time `t` (0 to 1) of its run: opening
// eases out (1 - (1 - t)^4); closing eases in and out.
double eased_progress(double t, bool opening);

// Moves the progress value `name` ("sidebar" or "find") to `target`: over
// 260 ms per unit for the sidebar and 170 ms for the find bar, or at once
// (laid out now) when motion is reduced or the way is under a millisecond.
// A running animation of the same name is dropped.
void animate_to(App& app, const std::string& name, double target);

// One step of every running animation, then one layout; asks for the next
// step while any remains.
void step_animations(App& app);

} // namespace vorlen::browser
