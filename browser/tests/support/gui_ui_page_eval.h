#pragma once

// An evaluation in an interface page that a test expects to succeed.

#include <gtest/gtest.h>

#include <string_view>

#include "core/src/json.h"
#include "support/gui_ui_page.h"

namespace vorlen::testing {

// The value of `body` run in the page; a failure of the test, and null,
// when the page throws.
inline core::Json eval_ok(UiPage& page, std::string_view body)
{
    auto value = page.eval(body);
    EXPECT_TRUE(value.has_value()) << value.error();
    return value.value_or(core::Json());
}

} // namespace vorlen::testing
