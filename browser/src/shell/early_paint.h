#pragma once

#include <chrono>

typedef struct _WebKitWebView WebKitWebView;

namespace vorlen::browser {

// A web view paints nothing of its own until its web process has told the
// browser anything: its first load event, or its end. Between the process
// finishing its launch and its first message being read, WebKit paints a
// view that has no backing store yet by asking the process for a frame and
// waiting for it on the main thread; a page that composites never answers
// that request, so the window, and every page in it, would stand still for
// the whole half-second WebKit waits. The view's first message comes after the
// one that tells WebKit the page composites, which ends that wait for good.
// The part of the window the view covers shows what lies under it until
// then, and a view whose process has not spoken within `limit` paints
// nevertheless.
void skip_paints_until_page_speaks(WebKitWebView* view, std::chrono::milliseconds limit);

} // namespace vorlen::browser
