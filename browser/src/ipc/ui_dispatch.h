#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "browser/src/app/shell.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// Which interface web views may use a channel: a few belong to one page.
enum class UiSender : uint8_t { Any, Chrome, Sidebar, Handle };
UiSender channel_sender(std::string_view channel);
bool sender_allowed(std::string_view channel, UiWebviewId from);

// Every message an interface web view posts: {"channel", "data", "id"}.
// With an unsigned "id" it is a request, answered once (dispatch_ui_invoke);
// without one it is fire-and-forget, and one that breaks its channel's
// rules (an unknown channel, a page it does not belong to, data of the
// wrong kind) is dropped without a word, as is a body that is not JSON.
// The body is zeroed once read, since it may hold a password. `load` is
// the number of the document that posted the message.
void dispatch_ui_send(App& app, UiWebviewId from, std::string body, uint64_t load);
// The same for a message that stands for the document shown now, as
// automation plays the handle page's messages.
void dispatch_ui_send(App& app, UiWebviewId from, std::string body);

// A fire-and-forget message's action, after its sender was checked.
void run_ui_action(App& app, std::string_view channel, const core::Json& data);

// Puts the interface message dispatch into the App's slots.
void fill_ui_dispatch_slots(App& app);

} // namespace vorlen::browser
