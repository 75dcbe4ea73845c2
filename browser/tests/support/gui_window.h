#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/event_loop.h"
#include "browser/src/shell/shell.h"
#include "core/tests/support/temp_dir.h"
#include "support/gui_load_log.h"

namespace vorlen::testing {

// The browser's window in the test process, assembled as start-up does it
// (shell, App from a fresh profile, layout and theme slots), with the App's
// events handled by the real handler and also kept for the test to read.
struct GuiWindow {
    // The window and the App share `resolver`; none gives the built-in
    // endpoints. The interface web views show the pages of `ui_files`,
    // which must outlive the window.
    explicit GuiWindow(
        std::shared_ptr<core::Resolver> resolver = nullptr, browser::UiFileTable ui_files = browser::embedded_ui_files());
    ~GuiWindow();

    browser::GtkShell& shell() const { return *m_shell; }
    browser::App& app() { return *m_app; }
    browser::EventLoop& loop() { return *m_loop; }

    // Every event handled so far, oldest first.
    std::vector<browser::AppEvent> events;
    // How many of the events were UiLoaded.
    size_t ui_loaded() const;
    // What the interface web views went through since the window opened
    // and where they stand, for a test whose wait on them failed.
    std::string load_story() const;

    // The window's pixel at (x, y), as red, green, blue.
    std::array<int, 3> pixel(int x, int y) const;
    // Saves the window as PNG when VORLEN_TEST_SHOTS names a folder.
    void save_shot(const std::string& name) const;
    // The window's X id.
    unsigned long xid() const;

    // From now on the tab web views tell of their loads late, one report
    // at a time, as on a machine too busy to keep up: each report of a
    // load's stage or of a title reaches the App `delay` after it was made,
    // or `delay` after the report before it, whichever is later.
    void report_loads_late(std::chrono::milliseconds delay);
    // The load reports made since reports began to come late, whether still
    // held or already handed to the App, oldest first. On a busy machine a
    // report may be handed on before the next one is made, so a test waits
    // on what was made, not on what is still held.
    std::vector<browser::PageLoad> late_loads() const { return m_late_loads; }

    TempDir profile;

private:
    // Whether the event is held back; false lets it through.
    bool hold_back(browser::AppEvent& event);

    std::optional<browser::App> m_app;
    std::optional<std::chrono::milliseconds> m_report_delay;
    // The reports held back, in the order they were made, and when the
    // newest of them is handed on.
    std::deque<browser::AppEvent> m_held;
    std::vector<browser::PageLoad> m_late_loads;
    std::chrono::steady_clock::time_point m_last_hand_on;
    // Cleared when the window goes, so a hold's timer that fires later
    // does nothing.
    std::shared_ptr<GuiWindow*> m_alive = std::make_shared<GuiWindow*>(this);
    std::unique_ptr<browser::EventLoop> m_loop;
    browser::GtkShell* m_shell = nullptr;
    std::unique_ptr<UiLoadLog> m_load_log;
};

} // namespace vorlen::testing
