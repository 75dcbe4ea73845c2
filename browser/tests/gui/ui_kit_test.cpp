// The interface kit in WebKit, under the chrome's own content security
// policy: the formatters, the icons, the element builder with hostile text,
// the colour tokens in light and dark, and the motion switch.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gui_ui_page.h"
#include "support/gui_ui_page_eval.h"

namespace vorlen::testing {
namespace {

// The kit's gallery: every icon and shared element, on the base and the
// panel theme, built with the kit's own builder.
UiPageOptions gallery(std::string theme = "light")
{
    // VORLEN_BROWSER_TEST_DATA has to be a string literal supplied by the build. The three files
    // are read from disk on each call and handed over under the same `test/` paths that `page`
    // uses, so a renamed path must change in both places.
    const std::string data = VORLEN_BROWSER_TEST_DATA;
    return UiPageOptions{.page = "test/kit_gallery.html",
        .width = 1280,
        .height = 900,
        .theme = std::move(theme),
        .files = {{"test/kit_gallery.html", read_file(data + "/kit_gallery.html")},
            {"test/kit_gallery.css", read_file(data + "/kit_gallery.css")},
            {"test/kit_gallery.js", read_file(data + "/kit_gallery.js")}}};
}

// One row of a table for expect_cases. The expression is pasted after `() =>`, so it must be a
// single expression; work that needs statements goes into a function called on the spot, as the
// sparkline width case does.
struct Case {
    // A JavaScript expression, run in the page.
    std::string expression;
    // Compared as JSON, so the type counts: the text "341" would not match the number 341. A
    // braced list of texts becomes an array, and a default-made value is null.
    core::Json expected;
};

// Runs every expression in one evaluation (a throw becomes its text) and
// compares each result.
void expect_cases(UiPage& page, const std::vector<Case>& cases)
{
    // Each expression gets its own `run`, so one that throws yields a text such as "threw Error:
    // ..." and the others still give their results. A syntax error is different: it stops the
    // whole body from parsing, and no case gets a result.
    std::string body = "const run = (f) => { try { return f(); } catch (e) { return 'threw ' + e; } };\nreturn [";
    // The comma left after the last entry adds no element in JavaScript: two cases make `[a, b,]`,
    // whose length is 2, so results and cases keep the same indexes.
    for (const Case& c : cases)
        body += "run(() => " + c.expression + "),\n";
    body += "];";
    const core::Json results = eval_ok(page, body);
    // The sizes must agree before the loop, since indexing a constant JSON array past its end is
    // undefined. A failed assertion leaves only this helper; the calling test goes on with its
    // next statement.
    ASSERT_EQ(results.size(), cases.size());
    // A mismatch doesn't end the loop, so one run reports every wrong row, each with its
    // expression because the index alone would say little.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(results[i], cases[i].expected) << cases[i].expression;
}

// The rows sit on both sides of each limit, so moving a threshold by one breaks a neighbour. Ages
// are cut down, not rounded: 3,599,000 ms is 59.98 minutes and reads "59m ago", while 3,600,000 ms
// reads "1h ago". Anything under five seconds old, or in the future, is "just now".
TEST(UiKit, FormattersInWebKit)
{
    UiPage page(gallery());
    // A page that reports an error ends the test here, because every expression below needs the
    // `fmt` object the page provides.
    ASSERT_EQ(page.error(), "");
    // The en dash stands for an amount that is absent or can't be read. It isn't used everywhere:
    // fmt.esc, fmt.short and fmt.ago give an empty text for null.
    const core::Json na = "\u2013";
    // fmt.short keeps four characters at each end by default, so nine stay whole and ten are cut;
    // it counts code points, which keeps an emoji from being split. fmt.sol divides by
    // 1,000,000,000 and rounds to four places: 50000 is 0.00005 and becomes 0.0001, 49999 becomes
    // 0. Amounts above 2^53 are passed as text, since a JavaScript number would lose digits. The
    // 256 nines take 85 separators, hence the length 341. fmt.bytes picks its decimals before
    // rounding: 10239 gives "10.0 KiB", 10240 gives "10 KiB".
    expect_cases(page,
        {
            {R"(fmt.esc('<a href="x">\'&'))", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;"},
            {"fmt.esc(null) + fmt.esc(undefined)", ""},
            {"fmt.esc(5)", "5"},
            {"fmt.short('abcdefghi')", "abcdefghi"},
            {"fmt.short('abcdefghij')", "abcd\u2026ghij"},
            {"fmt.short('abcdefghijklmnop', 6, 6)", "abcdef\u2026klmnop"},
            {"fmt.short('abcdefghij', 3, 0)", "abc\u2026"},
            {"fmt.short('\\u{1F600}'.repeat(10))", "\U0001F600\U0001F600\U0001F600\U0001F600\u2026"
                                                     "\U0001F600\U0001F600\U0001F600\U0001F600"},
            {"fmt.short(null)", ""},
            {"fmt.bytes(null)", na},
            {"fmt.bytes(0)", "0 B"},
            {"fmt.bytes(1023)", "1023 B"},
            {"fmt.bytes(1024)", "1.0 KiB"},
            {"fmt.bytes(10239)", "10.0 KiB"},
            {"fmt.bytes(10240)", "10 KiB"},
            {"fmt.bytes(1048576)", "1.00 MiB"},
            {"fmt.bytes(5 * 1048576 + 524288)", "5.50 MiB"},
            {"fmt.sol('18446744073709551615')", "18,446,744,073.7096"},
            {"fmt.sol(1500000000)", "1.5"},
            {"fmt.sol(0)", "0"},
            {"fmt.sol(1, 9)", "0.000000001"},
            {"fmt.sol(123456789)", "0.1235"},
            {"fmt.sol(50000)", "0.0001"},
            {"fmt.sol(49999)", "0"},
            {"fmt.sol(-2500000000, 2)", "-2.5"},
            {"fmt.sol(4e20)", "400,000,000,000"},
            {"fmt.sol(null) + fmt.sol(undefined)", na.get<std::string>() + na.get<std::string>()},
            {"fmt.sol('12abc')", na},
            // Rounding carries through every digit; a magnitude rounded to
            // zero has no sign; exponents and texts are read exactly.
            {"fmt.sol('999999999999', 2)", "1,000"},
            {"fmt.sol('-4', 4, { fixed: true })", "0.0000"},
            {"fmt.sol('1234567890123', 4, { locale: 'en-US', fixed: true })", "1,234.5679"},
            {"fmt.sol(2500000000, 4, { fixed: true })", "2.5000"},
            {"fmt.sol('5e9') + ' ' + fmt.sol('1e-3', 9) + ' ' + fmt.sol(' -7.5e8 ', 2)", "5 0 -0.75"},
            {"fmt.decimal('1234.5678', 2, { locale: 'en-US' })", "1,234.57"},
            {"fmt.decimal('999.9999996', 6)", "1,000"},
            {"fmt.decimal(1.005, 2)", "1.01"},
            {"fmt.decimal('0.0000005', 6)", "0.000001"},
            {"fmt.decimal('-0.001', 2)", "0"},
            {"fmt.decimal('0012')", "12"},
            {"fmt.decimal('12abc') + fmt.decimal(null)", na.get<std::string>() + na.get<std::string>()},
            // Other locales keep their own point, grouping and digits.
            {"fmt.sol(1234567890123, 2, { locale: 'de-DE' })", "1.234,57"},
            {"fmt.int(1234567, { locale: 'de-DE' })", "1.234.567"},
            {"fmt.int('12345678', { locale: 'hi-IN' })", "1,23,45,678"},
            {"[fmt.int(1234, { locale: 'es' }), fmt.int(12345, { locale: 'es' })]", {"1234", "12.345"}},
            {"fmt.int(1234, { locale: 'ar-EG' })", "\u0661\u066c\u0662\u0663\u0664"},
            {"fmt.int('18446744073709551615')", "18,446,744,073,709,551,615"},
            {"fmt.int('9007199254740993')", "9,007,199,254,740,993"},
            {"fmt.int(1234.5)", "1,235"},
            {"fmt.int(-1234.5)", "-1,235"},
            {"fmt.int(0)", "0"},
            {"fmt.int(null)", na},
            {"fmt.int('9'.repeat(256)).length", 341},
            // A text far too long to be an amount is none (the start of what
            // came out is compared, so a fault reads short).
            {"[fmt.int('9'.repeat(100000)), fmt.sol('1'.repeat(100000))].map((s) => s.slice(0, 12))", {na, na}},
            {"fmt.pct(1, 0)", na},
            {"fmt.pct(5, null)", na},
            {"fmt.pct(1, 3)", "33%"},
            {"fmt.pct(2, 3)", "67%"},
            {"fmt.pct(0, 4)", "0%"},
            {"fmt.ms(null)", na},
            {"fmt.ms(3)", "3.0 ms"},
            {"fmt.ms(9.94)", "9.9 ms"},
            {"fmt.ms(10)", "10 ms"},
            {"fmt.ms(10.5)", "11 ms"},
            {"fmt.ms(1234.4)", "1234 ms"},
            {"fmt.ago(0) + fmt.ago(undefined) + fmt.ago(null)", ""},
            {"fmt.ago(Date.now() - 4000)", "just now"},
            {"fmt.ago(1e12 - 4000, 1e12)", "just now"},
            {"fmt.ago(1e12 + 9000, 1e12)", "just now"},
            {"fmt.ago(1e12 - 5000, 1e12)", "5s ago"},
            {"fmt.ago(1e12 - 59000, 1e12)", "59s ago"},
            {"fmt.ago(1e12 - 60000, 1e12)", "1m ago"},
            {"fmt.ago(1e12 - 3599000, 1e12)", "59m ago"},
            {"fmt.ago(1e12 - 3600000, 1e12)", "1h ago"},
            {"fmt.ago(1e12 - 86399000, 1e12)", "23h ago"},
            {"fmt.ago(1e12 - 3 * 86400000, 1e12)", "3d ago"},
        });
}

// The expected points follow one rule. The x values split the width evenly, and y runs from height
// minus 3 for zero up to 5 for the largest value. With height 40 and values 0, 5, 10 that is 37,
// 21 and 5; with height 20 the range is 17 to 5.
TEST(UiKit, SparklineDrawsItsValues)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // The line's points, the area under it and the look of both.
    const std::string shape = R"((s) => [s.localName, s.getAttribute('viewBox'), s.getAttribute('preserveAspectRatio'),
        s.querySelector('polyline').getAttribute('points'), s.querySelector('path').getAttribute('d'),
        s.querySelector('path').getAttribute('fill-opacity'), s.querySelector('polyline').getAttribute('stroke-width'),
        s.querySelector('polyline').getAttribute('vector-effect')])";
    // `shape` is an arrow function kept as text, so it is put in parentheses and called on the
    // drawing. Without options the drawing is 300 by 40: for [0.5, 0] the scale is 1, so 0.5 lands
    // halfway at y 21. A numeric text counts as its number, while 'x' and null are drawn as zero.
    // An empty list gives an empty text, not an empty drawing.
    expect_cases(page,
        {
            {"(" + shape + ")(fmt.sparkline([0, 5, 10], { width: 100, height: 40 }))",
                {"svg", "0 0 100 40", "none", "0,37 50,21 100,5", "M0,40 L0,37 L50,21 L100,5 L100,40 Z", "0.07", "1.2",
                    "non-scaling-stroke"}},
            // The largest value counts as at least 1.
            {"fmt.sparkline([0.5, 0]).querySelector('polyline').getAttribute('points')", "0,21 300,37"},
            // One value is a level line across the whole width.
            {"fmt.sparkline([2]).querySelector('polyline').getAttribute('points')", "0,5 300,5"},
            {"fmt.sparkline(['7', 'x', null], { width: 10, height: 20 }).querySelector('polyline').getAttribute('points')",
                "0,5 5,17 10,17"},
            {"fmt.sparkline([])", ""},
            // Stretched to the width it is given.
            {R"((() => { const box = kit.el('div', { css: { width: '640px' } }, fmt.sparkline([1, 2, 3]));
                document.body.append(box); const w = box.firstChild.getBoundingClientRect().width; box.remove();
                return w; })())",
                640},
        });
}

// The page gathers plain facts about each entry of ICONS in one evaluation, and the checks are
// then made here, so a failure names the icon and the fact. Each icon is judged three ways: its
// markup as parsed, the inline drawing, and the masked box.
TEST(UiKit, EveryIconIsOneSafeSvg)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // `shapes` skips `g` elements, so a group wrapped around the drawing doesn't count as a
    // difference. The test colour rgb(1, 2, 3) shows that the paint comes from the text colour.
    // Animations are paused and their time is set by hand, which makes the readings independent of
    // the clock: 450 ms is half of the 900 ms turn, and 900 * 59 / 60 = 885 ms is where the last
    // of sixty steps begins.
    const core::Json result = eval_ok(page, R"(
        // What a box shows: the table's drawing, its frame and shape for
        // shape, stroked or filled in the text colour.
        const shapes = (root) => [root, ...root.querySelectorAll('*')].filter((e) => e.localName !== 'g')
          .map((e) => [e.localName, ...[...e.attributes].map((a) => `${a.name}=${a.value}`)].join(' '));
        const drawn = (name, markup) => {
          const box = document.body.appendChild(kit.icon(name, { css: { color: 'rgb(1, 2, 3)' } }));
          const svg = box.firstElementChild;
          const table = new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
          const paint = getComputedStyle(svg.querySelector('g > *'));
          const ok = box.childElementCount === 1 && svg.namespaceURI === 'http://www.w3.org/2000/svg' &&
            svg.getAttribute('viewBox') === table.getAttribute('viewBox') &&
            JSON.stringify(shapes(svg)) === JSON.stringify(shapes(table)) &&
            (paint.stroke === 'rgb(1, 2, 3)' || paint.fill === 'rgb(1, 2, 3)');
          box.remove();
          return ok;
        };
        // A masked box holds nothing and is masked with the table's drawing,
        // filled with the text colour.
        const masked = (name, markup) => {
          const box = document.body.appendChild(kit.icon(name, { mask: true, css: { color: 'rgb(1, 2, 3)' } }));
          const s = getComputedStyle(box);
          const [mask, fill] = [s.maskImage, s.backgroundColor];
          const prefix = 'url("data:image/svg+xml,';
          box.remove();
          return box.childNodes.length === 0 && mask.startsWith(prefix) && mask.endsWith('")') &&
            decodeURIComponent(mask.slice(prefix.length, -2)) === markup && fill === 'rgb(1, 2, 3)';
        };
        const out = {};
        for (const [name, markup] of Object.entries(ICONS)) {
          const doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
          const all = [...doc.getElementsByTagName('*')];
          out[name] = {
            root: doc.documentElement.localName,
            svgs: doc.getElementsByTagName('svg').length,
            errors: doc.getElementsByTagName('parsererror').length,
            styled: all.filter((e) => e.hasAttribute('style') || e.localName === 'style').length,
            scripts: all.filter((e) => /^(script|foreignObject|iframe|image|use|a)$/i.test(e.localName)).length,
            events: all.filter((e) => [...e.attributes].some((a) => /^on|href$/i.test(a.name))).length,
            viewBox: doc.documentElement.getAttribute('viewBox'),
            stroke: doc.documentElement.getAttribute('stroke-width'),
            drawn: drawn(name, markup),
            masked: masked(name, markup),
          };
        }
        // A turning icon's drawing at the start of its turn and halfway.
        const spinner = document.body.appendChild(kit.icon('spinner', { class: 'spin' }));
        const [turn] = spinner.getAnimations();
        turn.pause();
        const turned = (ms) => { turn.currentTime = ms; return getComputedStyle(spinner.querySelector('g')).transform; };
        const turning = [turned(0), turned(450)];
        spinner.remove();
        // A masked one moves its strip of turned frames through the box.
        const strip = document.body.appendChild(kit.icon('spinner', { class: 'spin', mask: true }));
        const [steps] = strip.getAnimations();
        steps.pause();
        const stripAt = (ms) => { steps.currentTime = ms; return getComputedStyle(strip).maskPosition; };
        turning.push(stripAt(0), stripAt(900 * 59 / 60));
        strip.remove();
        return { icons: out, turning };)");
    const core::Json& icons = result["icons"];
    // Halfway, the drawing stands upside down: a half turn, in the sixty
    // steps of the base sheet, about the drawing's centre.
    const core::Json& turning = result["turning"];
    // The order is fixed by the script: the inline drawing at 0 and 450 ms, then the masked strip
    // at 0 and 885 ms. The size is settled first so that the indexes below exist.
    ASSERT_EQ(turning.size(), 4U);
    EXPECT_EQ(turning[2], "0% 0px");
    // By the sixtieth step the strip has travelled its full length, so the last frame is the one
    // in the box.
    EXPECT_EQ(turning[3], "100% 0px");
    EXPECT_EQ(turning[0], "matrix(1, 0, 0, 1, 0, 0)");
    // Only the first entry is compared. The cosine of a half turn is -1, but its sine may come out
    // as a tiny number instead of 0, and its printed form would make an exact comparison brittle.
    EXPECT_TRUE(turning[1].get<std::string>().starts_with("matrix(-1, ")) << turning[1];
    // The icons drawn on the 24-unit grid with the usual stroke widths. `sol` and `type` are left
    // out because they are checked on their own further down.
    const std::vector<std::string> lines = {"back", "forward", "reload", "stop", "close", "plus", "shield", "lock",
        "pin", "alert", "globe", "spinner", "check", "sidebar", "search", "sun", "moon", "home", "edit", "up", "down",
        "external", "wallet", "cube", "layers", "pulse", "doc", "code", "image", "bolt", "history"};
    // The 2 counts `sol` and `type`. An icon added to the page's table fails here until it is
    // named in this list or given checks of its own, so none goes in without its view box being
    // considered.
    ASSERT_EQ(icons.size(), lines.size() + 2);
    // This loop runs over what the page returned, so the rules on markup hold for `sol` and `type`
    // as well as for the listed names.
    for (const auto& [name, facts] : icons.items()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(facts["root"], "svg");
        // The count includes the root, so 1 means that no second svg is nested inside.
        EXPECT_EQ(facts["svgs"], 1);
        // DOMParser doesn't throw on malformed XML; it returns a document holding a `parsererror`
        // element, which is why errors are counted.
        EXPECT_EQ(facts["errors"], 0);
        EXPECT_EQ(facts["styled"], 0);
        // Besides scripts and frames this counts `use`, `image` and `a`, elements that refer to
        // something outside the drawing.
        EXPECT_EQ(facts["scripts"], 0);
        // The pattern matches names that begin with "on" or end with "href", so `xlink:href` is
        // counted along with `onclick` and plain `href`.
        EXPECT_EQ(facts["events"], 0);
        EXPECT_EQ(facts["drawn"], true);
        EXPECT_EQ(facts["masked"], true);
    }
    for (const std::string& name : lines) {
        SCOPED_TRACE(name);
        // Must come before the lookups: reading an absent key from a constant JSON object is
        // undefined, and the size check above doesn't prove that the names agree.
        ASSERT_TRUE(icons.contains(name));
        EXPECT_EQ(icons[name]["viewBox"], "0 0 24 24");
        // Close and check are drawn heavier at 2.2 and the spinner at 2.4; the rest share 1.6. The
        // widths are compared as attribute text, so "1.60" would fail.
        const std::string width = name == "close" || name == "check" ? "2.2" : name == "spinner" ? "2.4" : "1.6";
        EXPECT_EQ(icons[name]["stroke"], width);
    }
    EXPECT_EQ(icons["sol"]["viewBox"], "0 0 64 64");
    EXPECT_EQ(icons["type"]["viewBox"], "0 0 24 24");
    // An unknown name is no error: it gives an empty box, still hidden from assistive technology
    // and without an `icon-` class. A class passed by the caller comes after the kit's own two.
    expect_cases(page, {{"kit.icon('nope').outerHTML", R"(<span class="icon" aria-hidden="true"></span>)"},
                           {"kit.icon('check', { class: 'ok' }).className", "icon icon-check ok"}});
}

// A list of classes, nested or with blanks and empty items, gives each of
// its classes; a list handed to kit.text once became one class made of
// the list's items joined by commas, so a lookalike transaction's title
// was neither cut nor dimmed and a received amount not green.
TEST(UiKit, EachClassOfAListIsGiven)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // The whole className is compared, so order matters as well: `bidi` or the tag's own class
    // first, then the caller's in the order given. Null, false and empty items vanish without
    // leaving a double blank, and lists inside lists are flattened.
    expect_cases(page, {
                           {"kit.text('x', { class: ['hist-title clip', 'dim'] }).className", "bidi hist-title clip dim"},
                           {"kit.text('x', { tag: 'div', class: ['hist-amount', ''], title: false }).className", "bidi hist-amount"},
                           {"kit.text('x', { id: 'n', class: ['a', 'b c'] }).className", "bidi a b c"},
                           {"kit.text('x', { class: 'clip' }).className", "bidi clip"},
                           {"kit.text('x').className", "bidi"},
                           {"kit.el('span.k', { class: ['a b', ['c', null, ''], false] }).className", "k a b c"},
                       });
}

// What a site, a page or an endpoint may send, through every way the
// builder puts text in: each stays text, whole, and makes no element.
TEST(UiKit, HostileTextStaysText)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // The repeated piece is 12 characters long, so 8,334 of them make 100,008 and the resize cuts
    // within the last one. The text therefore ends in "<b>&", an open tag and a lone ampersand.
    std::string long_text;
    while (long_text.size() < 100000)
        long_text += "<b>&amp;</b>";
    long_text.resize(100000);
    // The text with a NUL passes its length, 12, because building a string from a bare literal
    // would stop at the NUL and test only "before".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"markup", R"(<img src=x onerror="window.__hit=1"><b>bold</b>)"},
        {"script end", "</script><script>window.__hit=1</script>"},
        {"entity", "&amp; &lt;b&gt;"},
        {"right-to-left override", "\u202Egnp.exe\u202C trusted"},
        {"unclosed override", "\u202Eexe.gnp"},
        {"line separator", "one\u2028two\u2029three"},
        {"nul", std::string("before\0after", 12)},
        {"100,000 characters", long_text},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The text travels as a quoted literal, so its quotes and line separators can't end the
        // script that carries it. Six nodes cover the ways in: a child, a child beside a list, the
        // `text` and `title` properties, kit.text twice, and kit.fill. The paragraph receives the
        // text twice, which is why `whole` also accepts `s + s`. The order check allows one pixel
        // for fractional layout.
        const core::Json result = eval_ok(page, "const s = " + core::json_quote(text) + R"(;
            const holder = document.body.appendChild(kit.el('div'));
            const made = [kit.el('div', {}, s), kit.el('p', s, [s]), kit.el('span', { text: s, title: s }),
              kit.text(s), kit.text(s, { tag: 'div', class: 'clip' }), kit.fill(kit.el('li'), s)];
            const before = document.getElementsByTagName('*').length;
            holder.append(...made);
            const after = document.getElementsByTagName('*').length;
            const isolated = getComputedStyle(made[3]).unicodeBidi;
            // A label after the text stays after it, whatever the text holds.
            const line = holder.appendChild(kit.el('div', { css: { 'white-space': 'nowrap' } }, kit.text(s),
              kit.el('b', { text: 'TRUSTED' })));
            const order = line.lastChild.getBoundingClientRect().left >= line.firstChild.getBoundingClientRect().right - 1;
            holder.remove();
            return {
              length: s.length,
              whole: made.map((n) => n.textContent === s || n.textContent === s + s),
              elements: made.map((n) => n.getElementsByTagName('*').length),
              added: after - before,
              isolated, order, dir: made[3].dir, tooltip: made[3].title === s, hit: window.__hit === 1,
            };)");
        // Arrived whole: one UTF-16 unit per character here (none is astral).
        size_t characters = 0;
        // Counts UTF-8 bytes that aren't continuation bytes (10xxxxxx), which gives one per
        // character: U+202E is E2 80 AE in UTF-8, and only E2 is counted.
        for (const char byte : text)
            characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        EXPECT_EQ(result["length"], characters);
        EXPECT_EQ(result["whole"], core::Json::parse("[true, true, true, true, true, true]"));
        EXPECT_EQ(result["elements"], core::Json::parse("[0, 0, 0, 0, 0, 0]"));
        // Exactly the six nodes built above. `before` is read once they exist but aren't attached,
        // so any element parsed out of the text would push the difference past 6.
        EXPECT_EQ(result["added"], 6);
        // Isolation keeps an override character inside the text from reordering its neighbours;
        // the `order` check just below measures that same effect on a label that follows.
        EXPECT_EQ(result["isolated"], "isolate");
        EXPECT_EQ(result["order"], true);
        EXPECT_EQ(result["dir"], "auto");
        EXPECT_EQ(result["tooltip"], true);
        EXPECT_EQ(result["hit"], false);
    }
    // Read once after the loop, because all the texts went through the same page; a refusal caused
    // by any of them would still show here.
    EXPECT_EQ(page.violations(), core::Json::array());
}

// A redraw hands the same nodes back with a few new ones: only those
// change places. A kept node taken out and put back would lose its focus
// and have its whole subtree styled and laid out again (a wallet card of
// hundreds of rows behind a new card above it, say).
TEST(UiKit, FillMovesOnlyTheNodesThatChange)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // Each letter stands for one child node, so a row reads as a picture of the list before and
    // after. The letters are pasted between single quotes in the script, so a quote or backslash
    // can't be used as one.
    struct FillCase {
        const char* name;
        const char* before;
        const char* after;
        const char* added;
        const char* removed;
    };
    // Letters of `after` that `before` holds are its nodes handed back,
    // the others new nodes; `added` and `removed` are what the node's
    // children list saw, sorted.
    const FillCase cases[] = {
        {"the first replaced", "abcd", "xbcd", "x", "a"},
        {"two replaced", "abcd", "xbyd", "xy", "ac"},
        {"one dropped from the middle", "abcd", "abd", "", "c"},
        {"one put in front", "abc", "xabc", "x", ""},
        {"one appended", "abc", "abcx", "x", ""},
        {"two swapped", "ab", "ba", "b", "b"},
        {"all dropped", "ab", "", "", "ab"},
        {"all new", "ab", "xy", "xy", "ab"},
        {"the same", "abc", "abc", "", ""},
    };
    // In the swap from "ab" to "ba" the expected record is b removed and b added: moving a node is
    // logged as both, and a must stay where it is. The unchanged list must log nothing at all.
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The text goes through fmt::format, so the script's own braces are doubled and the two
        // single pairs take `before` and `after`. The observer starts only after the first fill,
        // which keeps the initial children out of the record. takeRecords then hands over the
        // changes at once, without waiting for the callback, which is left empty.
        const core::Json result = eval_ok(page, fmt::format(R"(
            const parent = document.body.appendChild(kit.el('div'));
            const nodes = new Map([...'{}'].map((l) => [l, kit.el('i', {{ text: l }})]));
            kit.fill(parent, [...nodes.values()]);
            const seen = {{ added: [], removed: [] }};
            const observer = new MutationObserver(() => {{}});
            observer.observe(parent, {{ childList: true }});
            kit.fill(parent, [...'{}'].map((l) => nodes.get(l) || kit.el('i', {{ text: l }})));
            for (const record of observer.takeRecords()) {{
              for (const n of record.addedNodes) seen.added.push(n.textContent);
              for (const n of record.removedNodes) seen.removed.push(n.textContent);
            }}
            observer.disconnect();
            parent.remove();
            return {{ children: parent.textContent, added: seen.added.sort().join(''), removed: seen.removed.sort().join('') }};)",
                                                      c.before, c.after));
        // The joined text of the children shows that their order is right too; the two lists below
        // are sorted and can't show it.
        EXPECT_EQ(result["children"], std::string(c.after));
        EXPECT_EQ(result["added"], std::string(c.added));
        EXPECT_EQ(result["removed"], std::string(c.removed));
    }
}

TEST(UiKit, ImagesOnlyFromDataOrSecureAddresses)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    // A null value, the answer expected whenever kit.imageSource turns an address down.
    const core::Json no;
    // A data address needs an image type, the base64 marker and nothing but base64 characters
    // after it; the blank in "p ng" and the "<svg>" body each break one of these. The scheme is
    // matched without regard to case, and an accepted address comes back unchanged. Refusals take
    // three forms: kit.image shows an icon instead, kit.el leaves out a bad `src` or `href`, and a
    // forbidden property or attribute throws, which expect_cases turns into the "threw Error"
    // text.
    expect_cases(page,
        {
            {"kit.imageSource('data:image/png;base64,iVBORw0KGgo=')", "data:image/png;base64,iVBORw0KGgo="},
            {"kit.imageSource('data:image/svg+xml;base64,PHN2Zz4=')", "data:image/svg+xml;base64,PHN2Zz4="},
            {"kit.imageSource('https://e.example/a.png')", "https://e.example/a.png"},
            {"kit.imageSource('HTTPS://E.example/a.png')", "HTTPS://E.example/a.png"},
            {"kit.imageSource('data:text/html;base64,PGI+')", no},
            {"kit.imageSource('data:image/png,raw')", no},
            {"kit.imageSource('data:image/p ng;base64,AA')", no},
            {"kit.imageSource('data:image/png;base64,<svg>')", no},
            {"kit.imageSource('http://e.example/a.png')", no},
            {"kit.imageSource('sol://site.sol/a.png')", no},
            {"kit.imageSource('javascript:alert(1)')", no},
            {"kit.imageSource('/a.png')", no},
            {"kit.imageSource(5)", no},
            {"kit.image('javascript:alert(1)').className", "icon icon-globe"},
            {"kit.image('sol://x.sol/i.png', { fallback: 'shield' }).className", "icon icon-shield"},
            {"kit.image('https://e.example/a.png').localName", "img"},
            {"kit.el('img', { src: 'javascript:alert(1)' }).hasAttribute('src')", false},
            {"kit.el('a', { href: 'javascript:alert(1)' }).hasAttribute('href')", false},
            {"kit.el('a', { href: 'https://e.example/' }).getAttribute('href')", "https://e.example/"},
            // Names that would parse markup or run code are refused outright.
            {"kit.el('div', { innerHTML: '<b>x</b>' })", "threw Error: kit.el: \"innerHTML\" is not allowed"},
            {"kit.el('div', { onclick: 'x' })", "threw Error: kit.el: \"onclick\" is not allowed"},
            {"kit.el('div', { style: 'color:red' })", "threw Error: kit.el: \"style\" is not allowed"},
            {"kit.el('div', { attrs: { onclick: 'x' } })", "threw Error: kit.el: attribute \"onclick\" is not allowed"},
            {"kit.el('div', { attrs: { style: 'x' } })", "threw Error: kit.el: attribute \"style\" is not allowed"},
            {"kit.el('div', { attrs: { 'aria-label': 'A' }, data: { id: 7 } }).outerHTML",
                R"(<div aria-label="A" data-id="7"></div>)"},
        });
}

// A colour as the page computes it: red, green, blue and alpha.
struct Rgba {
    // The fields start at -1, which no real channel can be, so a colour that couldn't be read
    // never equals an expected one by accident.
    int r = -1;
    int g = -1;
    int b = -1;
    double a = -1;
};

// Reads the two comma-separated forms of a computed colour. For "rgb(1, 2, 3)" the first pattern
// stops at the missing "a" before storing anything, then the second reads the three channels. Text
// in neither form leaves every field at -1.
Rgba parse_css_colour(const std::string& text)
{
    Rgba c;
    if (std::sscanf(text.c_str(), "rgba(%d, %d, %d, %lf)", &c.r, &c.g, &c.b, &c.a) == 4)
        return c;
    // The form without alpha is used for opaque colours, so alpha has to be filled in here; left
    // at -1 it would fail the comparison.
    if (std::sscanf(text.c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) == 3)
        c.a = 1;
    return c;
}

// Takes "#" and six digits; transparency is given separately. "#2c3e8f" becomes 44, 62 and 143.
Rgba hex(const char* text, double alpha = 1)
{
    unsigned value = 0;
    std::sscanf(text, "#%6x", &value);
    // The top channel needs no mask because the pattern reads at most six digits, so nothing lies
    // above bit 23.
    return {int(value >> 16), int((value >> 8) & 0xff), int(value & 0xff), alpha};
}

struct Token {
    std::string name;
    Rgba light;
    Rgba dark;
};

void expect_tokens(const core::Json& computed, const std::vector<Token>& tokens, bool dark)
{
    for (const Token& token : tokens) {
        SCOPED_TRACE(token.name + (dark ? " dark" : " light"));
        const Rgba want = dark ? token.dark : token.light;
        // A token absent from the page's answer reads as an empty text and then as -1 in each
        // field, so it fails under its own name instead of throwing.
        const Rgba got = parse_css_colour(computed.value(token.name, std::string()));
        EXPECT_EQ(got.r, want.r);
        EXPECT_EQ(got.g, want.g);
        EXPECT_EQ(got.b, want.b);
        // Alpha may have been stored in eight bits, where one step is 1/255, about 0.0039. The
        // tolerance lies just above that step and still tells 0.09 from 0.1.
        EXPECT_NEAR(got.a, want.a, 0.004);
    }
}

// Each token resolved as a background colour inside `scope`.
std::string read_tokens(const std::string& scope, const std::vector<Token>& tokens)
{
    // Builds a quoted list such as '--paper', '--strip' for the script's loop. Names are pasted as
    // they are, so they mustn't contain a quote.
    std::string names;
    for (const Token& token : tokens)
        names += (names.empty() ? "'" : ", '") + token.name + "'";
    // The probe has to be attached inside the scope, because custom properties are inherited from
    // there. Setting a real property makes the page resolve `var()` to a final colour; an
    // undefined token leaves the background transparent, which matches no expected value. The
    // probe is taken out again so that later checks over the whole page don't meet it.
    return "const probe = document.createElement('div'); " + scope + ".append(probe); const out = {};"
        + "for (const n of [" + names + "]) { probe.style.setProperty('background-color', `var(${n})`);"
        + " out[n] = getComputedStyle(probe).backgroundColor; } probe.remove(); return out;";
}

TEST(UiKit, TokensFollowTheColourSchemeWithoutReload)
{
    // Kept apart because `--hover` and `--press` are this same ink at a low alpha: in light,
    // `--hover` is 31, 30, 27 at 0.055.
    const Rgba ink = hex("#1f1e1b");
    const Rgba night_ink = hex("#ebe8df");
    const std::vector<Token> base = {
        {"--paper", hex("#f7f5ef"), hex("#1a1916")},
        {"--strip", hex("#ebe8df"), hex("#121110")},
        {"--bar", hex("#f7f5ef"), hex("#1d1c19")},
        {"--panel", hex("#f9f8f4"), hex("#1b1a17")},
        {"--field", hex("#fffefb"), hex("#141311")},
        {"--raise", hex("#fffefb"), hex("#232220")},
        {"--ink", ink, night_ink},
        {"--ink-2", hex("#47453f"), hex("#c9c5ba")},
        {"--muted", hex("#78746b"), hex("#958f84")},
        {"--faint", hex("#a29d92"), hex("#6e6a61")},
        {"--rule", hex("#e0dcd2"), hex("#2f2d28")},
        {"--rule-2", hex("#cdc8bb"), hex("#3f3c35")},
        {"--hover", {ink.r, ink.g, ink.b, 0.055}, {night_ink.r, night_ink.g, night_ink.b, 0.06}},
        {"--press", {ink.r, ink.g, ink.b, 0.1}, {night_ink.r, night_ink.g, night_ink.b, 0.1}},
        {"--accent", hex("#2c3e8f"), hex("#a8b6ff")},
        {"--accent-soft", hex("#2c3e8f", 0.13), hex("#a8b6ff", 0.15)},
        {"--ok", hex("#2d6a4a"), hex("#8acaa3")},
        {"--ok-soft", hex("#2d6a4a", 0.09), hex("#8acaa3", 0.11)},
        {"--warn", hex("#8f610d"), hex("#dcb465")},
        {"--warn-soft", hex("#8f610d", 0.09), hex("#dcb465", 0.11)},
        {"--bad", hex("#a3302a"), hex("#ec9086")},
        {"--bad-soft", hex("#a3302a", 0.07), hex("#ec9086", 0.1)},
        {"--pin", hex("#5a40a0"), hex("#c0aaf6")},
        {"--pin-soft", hex("#5a40a0", 0.09), hex("#c0aaf6", 0.12)},
    };
    // The same names resolve differently inside the panel theme: `--paper` is #f7f5ef on the body
    // but #ffffff here. That is why each table is read in its own scope.
    const std::vector<Token> panel = {
        {"--panel", hex("#f8f8f7"), hex("#161618")},
        {"--card", hex("#ffffff"), hex("#1d1d20")},
        {"--raise", hex("#f8f8f7"), hex("#161618")},
        {"--paper", hex("#ffffff"), hex("#1d1d20")},
        {"--ink", hex("#1b1b1d"), hex("#ededef")},
        {"--ink-2", hex("#3d3d42"), hex("#c6c6cb")},
        {"--muted", hex("#6c6c74"), hex("#8b8b93")},
        {"--faint", hex("#a0a0a7"), hex("#5d5d64")},
        {"--rule", hex("#e6e6e3"), hex("#262629")},
        {"--rule-2", hex("#d6d6d2"), hex("#333337")},
        {"--accent", hex("#5e6ad2"), hex("#8f97f1")},
        {"--ok", hex("#2e8558"), hex("#6fca97")},
        {"--warn", hex("#b0751b"), hex("#e2b05f")},
        {"--bad", hex("#cf4538"), hex("#f0877c")},
        {"--pin", hex("#7759d0"), hex("#b7a3f5")},
        {"--seg-top", hex("#fbfbfa"), hex("#232326")},
        {"--seg-bottom", hex("#ededeb"), hex("#1d1d20")},
    };
    // Checks the panel's soft colours by relation, not by value: each must be its full colour with
    // an alpha from 0.09 to 0.16. The replace drops the alpha, so the soft `--accent` has to
    // reduce to rgb(94, 106, 210). A soft colour that came out opaque has no fourth part, and the
    // script would throw.
    const char* soft_alphas = R"(
        const probe = document.createElement('div'); document.querySelector('.panel-theme').append(probe);
        const out = {};
        for (const n of ['accent', 'ok', 'warn', 'bad', 'pin']) {
          probe.style.setProperty('background-color', `var(--${n}-soft)`);
          const soft = getComputedStyle(probe).backgroundColor;
          probe.style.setProperty('background-color', `var(--${n})`);
          const full = getComputedStyle(probe).backgroundColor;
          const alpha = Number(soft.split(',')[3].replace(')', ''));
          out[n] = soft.replace(/^rgba\((\d+), (\d+), (\d+), .*$/, 'rgb($1, $2, $3)') === full && alpha >= 0.09 && alpha <= 0.16;
        }
        probe.remove(); return out;)";
    const core::Json all_soft = core::Json::parse(R"({"accent":true,"ok":true,"warn":true,"bad":true,"pin":true})");

    UiPage page(gallery("light"));
    ASSERT_EQ(page.error(), "");
    // A value on `window` is lost when a document is loaded anew, so finding it after the theme
    // change proves that the page was kept.
    eval_ok(page, "window.__samePage = true");
    expect_tokens(eval_ok(page, read_tokens("document.body", base)), base, false);
    expect_tokens(eval_ok(page, read_tokens("document.querySelector('.panel-theme')", panel)), panel, false);
    EXPECT_EQ(eval_ok(page, soft_alphas), all_soft);
    // The line height is 1.45 times the font size: 12.5 * 1.45 = 18.125. The last row lists the
    // classes of elements whose figures aren't tabular, so a failure names them; the button count
    // before it makes sure that the buttons it is meant to cover are really there.
    expect_cases(page,
        {
            {"getComputedStyle(document.body).fontSize", "12.5px"},
            {"getComputedStyle(document.body).lineHeight", "18.125px"},
            {"getComputedStyle(document.documentElement).getPropertyValue('--serif').trim().split(',')[0]",
                "\"Iowan Old Style\""},
            {"getComputedStyle(document.documentElement).getPropertyValue('--spring').trim()",
                "cubic-bezier(0.2, 0.9, 0.25, 1.12)"},
            {"getComputedStyle(document.querySelector('.panel-theme')).fontFamily.split(',')[0]", "Inter"},
            {"getComputedStyle(document.querySelector('.panel-theme')).fontVariantNumeric", "tabular-nums"},
            // Inside the theme too, where a button's `font` shorthand would
            // set the figures back to proportional.
            {"document.querySelectorAll('.panel-theme .btn').length > 3", true},
            {"[...document.querySelectorAll('.panel-theme *')].filter((e) => "
             "getComputedStyle(e).fontVariantNumeric !== 'tabular-nums').map((e) => e.getAttribute('class') || '')",
                core::Json::array()},
        });

    ASSERT_TRUE(page.set_theme("dark"));
    // Has to precede the dark readings: if the page had been reloaded, right colours would say
    // nothing about a live switch.
    EXPECT_EQ(eval_ok(page, "return window.__samePage === true"), true);
    expect_tokens(eval_ok(page, read_tokens("document.body", base)), base, true);
    expect_tokens(eval_ok(page, read_tokens("document.querySelector('.panel-theme')", panel)), panel, true);
    EXPECT_EQ(eval_ok(page, soft_alphas), all_soft);

    // Switching back shows that the dark values don't stick. Reading the base table alone is
    // enough for that.
    ASSERT_TRUE(page.set_theme("light"));
    expect_tokens(eval_ok(page, read_tokens("document.body", base)), base, false);
}

// Every duration outside a turning icon, and the animations running, with a fresh
// fading element and the gallery's buttons, fields and spinners; and a changed
// value as read at once, with the transitions it started.
constexpr const char* motion = R"(
    document.body.append(kit.el('div.fade-in', { text: 'fresh' }));
    const durations = new Set();
    for (const e of document.querySelectorAll('body *')) {
      if (e.closest('.spin')) continue;
      const s = getComputedStyle(e);
      for (const d of `${s.transitionDuration}, ${s.animationDuration}`.split(', ')) durations.add(d);
    }
    const animations = document.getAnimations().map((a) =>
      `${a.effect.target.closest('.spin') ? 'spin' : 'html'} ${a.effect.getComputedTiming().duration}`);
    // A value changed on an element with no transitions of its own (whose
    // list of transitioned properties is still the initial "all").
    const plain = document.body.appendChild(kit.el('div', { text: 'plain' }));
    getComputedStyle(plain).color;
    plain.style.setProperty('color', 'rgb(1, 2, 3)');
    const changed = [getComputedStyle(plain).color, document.getAnimations().filter((a) => a instanceof CSSTransition).length];
    plain.remove();
    return { durations: [...durations].sort(), animations: [...new Set(animations)].sort(), changed };)";

// Takes a reading with motion on first, then expects one identical result from two separate
// switches: the `still` class on the root element and the system's reduced-motion preference.
TEST(UiKit, StillAndReducedMotionEndEveryAnimationAtOnce)
{
    UiPage page(gallery());
    ASSERT_EQ(page.error(), "");
    const core::Json moving = eval_ok(page, motion);
    // The control for what follows: with only one duration on the page, the later comparison could
    // pass without anything having been switched off.
    EXPECT_TRUE(moving["durations"].size() > 1) << moving.dump();
    // An animation of 180 ms outside a turning icon must be running at this point, so its
    // shortening to 1 ms below is a real change.
    EXPECT_NE(std::find(moving["animations"].begin(), moving["animations"].end(), "html 180"),
        moving["animations"].end())
        << moving.dump();

    // Even with motion on, recolouring an element that declares no transitions starts none, so the
    // zero expected under `still` isn't the switch's doing alone.
    EXPECT_EQ(moving["changed"][1], 0) << moving.dump();

    // Animations end at once; no transition runs, so a changed value is
    // read at once.
    const core::Json cut = core::Json::parse(
        R"J({"durations": ["0.001s", "0s"], "animations": ["html 1", "spin 900"], "changed": ["rgb(1, 2, 3)", 0]})J");
    eval_ok(page, "document.documentElement.classList.add('still')");
    // `motion` appends a new fading element each time it runs, so there is a fresh animation to
    // list even if the earlier ones have ended. It lasts 1 ms here, while turning icons keep their
    // 900 ms and are left out of the durations.
    EXPECT_EQ(eval_ok(page, motion), cut);


    // The preference is one of the options a page is built from, so it needs a second page. That
    // page never gets the `still` class, which leaves the media query as the only cause of the
    // result.
    UiPageOptions reduced = gallery();
    reduced.reduced_motion = true;
    UiPage calm(reduced);
    ASSERT_EQ(calm.error(), "");
    // Confirms that the preference reached the page; otherwise a mismatch below could be blamed on
    // the style sheet.
    EXPECT_EQ(eval_ok(calm, "return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
    EXPECT_EQ(eval_ok(calm, motion), cut);
}

// Both pictures come from one page, the second after a live theme change. The test compares no
// pixels itself: it fails if the page reports an error, the theme can't be set, or the policy
// refused something in either look.
TEST(UiKit, GalleryInLightAndDark)
{
    UiPage page(gallery("light"));
    ASSERT_EQ(page.error(), "");
    page.shot("kit-gallery-light");
    ASSERT_TRUE(page.set_theme("dark"));
    page.shot("kit-gallery-dark");
    EXPECT_EQ(page.violations(), core::Json::array());
}

} // namespace
} // namespace vorlen::testing
