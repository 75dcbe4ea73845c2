#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/src/app/app.h"
#include "browser/src/app/event_loop.h"
#include "browser/src/shell/shell.h"
#include "core/tests/support/temp_dir.h"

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

    // The window's pixel at (x, y), as red, green, blue.
    std::array<int, 3> pixel(int x, int y) const;
    // Saves the window as PNG when VORLEN_TEST_SHOTS names a folder.
    void save_shot(const std::string& name) const;
    // The window's X id.
    unsigned long xid() const;

    TempDir profile;

private:
    std::optional<browser::App> m_app;
    std::unique_ptr<browser::EventLoop> m_loop;
    browser::GtkShell* m_shell = nullptr;
};

} // namespace vorlen::testing
