/*
 * Takes the messages of the browser's own interface views as text and carries them out.
 * dispatch_ui_send reads the JSON: a message with an unsigned top-level `id` goes on to
 * dispatch_ui_invoke, and another one must pass the sender check of kSenderRules before
 * run_ui_action looks up its row in kActions. The approval dialog's answer takes a route of its
 * own, because its typed texts are lifted out before the JSON is read. Much of the wallet's work
 * is reached through app.slots, and fill_ui_dispatch_slots offers this dispatcher there as well.
 */
#include "browser/src/ipc/ui_dispatch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/dialog_reply_fields.h"
#include "browser/src/app/layout.h"
#include "browser/src/app/reading_styles.h"
#include "browser/src/app/tabs.h"
#include "browser/src/app/timers.h"
#include "browser/src/app/view_controls.h"
#include "browser/src/app/wallet_lock.h"
#include "browser/src/app/key_bindings.h"
#include "browser/src/commands/commands.h"
#include "browser/src/ipc/sidebar_drag.h"
#include "browser/src/ipc/ui_data.h"
#include "browser/src/ipc/ui_requests.h"
#include "browser/src/nav/address.h"
#include "browser/src/profile/json_store.h"
#include "core/src/wallet/secret.h"
#include "core/src/wallet/secret_doc.h"

namespace vorlen::browser {

namespace {

using namespace std::chrono_literals;

// The one channel whose body is searched for typed texts before it is parsed.
constexpr std::string_view kAnswerChannel = "approval:answer";

// Ties a channel to the one interface view that may send it.
struct SenderRule {
    std::string_view channel;
    UiSender sender;
};
// A channel without a row here may come from any view, so a new one meant for a single view needs
// its row. A few rows, such as "wallet:send", have no entry in kActions: a plain send of them does
// nothing, even from the right view.
constexpr std::array<SenderRule, 20> kSenderRules{{
    {"window:drag", UiSender::Chrome},
    {"window:zoom", UiSender::Chrome},
    {"approval:answer", UiSender::Chrome},
    {"approval:shown", UiSender::Chrome},
    {"approval:use-password", UiSender::Chrome},
    {"wallet:lock", UiSender::Sidebar},
    {"wallet:setup", UiSender::Sidebar},
    {"wallet:dialog", UiSender::Sidebar},
    {"wallet:select", UiSender::Sidebar},
    {"wallet:rename", UiSender::Sidebar},
    {"wallet:forget", UiSender::Sidebar},
    {"wallet:touch-id-off", UiSender::Sidebar},
    {"wallet:connect-answer", UiSender::Sidebar},
    {"wallet:send-check", UiSender::Sidebar},
    {"wallet:send", UiSender::Sidebar},
    {"wallet:upkeep", UiSender::Sidebar},
    {"sidebar:resize-start", UiSender::Handle},
    {"sidebar:resize", UiSender::Handle},
    {"sidebar:resize-end", UiSender::Handle},
    {"sidebar:reset-width", UiSender::Handle},
}};

// The snapshot is scheduled 16 ms ahead instead of being taken inside the action that changed the
// state.
void chrome_redraw_soon(App& app) { schedule_timer(app, 16ms, TimerKind::ChromeSnapshot); }

// Runs `act` with the active tab's web view, when there is one.
template <class Act>
void with_active_view(App& app, Act act)
{
    // A tab can exist without a web view, so both are checked; back, forward, stop and reload do
    // nothing when either is missing.
    if (Tab* tab = app.active(); tab && tab->webview)
        act(*tab->webview);
}

// Locks the wallet without ever waiting for it on this thread: while a job
// holds it, a task waits out a short pause off the main thread and the lock
// is tried again.
void toggle_sidebar(App& app, const core::Json& data)
{
    // A closed sidebar opens at the named section. An open one closes when the message names no
    // section or the one on show, and switches otherwise: with "a" on show, "a" closes it, while
    // "b" keeps it open at "b".
    std::optional<std::string> section = string_of(data);
    if (!app.sidebar_open)
        set_sidebar(app, true, std::move(section));
    else if (!section || *section == app.sidebar_section)
        set_sidebar(app, false, std::nullopt);
    else
        set_sidebar(app, true, std::move(section));
}

void find_from_chrome(App& app, const core::Json& data)
{
    const std::string text = text_or(core::json_member(data, "text"), "");
    // Anything but the boolean false searches forward, a null or a 0 included, whereas `findNext`
    // needs a real true.
    const bool forward = core::json_member(data, "forward") != false;
    const bool find_next = true_only(core::json_member(data, "findNext"));
    // Empty text resets the tab's result here, so the old counts do not linger; find_in_page is
    // still called with the empty text.
    if (Tab* tab = app.active(); tab && text.empty()) {
        tab->find_result = FindResult{0, 0};
        chrome_redraw_soon(app);
    }
    find_in_page(app, text, forward, find_next);
}

void set_overlay(App& app, const core::Json& data)
{
    // The dialog of a queued approval keeps the window covered.
    if (!app.approvals.empty())
        return;
    // Set before the layout runs, so that it can go by the new value. Data other than the boolean
    // true takes the overlay away, and focus moves to the chrome view only when it comes up.
    app.overlay = true_only(data);
    layout_webviews(app);
    if (app.overlay)
        app.shell->focus_ui_webview(UiWebviewId::Chrome);
}

void use_password(App& app, const core::Json& data)
{
    if (auto id = unsigned_member(data, "id")) {
        // The flag goes into the payload of the queued approval itself. An id that is no longer
        // queued changes nothing, though the chrome is redrawn either way.
        if (Approval* approval = find_approval(app, *id))
            set_payload_member(approval->payload, "usePassword", true);
    }
    chrome_redraw_soon(app);
}

// The approval dialog's answer. The password, confirmation and text are in
// `typed` when the message came from the dialog, read from its text into
// zeroing buffers (the JSON holds blanks in their place); a message played
// from elsewhere carries them in the JSON.
void answer_from_dialog(App& app, const core::Json& data, std::vector<std::optional<core::SecretBytes>>* typed)
{
    // A missing `approved`, or one that is not the boolean true, counts as a rejection. It reaches
    // answer_approval with no fields, and it too needs an id to be passed on.
    const bool approved = true_only(core::json_member(data, "approved"));
    const auto id = unsigned_member(data, "id");
    // An approval is taken only for the request the user saw, once it has
    // been on screen long enough that no click or key meant for the one
    // before can have reached it; anything else is dropped with what was
    // typed. A rejection is taken at once.
    if (approved && (!id || !approval_armed(app, *id)))
        return;
    // Leaves before any typed field is read: start_touch_id_unlock gets only the id, and the
    // approval is not answered here.
    if (approved && id && true_only(core::json_member(data, "touchId"))) {
        call(app.slots.start_touch_id_unlock, app, *id);
        return;
    }
    std::optional<DialogReplyFields> fields;
    if (approved) {
        // `index` follows the order of kTyped in dispatch_ui_send: 0 password, 1 confirm, 2 text.
        // Changing one list without the other would mix up the fields. A text that was not sent
        // becomes an empty SecretBytes.
        auto field = [&](size_t index, const char* name) {
            if (typed)
                return (*typed)[index] ? std::move(*(*typed)[index]) : core::SecretBytes();
            const core::Json& member = core::json_member(data, name);
            // get_ref reads the string in place, so no further ordinary std::string copy of the
            // text is made here.
            return member.is_string() ? core::secret_from_text(member.get_ref<const std::string&>()) : core::SecretBytes();
        };
        fields = DialogReplyFields{field(0, "password"), field(1, "confirm"), field(2, "text")};
    }
    if (id)
        call(app.slots.answer_approval, app, *id, approved, std::move(fields));
}

void open_tab_after_active(App& app, const core::Json& data)
{
    auto url = string_of(data);
    if (!url)
        return;
    // The new tab goes right after the active one: with tabs 7, 9 and 12 and 9 active, the index
    // is 2. With no active tab it stays empty and the place is left to open_tab.
    std::optional<size_t> index;
    for (size_t i = 0; i < app.tabs.size(); ++i)
        if (app.active_tab == app.tabs[i].id)
            index = i + 1;
    open_tab(app, std::move(*url), true, index);
}

void refresh_sidebar(App& app)
{
    // The `true` forces a new inspection even while the last one still counts as fresh. The
    // metrics and the wallet overview are asked for with or without an active tab.
    if (Tab* tab = app.active())
        call(app.slots.refresh_tab_status, app, tab->id, true);
    call(app.slots.start_chain_metrics, app);
    call(app.slots.refresh_wallet_overview, app, false);
}

using Action = void (*)(App&, const core::Json&);
// The size given to kActions must equal its number of rows. A spare slot would hold an empty
// channel and a null `act`, and a message without a text channel is looked up as "", so it would
// call that null pointer.
struct UiAction {
    std::string_view channel;
    Action act;
};

// The fire-and-forget channels. Data a row needs that is missing or of
// another kind leaves everything as it was.
const std::array<UiAction, 40> kActions{{
    {"key",
        [](App& app, const core::Json& data) {
            if (auto command = map_key_to_command(data))
                run_command(app, *command);
        }},
    {"zoom", [](App& app, const core::Json& data) { zoom_step(app, zoom_step_of(data)); }},
    {"nav:go",
        [](App& app, const core::Json& data) {
            if (!app.active_tab)
                return;
            // The id is copied and the tab looked up again after navigate_tab, so no Tab pointer
            // is held across a call that may change the tabs.
            const uint32_t id = *app.active_tab;
            navigate_tab(app, id, text_or(data, ""));
            if (Tab* tab = app.find_tab(id))
                tab->focus_on_load = true;
        }},
    {"tab:new", [](App& app, const core::Json& data) { open_tab(app, text_or(data, kNewTabUrl), true); }},
    {"nav:back", [](App& app, const core::Json&) { with_active_view(app, [](auto& v) { v.go_back_forward(false); }); }},
    {"nav:stop", [](App& app, const core::Json&) { with_active_view(app, [](auto& v) { v.stop_loading(); }); }},
    {"nav:home",
        [](App& app, const core::Json&) {
            if (app.active_tab)
                navigate_tab(app, *app.active_tab, kNewTabUrl);
        }},
    {"tab:open", open_tab_after_active},
    {"tab:move",
        [](App& app, const core::Json& data) {
            auto id = unsigned_member(data, "id");
            auto to = unsigned_member(data, "to");
            if (id && to)
                move_tab(app, static_cast<uint32_t>(*id), static_cast<size_t>(*to));
        }},
    {"tab:close",
        [](App& app, const core::Json& data) {
            if (auto id = unsigned_of(data))
                close_tab(app, static_cast<uint32_t>(*id));
        }},
    {"nav:reload", [](App& app, const core::Json&) { with_active_view(app, [](auto& v) { v.reload_page(); }); }},
    {"style:edit", [](App& app, const core::Json&) { edit_user_style(app); }},
    {"nav:forward", [](App& app, const core::Json&) { with_active_view(app, [](auto& v) { v.go_back_forward(true); }); }},
    {"chrome:find", find_from_chrome},
    {"sidebar:set",
        [](App& app, const core::Json& data) {
            // An `open` that is not a boolean is passed as no value, not as false, so a message
            // that only names a section does not read as a request to close.
            const core::Json& open = core::json_member(data, "open");
            set_sidebar(app, open.is_boolean() ? std::optional(open.get<bool>()) : std::nullopt,
                string_of(core::json_member(data, "section")));
        }},
    {"wallet:lock", [](App& app, const core::Json&) { lock_wallet_now(app); }},
    {"window:drag", [](App& app, const core::Json&) { app.shell->start_window_drag(); }},
    {"window:zoom", [](App& app, const core::Json&) { app.shell->toggle_maximized(); }},
    {"tab:activate",
        [](App& app, const core::Json& data) {
            if (auto id = unsigned_of(data))
                activate_tab(app, static_cast<uint32_t>(*id));
        }},
    {"style:choose",
        [](App& app, const core::Json& data) {
            // Missing members do not stop this row: the id falls back to empty text and the scope
            // to "site", and the call is made all the same.
            choose_reading_style(app, text_or(core::json_member(data, "id"), ""),
                text_or(core::json_member(data, "scope"), "site"));
        }},
    {"wallet:setup", [](App& app, const core::Json&) { call(app.slots.start_setup_flow, app); }},
    {"wallet:dialog",
        [](App& app, const core::Json& data) {
            call(app.slots.wallet_dialog, app, text_or(core::json_member(data, "kind"), ""), data);
        }},
    {"wallet:select",
        [](App& app, const core::Json& data) {
            if (auto index = unsigned_member(data, "index"))
                call(app.slots.select_account, app, *index);
        }},
    {"wallet:rename",
        [](App& app, const core::Json& data) {
            auto index = unsigned_member(data, "index");
            auto label = string_of(core::json_member(data, "label"));
            // Both members must be there, but an empty label is still text and is passed on.
            if (index && label)
                call(app.slots.rename_account, app, *index, std::move(*label));
        }},
    {"wallet:forget",
        [](App& app, const core::Json& data) {
            if (auto site = string_of(data))
                call(app.slots.forget_connection, app, std::move(*site));
        }},
    {"chrome:overlay", set_overlay},
    {"chrome:findbar",
        [](App& app, const core::Json& data) {
            // true_only would not do here: it would turn data of another kind into false and close
            // the find bar instead of leaving it alone.
            if (data.is_boolean())
                set_find_open(app, data.get<bool>());
        }},
    {"sidebar:toggle", toggle_sidebar},
    {"sidebar:resize", drag_sidebar_to},
    {"sidebar:refresh", [](App& app, const core::Json&) { refresh_sidebar(app); }},
    {"appearance:menu", [](App& app, const core::Json&) { app.shell->popup_context_menu(app.appearance); }},
    {"appearance:toggle",
        [](App& app, const core::Json&) { set_appearance(app, app.shell->system_is_dark() ? "light" : "dark"); }},
    {"sidebar:resize-end", [](App& app, const core::Json&) { end_sidebar_drag(app); }},
    {"wallet:touch-id-off",
        [](App& app, const core::Json&) { call(app.slots.turn_off_touch_id, app, std::string("turned off Touch ID")); }},
    {"sidebar:reset-width", [](App& app, const core::Json&) { reset_sidebar_width(app); }},
    {"sidebar:resize-start", [](App& app, const core::Json&) { start_sidebar_drag(app); }},
    {"approval:use-password", use_password},
    {"approval:shown",
        [](App& app, const core::Json& data) {
            // The dialog reports here that it is on screen; answer_from_dialog later asks
            // approval_armed before it takes an approval for that id.
            if (auto id = unsigned_member(data, "id"))
                note_approval_shown(app, *id);
        }},
    {"approval:answer", [](App& app, const core::Json& data) { answer_from_dialog(app, data, nullptr); }},
    {"wallet:connect-answer",
        [](App& app, const core::Json& data) {
            // Without an id no answer is given at all; with one, anything but the boolean true
            // answers no.
            if (auto id = unsigned_member(data, "id"))
                call(app.slots.answer_connect_request, app, *id, true_only(core::json_member(data, "approved")));
        }},
}};

} // namespace

// The first matching row wins, so a channel listed twice would follow its earlier rule.
UiSender channel_sender(std::string_view channel)
{
    for (const SenderRule& rule : kSenderRules)
        if (rule.channel == channel)
            return rule.sender;
    return UiSender::Any;
}

bool sender_allowed(std::string_view channel, UiWebviewId from)
{
    // There is no default case, so compilers can warn when UiSender gains a value that is not
    // handled; until then the return below refuses it.
    switch (channel_sender(channel)) {
    case UiSender::Any:
        return true;
    case UiSender::Chrome:
        return from == UiWebviewId::Chrome;
    case UiSender::Sidebar:
        return from == UiWebviewId::Sidebar;
    case UiSender::Handle:
        return from == UiWebviewId::Handle;
    }
    return false;
}

// An unknown channel is dropped silently. The sender is not checked here: dispatch_ui_send does
// that first, and any other caller has to decide for itself whether the action may run.
void run_ui_action(App& app, std::string_view channel, const core::Json& data)
{
    auto found = std::ranges::find(kActions, channel, &UiAction::channel);
    if (found != kActions.end())
        found->act(app, data);
}

// `body` is taken by value because it is overwritten here. The order matters: typed texts are read
// and blanked, the rest is parsed, the body is zeroed, and only then is the message acted on.
// `load` matters only to requests, which take it along to dispatch_ui_invoke.
void dispatch_ui_send(App& app, UiWebviewId from, std::string body, uint64_t load)
{
    // The dialog's answer carries what the user typed: those three texts are
    // read from the message's own text into zeroing buffers and blanked there
    // before the JSON reader, whose strings nobody zeroes, sees the rest.
    static constexpr std::array<std::string_view, 1> kChannel{"channel"};
    static constexpr std::array<std::string_view, 3> kTyped{"password", "confirm", "text"};
    std::optional<std::vector<std::optional<core::SecretBytes>>> typed;
    // A view into `body`, so `body` must not be resized or replaced while the two reads below
    // still use it.
    const core::ByteView text = core::as_bytes(body);
    if (auto channel = core::read_secret_members(text, "", kChannel);
        channel && channel->values[0] && core::secret_text(*channel->values[0]) == kAnswerChannel) {
        if (auto fields = core::read_secret_members(text, "data", kTyped)) {
            // Each span is a begin and end offset into `body`. Writing spaces over it keeps the
            // length and every other byte in place, so the remaining spans still fit: [40, 46)
            // becomes six spaces.
            for (const auto& [begin, end] : fields->spans)
                std::fill(body.begin() + static_cast<ptrdiff_t>(begin), body.begin() + static_cast<ptrdiff_t>(end), ' ');
            typed = std::move(fields->values);
        }
    }
    auto parsed = core::parse_json(body);
    // Done before `parsed` is checked, so that a body that is not valid JSON is wiped too.
    core::detail::secure_zero(body.data(), body.size());
    if (!parsed)
        return;
    const core::Json& message = *parsed;
    const core::Json& channel_member = core::json_member(message, "channel");
    std::string channel = channel_member.is_string() ? channel_member.get<std::string>() : std::string();
    const core::Json& data = core::json_member(message, "data");
    // The top-level `id` marks a request that is handled by dispatch_ui_invoke: 7 does, while -1
    // or "7" leaves the message a plain send. An id inside `data`, such as an approval's, is a
    // different number.
    if (auto id = unsigned_of(core::json_member(message, "id")))
        return dispatch_ui_invoke(app, from, std::move(channel), data, *id, load);
    if (!sender_allowed(channel, from))
        return;
    // The actions in kActions take only JSON, so the lifted texts cannot pass through
    // run_ui_action and are handed over directly. answer_from_dialog moves the buffers out of
    // `typed`, which is not used afterwards.
    if (channel == kAnswerChannel && typed)
        answer_from_dialog(app, data, &*typed);
    else
        run_ui_action(app, channel, data);
}

void dispatch_ui_send(App& app, UiWebviewId from, std::string body)
{
    // For callers that have no load number of their own: the view's number at the time of this
    // call is used.
    const uint64_t load = app.shell->ui_load_number(from);
    dispatch_ui_send(app, from, std::move(body), load);
}

void fill_ui_dispatch_slots(App& app)
{
    // The lambda picks the overload that takes `load`, as both functions share one name.
    app.slots.dispatch_ui_send = [](App& target, UiWebviewId from, std::string body, uint64_t load) {
        dispatch_ui_send(target, from, std::move(body), load);
    };
}

} // namespace vorlen::browser
