#pragma once

#include <chrono>
#include <functional>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;

namespace vorlen::browser {

// Brings WebKit's compositing to the see-through interface pages once the
// window has shown them. Drawn on the CPU, a see-through area shows black
// and is painted over its last paint rather than in its place, so the
// chrome's dimming and the handle's line would darken with every paint:
// those pages composite. Compositing's set-up in their web process, though,
// takes a tenth of a second on a machine without a GPU, and it came before
// the pages loaded, holding back the window's first frame. So they start on
// the CPU: the chrome's bars are opaque and paint the same there, and a
// view whose page is see-through where it rests (the handle) shows what
// lies under it instead, until the window draws it composited, and is laid
// over what lies under it after (WebKit's drawing of it can replace what
// lies under it, which shows black where the page is clear). They
// composite a short while after they have loaded, or at once when one is
// about to be drawn over the window or under the pointer. A window that
// stretches one over itself before the switch is done holds its frames
// until it is: its first frame would show black under the chrome's dimming.
class LateCompositing {
public:
    explicit LateCompositing(std::chrono::milliseconds after_load)
        : m_after_load(after_load)
    {
    }
    ~LateCompositing();
    LateCompositing(const LateCompositing&) = delete;
    LateCompositing& operator=(const LateCompositing&) = delete;

    // A view made to paint on the CPU that is to composite; a view added
    // once the others composite composites from the start. The caller
    // destroys its views before this.
    enum class Meanwhile : bool { Paint, ShowWhatIsUnder };
    void add(WebKitWebView* view, Meanwhile meanwhile);
    // Told once the window draws every added view composited.
    void on_composited(std::function<void()> done) { m_done = std::move(done); }

    // The pages have loaded: they composite after the delay from the first
    // call, or at once when that was asked while they were loading.
    void pages_loaded();
    void set_after_load(std::chrono::milliseconds after_load) { m_after_load = after_load; }
    // Every added view composites from now on, or from the pages' loads;
    // nothing after the first call.
    void composite_now();
    // The window draws each added view composited.
    bool composited() const { return m_composited; }

private:
    struct Entry {
        WebKitWebView* view;
        Meanwhile meanwhile;
        bool drawn_composited = false;
    };
    // Asks each page for its second frame from now.
    void ask_for_frames();
    void answered(WebKitWebView* view);
    void finish();

    std::chrono::milliseconds m_after_load;
    std::vector<Entry> m_views;
    std::function<void()> m_done;
    unsigned m_timer = 0;
    // Ends the switch should a page never answer.
    unsigned m_bound = 0;
    // Drops the pages' answers that come after this is gone.
    GCancellable* m_cancel = nullptr;
    bool m_loaded = false;
    // Asked to composite while the pages were loading.
    bool m_wanted = false;
    bool m_switching = false;
    bool m_composited = false;
};

} // namespace vorlen::browser
