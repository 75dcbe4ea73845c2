#include "browser/src/app/page_token.h"

#include <utility>

namespace vorlen::browser {

namespace {

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

} // namespace

std::optional<std::string> PageToken::page_of(std::string_view token)
{
    std::lock_guard lock(mutex);
    if (token.empty() || token != value || m_page_uri.empty() || m_leaving)
        return std::nullopt;
    return m_page_uri;
}

bool PageToken::leave_for(std::string_view url)
{
    std::lock_guard lock(mutex);
    // WebKit scrolls to a fragment of the document's own address without a
    // load, so no start would ever end the silence.
    const bool same_document = !m_page_uri.empty() && url.find('#') != std::string_view::npos
        && without_fragment(url) == without_fragment(m_page_uri);
    if (!same_document)
        m_leaving = true;
    return !same_document;
}

std::string PageToken::next_page(std::string fresh)
{
    std::lock_guard lock(mutex);
    // A load that replaces one still on its way keeps the page shown before
    // both.
    if (!m_page_uri.empty()) {
        m_kept_value = value;
        m_kept_uri = std::move(m_page_uri);
    }
    m_page_uri.clear();
    m_leaving = false;
    value = std::move(fresh);
    return value;
}

std::string PageToken::keep_page()
{
    std::lock_guard lock(mutex);
    if (!m_kept_value.empty()) {
        value = std::exchange(m_kept_value, {});
        m_page_uri = std::exchange(m_kept_uri, {});
        m_leaving = false;
    }
    return value;
}

std::string PageToken::shown_page()
{
    std::lock_guard lock(mutex);
    return m_page_uri;
}

void PageToken::committed(std::string uri)
{
    std::lock_guard lock(mutex);
    // The page shown before stays kept: WebKit reports a response refused
    // as a download as committed too, and that page then stays.
    m_page_uri = std::move(uri);
}

void PageToken::page_gone()
{
    std::lock_guard lock(mutex);
    m_page_uri.clear();
    m_kept_value.clear();
    m_kept_uri.clear();
}

} // namespace vorlen::browser
