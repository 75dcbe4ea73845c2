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

// A view painted on the CPU can be kept out of the window while its page
// loads. Shown, it has its web process paint a blank frame before the page
// arrives, and the main thread takes tens of milliseconds to draw that frame
// on a machine without a GPU, while every load in the window waits on that
// same thread for its policy decisions and its files. Kept out, the view
// keeps its place and size, so its page lays out as it will be shown, as a
// hidden page; what lies under it shows meanwhile. It comes into the window
// when brought in, when its web process ends (its stopped page shows), or
// after `limit`. Call before the view is first shown.
void keep_out_of_window(WebKitWebView* view, std::chrono::milliseconds limit);
// Brings a view kept out into the window; nothing for a view already in it.
void bring_into_window(WebKitWebView* view);

} // namespace vorlen::browser
