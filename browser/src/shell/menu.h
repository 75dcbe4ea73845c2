#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCheckMenuItem GtkCheckMenuItem;

namespace vorlen::browser {

enum class MenuRole : uint8_t {
    Item,
    Check,
    Separator,
    Submenu,
    // Items of the toolkit's own, with its labels and no id of ours.
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    About,
};

struct MenuEntry {
    MenuRole role = MenuRole::Item;
    std::string id;
    std::string label;
    // Written like "CmdOrCtrl+Shift+T"; empty for none.
    std::string accelerator;
    bool checked = false;
    std::vector<MenuEntry> items;
};

struct AppearanceChoice {
    std::string_view id;
    std::string_view label;
};
inline constexpr std::array<AppearanceChoice, 3> appearance_choices{{
    {"system", "Match system"},
    {"light", "Light"},
    {"dark", "Dark"},
}};
inline constexpr std::string_view appearance_prefix = "appearance:";

// The three appearance check items; the one whose bare id is `checked` is
// checked.
std::vector<MenuEntry> appearance_check_items(std::string_view checked);

// The application menu bar: File, Edit, View, Go and Help. Help lists the
// registry's explorer and protocol sites.
std::vector<MenuEntry> menu_bar_entries(const core::Json& registry);

// An accelerator as the toolkit takes it: a key name (a GDK key name such as
// "t", "equal", "bracketleft", "Tab") and the modifiers.
struct Accelerator {
    std::string key;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Alt+KeyI" and the like; none for text that is not one
// accelerator (an unknown modifier or key, a missing key).
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The menu bar as GTK items. Accelerators are shown beside the labels and
// never installed: the keyboard reaches the commands as keys forwarded by
// the pages, and installed accelerators would run them a second time. Never
// attached to the window on Linux.
class MenuBar {
public:
    MenuBar(const std::vector<MenuEntry>& entries, std::function<void(std::string id)> on_activate);
    ~MenuBar();
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    GtkWidget* widget() const { return m_bar; }
    // Checks the appearance item whose bare id is `id`, unchecks the others.
    void set_checked(std::string_view id);
    const std::vector<std::pair<std::string, GtkCheckMenuItem*>>& check_items() const { return m_checks; }

private:
    void append(GtkWidget* menu, const MenuEntry& entry);

    GtkWidget* m_bar = nullptr;
    std::function<void(std::string)> m_on_activate;
    std::vector<std::pair<std::string, GtkCheckMenuItem*>> m_checks;
    // Set while the checks change, which GTK reports as activations.
    bool m_updating = false;
};

// Shows the appearance context menu at the pointer and returns when it is
// closed; a chosen item is reported through `on_activate` with its id.
void popup_appearance_menu(std::string_view checked, const std::function<void(std::string id)>& on_activate);

} // namespace vorlen::browser
