/*
 * Moves named progress values towards their targets over time and has the webviews laid out to
 * match. Starting a move records an animation and schedules a timer; each timer step recomputes
 * the values from the clock, drops finished animations and schedules another step while some
 * remain. Because values come from elapsed time, a late step catches up instead of stretching the
 * run.
 */
#include "browser/src/app/animation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "browser/src/app/app.h"
#include "browser/src/app/timers.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

void layout(App& app)
{
    if (app.slots.layout_webviews)
        app.slots.layout_webviews(app);
}

} // namespace

double eased_progress(double t, bool opening)
{
    if (opening)
        return 1 - std::pow(1 - t, 4);
    // The two closing halves meet at t = 0.5, where both give 0.5 (8 * 0.0625 and 1 - 0.5 * 1).
    if (t < 0.5)
        return 8 * std::pow(t, 4);
    return 1 - 0.5 * std::pow(2 - 2 * t, 4);
}

void animate_to(App& app, const std::string& name, double target)
{
    // Erased first, so that on the immediate path no later step overwrites the target with the old
    // run's value.
    app.animations.erase(name);
    const double rate_ms = name == "sidebar" ? 260 : 170;
    const double current = app.progress[name];
    // The time scales with the way left: a sidebar turned back at 0.4 towards 1 takes 0.6 * 260 =
    // 156 ms.
    const double duration_ms = std::abs(target - current) * rate_ms;
    if (!motion_reduced(app) && duration_ms >= 1) {
        app.animations[name]
            = Animation{app.clock->now(), current, target, static_cast<uint64_t>(std::llround(duration_ms))};
        schedule_timer(app, 8ms, TimerKind::AnimationStep);
        return;
    }
    app.progress[name] = target;
    layout(app);
}

void step_animations(App& app)
{
    const auto now = app.clock->now();
    for (auto it = app.animations.begin(); it != app.animations.end();) {
        const Animation& animation = it->second;
        const double elapsed_ms = std::chrono::duration<double, std::milli>(now - animation.start).count();
        const double t = animation.duration_ms == 0
            ? 1.0
            : std::clamp(elapsed_ms / static_cast<double>(animation.duration_ms), 0.0, 1.0);
        const double e = eased_progress(t, animation.to > animation.from);
        app.progress[it->first] = animation.from + (animation.to - animation.from) * e;
        // Erasing ends the life of `animation`, so its value is written to `progress` before this;
        // at t = 1 that value is exactly `to`.
        it = t >= 1 ? app.animations.erase(it) : std::next(it);
    }
    if (!app.animations.empty())
        schedule_timer(app, 8ms, TimerKind::AnimationStep);
    layout(app);
}

} // namespace vorlen::browser
