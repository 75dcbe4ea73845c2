// Local probe (not committed): evaluates a script file in an interface page.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/approval_fixtures.h"
#include "support/chrome_fixtures.h"
#include "support/gui_ui_page.h"
#include "support/test_app.h"
#include "browser/src/ipc/chrome_snapshot.h"
#include "core/tests/support/temp_dir.h"

// Takes a page name, width, height and script path, then an optional theme. Exits with 2 when an
// argument is missing and 1 when the page does not load or the script fails; the script's result
// goes to stdout as indented JSON.
int main(int argc, char** argv)
{
    using namespace vorlen;
    if (argc < 5) return 2;
    std::string page_name = argv[1];
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::string theme = argc > 5 ? argv[5] : "light";
    // The name's prefix picks the role, and the same test turns on reduced motion for sidebar
    // pages below.
    browser::UiWebviewId role = page_name.starts_with("sidebar") ? browser::UiWebviewId::Sidebar : browser::UiWebviewId::Chrome;
    testing::UiPage page({.page = page_name, .width = w, .height = h, .theme = theme, .role = role, .files = {}, .reduced_motion = page_name.starts_with("sidebar")});
    if (!page.error().empty()) { std::fprintf(stderr, "load: %s\n", page.error().c_str()); return 1; }
    // Fixtures available to scripts.
    core::Json payload = testing::approval_payload("batch", true);
    payload["analysis"] = testing::batch_review(8, 30);
    for (auto& tx : payload["analysis"]["transactions"]) {
        core::Json logs = core::Json::array();
        for (int l = 0; l < 12; ++l) logs.push_back("Program log: instruction " + std::to_string(l) + " moved funds between two pools");
        tx["simulation"] = {{"ok", false}, {"error", "custom program error: 0x1771"}, {"logs", std::move(logs)},
            {"unitsConsumed", 120000}, {"balanceBefore", 5000000000ull}, {"balanceAfter", nullptr}};
    }
    const core::Json approval = testing::chrome_snapshot_with(payload, 1);
    testing::TempDir dir;
    testing::TestApp test(dir.path());
    testing::fill_busy_app(test.app, 60);
    core::Json chrome = browser::build_chrome_snapshot(test.app);
    chrome["still"] = true;
    // Set before the script runs, so it can read both snapshots as globals of the page.
    page.eval("window.APPROVAL = " + core::dump_json(approval) + "; window.CHROME = " + core::dump_json(chrome) + "; return 0;");
    // Runs once, for argv[4]; argv[5] is the theme and must not be read as a script.
    for (int i = 4; i < argc && i < 5; ++i) {
        std::ifstream in(argv[i]);
        std::stringstream ss; ss << in.rdbuf();
        auto r = page.eval(ss.str());
        if (!r) { std::fprintf(stderr, "eval: %s\n", r.error().c_str()); return 1; }
        std::printf("%s\n", r->dump(1).c_str());
    }
    // Taken after the script, so the picture includes what it changed; a failed script returns
    // earlier and leaves no picture.
    if (const char* shot = std::getenv("PROBE_SHOT")) { page.settle(); page.shot(shot); }
    return 0;
}
