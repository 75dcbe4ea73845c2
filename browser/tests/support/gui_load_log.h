#pragma once

#include <chrono>
#include <string>
#include <vector>

struct _WebKitWebView;

namespace vorlen::testing {

// What a set of web views went through, for a test whose wait on them
// failed: every load event, failure and process end, change of address
// and of loading state, and policy question let through since the log began,
// with the milliseconds since then. Views must outlive the log.
class UiLoadLog {
public:
    UiLoadLog() = default;
    ~UiLoadLog();
    UiLoadLog(const UiLoadLog&) = delete;
    UiLoadLog& operator=(const UiLoadLog&) = delete;

    void watch(_WebKitWebView* view);

    // The events so far, then where each view stands now and the test
    // process's children (WebKit's processes) with their state.
    std::string story() const;

    // For the signal handlers.
    void add(_WebKitWebView* view, const std::string& what);

private:
    struct Watched {
        _WebKitWebView* view;
        std::vector<unsigned long> handlers;
    };
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::vector<Watched> m_views;
    std::vector<std::string> m_lines;
};

} // namespace vorlen::testing
