/*
 * Sends the head approval's secret to the chrome as one script call, built in two passes: the
 * first adds up the exact length, the second fills a `SecretBytes` of that size. Both passes must
 * cover the same pieces in the same order.
 */
#include "browser/src/app/chrome_secret.h"

#include <algorithm>
#include <string>

#include "browser/src/app/app.h"
#include "core/src/wallet/secret_doc.h"

namespace vorlen::browser {

void emit_chrome_secret(App& app)
{
    if (app.approvals.empty() || !app.slots.approval_secret)
        return;
    const uint64_t id = app.approvals.front().id;
    const std::optional<RevealedSecret> secret = app.slots.approval_secret(app, id);
    if (!secret)
        return;
    // Whatever is not "key" is sent as a word list.
    const bool key = secret->what == "key";
    const std::string head = "window.__vorlenEmit(\"chrome:secret\", {\"id\":" + std::to_string(id) + ",\"what\":\""
        + (key ? "key" : "phrase") + (key ? "\",\"key\":" : "\",\"words\":[");
    const std::string tail = key ? "})" : "]})";
    size_t length = head.size() + tail.size();
    // The 4 is the length of `null`, written below when the key is absent.
    if (key)
        length += secret->key ? core::secret_quoted_length(secret->key->span()) : 4;
    else
        for (size_t i = 0; i < secret->words.size(); ++i)
            length += core::secret_quoted_length(secret->words[i].span()) + (i > 0 ? 1 : 0);

    core::SecretBytes script(length);
    size_t at = 0;
    // Writes at `at` without growing the buffer, so every piece must already be counted in
    // `length`.
    auto put = [&](std::string_view text) {
        std::copy(text.begin(), text.end(), script.data() + at);
        at += text.size();
    };
    put(head);
    if (key) {
        if (secret->key)
            core::put_secret_quoted(script, at, secret->key->span());
        else
            put("null");
    } else {
        for (size_t i = 0; i < secret->words.size(); ++i) {
            if (i > 0)
                put(",");
            core::put_secret_quoted(script, at, secret->words[i].span());
        }
    }
    put(tail);
    app.shell->eval_ui_script(UiWebviewId::Chrome, core::secret_text(script));
}

} // namespace vorlen::browser
