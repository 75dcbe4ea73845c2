#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "browser/src/app/app_slots.h"
#include "core/src/bytes.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;
struct Tab;

// The page script's hidden hooks. Settle and Account live in the page's own
// world (the wallet object answers there); Style, Find and FindStop in the
// browser's isolated world.
enum class PageHook : uint8_t { Settle, Style, Find, FindStop, Account };

// "window.<hook>_<token>?.(<arguments as JSON, separated by ", ">)": a page
// whose script has not run ignores the call.
std::string page_hook_call(PageHook hook, std::string_view token, const std::vector<core::Json>& arguments);

// Evaluates the hook call with the tab's current token in the hook's world.
void call_page_hook(Tab& tab, PageHook hook, const std::vector<core::Json>& arguments);

// A byte string from a page: the unsigned integers of an array, each taken
// as its low 8 bits, other elements skipped; no bytes for anything else.
core::Bytes page_bytes(const core::Json& value);
// An array of byte strings; an empty list for anything else.
std::vector<core::Bytes> page_byte_lists(const core::Json& value);

// Settles the page's call `call_id` in the tab: a value resolves it, a text
// rejects it with that message. A tab that is gone is skipped.
void settle_page_request(
    App& app, uint32_t tab_id, uint64_t call_id, const std::expected<core::Json, std::string>& result);
// Settles through a reply; a reply without a call id drops the result.
void reply_to_page(App& app, const PageReply& reply, const std::expected<core::Json, std::string>& result);

// The gate and dispatch of a message from a tab's page. It is dropped
// unless it parses, its tab exists, it carries the token of the page the
// tab shows now (one the browser is not sending elsewhere) and its method
// belongs to the channel it came by: the browser's own world sends
// "page:info", "key" and "find:result", the page's world the wallet and
// internal-page calls. Internal calls from web pages and wallet calls from
// internal pages are refused "not allowed"; a page is internal when its
// document committed at a vorlen:// address. A page that is neither
// internal nor a site or web page (a data:, blob:, about: or file: document)
// makes no wallet or internal call at all: those are dropped unanswered.
void handle_page_message(App& app, uint32_t tab_id, PageChannel channel, std::string_view body);

// Puts the gate into the App's slots.
void fill_page_message_slots(App& app);

} // namespace vorlen::browser
