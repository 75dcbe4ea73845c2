/*
 * Turns a page's sign-in input into a message text, puts that text before the user and signs it
 * once approved. request_sign_in drives it all: it refuses texts with line breaks, sends a user
 * without an active account through setup and back to the start, then builds the message and
 * queues an approval. The built text, the account and the grant's details travel inside the
 * approval's callback, so the bytes signed later are the ones that were shown. The builder and the
 * line-break check read the input through the same helper and have to agree on which members
 * count.
 */
#include "browser/src/flows/sign_in.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/app.h"
#include "browser/src/app/page_messages.h"
#include "browser/src/flows/activity.h"
#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/connect.h"
#include "browser/src/flows/page_signature.h"
#include "browser/src/flows/requester.h"
#include "browser/src/flows/setup_prompt.h"
#include "core/src/display.h"
#include "core/src/wallet/sign_in.h"

namespace vorlen::browser {

namespace {

// A non-empty text member, as the message uses it.
std::optional<std::string> used_text(const core::Json& input, std::string_view name)
{
    // A member of another type counts as not given, just like an empty one: a nonce of 5 (a
    // number) or "" adds no line to the message.
    const core::Json& value = core::json_member(input, std::string(name));
    if (value.is_string() && !value.get_ref<const std::string&>().empty())
        return value.get<std::string>();
    return std::nullopt;
}

// Has to name each text that build_sign_in_text copies into the message, or that text would get
// there without the line-break check. The input's address is left out because the message takes
// the wallet's own address, and resources are checked separately as a list. When several texts
// have a break, the order here decides which one is reported.
constexpr std::array<std::string_view, 10> kUsedTexts{"domain", "statement", "uri", "version", "chainId", "nonce",
    "issuedAt", "expirationTime", "notBefore", "requestId"};

// CR, LF, U+0085, U+2028 and U+2029.
bool has_line_break(std::string_view text)
{
    // The last three are searched for as whole UTF-8 sequences. In a find_first_of set their bytes
    // would match one by one, and the euro sign (E2 82 AC) would pass for a line break because of
    // its E2.
    return text.find_first_of("\r\n") != std::string_view::npos || text.find("\xc2\x85") != std::string_view::npos
        || text.find("\xe2\x80\xa8") != std::string_view::npos || text.find("\xe2\x80\xa9") != std::string_view::npos;
}

void reject(App& app, const PageReply& reply, std::string text)
{
    reply_to_page(app, reply, std::unexpected(std::move(text)));
}

} // namespace

// Blank lines separate the blocks, and a block that is absent takes its blank line with it. A
// statement "Hi" and a requestId "7" give the header line, the address, an empty line, "Hi", an
// empty line and "Request ID: 7", with no newline at the end.
SignInText build_sign_in_text(const core::Json& input, const std::string& host, const std::string& address)
{
    SignInText text;
    text.message = used_text(input, "domain").value_or(host);
    // request_sign_in reads the domain back out of this header line, so the line has to stay in
    // the form that core::sign_in_header_line understands.
    text.message += core::kSignInHeaderSuffix;
    text.message += '\n';
    text.message += address;
    text.statement = used_text(input, "statement");
    if (text.statement)
        text.message += "\n\n" + *text.statement;
    // The lines follow the table's order, not that of the page's JSON, with the request ID and the
    // resources after them. Changing the order changes the signed bytes.
    for (const core::SignInField& field : core::sign_in_fields)
        if (auto value = used_text(input, field.key))
            text.fields.push_back(fmt::format("{}: {}", field.label, *value));
    if (auto id = used_text(input, "requestId"))
        text.fields.push_back("Request ID: " + *id);
    const core::Json& resources = core::json_member(input, "resources");
    if (resources.is_array()) {
        // The heading is added even for an empty array. Entries that are not strings are skipped,
        // here and in sign_in_line_break alike.
        text.fields.emplace_back("Resources:");
        for (const core::Json& resource : resources)
            if (resource.is_string())
                text.fields.push_back("- " + resource.get<std::string>());
    }
    if (!text.fields.empty()) {
        text.message += "\n\n";
        for (size_t i = 0; i < text.fields.size(); ++i)
            text.message += (i > 0 ? "\n" : "") + text.fields[i];
    }
    return text;
}

std::optional<std::string> sign_in_line_break(const core::Json& input)
{
    for (std::string_view name : kUsedTexts)
        if (auto value = used_text(input, name); value && has_line_break(*value))
            return std::string(name);
    const core::Json& resources = core::json_member(input, "resources");
    if (resources.is_array())
        for (const core::Json& resource : resources)
            if (resource.is_string() && has_line_break(resource.get_ref<const std::string&>()))
                return std::string("resources");
    return std::nullopt;
}

void request_sign_in(App& app, uint32_t tab_id, core::Json input, PageReply reply)
{
    // Comes before the setup prompt and the approval, so the user is never asked about such an
    // input.
    if (auto member = sign_in_line_break(input)) {
        reject(app, reply, fmt::format("the sign-in request's {} has a line break", *member));
        return;
    }
    if (!app.find_tab(tab_id)) {
        reject(app, reply, kRejectedText);
        return;
    }
    const Requester requester = requester_json(app, tab_id, reply);
    auto key = active_account_key(app);
    if (!key) {
        // Runs after this call has returned, so it holds its own copies of the input and the
        // reply. Approval starts the request over from the top, which repeats the checks and picks
        // up the account that now exists. The page may have gone during setup, in which case it
        // gets the refusal instead.
        ApprovalCallback then_sign_in = [tab_id, input, reply](App& target, bool approved) {
            if (approved && !page_gone(target, tab_id, reply.token.empty() ? std::nullopt : std::optional(reply.token)))
                request_sign_in(target, tab_id, input, reply);
            else
                reply_to_page(target, reply, std::unexpected(std::string(kRejectedText)));
        };
        queue_setup_approval(app, "create", std::move(then_sign_in), requester_brief_json(requester), tab_id);
        return;
    }
    const std::string address = key->to_base58();
    // A sign-in for another account waits for the user like any other and
    // is answered as a refusal whatever the user does: refused at once, it
    // would tell the page which address is the wallet's without asking.
    const core::Json& asked = core::json_member(input, "address");
    // An address that is missing or not a string asks for no particular account, so the active one
    // is used.
    const bool other_account = asked.is_string() && asked.get_ref<const std::string&>() != address;
    const std::string host = page_host(app, reply);
    SignInText text = build_sign_in_text(input, host, address);
    // Read from the finished message instead of the input, so the approval shows and compares the
    // domain that the signed text really carries.
    const std::string domain = core::sign_in_header_line(text.message).value_or("");
    const std::string connection = connection_key(app, requester, tab_id, reply);
    const bool connected = has_grant(app, connection, requester.cluster);
    const std::string title = site_title(requester);

    // Made before the payload, which repeats the approval's id.
    Approval approval = page_approval(app, reply);
    approval.payload = core::Json{{"kind", "signin"}, {"requester", requester_brief_json(requester)},
        {"wallet", address}, {"domain", domain}, {"host", host},
        {"mismatch", !core::same_sign_in_domain(domain, host)},
        {"statement", text.statement ? core::Json(*text.statement) : core::Json(nullptr)}, {"fields", text.fields},
        {"message", text.message}, {"connected", connected}, {"otherAccount", other_account}, {"id", approval.id},
        {"tabId", tab_id}};
    // The account, the grant's key and the cluster are fixed now: switching accounts while the
    // approval is open does not change who signs or what is granted.
    approval.callbacks.push_back([shown = *key, domain, message = text.message, connection, title, label = requester.label,
                                     cluster = requester.cluster, reply, connected,
                                     other_account](App& target, bool approved) mutable {
        // Done before the activity is recorded, so a request for another account is logged as not
        // approved even when the user agreed.
        approved = approved && !other_account;
        record_activity(target, core::Json{{"kind", "sign-in"},
                                    {"label", fmt::format("{} as {}", domain, core::short_address(shown.to_base58()))},
                                    {"approved", approved}});
        if (!approved) {
            reply_to_page(target, reply, std::unexpected(std::string(kRejectedText)));
            return;
        }
        core::Bytes bytes(message.begin(), message.end());
        sign_for_page(target, shown, bytes,
            [bytes, connection, title, label, cluster, reply, connected](
                App& app_now, std::expected<core::Signature, std::string> signature) {
                if (!signature) {
                    reply_to_page(app_now, reply, std::unexpected(std::move(signature.error())));
                    return;
                }
                // Reached only with a signature in hand, so a failed signing leaves no grant
                // behind. It comes before the reply, which describes the connected account.
                if (!connected)
                    record_connection(app_now, connection, title, label, cluster);
                // The page supplied only the parts of the text, so it gets the exact bytes back
                // and can verify the signature over them.
                reply_to_page(app_now, reply,
                    core::Json{{"account", connected_account_json(app_now)}, {"signedMessage", byte_array(bytes)},
                        {"signature", byte_array(*signature)}});
            });
    });
    queue_approval(app, std::move(approval));
}

void fill_sign_in_slots(App& app)
{
    app.slots.request_sign_in = [](App& target, uint32_t tab_id, core::Json input, PageReply reply) {
        request_sign_in(target, tab_id, std::move(input), std::move(reply));
    };
}

} // namespace vorlen::browser
