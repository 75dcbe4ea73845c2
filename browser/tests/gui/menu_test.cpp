/*
 * Checks the menu tree that menu_bar_entries builds from a registry, the parsing of accelerator
 * text, and the GTK bar made from that tree. The tests of the tree turn the nested entries into
 * lines of text through flat, so a whole menu compares as one list of strings. The GTK test walks
 * the real widgets through collect instead, then changes check marks and activates items to see
 * what reaches the callback. A null registry gives the menus their fixed content; sites in a
 * registry add entries to Help.
 */
#include "browser/src/shell/menu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "support/gui_harness.h"

namespace vorlen::browser {
namespace {

// Each entry as "path|id|label|accelerator|checked", depth first.
void flatten(const std::vector<MenuEntry>& entries, const std::string& path, std::vector<std::string>& out)
{
    // Indexed by the numeric value of MenuRole, so the order here has to follow the enum: a role
    // added or moved there alone would print a wrong name or read past the end. The "submenu" slot
    // is never printed and only keeps the later names in place.
    static const char* roles[] = {"item", "check", "-", "submenu", "quit", "undo", "redo", "cut", "copy", "paste",
        "select all", "about"};
    for (const MenuEntry& e : entries) {
        if (e.role == MenuRole::Submenu) {
            // A submenu gets no line of its own, only a longer path for its children, such as
            // "View/Appearance/". One without entries therefore leaves no trace in the output.
            flatten(e.items, path + e.label + "/", out);
            continue;
        }
        std::string line = path + roles[size_t(e.role)];
        // Entries with neither id nor label stay bare, as in "File/-" and "File/quit". If either
        // is set both are written, so an empty id still shows as the gap in "Help/about||About
        // vorlen".
        if (!e.id.empty() || !e.label.empty())
            line += "|" + e.id + "|" + e.label;
        if (!e.accelerator.empty())
            line += "|" + e.accelerator;
        if (e.checked)
            line += "|checked";
        out.push_back(line);
    }
}

std::vector<std::string> flat(const std::vector<MenuEntry>& entries)
{
    std::vector<std::string> out;
    flatten(entries, "", out);
    return out;
}

TEST(Menus, MenuBarHoldsEveryCommand)
{
    const std::vector<std::string> expected{
        "File/item|new-tab|New tab|CmdOrCtrl+T",
        "File/item|close-tab|Close tab|CmdOrCtrl+W",
        "File/item|reopen-tab|Reopen closed tab|CmdOrCtrl+Shift+T",
        "File/-",
        "File/item|open-location|Open location|CmdOrCtrl+L",
        "File/-",
        "File/quit",
        "Edit/undo",
        "Edit/redo",
        "Edit/-",
        "Edit/cut",
        "Edit/copy",
        "Edit/paste",
        "Edit/select all",
        "Edit/-",
        "Edit/item|find|Find in page|CmdOrCtrl+F",
        "View/item|reload|Reload|CmdOrCtrl+R",
        "View/-",
        "View/item|toggle-sidebar|On-chain sidebar|CmdOrCtrl+B",
        "View/Appearance/item|toggle-theme|Toggle light and dark|CmdOrCtrl+Shift+L",
        "View/Appearance/-",
        "View/Appearance/check|appearance:system|Match system|checked",
        "View/Appearance/check|appearance:light|Light",
        "View/Appearance/check|appearance:dark|Dark",
        "View/item|site-info|Site info|CmdOrCtrl+I",
        "View/-",
        "View/item|zoom-in|Zoom in|CmdOrCtrl+Equal",
        "View/item|zoom-out|Zoom out|CmdOrCtrl+Minus",
        "View/item|zoom-reset|Actual size|CmdOrCtrl+Digit0",
        "View/-",
        "View/item|devtools|Developer tools|CmdOrCtrl+Alt+KeyI",
        "Go/item|back|Back|CmdOrCtrl+BracketLeft",
        "Go/item|forward|Forward|CmdOrCtrl+BracketRight",
        "Go/item|home|Home|CmdOrCtrl+Shift+KeyH",
        "Go/-",
        "Go/item|next-tab|Next tab|Ctrl+Tab",
        "Go/item|previous-tab|Previous tab|Ctrl+Shift+Tab",
        "Go/item|tab:1|Tab 1|CmdOrCtrl+Digit1",
        "Go/item|tab:2|Tab 2|CmdOrCtrl+Digit2",
        "Go/item|tab:3|Tab 3|CmdOrCtrl+Digit3",
        "Go/item|tab:4|Tab 4|CmdOrCtrl+Digit4",
        "Go/item|tab:5|Tab 5|CmdOrCtrl+Digit5",
        "Go/item|tab:6|Tab 6|CmdOrCtrl+Digit6",
        "Go/item|tab:7|Tab 7|CmdOrCtrl+Digit7",
        "Go/item|tab:8|Tab 8|CmdOrCtrl+Digit8",
        "Go/item|tab:9|Last tab|CmdOrCtrl+Digit9",
        "Help/about||About vorlen",
    };
    EXPECT_EQ(flat(menu_bar_entries(core::Json())), expected);
    // The flat lines cannot show a top-level menu that has no entries, so the menu labels are
    // compared on their own as well.
    std::vector<std::string> top;
    for (const MenuEntry& e : menu_bar_entries(core::Json()))
        top.push_back(e.label);
    EXPECT_EQ(top, (std::vector<std::string>{"File", "Edit", "View", "Go", "Help"}));
}

TEST(Menus, HelpListsTheRegistrysExplorerAndProtocolSites)
{
    struct Case {
        const char* name;
        const char* registry;
        std::vector<std::string> help;
    };
    // Sites count only if "sites" is an array, and an element only if its slug is "explorer" or
    // "protocol"; the bare 3 and the numeric slug are passed over without an error. The slug picks
    // the label and the url goes into the id after "open:". A repeated slug gives a repeated
    // entry.
    const Case cases[] = {
        {"no registry", "null", {}},
        {"no sites", R"({"cluster": "devnet"})", {}},
        {"sites not an array", R"({"sites": {"slug": "explorer"}})", {}},
        {"other slugs", R"({"sites": [{"slug": "demo", "url": "sol://demo.sol/"}, 3, {"slug": 4}]})", {}},
        {"both, in the registry's order",
            R"({"sites": [{"slug": "protocol", "url": "sol://p.sol/"}, {"slug": "explorer", "url": "sol://x.sol/"}]})",
            {"Help/item|open:sol://p.sol/|The sol:// protocol", "Help/item|open:sol://x.sol/|Dravik explorer"}},
        {"no url, and a url that is not text, give an empty one",
            R"({"sites": [{"slug": "explorer"}, {"slug": "explorer", "url": 5}]})",
            {"Help/item|open:|Dravik explorer", "Help/item|open:|Dravik explorer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = flat(menu_bar_entries(nlohmann::ordered_json::parse(c.registry)));
        std::vector<std::string> help;
        // About is there even with a null registry, so it is left out and the cases name just what
        // the sites add.
        for (const std::string& line : lines)
            if (line.starts_with("Help/") && !line.starts_with("Help/about"))
                help.push_back(line);
        EXPECT_EQ(help, c.help);
    }
}

TEST(Menus, ParsesAcceleratorsOrDropsThem)
{
    struct Case {
        const char* text;
        std::optional<Accelerator> parsed;
    };
    // The fields after the key are Ctrl, Shift, Alt and Super, in that order. Prefixes are dropped
    // (KeyI gives "i", Digit0 gives "0") and the key takes its GDK name, so letters are lower case
    // while Tab and F12 keep their capital. Modifiers come first and exactly one key comes last;
    // an unknown name, a missing key or a modifier after the key gives nullopt, not a partial
    // result.
    const Case cases[] = {
        {"CmdOrCtrl+T", Accelerator{"t", true}},
        {"CmdOrCtrl+Shift+T", Accelerator{"t", true, true}},
        {"CmdOrCtrl+Alt+KeyI", Accelerator{"i", true, false, true}},
        {"CmdOrCtrl+Shift+KeyH", Accelerator{"h", true, true}},
        {"CmdOrCtrl+Equal", Accelerator{"equal", true}},
        {"CmdOrCtrl+Minus", Accelerator{"minus", true}},
        {"CmdOrCtrl+Digit0", Accelerator{"0", true}},
        {"CmdOrCtrl+BracketLeft", Accelerator{"bracketleft", true}},
        {"Ctrl+Shift+Tab", Accelerator{"Tab", true, true}},
        {"Super+F12", Accelerator{"F12", false, false, false, true}},
        {"F5", Accelerator{"F5"}},
        {"", std::nullopt},
        {"CmdOrCtrl", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+T", std::nullopt},
        {"CmdOrCtrl+KeyIJ", std::nullopt},
        {"CmdOrCtrl+T+Shift", std::nullopt},
        {"CmdOrCtrl+F99", std::nullopt},
        {"CmdOrCtrl+Digit", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_accelerator(c.text), c.parsed);
    }
}

// Every GTK item under `shell`, submenus included.
void collect(GtkWidget* shell, std::vector<GtkWidget*>& out)
{
    // GTK hands back a new list for the caller to free, but the widgets in it still belong to the
    // container, so the pointers in `out` are good only while the bar lives.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* child = children; child; child = child->next) {
        // An item goes in before its submenu's items, which keeps `out` in menu order.
        out.push_back(GTK_WIDGET(child->data));
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child->data)))
            collect(sub, out);
    }
    g_list_free(children);
}

TEST(Menus, GtkMenuBarShowsAcceleratorsWithoutInstallingThem)
{
    // GTK has to be initialised before the first widget is made.
    testing::ensure_gtk();
    std::vector<std::string> activated;
    // The callback holds `activated` by reference, so that vector is declared first and outlives
    // the bar.
    MenuBar bar(menu_bar_entries(core::Json()), [&](std::string id) { activated.push_back(std::move(id)); });
    std::vector<GtkWidget*> items;
    collect(bar.widget(), items);
    // The 47 lines of the first test, separators included, plus 5 menus and 1 submenu make 53.
    ASSERT_EQ(items.size(), 53u); // the five menus, the Appearance submenu and their entries
    size_t shown = 0;
    for (GtkWidget* item : items) {
        // An accelerator installed through an accel group would leave a closure on its item. An
        // empty GList is a null pointer, hence the comparison below.
        GList* closures = gtk_widget_list_accel_closures(item);
        EXPECT_EQ(closures, nullptr) << gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        g_list_free(closures);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        // Starts at 0 for each item, so one without an accelerator adds nothing to `shown`.
        guint key = 0;
        GdkModifierType mods{};
        if (label && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
            if (std::string_view(gtk_menu_item_get_label(GTK_MENU_ITEM(item))) == "Developer tools") {
                EXPECT_EQ(key, GDK_KEY_i);
                EXPECT_EQ(mods, GDK_CONTROL_MASK | GDK_MOD1_MASK);
            }
        }
        shown += key != 0;
    }
    // File has 4, Edit 1, View 8 and Go 14, which makes 27; undo, copy and the other role entries
    // show none.
    EXPECT_EQ(shown, 27u); // every item of ours with an accelerator

    // Checking from the program is not an activation.
    auto checked = [&] {
        std::string out;
        // These ids lack the "appearance:" prefix of the menu entries, and set_checked takes the
        // same short form.
        for (const auto& [id, item] : bar.check_items())
            out += id + (gtk_check_menu_item_get_active(item) ? "+ " : "- ");
        return out;
    };
    EXPECT_EQ(checked(), "system+ light- dark- ");
    bar.set_checked("dark");
    EXPECT_EQ(checked(), "system- light- dark+ ");
    // Matching is case-sensitive, and a value that fits no item clears the earlier check instead
    // of keeping it.
    bar.set_checked("Dark");
    EXPECT_EQ(checked(), "system- light- dark- ");
    // GTK emits "activate" when a check item's state is changed from code too, so the bar has to
    // keep those signals from the callback.
    EXPECT_TRUE(activated.empty());

    for (GtkWidget* item : items) {
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        // The null test comes first because a string_view cannot be built from a null pointer.
        if (label && (std::string_view(label) == "Reopen closed tab" || std::string_view(label) == "Light"))
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    // The order is that of `items`, File before View, and the callback gets the full id, prefix
    // included.
    EXPECT_EQ(activated, (std::vector<std::string>{"reopen-tab", "appearance:light"}));
}

} // namespace
} // namespace vorlen::browser
