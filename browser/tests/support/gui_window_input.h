#pragma once

// The browser's own window driven as a person drives it, through the window
// tests' X server (browser/tests/gui/run-with-display), and its interface
// pages read as they are shown: for the window tests of the chrome, the
// sidebar and the approval dialog.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "browser/src/app/shell.h"
#include "core/src/json.h"
#include "support/gui_window.h"

namespace vorlen::testing {

// Fills what the interface pages' messages reach, as start-up does: tabs,
// navigation, commands, the view controls, the chrome's snapshot and the
// dispatch of the pages' messages.
void fill_interface_slots(browser::App& app);

// The value of a JavaScript expression in one of the window's interface
// views, as JSON (null when no answer comes).
core::Json eval_ui(GuiWindow& w, browser::UiWebviewId view, const std::string& expression);

// Runs the loop until the expression is true in the view.
bool ui_holds(GuiWindow& w, browser::UiWebviewId view, const std::string& expression,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the loop until the window's pixel at (x, y) passes `test`.
bool wait_pixel(GuiWindow& w, int x, int y, const std::function<bool(const std::array<int, 3>&)>& test,
    std::chrono::milliseconds limit);

// Runs xdotool with the arguments on the test's X server, then the loop for
// `pause`, so the window sees the input before the next.
void xdotool(std::vector<std::string> arguments, std::chrono::milliseconds pause = std::chrono::milliseconds(40));

// Gives the window the keyboard focus, asking again until GTK says the
// window is active: a request on a busy machine can come before the window
// manager takes it.
void focus_window(GuiWindow& w);

// Moves the pointer to the middle of the element that `element` (a script
// expression) finds in the view, whose top left corner is at (left, top) in
// the window, and clicks the primary button there.
void click_in_view(GuiWindow& w, browser::UiWebviewId view, const std::string& element, int left = 0, int top = 0);

} // namespace vorlen::testing
