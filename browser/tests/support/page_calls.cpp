/*
 * Sends wallet calls as a page would, through the app's event and message handlers, and reads the
 * answers back from the fake shell's log. Opening a tab loads a document in two stages and then,
 * if trust is given, resolves it, which also runs the calls held for that tab. Page tokens and
 * call ids draw on one counter, and a settlement is found by its call id.
 */
#include "support/page_calls.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app_events.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/app/tabs.h"

namespace vorlen::testing {

using namespace browser;

core::Json site_trust(const std::string& address, const std::string& cluster, core::Json manifest)
{
    core::Json info{{"cluster", cluster}, {"site", {{"address", address}}}, {"via", {{"name", "shop.sol"}}}};
    // A null manifest leaves the key out instead of storing a JSON null.
    if (!manifest.is_null())
        info["manifest"] = std::move(manifest);
    return {{"kind", "sol"}, {"info", std::move(info)}};
}

Pages::Pages(WalletState state)
    : f(state)
    , app(f.app)
{
    app.launch.cluster = "localnet";
}

uint32_t Pages::open(const std::string& url, core::Json trust)
{
    open_tab(app, url, true);
    const uint32_t id = app.tabs.back().id;
    load(id, url, std::move(trust));
    return id;
}

// The token is told of the new document, and later of the commit, before the app handles the
// matching event. Each load uses up a number: with `next_call` at 1 the token is 7919 in hex, 1eef
// padded to 32 digits, and the next call sent gets id 2.
void Pages::load(uint32_t id, const std::string& url, core::Json trust)
{
    // As the web view does: a token of its own for every document.
    app.find_tab(id)->token->next_page(fmt::format("{:032x}", next_call++ * 7919));
    handle_app_event(app, AppEvent(UserEvent(PageLoad{id, LoadStage::Started, url, 0})));
    app.find_tab(id)->token->committed(url);
    handle_app_event(app, AppEvent(UserEvent(PageLoad{id, LoadStage::Committed, url, 0})));
    if (!trust.is_null())
        resolve(id, std::move(trust));
}

void Pages::resolve(uint32_t id, core::Json trust)
{
    // Stored first, so the held calls run with the trust already in place.
    app.find_tab(id)->info = std::move(trust);
    run_held_wallet_calls(app, id);
}

uint64_t Pages::send(uint32_t tab, const std::string& method, core::Json params)
{
    const uint64_t call = next_call++;
    // The token is read at sending time, so the message belongs to the document the tab holds now.
    const core::Json message{
        {"token", app.find_tab(tab)->token->get()}, {"method", method}, {"params", params}, {"id", call}};
    handle_page_message(app, tab, PageChannel::Page, core::dump_json(message));
    return call;
}

core::Json Pages::settled(uint64_t call) const
{
    const std::string mark = "eval_script(window.__vorlenSettle_";
    for (const std::string& line : *f.test.shell->log()) {
        const size_t at = line.find(mark);
        if (at == std::string::npos)
            continue;
        const size_t open = line.find("?.(", at);
        // Skips the three characters "?.(" and drops the last two, the brackets closing the call
        // and the log entry: "?.(7,true,null))" becomes [7,true,null].
        auto args = core::parse_json("[" + line.substr(open + 3, line.size() - open - 5) + "]");
        if (args && (*args)[0] == call)
            return core::Json::array({(*args)[1], (*args)[2]});
    }
    return nullptr;
}

core::Json Pages::connections() const { return core::json_member(app.prefs.document, "connections"); }

// Needs a wallet that has an active key.
core::Address Pages::active_key() const { return *app.wallet->snapshot()->active_key; }

core::Json resolved(core::Json value) { return core::Json::array({true, std::move(value)}); }
core::Json refused(const std::string& text) { return core::Json::array({false, text}); }

} // namespace vorlen::testing
