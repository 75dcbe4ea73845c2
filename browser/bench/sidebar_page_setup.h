#pragma once

// The sidebar page for the benchmarks that time its drawing, in the
// interface page harness as the browser shows it beside a tab.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/gui_ui_page.h"

namespace vorlen::bench {

// Opens the sidebar, 400 by 900 in light, with reduced motion so that no
// transition runs into a round, and runs `rounds_on` on it with the rounds
// the first argument asks for (at least one; 200 without it). The
// program's exit status: 1, and why said, when the page did not load.
inline int run_on_sidebar_page(int argc, char** argv, int (*rounds_on)(testing::UiPage& page, int rounds))
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    testing::UiPage page(testing::sidebar_page_options("light", 400, 900, true));
    if (!page.error().empty()) {
        std::fprintf(stderr, "the sidebar did not load: %s\n", page.error().c_str());
        return 1;
    }
    return rounds_on(page, rounds);
}

} // namespace vorlen::bench
