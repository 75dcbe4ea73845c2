#pragma once

// The line between the rows of a list, as the screen shows it: the window
// tests of lists whose rows draw a line above them and hide the first one's.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string_view>

#include "core/src/json.h"
#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {

// Whether a line lies at the top edge of a row whose edge is at (x, y): a
// pixel just above, at or just below the edge differs from the ground three
// pixels into the row.
inline bool line_at(const UiPage& page, int x, int y)
{
    const auto ground = page.pixel(x, y + 3);
    return page.pixel(x, y - 1) != ground || page.pixel(x, y) != ground || page.pixel(x, y + 1) != ground;
}

// Whether a line lies at the top of the first and of the second element
// that `rows` (a selector) finds, read in the middle of each top edge once
// the second is scrolled into view and on the screen. The second's is
// waited for (up to five seconds), the first's read after it.
inline std::array<bool, 2> first_rows_lined(UiPage& page, std::string_view rows)
{
    using namespace std::chrono_literals;
    // Read once the rows brought into view have their own sizes.
    eval_ok(page, fmt::format("document.querySelectorAll({})[1].scrollIntoView({{ block: 'center' }})", core::Json(rows).dump()));
    page.settle();
    const core::Json tops = eval_ok(page, fmt::format(R"JS(
      return [...document.querySelectorAll({})].slice(0, 2).map((row) => {{
        const box = row.getBoundingClientRect();
        return [Math.round(box.left + box.width / 2), Math.round(box.top)];
      }});)JS",
                                              core::Json(rows).dump()));
    page.settle();
    if (tops.size() != 2) {
        ADD_FAILURE() << "fewer than two rows " << rows << ": " << tops;
        return {false, false};
    }
    const auto lined = [&page, &tops](size_t row) { return line_at(page, tops[row][0].get<int>(), tops[row][1].get<int>()); };
    const bool second = page.wait_pixel(tops[1][0].get<int>(), tops[1][1].get<int>(), [&](const auto&) { return lined(1); }, 5s);
    return {lined(0), second};
}

} // namespace vorlen::testing
