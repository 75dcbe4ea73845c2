#include "browser/src/app/page_messages.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/key_bindings.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/nav/address.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

const char* hook_name(PageHook hook)
{
    switch (hook) {
    case PageHook::Settle:
        return "__vorlenSettle";
    case PageHook::Style:
        return "__vorlenStyle";
    case PageHook::Find:
        return "__vorlenFind";
    case PageHook::FindStop:
        return "__vorlenFindStop";
    case PageHook::Account:
        return "__vorlenAccount";
    }
    return "";
}

bool in_page_world(PageHook hook) { return hook == PageHook::Settle || hook == PageHook::Account; }

// What the browser's isolated half of the page script sends.
bool browser_method(std::string_view method)
{
    return method == "page:info" || method == "key" || method == "find:result";
}

// What the page's own world may send: the wallet and the internal pages' API.
bool page_method(std::string_view method)
{
    return method.starts_with("wallet:") || method == "internal:go" || method == "internal:snapshot";
}

std::string text_or_empty(const core::Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

bool is_true(const core::Json& value) { return value.is_boolean() && value.get<bool>(); }

void page_info(App& app, Tab& tab, const core::Json& params)
{
    const core::Json& favicon = core::json_member(params, "favicon");
    if (!favicon.is_string())
        return;
    std::string icon = favicon.get<std::string>();
    if (icon.starts_with("sol://")) {
        if (app.slots.fetch_favicon_job)
            app.slots.fetch_favicon_job(app, tab.id, tab.url, std::move(icon));
    } else if (icon.starts_with("https://")) {
        set_tab_favicon(app, tab.id, tab.url, std::move(icon));
    }
}

void internal_snapshot(App& app, const PageReply& reply)
{
    std::optional<core::Json> snapshot;
    if (app.slots.build_newtab_snapshot)
        snapshot = app.slots.build_newtab_snapshot(app);
    if (snapshot)
        reply_to_page(app, reply, *snapshot);
    else
        reply_to_page(app, reply, std::unexpected(std::string("not available yet")));
}

// Each wallet call goes to its flow; a flow that does not exist yet leaves
// the page's promise pending rather than answering for it.
void wallet_call(App& app, std::string_view method, const core::Json& params, const PageReply& reply)
{
    const AppSlots& slots = app.slots;
    const uint32_t tab = reply.tab_id;
    if (method == "wallet:connect") {
        if (slots.request_connect)
            slots.request_connect(app, tab, is_true(core::json_member(params, "silent")), reply);
    } else if (method == "wallet:signIn") {
        if (slots.request_sign_in)
            slots.request_sign_in(app, tab, core::json_member(params, "input"), reply);
    } else if (method == "wallet:sign") {
        if (slots.queue_sign_request)
            slots.queue_sign_request(app, tab, page_bytes(core::json_member(params, "bytes")),
                text_or_empty(core::json_member(params, "chain")), is_true(core::json_member(params, "send")),
                reply);
    } else if (method == "wallet:signBatch") {
        if (slots.queue_sign_batch)
            slots.queue_sign_batch(app, tab, page_byte_lists(core::json_member(params, "list")),
                text_or_empty(core::json_member(params, "chain")), reply);
    } else if (method == "wallet:signMessage") {
        if (slots.request_sign_message)
            slots.request_sign_message(app, tab, page_bytes(core::json_member(params, "bytes")), reply);
    }
}

// A site page's tab trusts nothing yet from its load's start until its
// site resolves: a wallet call now would name no site and miss its grant.
bool site_unresolved(const Tab& tab)
{
    return tab.url.starts_with("sol://") && core::json_member(tab.info, "kind") == "loading";
}

void hold_wallet_call(App& app, Tab& tab, std::string_view method, const core::Json& params, const PageReply& reply)
{
    if (tab.held_wallet_calls.size() >= kHeldWalletCallLimit) {
        reply_to_page(app, reply, std::unexpected(std::string("too many wallet requests are waiting")));
        return;
    }
    tab.held_wallet_calls.push_back([method = std::string(method), params, reply](App& target) {
        wallet_call(target, method, params, reply);
    });
}

void dispatch(App& app, Tab& tab, std::string_view method, const core::Json& params, const PageReply& reply)
{
    if (method == "key") {
        if (auto command = map_key_to_command(params); command && app.slots.run_command)
            app.slots.run_command(app, *command);
    } else if (method == "page:info") {
        page_info(app, tab, params);
    } else if (method == "find:result") {
        tab.find_result = FindResult{core::json_u64(core::json_member(params, "matches")).value_or(0),
            core::json_u64(core::json_member(params, "active")).value_or(0)};
        schedule_timer(app, 16ms, TimerKind::ChromeSnapshot);
    } else if (method == "internal:go") {
        if (app.slots.navigate_tab)
            app.slots.navigate_tab(app, tab.id, text_or_empty(params));
    } else if (method == "internal:snapshot") {
        internal_snapshot(app, reply);
    } else if (site_unresolved(tab)) {
        hold_wallet_call(app, tab, method, params, reply);
    } else {
        wallet_call(app, method, params, reply);
    }
}

} // namespace

std::string page_hook_call(PageHook hook, std::string_view token, const std::vector<core::Json>& arguments)
{
    std::string call = "window.";
    call += hook_name(hook);
    call += '_';
    call += token;
    call += "?.(";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            call += ", ";
        call += core::dump_json(arguments[i]);
    }
    call += ')';
    return call;
}

void call_page_hook(Tab& tab, PageHook hook, const std::vector<core::Json>& arguments)
{
    if (!tab.webview)
        return;
    // Every hook is an answer or a notice to the page, never a press in it:
    // a page that reacts to one gets no window for it.
    const std::string script = page_hook_call(hook, tab.token->get(), arguments);
    if (in_page_world(hook))
        tab.webview->eval_script(script, ScriptFor::Page);
    else
        tab.webview->eval_isolated_script(script, ScriptFor::Page);
}

core::Bytes page_bytes(const core::Json& value)
{
    core::Bytes bytes;
    if (!value.is_array())
        return bytes;
    bytes.reserve(value.size());
    for (const core::Json& element : value)
        if (element.is_number_unsigned())
            bytes.push_back(static_cast<uint8_t>(element.get<uint64_t>() & 0xff));
    return bytes;
}

std::vector<core::Bytes> page_byte_lists(const core::Json& value)
{
    std::vector<core::Bytes> lists;
    if (!value.is_array())
        return lists;
    lists.reserve(value.size());
    for (const core::Json& element : value)
        lists.push_back(page_bytes(element));
    return lists;
}

void settle_page_request(
    App& app, uint32_t tab_id, uint64_t call_id, const std::expected<core::Json, std::string>& result)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    call_page_hook(*tab, PageHook::Settle,
        {core::Json(call_id), core::Json(result.has_value()), result ? *result : core::Json(result.error())});
}

void reply_to_page(App& app, const PageReply& reply, const std::expected<core::Json, std::string>& result)
{
    if (reply.call_id)
        settle_page_request(app, reply.tab_id, *reply.call_id, result);
}

void handle_page_message(App& app, uint32_t tab_id, PageChannel channel, std::string_view body)
{
    auto parsed = core::parse_json(body);
    if (!parsed)
        return;
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    const core::Json& message = *parsed;
    // The token of the page shown now: a message of the page being left, of
    // another tab or of a frame the page did not give it to is dropped
    // unanswered.
    const core::Json& token = core::json_member(message, "token");
    const std::optional<std::string> page
        = token.is_string() ? tab->token->page_of(token.get_ref<const std::string&>()) : std::nullopt;
    if (!page)
        return;
    const std::string method = text_or_empty(core::json_member(message, "method"));
    if (channel == PageChannel::Browser ? !browser_method(method) : !page_method(method))
        return;

    // Judged by the page that sent it: the tab's address already names
    // where the user is going while the page being left still shows.
    const bool internal = page->starts_with("vorlen://");
    // A page without an origin of its own (data:, blob:, about:, file:)
    // shows text that no site answers for: it makes no wallet or internal
    // call at all, though its keys and find results still count.
    if (channel == PageChannel::Page && !internal && !is_web_address(*page))
        return;

    const PageReply reply{tab_id, core::json_u64(core::json_member(message, "id")), *page, token.get<std::string>()};
    const bool internal_call = method == "internal:go" || method == "internal:snapshot";
    if ((internal_call && !internal) || (method.starts_with("wallet:") && internal)) {
        reply_to_page(app, reply, std::unexpected(std::string("not allowed")));
        return;
    }
    dispatch(app, *tab, method, core::json_member(message, "params"), reply);
}

void run_held_wallet_calls(App& app, uint32_t tab_id)
{
    Tab* tab = app.find_tab(tab_id);
    if (!tab)
        return;
    // A call may start another load of the tab, which drops what is held:
    // the list is taken first.
    auto held = std::exchange(tab->held_wallet_calls, {});
    for (auto& call_now : held)
        call_now(app);
}

void fill_page_message_slots(App& app)
{
    app.slots.page_message = [](App& target, uint32_t tab_id, PageChannel channel, std::string body) {
        handle_page_message(target, tab_id, channel, body);
    };
}

} // namespace vorlen::browser
