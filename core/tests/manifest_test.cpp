/*
 * Checks which manifest texts the parser accepts, the exact message it gives for those it refuses,
 * and the fields it fills in. Documents are glued together as text and not built as JSON values,
 * because the cases need duplicate keys, raw control bytes and broken syntax. A file entry made by
 * file_json is wrapped into a document by manifest_with, and parse_text hands the bytes to the
 * parser. The remaining tests cover nesting depth, growth with the number of files, lookup by path
 * and the JavaScript-like text form of JSON values.
 */
#include "core/src/manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/json.h"
#include "core/tests/support/speed.h"

namespace vorlen::core {
namespace {

// Has the accepted form of a hash, 64 lower-case hex digits. The refused rows below differ from it
// in one respect: 63 digits, or upper-case letters.
const std::string kHash(64, 'a');
// Must parse as an address: the accepted routes name it as their program, so a text that is no
// address would make those rows fail with "has a bad program".
const std::string kProgram = "VorLenSites11111111111111111111111111111111";

// The same hash serves as sha256 and as the single blob, which is enough here because the parser
// sees no file contents to compare it with. Overrides go in behind the default members and before
// the closing brace, so `"size":-1` gives an entry with two sizes, 5 first and -1 last.
std::string file_json(std::string_view overrides = "")
{
    std::string text = R"({"type":"text/html","encoding":"identity","size":5,"sha256":")" + kHash
        + R"(","blobs":[")" + kHash + R"("])";
    if (!overrides.empty())
        text += std::string(",") + std::string(overrides);
    return text + "}";
}

// A manifest with one file "/a"; `file` replaces members of that file (a
// later duplicate key wins), `extra` adds top-level members.
std::string manifest_with(std::string_view file, std::string_view extra = "")
{
    // The brace added here closes "files", since file_json has closed its own entry. That puts
    // `extra` beside "vorlen" and "files" and not inside them; the document's own brace comes
    // last.
    std::string text = R"({"vorlen":1,"files":{"/a":)" + file_json(file) + "}";
    if (!extra.empty())
        text += std::string(",") + std::string(extra);
    return text + "}";
}

// Goes in as bytes with a length, so a NUL or a byte that is not UTF-8 inside the text reaches the
// parser unchanged.
Result<SiteManifest> parse_text(std::string_view text) { return parse_manifest_bytes(as_bytes(text)); }

// Each refused row is compared by its whole message, so a row that trips over a different rule
// than its name says fails too. When a rule's wording changes, its rows here change with it.
TEST(Manifest, RulesAndTheirMessages)
{
    // Balanced brackets, 300 deep against a limit of 256 levels, so that depth is the sole thing
    // wrong with the document that carries them.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        std::string name;
        std::string document;
        std::string error; // empty: accepted
    };
    // Values in messages are written as JavaScript would: a missing member is undefined, and
    // [1,null] becomes "1,". Some rows fix the order of checks by breaking two rules at once. With
    // programs ["zz",{}] the message names the object, so the element types are checked before
    // "zz" is tried as an address; with a bad size and bad programs, the file is reported first.
    // The largest size is 9007199254740991, and one more is refused. In the NUL row the length 31
    // is 23 characters of document, the NUL at offset 23 and 7 of garbage.
    const std::vector<Case> cases = {
        {"minimal", manifest_with(""), ""},
        {"version 1.0", R"({"vorlen":1.0,"files":{}})", ""},
        {"version text", R"({"vorlen":"1","files":{}})", "unsupported manifest version 1"},
        {"version missing", R"({"files":{}})", "unsupported manifest version undefined"},
        {"version array", R"({"vorlen":[1,null],"files":{}})", "unsupported manifest version 1,"},
        {"version nested array", R"({"vorlen":[[1,2],[null,true]],"files":{}})",
            "unsupported manifest version 1,2,,true"},
        {"version object", R"({"vorlen":{},"files":{}})", "unsupported manifest version [object Object]"},
        {"version 2", R"({"vorlen":2,"files":{}})", "unsupported manifest version 2"},
        {"version null", R"({"vorlen":null,"files":{}})", "unsupported manifest version null"},
        {"document not an object", R"([1])", "unsupported manifest version undefined"},
        {"files empty array", R"({"vorlen":1,"files":[]})", "manifest has no files"},
        {"files missing", R"({"vorlen":1})", "manifest has no files"},
        {"path without slash", R"({"vorlen":1,"files":{"index.html":)" + file_json() + "}}",
            "file path index.html must start with /"},
        {"empty path", R"({"vorlen":1,"files":{"":)" + file_json() + "}}", "file path  must start with /"},
        {"file not an object", R"({"vorlen":1,"files":{"/a":5}})", "/a has no content type"},
        {"type not text", manifest_with(R"("type":5)"), "/a has no content type"},
        {"type with tab", manifest_with(R"("type":"text/html;\tcharset=utf-8")"), ""},
        {"type with line break", manifest_with(R"("type":"text/html\r\nset-cookie: a=b")"),
            R"(/a has a bad content type "text/html\r\nset-cookie: a=b")"},
        {"type with NUL", manifest_with(R"("type":"text/html\u0000")"), R"(/a has a bad content type "text/html\u0000")"},
        {"type with DEL", manifest_with("\"type\":\"text/\x7fhtml\""), "/a has a bad content type \"text/\x7fhtml\""},
        {"encoding deflate", manifest_with(R"("encoding":"deflate")"), "/a has unknown encoding deflate"},
        {"encoding missing", R"({"vorlen":1,"files":{"/a":{"type":"x"}}})", "/a has unknown encoding undefined"},
        {"encoding br", manifest_with(R"("encoding":"br")"), ""},
        {"encoding gzip", manifest_with(R"("encoding":"gzip")"), ""},
        {"encoding upper case", manifest_with(R"("encoding":"GZIP")"), "/a has unknown encoding GZIP"},
        {"size fractional", manifest_with(R"("size":1.5)"), "/a has a bad size"},
        {"size negative", manifest_with(R"("size":-1)"), "/a has a bad size"},
        {"size past 2^53-1", manifest_with(R"("size":9007199254740992)"), "/a has a bad size"},
        {"size far past", manifest_with(R"("size":18446744073709551615)"), "/a has a bad size"},
        {"size text", manifest_with(R"("size":"5")"), "/a has a bad size"},
        {"size 2^53-1", manifest_with(R"("size":9007199254740991)"), ""},
        {"size 2.0", manifest_with(R"("size":2.0)"), ""},
        {"sha256 upper case", manifest_with(R"("sha256":")" + std::string(64, 'A') + "\""), "/a has a bad sha256"},
        {"sha256 short", manifest_with(R"("sha256":")" + std::string(63, 'a') + "\""), "/a has a bad sha256"},
        {"blob upper case", manifest_with(R"("blobs":[")" + std::string(64, 'B') + "\"]"), "/a has bad blob hashes"},
        {"blobs not an array", manifest_with(R"("blobs":")" + kHash + "\""), "/a has bad blob hashes"},
        {"blobs missing", R"({"vorlen":1,"files":{"/a":{"type":"x","encoding":"br","size":0,"sha256":")" + kHash
                + R"("}}})",
            "/a has bad blob hashes"},
        {"blobs empty", manifest_with(R"("blobs":[])"), ""},
        {"programs text", manifest_with("", R"("programs":"x")"), "manifest lists are not arrays"},
        {"programs number", manifest_with("", R"("programs":[42])"), "declared program 42 is not an address"},
        {"programs types first", manifest_with("", R"("programs":["zz",{}])"),
            "declared program [object Object] is not an address"},
        {"programs bad address", manifest_with("", R"("programs":["zz"])"), "declared program zz is not an address"},
        {"programs null", manifest_with("", R"("programs":null)"), ""},
        {"files before programs", manifest_with(R"("size":-1)", R"("programs":5)"), "/a has a bad size"},
        {"routes object", manifest_with("", R"("routes":{})"), "manifest routes are not an array"},
        {"route path relative", manifest_with("", R"("routes":[{"path":"api"}])"), "route api must start with /"},
        {"route path missing", manifest_with("", R"("routes":[{"program":")" + kProgram + "\"}]"),
            "route undefined must start with /"},
        {"route not an object", manifest_with("", R"("routes":[5])"), "route undefined must start with /"},
        {"route path empty", manifest_with("", R"("routes":[{"path":""}])"), "route  must start with /"},
        {"route path number", manifest_with("", R"("routes":[{"path":7}])"), "route 7 must start with /"},
        {"route bad program", manifest_with("", R"("routes":[{"path":"/x","program":"zz"}])"),
            "route /x has a bad program"},
        {"route accounts not an array",
            manifest_with("", R"("routes":[{"path":"/x","program":")" + kProgram + R"(","accounts":5}])"), ""},
        {"route account number",
            manifest_with("", R"("routes":[{"path":"/x","program":")" + kProgram + R"(","accounts":[7]}])"),
            "route /x has a bad account spec 7"},
        {"route account bad address",
            manifest_with("", R"("routes":[{"path":"/x","program":")" + kProgram + R"(","accounts":["zz"]}])"),
            R"(route /x has a bad account spec "zz")"},
        {"route account query not text",
            manifest_with("", R"("routes":[{"path":"/x","program":")" + kProgram + R"(","accounts":[{"query":5}]}])"),
            R"(route /x has a bad account spec {"query":5})"},
        {"routes null", manifest_with("", R"("routes":null)"), ""},
        {"connect text", manifest_with("", R"("connect":"https://a.example")"), "manifest lists are not arrays"},
        {"connect number", manifest_with("", R"("connect":[1])"), "bad connect source 1"},
        {"connect semicolon", manifest_with("", R"("connect":["https://a.example; script-src *"])"),
            R"(bad connect source "https://a.example; script-src *")"},
        {"connect comma", manifest_with("", R"("connect":["https://a.example, default-src *"])"),
            R"(bad connect source "https://a.example, default-src *")"},
        {"connect line break", manifest_with("", R"("connect":["https://a.example\nx-evil: 1"])"),
            R"(bad connect source "https://a.example\nx-evil: 1")"},
        {"connect tab", manifest_with("", R"("connect":["https://a.example\t"])"),
            R"(bad connect source "https://a.example\t")"},
        {"connect DEL", manifest_with("", "\"connect\":[\"https://a.\x7f\"]"), "bad connect source \"https://a.\x7f\""},
        {"connect null", manifest_with("", R"("connect":null)"), ""},
        {"title and index of other types", manifest_with("", R"("title":5,"index":[],"spa":{},"notFound":1)"), ""},
        {"not JSON", "{\"vorlen\":1,", "manifest is not JSON: [json.exception.parse_error.101] parse error at line 1, column 13: syntax error "
            "while parsing object key - unexpected end of input; expected string literal"},
        {"NUL and garbage after the document", std::string("{\"vorlen\":1,\"files\":{}}\0garbage", 31),
            "manifest is not JSON: a NUL byte at offset 23 is not JSON"},
        {"a second document", R"({"vorlen":1,"files":{}}{})", "manifest is not JSON: [json.exception.parse_error.101] "
            "parse error at line 1, column 24: syntax error while parsing value - unexpected '{'; expected end of input"},
        {"deeply nested", R"({"vorlen":1,"files":{},"title":)" + deep + "}",
            "manifest is not JSON: JSON nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        // Puts the row's name into a failure report, which would otherwise give the same source
        // position for each row.
        SCOPED_TRACE(c.name);
        auto manifest = parse_text(c.document);
        if (c.error.empty()) {
            // The message is read only when the expectation fails, so error() is not called on a
            // manifest that parsed.
            EXPECT_TRUE(manifest) << manifest.error().message();
            continue;
        }
        // Ends the test at the first document accepted by mistake, since a success has no error to
        // read below. The rows after it are then not run.
        ASSERT_FALSE(manifest);
        // Broken JSON and broken manifest rules share this one kind; the message alone tells them
        // apart.
        EXPECT_EQ(manifest.error().kind(), ErrorKind::ManifestError);
        EXPECT_EQ(manifest.error().message(), c.error);
    }
}

// The table has 300 levels, this has 100,000. The same message must come back, which means the
// depth limit has to act while reading: code that recursed through the levels first could run out
// of stack before it judged them.
TEST(Manifest, DeeplyNestedDocumentFailsAsNotJson)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto manifest = parse_text(R"({"vorlen":1,"files":{},"title":)" + deep + "}");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message(), "manifest is not JSON: JSON nested deeper than 256 levels");
}

// Four times the files take about four times as long to read and index,
// and a manifest of 200,000 files reads whole.
TEST(Manifest, ManyFilesReadInLinearTime)
{
    // Builds a manifest with the given number of files, with paths numbered from 0 and otherwise
    // equal entries, so that the number of files is what changes between measurements.
    auto manifest_of = [](size_t files) {
        std::string text = R"({"vorlen":1,"files":{)";
        for (size_t i = 0; i < files; ++i)
            text += fmt::format(R"("/f/{}.html":{},)", i, file_json());
        // Turns the comma after the last entry into the brace that closes "files". This needs at
        // least one file: with none, the last character would be the opening brace of "files", and
        // the document would be broken.
        text.back() = '}';
        text += "}";
        return text;
    };
    // For four times the files, linear work gives a ratio near 4 and quadratic work one near 16. A
    // ratio is compared and not a time, so the speed of the machine matters little.
    const double growth
        = testing::fourfold_growth(2'000, 10, manifest_of, [](const std::string& text) { return parse_text(text); });
    ASSERT_LT(growth, testing::kLinearGrowthBound) << "four times the files took " << growth << " times as long";

    const Result<SiteManifest> manifest = parse_text(manifest_of(200'000));
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->files.size(), 200'000u);
    // Paths are numbered from 0, so the last of 200,000 files has index 199,999 and stands at that
    // same index in the list.
    EXPECT_EQ(manifest->files[199'999].path, "/f/199999.html");
    EXPECT_NE(manifest_file_lookup(*manifest, "/f/123456.html"), nullptr);
}

// The densest honest manifest: many empty files without blobs, whose parsed
// form takes about five times its text.
TEST(Manifest, SmallFilesStayWithinTheMemoryLimit)
{
    // The entries are kept as short as the rules allow, so that the parsed form weighs as much as
    // possible against the text. Doubled braces in the format string below stand for single ones
    // in the output.
    std::string text = R"({"vorlen":1,"files":{)";
    for (int i = 0; i < 20'000; ++i)
        text += fmt::format(R"("/{}":{{"type":"","encoding":"br","size":0,"sha256":"{}","blobs":[]}},)", i, kHash);
    text.back() = '}';
    text += "}";
    auto manifest = parse_text(text);
    // A memory limit set too tight for this shape of manifest would show here as a refusal.
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->files.size(), 20'000u);
}

// One document fills the fields together, with values that differ from the defaults, so a field
// that was never read cannot pass by chance.
TEST(Manifest, ParsedFields)
{
    // "/z.css" comes before "/home.html" so that sorting would be noticed. The members "unknown"
    // and "other" are not part of the fields checked below and must not make the parser refuse the
    // document.
    const std::string text = R"({"vorlen":1,"title":"","index":"home.html","spa":"no","notFound":"/404.html",
        "unknown":{"kept":true},
        "files":{"/z.css":)" + file_json(R"("type":"text/css","encoding":"br","size":9007199254740991)")
        + R"(,"/home.html":)" + file_json(R"("blobs":[])") + R"(},
        "programs":[")" + kProgram + R"("],
        "connect":["https://api.example","wss://x.example:8900"],
        "routes":[{"path":"/api/*","program":")" + kProgram + R"(","accounts":[")" + kProgram
        + R"(",{"query":"","other":1}]}]})";
    auto parsed = parse_text(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const SiteManifest& m = *parsed;
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].path, "/z.css"); // document order, not sorted
    EXPECT_EQ(m.files[0].type, "text/css");
    EXPECT_EQ(m.files[0].encoding, "br");
    // This is 2^53-1, the largest size accepted, and it must come through without rounding.
    EXPECT_EQ(m.files[0].size, 9007199254740991u);
    // The overrides for "/z.css" do not mention blobs, so the default list from file_json remains,
    // while "/home.html" replaced it with an empty one.
    EXPECT_EQ(m.files[0].blobs, std::vector<std::string>{kHash});
    EXPECT_TRUE(m.files[1].blobs.empty());
    EXPECT_EQ(m.programs, std::vector<std::string>{kProgram});
    EXPECT_EQ(m.connect, (std::vector<std::string>{"https://api.example", "wss://x.example:8900"}));
    ASSERT_EQ(m.routes.size(), 1u);
    EXPECT_EQ(m.routes[0].path, "/api/*");
    // The kind follows the JSON type of the entry: a text is an address, an object with "query" is
    // a query. Their order is kept, and the object's extra member is dropped.
    EXPECT_EQ(m.routes[0].accounts, (std::vector<RouteAccountSpec>{{RouteAccountSpec::Kind::Address, kProgram},
                                        {RouteAccountSpec::Kind::Query, ""}}));
    EXPECT_EQ(m.title, "");
    EXPECT_EQ(m.index, "home.html");
    // The document says "no", but any text that is not empty counts as true here, as in
    // JavaScript.
    EXPECT_TRUE(m.spa);
    EXPECT_EQ(m.not_found, "/404.html");
    ASSERT_TRUE(m.document);
    // The whole parsed document is kept beside the fields, so members without a field can still be
    // read from it.
    EXPECT_EQ((*m.document)["unknown"]["kept"], true);
    // The first 12 characters show that members keep the order of the source; sorted by name, the
    // dump would begin with "connect".
    EXPECT_EQ(dump_json(*m.document).substr(0, 12), R"({"vorlen":1,)");

    ASSERT_NE(manifest_file_lookup(m, "/home.html"), nullptr);
    EXPECT_EQ(manifest_file_lookup(m, "/home.html")->path, "/home.html");
    // Lookup wants the exact path. It neither turns "/" into the index page nor adds a missing
    // leading slash, so a caller has to do that first.
    EXPECT_EQ(manifest_file_lookup(m, "/"), nullptr);
    EXPECT_EQ(manifest_file_lookup(m, "home.html"), nullptr);
}

// Members of the wrong type are not errors here: "index":7 falls back to "index.html", and
// "notFound":[] counts as absent.
TEST(Manifest, DefaultsAndTruthiness)
{
    struct Case {
        std::string extra;
        bool spa;
        std::string index;
        std::optional<std::string> title;
        std::optional<std::string> not_found;
    };
    // Each row adds its text to the same valid manifest. For "spa", the numbers 0 and 0.0, null
    // and false are false, while [], {} and -2.5 are true. Empty arrays and objects being true
    // follows JavaScript and is easily lost when this is rewritten with C++ notions of emptiness.
    const std::vector<Case> cases = {
        {"", false, "index.html", std::nullopt, std::nullopt},
        {R"("spa":0,"index":"","notFound":"")", false, "index.html", std::nullopt, std::nullopt},
        {R"("spa":0.0,"title":null)", false, "index.html", std::nullopt, std::nullopt},
        {R"("spa":"","title":"T")", false, "index.html", "T", std::nullopt},
        {R"("spa":null)", false, "index.html", std::nullopt, std::nullopt},
        {R"("spa":false)", false, "index.html", std::nullopt, std::nullopt},
        {R"("spa":"no")", true, "index.html", std::nullopt, std::nullopt},
        {R"("spa":[])", true, "index.html", std::nullopt, std::nullopt},
        {R"("spa":{})", true, "index.html", std::nullopt, std::nullopt},
        {R"("spa":-2.5)", true, "index.html", std::nullopt, std::nullopt},
        {R"("spa":true,"index":7,"notFound":[])", true, "index.html", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        auto m = parse_text(manifest_with("", c.extra));
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->spa, c.spa);
        EXPECT_EQ(m->index, c.index);
        EXPECT_EQ(m->title, c.title);
        EXPECT_EQ(m->not_found, c.not_found);
    }
}

// The default port, the query and the wildcard host must survive unchanged. A parser that
// normalised URLs would drop ":443".
TEST(Manifest, ValuesStayAsWritten)
{
    auto m = parse_text(manifest_with(R"("type":"text/html; charset=utf-8")",
        R"("connect":["https://a.example:443/path?q=1","*.example"])"));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->files[0].type, "text/html; charset=utf-8");
    EXPECT_EQ(m->connect, (std::vector<std::string>{"https://a.example:443/path?q=1", "*.example"}));
}

TEST(Manifest, InvalidUtf8IsReplaced)
{
    // In UTF-8 the byte E9 starts a sequence of three bytes, but "!" cannot continue it, so the
    // sequence is broken off after one byte.
    std::string text = manifest_with("", "\"title\":\"caf\xe9!\"");
    auto m = parse_text(text);
    ASSERT_TRUE(m) << m.error().message();
    // The bad byte becomes U+FFFD, written EF BF BD, and the "!" after it is not swallowed. The
    // manifest is accepted and not refused for it.
    EXPECT_EQ(m->title, "caf\xEF\xBF\xBD!");
}

TEST(JsonAsJsText, RendersLikeString)
{
    // A null pointer stands for a member that is not there, which differs from a JSON null that
    // is.
    EXPECT_EQ(json_as_js_text(nullptr), "undefined");
    struct Case {
        const char* json;
        const char* text;
    };
    // A null on its own reads "null", but inside an array it leaves nothing. Nested arrays are
    // joined with commas without brackets, so [2,[3]] gives "2,3".
    for (const Case& c : std::vector<Case>{{"null", "null"}, {R"("a b")", "a b"}, {"[]", ""}, {"[null]", ""},
             {R"([1,"x",[2,[3]],{}])", "1,x,2,3,[object Object]"}, {"{}", "[object Object]"}, {"true", "true"},
             {"false", "false"}, {"2", "2"}, {"1.5", "1.5"}, {"-3", "-3"}}) {
        SCOPED_TRACE(c.json);
        Json value = parse_json(c.json).value();
        EXPECT_EQ(json_as_js_text(&value), c.text);
    }
}

} // namespace
} // namespace vorlen::core
