#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen::browser {

// The page token of the document a tab shows, shared between the tab and its
// web view. A page talks to the browser only with the token it was given and
// only while the browser still listens to it: the web view draws a new token
// as every load starts, so what the page being left posts meanwhile is never
// taken for the next page's, and the browser stops listening to the page as
// soon as it sends the tab elsewhere itself, before that load starts. What a
// page may ask is judged by the address its own document committed at, never
// by where the tab is going.
struct PageToken {
    std::mutex mutex;
    // 32 lower-case hexadecimal digits: the token of the page shown now, or
    // from a load's start on, of the page coming.
    std::string value;

    std::string get()
    {
        std::lock_guard lock(mutex);
        return value;
    }

    // The address the page holding `token` committed at, when that page is
    // the one the tab shows and the browser still listens to it.
    std::optional<std::string> page_of(std::string_view token);

    // The browser sends the tab to `url`: from now on the page shown is not
    // listened to, unless `url` only moves within that page's document (a
    // fragment of the same address), where no new page comes. Whether the
    // page is being left.
    bool leave_for(std::string_view url);

    // A load started: the next document gets `fresh`; the page still shown
    // is kept aside in case the load ends before its document comes. The
    // token to give the next document.
    std::string next_page(std::string fresh);

    // The load ended without a new document (before one came, or refused
    // after WebKit reported it committed): the page still shown is listened
    // to again. The token of that page.
    std::string keep_page();

    // The address the current token's document committed at; empty until
    // it has.
    std::string shown_page();

    // The document holding the current token committed at `uri`.
    void committed(std::string uri);

    // The web process of the page shown ended: neither that page nor one
    // kept aside is listened to again. The next load starts afresh.
    void page_gone();

private:
    // The address the current token's document committed at; empty until it
    // has.
    std::string m_page_uri;
    // The browser has sent the tab elsewhere.
    bool m_leaving = false;
    // The page shown while a load is on its way.
    std::string m_kept_value;
    std::string m_kept_uri;
};

} // namespace vorlen::browser
