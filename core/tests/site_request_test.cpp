#include "core/src/site_request.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/store.h"
#include "core/tests/support/compress.h"
#include "core/tests/support/fake_clock.h"
#include "core/tests/support/local_cluster.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/temp_dir.h"

namespace vorlen::core {
namespace {

using testing::FileEncoding;
using testing::LocalCluster;
using testing::PublishedSite;
using testing::SiteContent;
using testing::SitePublisher;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kLong = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "paragraph " + std::to_string(i) + " of a long page\n";
    return s;
}();

// One published site on a two-port local cluster, served through a
// resolver on a fake clock.
class ServeSite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testing::LocalClusterOptions options;
        options.endpoints = 2;
        testing::start_suite_cluster(s_cluster, options);
        ASSERT_TRUE(s_cluster);
        SitePublisher publisher(*s_cluster, 1024);

        SiteContent content;
        content.files = {
            {"/index.html", "<h1>home</h1>"},
            {"/about.html", "<h1>about</h1>"},
            {"/docs", "docs itself", "text/plain"},
            {"/guide/index.html", "<h1>guide</h1>", "text/html", FileEncoding::Gzip},
            {"/a+b", "plus", "text/plain"},
            {"/a/b", "nested", "text/plain"},
            {"/long.txt", kLong, "text/plain; charset=utf-8", FileEncoding::Br},
            {"/app.js", "console.log(1)", "text/javascript", FileEncoding::Gzip},
            {"/404.html", "<h1>lost</h1>"},
        };
        content.extra = Json{{"title", "Fixture"}, {"spa", true}, {"notFound", "/404.html"},
            {"connect", Json::array({"https://rpc.example.com", s_cluster->endpoint_url(0)})}};
        auto site = publisher.publish("fixture", content);
        ASSERT_TRUE(site) << site.error().message();
        s_site = new PublishedSite(std::move(*site));
    }
    static void TearDownTestSuite()
    {
        delete s_site;
        s_cluster.reset();
    }

    void SetUp() override
    {
        ResolverOptions options;
        options.endpoints = {{"localnet", s_cluster->endpoint_urls()}};
        options.clock = &m_clock;
        m_resolver = Resolver::create(std::move(options));
    }

    SiteResponse get(const std::string& rest, const PublishedSite& site = *s_site)
    {
        BlobFetchStats stats;
        return serve_site_request(*m_resolver, "sol://" + site.site.to_base58() + ".localnet" + rest, stats);
    }

    static std::string header(const SiteResponse& r, const std::string& name)
    {
        for (const auto& [n, v] : r.headers) {
            if (n == name)
                return v;
        }
        return "<none>";
    }

    std::string csp() const
    {
        const std::string p0 = s_cluster->endpoint_url(0).substr(7);
        const std::string p1 = s_cluster->endpoint_url(1).substr(7);
        return "default-src 'self' data: blob:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
               "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
               "connect-src 'self' http://"
            + p0 + " ws://" + p0 + " http://" + p1 + " ws://" + p1
            + " https://rpc.example.com; frame-ancestors 'none'; base-uri 'self'";
    }

    static inline std::unique_ptr<LocalCluster> s_cluster;
    static inline PublishedSite* s_site = nullptr;
    testing::FakeClock m_clock;
    std::shared_ptr<Resolver> m_resolver;
};

TEST_F(ServeSite, FilesByPath)
{
    struct Case {
        std::string rest;
        uint16_t status;
        std::string served;
        std::string body;
    } cases[] = {
        {"", 200, "/index.html", "<h1>home</h1>"},
        {"/", 200, "/index.html", "<h1>home</h1>"},
        {"//", 200, "/index.html", "<h1>home</h1>"},
        {"/about", 200, "/about.html", "<h1>about</h1>"},
        {"/docs", 200, "/docs", "docs itself"},
        {"/guide", 200, "/guide/index.html", "<h1>guide</h1>"},
        {"/guide/", 200, "/guide/index.html", "<h1>guide</h1>"},
        {"/a+b", 200, "/a+b", "plus"},
        {"/a%2Bb", 200, "/a+b", "plus"},
        {"//a///b", 200, "/a/b", "nested"},
        {"/./a/b?x=1#y", 200, "/a/b", "nested"},
        {"/long.txt", 200, "/long.txt", kLong},
        {"/app.js", 200, "/app.js", "console.log(1)"},
        // The single-page fallback stands in for routes, not for files.
        {"/settings/profile", 200, "/index.html", "<h1>home</h1>"},
        {"/docs/1.2/intro", 200, "/index.html", "<h1>home</h1>"},
        {"/missing.png", 404, "/404.html", "<h1>lost</h1>"},
        // A path with a trailing slash only tries its index.
        {"/about/", 200, "/index.html", "<h1>home</h1>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        SiteResponse r = get(c.rest);
        ASSERT_EQ(r.status, c.status) << r.error_message;
        ASSERT_TRUE(r.file);
        EXPECT_EQ(r.file->path, c.served);
        EXPECT_EQ(text(r.body), c.body);
        EXPECT_FALSE(r.error_kind);
        EXPECT_TRUE(r.resolution);
    }
}

TEST_F(ServeSite, CheckedFilesAreServedFromMemoryShared)
{
    SiteResponse first = get("/long.txt");
    ASSERT_EQ(first.status, 200);
    ASSERT_TRUE(s_cluster->clear_requests());
    BlobFetchStats stats;
    SiteResponse again = serve_site_request(*m_resolver, "sol://" + s_site->site.to_base58() + ".localnet/long.txt",
        stats);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(text(again.body), kLong);
    EXPECT_EQ(again.body.shared(), first.body.shared()); // shared, not copied
    EXPECT_EQ(again.file->stored, first.file->stored);
    EXPECT_EQ(stats.hits, first.file->blob_count);
    EXPECT_EQ(stats.misses, 0u);
    EXPECT_TRUE(s_cluster->requests(0).value().empty());
}

TEST_F(ServeSite, NewEndpointsAreNotHiddenByARecentResolution)
{
    ASSERT_EQ(get("/").status, 200);
    m_resolver->set_cluster_endpoints("localnet", {s_cluster->endpoint_url(1)});
    SiteResponse info = get("/.well-known/vorlen");
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(parse_json(text(info.body)).value()["endpoints"], Json::array({s_cluster->endpoint_url(1)}));
}

TEST_F(ServeSite, TamperedStoreBlobIsCaughtOnAColdRead)
{
    testing::TempDir store;
    const std::string blob = s_site->versions[0].files[0].blobs[0]; // /index.html, one blob
    const auto path = *blob_store_path(store.path(), blob);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "<h1>evil</h1>";

    ResolverOptions options;
    options.endpoints = {{"localnet", s_cluster->endpoint_urls()}};
    options.clock = &m_clock;
    options.content_store_dir = store.path();
    m_resolver = Resolver::create(std::move(options));
    BlobFetchStats stats;
    SiteResponse r = serve_site_request(*m_resolver, "sol://" + s_site->site.to_base58() + ".localnet/", stats);
    wait_for_stored_blobs();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r.body), "<h1>home</h1>");
    EXPECT_EQ(stats.misses, 1u);
    std::ifstream replaced(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "<h1>home</h1>");
}

TEST_F(ServeSite, HeadersOfAFile)
{
    SiteResponse r = get("/long.txt");
    ASSERT_EQ(r.status, 200);
    const std::string sha = hex_lower(sha256(as_bytes(kLong)));
    const HeaderList expected = {
        {"content-security-policy", csp()},
        {"x-content-type-options", "nosniff"},
        {"cache-control", "no-cache"},
        {"x-vorlen-site", s_site->site.to_base58()},
        {"x-vorlen-version", "1"},
        {"x-vorlen-manifest", s_site->versions[0].record.manifest_hash},
        {"x-vorlen-cluster", "localnet"},
        {"content-type", "text/plain; charset=utf-8"},
        {"etag", "\"" + sha + "\""},
    };
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(find_content_type(r.headers), "text/plain; charset=utf-8");
    EXPECT_EQ(r.file->encoding, "br");
    EXPECT_EQ(r.file->sha256, sha);
    EXPECT_EQ(r.file->size, kLong.size());
    EXPECT_EQ(r.file->stored, SitePublisher::encode(kLong, FileEncoding::Br).size());
    EXPECT_EQ(r.file->blob_count, s_site->versions[0].files[6].blobs.size());

    // A pinned version is immutable.
    BlobFetchStats stats;
    SiteResponse pinned = serve_site_request(
        *m_resolver, "sol://v1." + s_site->site.to_base58() + ".localnet/long.txt", stats);
    EXPECT_EQ(header(pinned, "cache-control"), "public, max-age=31536000, immutable");
}

TEST_F(ServeSite, InformationRecordAndManifest)
{
    SiteResponse info = get("/.well-known/vorlen");
    ASSERT_EQ(info.status, 200) << info.error_message;
    EXPECT_FALSE(info.file);
    EXPECT_EQ(header(info, "content-type"), "application/json");
    EXPECT_EQ(header(info, "cache-control"), "no-cache");
    EXPECT_EQ(info.headers[2].first, "cache-control");
    auto record = parse_json(text(info.body));
    ASSERT_TRUE(record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "cluster", "endpoints", "program", "site", "served", "readSlot",
                        "via", "manifest"}));
    EXPECT_EQ((*record)["url"], "sol://" + s_site->site.to_base32() + ".localnet/");
    EXPECT_EQ((*record)["endpoints"], Json(s_cluster->endpoint_urls()));
    EXPECT_EQ((*record)["served"].dump(),
        Json({{"version", 1}, {"account", nullptr}, {"pinned", false},
                 {"publishedSlot", s_site->versions[0].record.slot},
                 {"manifestHash", s_site->versions[0].record.manifest_hash},
                 {"manifestBlobs", s_site->versions[0].record.blob_hashes.size()}})
            .dump());
    EXPECT_TRUE((*record)["via"].is_null());
    EXPECT_EQ((*record)["manifest"]["title"], "Fixture");
    EXPECT_EQ((*record)["manifest"]["files"], 9);
    EXPECT_EQ(text(info.body).substr(0, 11), "{\n  \"url\": ");

    SiteResponse manifest = get("/.well-known/vorlen/manifest");
    ASSERT_EQ(manifest.status, 200);
    EXPECT_EQ(text(manifest.body), s_site->versions[0].manifest);
    EXPECT_EQ(header(manifest, "etag"), "\"" + s_site->versions[0].record.manifest_hash + "\"");

    // Endpoint URLs often carry an API key; pages only ever see origins.
    ResolverOptions keyed;
    keyed.clock = &m_clock;
    keyed.endpoints = {{"localnet", {s_cluster->endpoint_url(0) + "/v2/SECRET?api-key=SECRET"}}};
    auto keyed_resolver = Resolver::create(std::move(keyed));
    BlobFetchStats stats;
    SiteResponse keyed_info = serve_site_request(
        *keyed_resolver, "sol://" + s_site->site.to_base58() + ".localnet/.well-known/vorlen", stats);
    ASSERT_EQ(keyed_info.status, 200) << keyed_info.error_message;
    EXPECT_EQ(text(keyed_info.body).find("SECRET"), std::string::npos);
    EXPECT_EQ(parse_json(text(keyed_info.body)).value()["endpoints"], Json::array({s_cluster->endpoint_url(0)}));
    for (const auto& [name, value] : keyed_info.headers)
        EXPECT_EQ(value.find("SECRET"), std::string::npos) << name;

    // With a trailing slash it is an ordinary path (here the fallback).
    SiteResponse other = get("/.well-known/vorlen/");
    ASSERT_TRUE(other.file);
    EXPECT_EQ(other.file->path, "/index.html");
}

TEST_F(ServeSite, RequestErrorsAreErrorPages)
{
    struct Case {
        std::string rest;
        uint16_t status;
        std::string kind;
        std::string message;
    } cases[] = {
        {"/a/../b", 400, "SolUrlError", "path traversal is not allowed"},
        {"/a/%2e%2e/b", 400, "SolUrlError", "path traversal is not allowed"},
        {"/a/%2E%2E", 400, "SolUrlError", "path traversal is not allowed"},
        {"/a/%zz", 400, "SolUrlError", "bad percent-encoding in /a/%zz"},
        {"/a/%4", 400, "SolUrlError", "bad percent-encoding in /a/%4"},
        {"/a/%ff", 400, "SolUrlError", "bad percent-encoding in /a/%ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        SiteResponse r = get(c.rest);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error_kind, c.kind);
        EXPECT_EQ(r.error_message, c.message);
        EXPECT_EQ(header(r, "x-vorlen-error"), c.kind);
        EXPECT_TRUE(r.resolution);
    }

    BlobFetchStats stats;
    SiteResponse unknown = serve_site_request(*m_resolver, "sol://nobody.sol.localnet/", stats);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_FALSE(unknown.resolution);
}

TEST_F(ServeSite, AnExceptionBecomesTheErrorPage)
{
    // Something deep inside throws (here the clock): the worker gets a page.
    testing::ThrowingClock clock(testing::ThrowingClock::Throws::FromNow);
    ResolverOptions options;
    options.endpoints = {{"localnet", s_cluster->endpoint_urls()}};
    options.clock = &clock;
    auto resolver = Resolver::create(std::move(options));
    BlobFetchStats stats;
    SiteResponse r = serve_site_request(*resolver, "sol://" + s_site->site.to_base58() + ".localnet/", stats);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error_kind, "Error");
    EXPECT_EQ(r.error_message, "internal error: the clock failed");
    EXPECT_FALSE(r.file);
}

TEST_F(ServeSite, ErrorPageBytes)
{
    CoreError error = make_core_error(ErrorKind::NotFoundError, "/x<script> is not in this site's manifest");
    ErrorPage page = site_error_page(error, nullptr);
    EXPECT_EQ(page.status, 404);
    // No site: nothing may load but the page's own style, named by its hash
    // (the base64 SHA-256 of the style element's text below).
    EXPECT_EQ(page.headers,
        (HeaderList{{"content-security-policy",
                        "default-src 'none'; style-src 'sha256-nqzMhg5o2P/aV3t+YlG8+U4VtYN+6sM/tzNywGK0rQQ='; "
                        "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
            {"x-content-type-options", "nosniff"}, {"content-type", "text/html; charset=utf-8"},
            {"cache-control", "no-store"}, {"x-vorlen-error", "NotFoundError"}}));
    EXPECT_EQ(page.body,
        "<!doctype html><meta charset=\"utf-8\"><title>404 \xC2\xB7 vorlen</title><style>"
        ":root{color-scheme:light dark}"
        "body{font:17px/1.6 \"Iowan Old Style\",Palatino,Charter,Georgia,serif;background:#fbfaf6;color:#1c1b19;"
        "max-width:36em;margin:14vh auto;padding:0 1.4em}"
        "h1{font-weight:400;font-size:2.2em;margin:0 0 .2em}"
        ".k{font:11px ui-monospace,Menlo,monospace;letter-spacing:.14em;text-transform:uppercase;color:#6c695f}"
        "pre{font:12px/1.5 ui-monospace,Menlo,monospace;white-space:pre-wrap;border-top:1px solid #dcd8cc;"
        "border-bottom:1px solid #dcd8cc;padding:.8em 0;color:#6c695f}"
        "@media (prefers-color-scheme:dark){body{background:#131310;color:#e7e4da}.k,pre{color:#9a968a}"
        "pre{border-color:#34322b}}"
        "</style><div class=\"k\">sol:// &middot; not found</div><h1>404</h1>"
        "<p>/x&lt;script&gt; is not in this site&#39;s manifest</p>");

    CoreError dynamic = make_core_error(ErrorKind::DynamicError, "too long", 414);
    dynamic.set_details({"log <1>", "log \"2\""});
    page = site_error_page(dynamic, nullptr);
    EXPECT_EQ(page.status, 414);
    EXPECT_NE(page.body.find("<title>414 \xC2\xB7 vorlen</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<h1>414</h1>"), std::string::npos);
    EXPECT_TRUE(page.body.ends_with("<p>too long</p><pre>log &lt;1&gt;\nlog &quot;2&quot;</pre>"));
}

TEST_F(ServeSite, ConnectSourcesAndHeaderMerging)
{
    EXPECT_EQ(connect_sources({"https://rpc.example.com/v2/KEY", "https://rpc.example.com:443/other", "not a url",
                                  "http://127.0.0.1:8899", "HTTP://Example.org:80"},
                  {"http://127.0.0.1:8899", "https://*.example.net", "/relative"}),
        (std::vector<std::string>{"'self'", "https://rpc.example.com", "wss://rpc.example.com", "http://127.0.0.1:8899",
            "ws://127.0.0.1:8899", "http://Example.org", "ws://Example.org", "https://*.example.net", "/relative"}));
    EXPECT_EQ(header_value("a\r\nset-cookie: x\tb\x7f"), "a  set-cookie: x\tb ");
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a> é"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt; é");
}

TEST(SitePath, Normalisation)
{
    struct Case {
        const char* raw;
        const char* normal;
    } cases[] = {
        {"", "/"}, {"/", "/"}, {"//", "/"}, {"/a//./b/", "/a/b/"}, {"/a", "/a"}, {"/./a", "/a"},
        {"/a%20b", "/a b"}, {"/%C3%A9", "/\xC3\xA9"}, {"/a+b", "/a+b"}, {"/.well-known/vorlen", "/.well-known/vorlen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(normalise_site_path(c.raw).value(), c.normal);
    }
    for (const char* name : {"/logo.png", "/a/b.JS2"})
        EXPECT_TRUE(looks_like_file_name(name)) << name;
    for (const char* name : {"/docs/1.2/intro", "/about", "/x.", "/a.b-c"})
        EXPECT_FALSE(looks_like_file_name(name)) << name;
}

// Sites built to hurt: bombs, lies about sizes and hashes, a route over
// everything.
class HostileSite : public ServeSite {
protected:
    // Publishes the files, then a second version whose manifest is the
    // first one's with `edit` applied.
    PublishedSite publish_edited(const SiteContent& content, const std::function<void(Json&)>& edit)
    {
        SitePublisher publisher(*s_cluster, 1024);
        PublishedSite site = publisher.publish("hostile", content).value();
        Json manifest = parse_json(site.versions[0].manifest).value();
        edit(manifest);
        SiteContent edited;
        edited.manifest_override = dump_json(manifest);
        EXPECT_TRUE(publisher.publish_version(site, edited));
        return site;
    }
};

TEST_F(HostileSite, BombsStopAtTheirDeclaredSize)
{
    // 16 MiB of zeros each.
    SiteContent content;
    content.files = {{"/gz", "", "text/plain", FileEncoding::Gzip, testing::gzip_zeros(16u << 20)},
        {"/br", "", "text/plain", FileEncoding::Br, testing::brotli_zeros(16u << 20)}};
    PublishedSite site = publish_edited(content, [](Json& m) {
        for (const char* path : {"/gz", "/br"}) {
            m["files"][path]["size"] = 1000;
            m["files"][path]["sha256"] = hex_lower(sha256(Bytes(1000, 0)));
        }
    });
    for (const char* path : {"/gz", "/br"}) {
        SCOPED_TRACE(path);
        SiteResponse r = get(path, site);
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.error_kind, "IntegrityError");
        EXPECT_EQ(r.error_message, std::string(path) + " does not match the hash in the manifest");
    }
    EXPECT_EQ(m_resolver->file_cache().stats().entries, 0u);
}

TEST_F(HostileSite, LiesAboutSizeAndHash)
{
    SiteContent content;
    content.files = {{"/big", "small", "text/plain"}, {"/big.gz", "small", "text/plain", FileEncoding::Gzip},
        {"/wrong", "real bytes", "text/plain"}, {"/short", "twelve bytes", "text/plain"},
        {"/broken.br", "x", "text/plain", FileEncoding::Br}};
    PublishedSite site = publish_edited(content, [](Json& m) {
        m["files"]["/big"]["size"] = (uint64_t{256} << 20) + 1;
        m["files"]["/big.gz"]["size"] = uint64_t{1} << 40;
        m["files"]["/wrong"]["sha256"] = hex_lower(sha256(as_bytes("other bytes")));
        m["files"]["/short"]["size"] = 11;
        m["files"]["/broken.br"]["blobs"] = m["files"]["/wrong"]["blobs"];
        m["files"]["/broken.br"]["size"] = 10;
    });
    ASSERT_TRUE(s_cluster->clear_requests());
    SiteResponse big = get("/big", site);
    EXPECT_EQ(big.status, 502);
    EXPECT_EQ(big.error_kind, "ManifestError");
    EXPECT_EQ(big.error_message, "/big declares 268435457 bytes, more than the 268435456 a file may have");
    EXPECT_EQ(get("/big.gz", site).error_kind, "ManifestError");
    // Refused before any blob was asked for.
    const Json requests = s_cluster->requests(0).value();
    for (const Json& request : requests) {
        if (request["method"] == "getMultipleAccounts") {
            for (const Json& key : request["params"][0])
                EXPECT_NE(key, blob_address(m_resolver->site_program_id(), site.versions[0].files[0].blobs[0]).to_base58());
        }
    }

    for (const char* path : {"/wrong", "/short"}) {
        SCOPED_TRACE(path);
        SiteResponse r = get(path, site);
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.error_kind, "IntegrityError");
        EXPECT_EQ(r.error_message, std::string(path) + " does not match the hash in the manifest");
        EXPECT_TRUE(r.body.size() < 2000) << "an error page, never the file";
    }
    SiteResponse broken = get("/broken.br", site);
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.error_kind, "Error");
    EXPECT_EQ(broken.error_message, "could not decode br: Invalid Data");
    // Nothing that failed a check is kept to be served later.
    EXPECT_EQ(m_resolver->file_cache().stats().entries, 0u);
    EXPECT_EQ(get("/wrong", site).error_kind, "IntegrityError");
}

TEST_F(HostileSite, StoredBytesOverTheCapAreNeverJoined)
{
    // A small declared size, but one 1 MiB blob listed 257 times: more than
    // 256 MiB of stored bytes that would be joined before decoding.
    SitePublisher publisher(*s_cluster, 1024);
    const std::string blob = publisher.put_blob(Bytes(1 << 20, 'x')).value();
    SiteContent content;
    content.files = {{"/many.gz", "small", "text/plain", FileEncoding::Gzip}};
    PublishedSite site = publisher.publish("many", content).value();
    Json manifest = parse_json(site.versions[0].manifest).value();
    manifest["files"]["/many.gz"]["blobs"] = std::vector<std::string>(257, blob);
    SiteContent edited;
    edited.manifest_override = dump_json(manifest);
    auto published = publisher.publish_version(site, edited);
    ASSERT_TRUE(published) << published.error().message();

    SiteResponse r = get("/many.gz", site);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.error_kind, "IntegrityError");
    EXPECT_EQ(r.error_message, "/many.gz is stored in more than 268435456 bytes");
}

TEST_F(HostileSite, RouteOverEverythingLeavesTheInformationPath)
{
    SiteContent content;
    content.files = {{"/index.html", "home"}, {"/.well-known/vorlen", "a file named like the record"}};
    content.extra = Json{{"routes", Json::array({Json{{"path", "/*"}, {"program", "11111111111111111111111111111111"}}})}};
    SitePublisher publisher(*s_cluster, 1024);
    PublishedSite site = publisher.publish("routed", content).value();

    SiteResponse info = get("/.well-known/vorlen", site);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(header(info, "content-type"), "application/json");
    EXPECT_TRUE(parse_json(text(info.body)));
    EXPECT_EQ(get("/.well-known/vorlen/manifest", site).status, 200);

    SiteResponse page = get("/index.html", site);
    EXPECT_EQ(page.status, 502);
    EXPECT_EQ(page.error_kind, "DynamicError");
    EXPECT_FALSE(page.file);
}

// Every way a request can fail still answers with the security headers of
// the site's files, or, where no site was found, a policy stricter still.
TEST_F(HostileSite, EveryErrorAnswerCarriesTheSitesPolicy)
{
    SiteContent content;
    content.files = {{"/index.html", "home"}, {"/gz", "", "text/plain", FileEncoding::Gzip, testing::gzip_zeros(1u << 20)}};
    content.extra = Json{{"routes", Json::array({Json{{"path", "/api/*"}, {"program", "11111111111111111111111111111111"}}})}};
    PublishedSite site = publish_edited(content, [](Json& m) {
        m["files"]["/gz"]["size"] = 1000;
        m["files"]["/gz"]["sha256"] = hex_lower(sha256(Bytes(1000, 0)));
    });
    const std::string host = site.site.to_base58() + ".localnet";
    testing::ThrowingClock throwing(testing::ThrowingClock::Throws::FromNow);
    ResolverOptions options;
    options.endpoints = {{"localnet", s_cluster->endpoint_urls()}};
    options.clock = &throwing;
    auto failing = Resolver::create(std::move(options));

    struct Case {
        const char* name;
        Resolver& resolver;
        std::string url;
        uint16_t status;
        const char* kind;
        bool resolved;
    };
    const Case cases[] = {
        {"bad path", *m_resolver, "sol://" + host + "/a/%zz", 400, "SolUrlError", true},
        {"missing site", *m_resolver, "sol://nobody.sol.localnet/", 404, "NotFoundError", false},
        {"unknown version", *m_resolver, "sol://v9." + host + "/", 404, "NotFoundError", false},
        {"bomb", *m_resolver, "sol://" + host + "/gz", 502, "IntegrityError", true},
        {"program failure", *m_resolver, "sol://" + host + "/api/x", 502, "DynamicError", true},
        {"exception", *failing, "sol://" + host + "/", 500, "Error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlobFetchStats stats;
        SiteResponse r = serve_site_request(c.resolver, c.url, stats);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error_kind, c.kind) << r.error_message;
        EXPECT_EQ(r.resolution != nullptr, c.resolved);
        const std::string policy = header(r, "content-security-policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        EXPECT_EQ(header(r, "x-content-type-options"), "nosniff");
        EXPECT_EQ(header(r, "cache-control"), "no-store");
        EXPECT_EQ(header(r, "x-vorlen-error"), c.kind);
        EXPECT_EQ(header(r, "content-type"), "text/html; charset=utf-8");
        if (c.resolved) {
            // Exactly what a file of the site carries.
            EXPECT_EQ(policy, site_response_headers(*r.resolution, {})[0].second);
            EXPECT_EQ(header(r, "x-vorlen-site"), site.site.to_base58());
        } else {
            EXPECT_TRUE(policy.starts_with("default-src 'none';")) << policy;
            EXPECT_EQ(policy.find("connect-src"), std::string::npos) << policy;
        }
    }
}

} // namespace
} // namespace vorlen::core
