#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "browser/src/app/shell.h"
#include "core/src/json.h"

namespace vorlen::browser {

struct App;

// The one answer of an interface page's request: which page asked, the
// request's number there, and the document that asked (its load number).
// Called at most once; a later call does nothing. An answer for a document
// that has since been replaced is dropped, since the new page numbers its
// requests from 1 again and would take it for another request's.
//
// A reply dropped without being called is a fault of its handler: the page
// still learns that no answer comes ("{channel}: no answer"), through the
// App's invoker, so it is safe to drop one on any thread or while the App
// goes away.
class UiReply {
public:
    UiReply(std::string channel, UiWebviewId webview, uint64_t request_id, uint64_t load,
        std::shared_ptr<AppInvoker> invoker);
    ~UiReply();
    UiReply(UiReply&& other) noexcept;
    UiReply& operator=(UiReply&& other) noexcept;
    UiReply(const UiReply&) = delete;
    UiReply& operator=(const UiReply&) = delete;

    // A value resolves the page's promise, a text rejects it with that
    // message.
    void operator()(App& app, std::expected<core::Json, std::string> outcome);
    void fail(App& app, std::string message);

    // False once called.
    bool pending() const { return m_pending.has_value(); }

private:
    struct Pending {
        std::string channel;
        UiWebviewId webview;
        uint64_t request_id;
        uint64_t load;
        std::shared_ptr<AppInvoker> invoker;
    };
    void drop();

    std::optional<Pending> m_pending;
};

} // namespace vorlen::browser
