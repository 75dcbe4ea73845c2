/*
 * Builds the application menu as plain entries and turns such entries into GTK 3 widgets, either
 * as a menu bar or as a pop-up at the pointer. `menu_bar_entries` yields a tree that `MenuBar`
 * walks recursively through `append`, and a chosen command comes back as its entry's id through
 * the one callback given at construction. Accelerator text passes through `parse_accelerator` and
 * ends as a hint drawn beside the label. The check items need care: GTK reports a change made by
 * code just like a click, so the bar raises a flag around its own changes and handlers are
 * connected after the initial state is set.
 */
#include "browser/src/shell/menu.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace vorlen::browser {

namespace {

MenuEntry item(std::string id, std::string label, std::string accelerator = {})
{
    return {MenuRole::Item, std::move(id), std::move(label), std::move(accelerator), false, {}};
}
MenuEntry separator() { return {MenuRole::Separator, {}, {}, {}, false, {}}; }
MenuEntry predefined(MenuRole role) { return {role, {}, {}, {}, false, {}}; }
MenuEntry submenu(std::string label, std::vector<MenuEntry> items)
{
    return {MenuRole::Submenu, {}, std::move(label), {}, false, std::move(items)};
}

// The registry's sites that Help links to, by slug.
void append_help_sites(std::vector<MenuEntry>& help, const core::Json& registry)
{
    // The registry is read leniently: a wrong shape at any level adds nothing or skips that one
    // site, and the rest of the menu is still built. The type checks come before the values are
    // used because `get` throws on a value of another type.
    if (!registry.is_object())
        return;
    auto sites = registry.find("sites");
    if (sites == registry.end() || !sites->is_array())
        return;
    for (const core::Json& site : *sites) {
        if (!site.is_object())
            continue;
        auto slug = site.find("slug");
        if (slug == site.end() || !slug->is_string())
            continue;
        // The slug picks a fixed label, so the registry supplies the address but never the text
        // shown. Sites with another slug are passed over, and those kept stay in registry order.
        const char* label = *slug == "explorer" ? "Dravik explorer" : *slug == "protocol" ? "The sol:// protocol" : nullptr;
        if (!label)
            continue;
        auto url = site.find("url");
        help.push_back(item("open:" + (url != site.end() && url->is_string() ? url->get<std::string>() : ""), label));
    }
}

// Key names of the accelerator text form, beyond letters and F keys.
struct KeyName {
    std::string_view text;
    std::string_view gdk;
};
constexpr KeyName key_names[] = {
    {"Equal", "equal"}, {"Plus", "plus"}, {"Minus", "minus"}, {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"}, {"Tab", "Tab"}, {"Comma", "comma"}, {"Period", "period"},
    {"Slash", "slash"}, {"Backslash", "backslash"}, {"Semicolon", "semicolon"}, {"Quote", "apostrophe"},
    {"Backquote", "grave"}, {"Space", "space"}, {"Enter", "Return"}, {"Escape", "Escape"},
    {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Home", "Home"}, {"End", "End"}, {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"}, {"ArrowUp", "Up"}, {"ArrowDown", "Down"}, {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Turns one key part into a GDK key name, or nothing when it is unknown. The forms are tried in
// turn: "KeyH" is cut to "H" and then lowered to "h", "Digit5" gives "5", "F12" stays as it is,
// and the rest is looked up in `key_names`.
std::optional<std::string> key_of(std::string_view name)
{
    if (name.starts_with("Key") && name.size() == 4 && is_letter(name[3]))
        name.remove_prefix(3);
    if (name.starts_with("Digit") && name.size() == 6 && name[5] >= '0' && name[5] <= '9')
        return std::string(1, name[5]);
    // Lower case, because GDK's "h" and "H" are different key values; Shift is carried as a
    // modifier instead.
    if (name.size() == 1 && is_letter(name[0]))
        return std::string(1, static_cast<char>(g_ascii_tolower(name[0])));
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
        return std::string(name);
    // A lone "F" has already been taken as a letter above, so at least one character follows here.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        const std::string_view digits = name.substr(1);
        // With one or two characters, all digits, `stoi` can neither throw nor overflow. "F0" and
        // "F25" fail the range test, fall through to the table and end as unknown.
        if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
            const int n = std::stoi(std::string(digits));
            if (n >= 1 && n <= 24)
                return std::string(name);
        }
    }
    for (const KeyName& key : key_names)
        if (key.text == name)
            return std::string(key.gdk);
    return std::nullopt;
}

} // namespace

// The ids carry the prefix, as in "appearance:dark", while `checked` is the bare "dark". A value
// that matches no choice leaves all of them unchecked.
std::vector<MenuEntry> appearance_check_items(std::string_view checked)
{
    std::vector<MenuEntry> items;
    for (const AppearanceChoice& choice : appearance_choices)
        items.push_back({MenuRole::Check, std::string(appearance_prefix) + std::string(choice.id),
            std::string(choice.label), {}, choice.id == checked, {}});
    return items;
}

// The ids given here are what the activation callback receives, so renaming one means changing
// whoever handles it. The tree holds no widgets and can be built before GTK is set up.
std::vector<MenuEntry> menu_bar_entries(const core::Json& registry)
{
    std::vector<MenuEntry> appearance{item("toggle-theme", "Toggle light and dark", "CmdOrCtrl+Shift+L"), separator()};
    // "system" is only the starting mark; `MenuBar::set_checked` moves it later.
    for (MenuEntry& check : appearance_check_items("system"))
        appearance.push_back(std::move(check));

    std::vector<MenuEntry> go{item("back", "Back", "CmdOrCtrl+BracketLeft"),
        item("forward", "Forward", "CmdOrCtrl+BracketRight"), item("home", "Home", "CmdOrCtrl+Shift+KeyH"),
        separator(), item("next-tab", "Next tab", "Ctrl+Tab"), item("previous-tab", "Previous tab", "Ctrl+Shift+Tab")};
    // For n = 3 this gives the id "tab:3", the label "Tab 3" and the key Digit3. The ninth is
    // labelled "Last tab" but its id is still "tab:9", so the handler has to give 9 that meaning.
    for (int n = 1; n <= 9; ++n)
        go.push_back(item("tab:" + std::to_string(n), n == 9 ? "Last tab" : "Tab " + std::to_string(n),
            "CmdOrCtrl+Digit" + std::to_string(n)));

    // A label of its own makes `append` show it as written; the other predefined entries leave
    // theirs empty and take the one from `predefined_label`.
    MenuEntry about = predefined(MenuRole::About);
    about.label = "About vorlen";
    std::vector<MenuEntry> help{std::move(about)};
    append_help_sites(help, registry);

    return {
        submenu("File",
            {item("new-tab", "New tab", "CmdOrCtrl+T"), item("close-tab", "Close tab", "CmdOrCtrl+W"),
                item("reopen-tab", "Reopen closed tab", "CmdOrCtrl+Shift+T"), separator(),
                item("open-location", "Open location", "CmdOrCtrl+L"), separator(), predefined(MenuRole::Quit)}),
        submenu("Edit",
            {predefined(MenuRole::Undo), predefined(MenuRole::Redo), separator(), predefined(MenuRole::Cut),
                predefined(MenuRole::Copy), predefined(MenuRole::Paste), predefined(MenuRole::SelectAll), separator(),
                item("find", "Find in page", "CmdOrCtrl+F")}),
        submenu("View",
            {item("reload", "Reload", "CmdOrCtrl+R"), separator(),
                item("toggle-sidebar", "On-chain sidebar", "CmdOrCtrl+B"), submenu("Appearance", std::move(appearance)),
                item("site-info", "Site info", "CmdOrCtrl+I"), separator(), item("zoom-in", "Zoom in", "CmdOrCtrl+Equal"),
                item("zoom-out", "Zoom out", "CmdOrCtrl+Minus"), item("zoom-reset", "Actual size", "CmdOrCtrl+Digit0"),
                separator(), item("devtools", "Developer tools", "CmdOrCtrl+Alt+KeyI")}),
        submenu("Go", std::move(go)),
        submenu("Help", std::move(help)),
    };
}

// Reads the parts from left to right: any number of modifiers, in any order, then exactly one key.
// "CmdOrCtrl+Shift+L" gives control, shift and the key "l"; "L+Shift" fails because a part follows
// the key.
std::optional<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator accelerator;
    std::optional<std::string> key;
    while (!text.empty()) {
        // The search starts at the second character, so a part is never empty and a "+" in first
        // place counts as part of a name. That name is unknown to `key_of`, which is why the plus
        // key is written "Plus".
        const size_t plus = text.find('+', 1);
        const std::string_view part = text.substr(0, plus);
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        if (key)
            return std::nullopt; // the key comes last
        // "CmdOrCtrl" means Control here, while a plain "Cmd" sets super. Repeating a modifier
        // changes nothing.
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
            accelerator.control = true;
        else if (part == "Shift")
            accelerator.shift = true;
        else if (part == "Alt" || part == "Option")
            accelerator.alt = true;
        else if (part == "Super" || part == "Meta" || part == "Cmd" || part == "Command")
            accelerator.super = true;
        else if (!(key = key_of(part)))
            return std::nullopt;
        if (plus != std::string_view::npos && text.empty())
            return std::nullopt; // a trailing "+"
    }
    // Reached without a key by empty text or by modifiers alone, such as "Shift".
    if (!key)
        return std::nullopt;
    accelerator.key = std::move(*key);
    return accelerator;
}

namespace {

// The underscore marks the letter GTK underlines as the mnemonic, so these texts must go through
// the `_with_mnemonic` constructor; a plain label would show the underscore.
const char* predefined_label(MenuRole role)
{
    switch (role) {
    case MenuRole::Quit:
        return "_Quit";
    case MenuRole::Undo:
        return "_Undo";
    case MenuRole::Redo:
        return "_Redo";
    case MenuRole::Cut:
        return "Cu_t";
    case MenuRole::Copy:
        return "_Copy";
    case MenuRole::Paste:
        return "_Paste";
    case MenuRole::SelectAll:
        return "Select _All";
    case MenuRole::About:
        return "_About";
    default:
        return "";
    }
}

// Sets only the text drawn beside the label; no accelerator group is involved, so the key itself
// triggers nothing. Text that does not parse, or a key name GDK does not know, leaves the item
// without a hint.
void show_accelerator(GtkWidget* menu_item, std::string_view text)
{
    const auto accelerator = parse_accelerator(text);
    if (!accelerator)
        return;
    const guint key = gdk_keyval_from_name(accelerator->key.c_str());
    if (key == GDK_KEY_VoidSymbol)
        return;
    const auto modifiers = GdkModifierType((accelerator->control ? GDK_CONTROL_MASK : 0)
        | (accelerator->shift ? GDK_SHIFT_MASK : 0) | (accelerator->alt ? GDK_MOD1_MASK : 0)
        | (accelerator->super ? GDK_SUPER_MASK : 0));
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(menu_item)); label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
}

// What one menu item needs when it is activated. Each item has its own copy, freed by GLib with
// the signal connection, so the caller's callback object need not outlive the call that connects
// it.
struct Activation {
    std::function<void(std::string)> handler;
    std::string id;
    // Points at the owner's flag, which must outlive the item; while it is true, activations are
    // dropped. Null means that none are.
    const bool* updating = nullptr;
};

void connect_activation(GtkWidget* menu_item, Activation activation)
{
    g_signal_connect_data(menu_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<Activation*>(data);
        // The test for an empty handler matters because calling an empty `std::function` throws,
        // and here that would be from inside a GTK signal.
        if (!(a->updating && *a->updating) && a->handler)
            a->handler(a->id);
    }),
        new Activation(std::move(activation)), +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        GConnectFlags(0));
}

} // namespace

MenuBar::MenuBar(const std::vector<MenuEntry>& entries, std::function<void(std::string id)> on_activate)
    : m_bar(gtk_menu_bar_new())
    , m_on_activate(std::move(on_activate))
{
    // A new widget starts with a floating reference. Sinking it makes this object an owner, so the
    // bar stays alive without being put in any container.
    g_object_ref_sink(m_bar);
    for (const MenuEntry& entry : entries)
        append(m_bar, entry);
    gtk_widget_show_all(m_bar);
}

MenuBar::~MenuBar()
{
    // Destroying takes the items down with their handlers while `m_updating`, which the check
    // items point at, still exists; the unref then gives up the reference taken in the
    // constructor.
    gtk_widget_destroy(m_bar);
    g_object_unref(m_bar);
}

// Builds the widget for one entry and adds it to `menu`, calling itself for the children of a
// submenu. Check items at any depth end up in the same `m_checks`.
void MenuBar::append(GtkWidget* menu, const MenuEntry& entry)
{
    GtkWidget* menu_item = nullptr;
    switch (entry.role) {
    case MenuRole::Separator:
        menu_item = gtk_separator_menu_item_new();
        break;
    case MenuRole::Submenu: {
        menu_item = gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* inner = gtk_menu_new();
        for (const MenuEntry& child : entry.items)
            append(inner, child);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(menu_item), inner);
        break;
    }
    case MenuRole::Item:
        menu_item = gtk_menu_item_new_with_label(entry.label.c_str());
        connect_activation(menu_item, {m_on_activate, entry.id, nullptr});
        break;
    case MenuRole::Check: {
        menu_item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // Set before the handler is connected: activating the item here emits "activate", which
        // would otherwise report a choice nobody made.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(menu_item), entry.checked);
        connect_activation(menu_item, {m_on_activate, entry.id, &m_updating});
        // `set_checked` compares bare ids, so "appearance:light" is stored as "light". The stored
        // pointer is not an owning one; the menu keeps the item alive.
        std::string_view bare = entry.id;
        if (bare.starts_with(appearance_prefix))
            bare.remove_prefix(appearance_prefix.size());
        m_checks.emplace_back(std::string(bare), GTK_CHECK_MENU_ITEM(menu_item));
        break;
    }
    default:
        menu_item = entry.label.empty() ? gtk_menu_item_new_with_mnemonic(predefined_label(entry.role))
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
        break;
    }
    if (!entry.accelerator.empty())
        show_accelerator(menu_item, entry.accelerator);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item);
}

// A click toggles just the item clicked, so this is what brings the whole group back to one mark.
// It takes the bare id, and an unknown one clears them all.
void MenuBar::set_checked(std::string_view id)
{
    // `gtk_check_menu_item_set_active` emits "activate" at once for each item whose state changes.
    // Without the flag, moving the mark from "system" to "dark" would call the callback for both.
    m_updating = true;
    for (const auto& [bare, check] : m_checks)
        gtk_check_menu_item_set_active(check, bare == id);
    m_updating = false;
}

void popup_appearance_menu(std::string_view checked, const std::function<void(std::string id)>& on_activate)
{
    GtkWidget* menu = gtk_menu_new();
    // Our own reference keeps the pointer valid through the nested loop and the disconnects below,
    // even if something destroys the menu meanwhile.
    g_object_ref_sink(menu);
    for (const MenuEntry& entry : appearance_check_items(checked)) {
        GtkWidget* menu_item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // As in `MenuBar::append`, the mark is set before connecting, so building the menu reports
        // nothing.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(menu_item), entry.checked);
        connect_activation(menu_item, {on_activate, entry.id, nullptr});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item);
    }
    // For a menu, GTK shows the items but not the menu itself, so it is not visible until the
    // pop-up call below.
    gtk_widget_show_all(menu);

    // The pointer's place on the screen; (0, 0) without a pointer.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0;
    int y = 0;
    GdkScreen* screen = gdk_screen_get_default();
    if (pointer)
        gdk_device_get_position(pointer, &screen, &x, &y);
    // Looked up after the pointer query, which can replace `screen` with the one the pointer is
    // on.
    GdkWindow* root = gdk_screen_get_root_window(screen);

    // GTK anchors a pop-up to the event that asked for it.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // The event owns a reference to its window, and `gdk_event_free` drops it, hence the extra one
    // taken here.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    // GLib counts in microseconds and event times are 32-bit milliseconds; the cast keeps the low
    // 32 bits.
    trigger->button.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    trigger->button.button = 3;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    // The window is the root window, so the coordinates within it equal those on the screen.
    trigger->button.x = x;
    trigger->button.y = y;
    if (pointer)
        gdk_event_set_device(trigger, pointer);
    // With north-west gravity on both sides, the menu's top left corner meets this one-pixel
    // rectangle at the pointer.
    const GdkRectangle at{x, y, 1, 1};

    bool closed = false;
    auto close = G_CALLBACK(+[](GtkMenuShell*, gpointer data) { *static_cast<bool*>(data) = true; });
    const gulong cancelled = g_signal_connect(menu, "cancel", close, &closed);
    const gulong done = g_signal_connect(menu, "selection-done", close, &closed);
    // A click outside ends it as well, with neither of the two.
    const gulong deactivated = g_signal_connect(menu, "deactivate", close, &closed);
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);

    // Other events keep being dispatched meanwhile; the App's own event
    // source is not among them while this runs inside it.
    while (!closed && gtk_widget_get_visible(menu))
        g_main_context_iteration(nullptr, TRUE);
    // The handlers write to a local variable, so they go before the menu is torn down and this
    // function returns.
    g_signal_handler_disconnect(menu, cancelled);
    g_signal_handler_disconnect(menu, done);
    g_signal_handler_disconnect(menu, deactivated);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

} // namespace vorlen::browser
