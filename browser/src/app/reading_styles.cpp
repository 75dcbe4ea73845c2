/*
 * Turns a chosen style id into a stored preference and then into a sheet in the open pages. The
 * preferences' "style" object holds a "default" id and a "sites" object that maps a site key to
 * its own id. choose_reading_style checks the id against the catalogue, rewrites that object,
 * schedules the save and calls apply_reading_style for the tabs that show a site. That function
 * reads the preference back, so the store must be updated before any tab is restyled.
 */
#include "browser/src/app/reading_styles.h"

#include <glib.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/embedded/ui_files.h"
#include "browser/src/profile/url_keys.h"
#include "browser/src/profile/user_css.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// An id other than "site" and "user" is also the name of an embedded sheet, "styles/<id>.css", so
// a new entry needs a file of that name. Without one the page is told to switch its own sheets off
// and gets no sheet in their place.
constexpr std::string_view catalogue_text = R"JSON([
{"id":"site","name":"The site's own","note":"exactly as published","specimen":{"bg":"transparent","fg":"currentColor","font":"var(--sans)"}},
{"id":"paper","name":"Paper","note":"a book face on a quiet page","specimen":{"bg":"#fbfaf6","fg":"#1c1b19","font":"'Iowan Old Style', Palatino, Georgia, serif"}},
{"id":"ostrand","name":"Ostrand","note":"a book's margins, italic heads","specimen":{"bg":"#fffff8","fg":"#111111","font":"Palatino, 'Palatino Linotype', Georgia, serif","style":"italic"}},
{"id":"newsprint","name":"Newsprint","note":"a broadsheet, with a drop cap","specimen":{"bg":"#f1ede2","fg":"#1a1a1a","font":"'Times New Roman', Times, serif","weight":900}},
{"id":"solarized","name":"Solarized","note":"the Solarized palette, light or dark","specimen":{"bg":"#fdf6e3","fg":"#cb4b16","font":"Charter, Georgia, serif","weight":600}},
{"id":"grotesk","name":"Grotesk","note":"sans-serif, Swiss, red links","specimen":{"bg":"#ffffff","fg":"#111111","font":"'Helvetica Neue', Helvetica, Arial, sans-serif","weight":700}},
{"id":"lowpower","name":"Low power","note":"monochrome monospace","specimen":{"bg":"#000000","fg":"#ffffff","font":"ui-monospace, Menlo, monospace"}},
{"id":"phosphor","name":"Phosphor","note":"a green screen","specimen":{"bg":"#070a07","fg":"#7dff8c","font":"ui-monospace, Menlo, monospace"}},
{"id":"unstyled","name":"Unstyled","note":"no CSS at all, as in 1994","specimen":{"bg":"#ffffff","fg":"#0000ee","font":"'Times New Roman', Times, serif"}},
{"id":"user","name":"Your stylesheet","note":"user.css in your profile","specimen":{"bg":"transparent","fg":"currentColor","font":"var(--serif)","dashed":true}}
])JSON";

bool is_text(const core::Json& value, std::string_view text)
{
    // get_ref throws on a value of another type, so the type is tested first.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool in_catalogue(std::string_view id)
{
    for (const core::Json& entry : reading_style_catalogue())
        if (is_text(core::json_member(entry, "id"), id))
            return true;
    return false;
}

} // namespace

const core::Json& reading_style_catalogue()
{
    // Parsed on the first call and kept for the life of the process, so the reference stays valid.
    // Text that does not parse would make value() throw there.
    static const core::Json catalogue = core::parse_json(catalogue_text).value();
    return catalogue;
}

void choose_reading_style(App& app, std::string_view id, std::string_view scope)
{
    if (!in_catalogue(id))
        return;
    const core::Json& current = core::json_member(app.prefs.document, "style");
    // The changes are made on a copy, which replaces the stored object in one go below. A stored
    // "style" that is not an object is given up for an empty one.
    core::Json style = current.is_object() ? current : core::Json::object();
    std::optional<std::string> key;
    if (Tab* tab = app.active(); tab_has_site(tab))
        key = site_key(tab->url);

    // Does nothing without an active site or when no "sites" object is stored.
    const auto forget_site = [&] {
        auto sites = style.find("sites");
        if (key && sites != style.end() && sites->is_object())
            sites->erase(*key);
    };
    // Only the active site's own entry is dropped, so that it follows the new default; the choices
    // kept for other sites stay.
    if (scope == "all") {
        set_member(style, "default", std::string(id));
        forget_site();
    } else if (key) {
        // With the default at "paper", choosing "paper" for a site erases its entry, while
        // choosing "newsprint" stores "newsprint" under its key.
        if (is_text(core::json_member(style, "default"), id)) {
            // The site follows the default rather than keeping a copy of it.
            forget_site();
        } else {
            auto sites = style.find("sites");
            if (sites == style.end() || !sites->is_object()) {
                set_member(style, "sites", core::Json::object());
                // The earlier iterator does not point at the object just inserted, so it is looked
                // up again.
                sites = style.find("sites");
            }
            set_member(*sites, *key, std::string(id));
        }
    }
    store_set(app.prefs, "style", std::move(style));
    schedule_timer(app, 400ms, TimerKind::StoreSave);

    // Ids are gathered first and each tab is looked up again when its turn comes, so no reference
    // into the tab list is held across the page calls.
    std::vector<uint32_t> styled;
    for (const Tab& tab : app.tabs)
        if (tab_has_site(&tab))
            styled.push_back(tab.id);
    for (uint32_t tab_id : styled)
        apply_reading_style(app, tab_id);
    schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
}

void apply_reading_style(App& app, uint32_t tab_id)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    // A tab without a site never reaches the preference lookup, so the default style does not
    // touch it.
    const std::string id
        = tab_has_site(tab) ? site_pref(core::json_member(app.prefs.document, "style"), tab->url) : "site";
    core::Json css = nullptr;
    if (id == "user") {
        css = app.user_css;
    } else if (id != "site") {
        if (auto sheet = lookup_ui_asset("styles/" + id + ".css"))
            css = std::string(*sheet);
    }
    // The first argument says whether the page's own look is replaced, the second is the sheet's
    // text or null. "paper" sends true and the text of styles/paper.css; "site" sends false and
    // null.
    call_page_hook(*tab, PageHook::Style, {core::Json(id != "site"), std::move(css)});
    tab->applied_style = id;
}

void edit_user_style(App& app)
{
    const std::string path = ensure_user_css(app.launch.profile).string();
    // The path is one argument of its own: no shell ever reads it.
    char program[] = "xdg-open";
    // The array borrows from `program` and `path`, which both outlive the call; the null pointer
    // ends the list.
    char* argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
    // Without DO_NOT_REAP the child is started through an intermediate
    // process and never waited for by the browser.
    (void)g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
    // Any scope but "all" means the active site. The style is chosen even when the editor could
    // not be started, as the result of the spawn is dropped.
    choose_reading_style(app, "user", "site");
}

void fill_reading_style_slots(App& app) { app.slots.apply_reading_style = apply_reading_style; }

} // namespace vorlen::browser
