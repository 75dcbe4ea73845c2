#pragma once

// The sidebar page for the benchmarks that time its drawing, in the
// interface page harness as the browser shows it beside a tab.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "page_clock.h"
#include "support/gui_ui_page.h"

namespace vorlen::bench {

// The appearance the benchmarks draw in: VORLEN_BENCH_THEME=dark for dark,
// light otherwise.
inline std::string bench_theme()
{
    const char* theme = std::getenv("VORLEN_BENCH_THEME");
    return theme && std::string(theme) == "dark" ? "dark" : "light";
}

// A picture of the page as it stands, named for what it shows and the
// appearance, into $VORLEN_TEST_SHOTS when that is set.
inline void keep_picture(testing::UiPage& page, const std::string& name) { page.shot(name + "-" + bench_theme()); }

// Opens the sidebar, 400 by 900 in bench_theme(), with reduced motion so that no
// transition runs into a round, prints a first line that says so and what
// the page's clock measured (page_clock.h), and runs `rounds_on`
// on it with the rounds the first argument asks for (at least one; 200
// without it). The program's exit status: 1, and why said, when the page
// did not load.
inline int run_on_sidebar_page(int argc, char** argv, int (*rounds_on)(testing::UiPage& page, int rounds))
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    testing::UiPage page(testing::sidebar_page_options(bench_theme(), 400, 900, true));
    if (!page.error().empty()) {
        std::fprintf(stderr, "the sidebar did not load: %s\n", page.error().c_str());
        return 1;
    }
    std::printf("sidebar page 400 by 900, %s, %s\n", bench_theme().c_str(), clock_note(page).c_str());
    return rounds_on(page, rounds);
}

} // namespace vorlen::bench
