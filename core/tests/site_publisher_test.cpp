#include "core/tests/support/site_publisher.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/src/hash.h"
#include "core/src/hex.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/store.h"
#include "core/tests/support/fake_clock.h"

namespace vorlen::testing {
namespace {

using namespace core;

std::string gunzip(const Bytes& stored)
{
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out(1 << 20, '\0');
    stream.next_in = const_cast<Bytef*>(stored.data());
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

std::string unbrotli(const Bytes& stored)
{
    std::string out(1 << 20, '\0');
    size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(stored.size(), stored.data(), &size, reinterpret_cast<uint8_t*>(out.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

TEST(SitePublisher, PublishedSitesReadBackThroughTheResolver)
{
    LocalClusterOptions options;
    options.endpoints = 2;
    auto started = LocalCluster::start(options);
    ASSERT_TRUE(started) << started.error().message();
    LocalCluster cluster = std::move(*started);
    SitePublisher publisher(cluster, 100);

    std::string long_text;
    for (int i = 0; i < 400; ++i)
        long_text += "line " + std::to_string(i) + " of a page that compresses well\n";
    SiteContent content;
    content.files = {
        {"/index.html", "<h1>plain</h1>"},
        {"/app.js", long_text, "text/javascript", FileEncoding::Gzip},
        {"/style.css", long_text, "text/css", FileEncoding::Br},
        {"/empty.txt", "", "text/plain"},
    };
    // Enough paths that the manifest needs more than 8 blobs of 100 bytes.
    for (int i = 0; i < 20; ++i)
        content.files.push_back({"/doc/" + std::to_string(i) + ".html", "doc " + std::to_string(i)});
    content.extra = Json{{"title", "Published"}, {"spa", true}};
    auto site = publisher.publish("pub", content);
    ASSERT_TRUE(site) << site.error().message();
    auto name = publisher.bind_name(*site, "pub.sol", SitePublisher::random_address());
    ASSERT_TRUE(name) << name.error().message();

    FakeClock clock;
    ResolverOptions resolver_options;
    resolver_options.endpoints = {{"localnet", cluster.endpoint_urls()}};
    resolver_options.clock = &clock;
    auto resolver = Resolver::create(std::move(resolver_options));
    auto resolved = resolve_sol_address(*resolver, "sol://pub.sol.localnet/");
    ASSERT_TRUE(resolved) << resolved.error().message();
    const SiteManifest& manifest = *(*resolved)->manifest;
    EXPECT_EQ(manifest.title, "Published");
    EXPECT_TRUE(manifest.spa);
    ASSERT_EQ(manifest.files.size(), content.files.size());
    EXPECT_EQ((*resolved)->record.blob_hashes.size(), 8u);
    EXPECT_GT((*resolved)->record.manifest_length, 800u);

    for (size_t i = 0; i < content.files.size(); ++i) {
        const SiteFile& file = content.files[i];
        SCOPED_TRACE(file.path);
        const ManifestFile& listed = manifest.files[i];
        EXPECT_EQ(listed.path, file.path);
        EXPECT_EQ(listed.type, file.type);
        EXPECT_EQ(listed.encoding, SitePublisher::encoding_name(file.encoding));
        EXPECT_EQ(listed.size, file.content.size());
        EXPECT_EQ(listed.sha256, hex_lower(sha256(as_bytes(file.content))));
        EXPECT_EQ(listed.blobs, site->versions[0].files[i].blobs);

        auto blobs = fetch_site_blobs(*resolver, "localnet", listed.blobs);
        ASSERT_TRUE(blobs) << blobs.error().message();
        Bytes stored;
        for (const auto& blob : *blobs) {
            EXPECT_LE(blob->size(), 100u);
            stored.insert(stored.end(), blob->begin(), blob->end());
        }
        EXPECT_EQ(stored, site->versions[0].files[i].stored);
        std::string decoded = file.encoding == FileEncoding::Gzip ? gunzip(stored)
            : file.encoding == FileEncoding::Br                   ? unbrotli(stored)
                                                                  : std::string(as_text(stored));
        EXPECT_EQ(decoded, file.content);
    }
    // The compressed files really are compressed, and span several blobs.
    EXPECT_LT(site->versions[0].files[1].stored.size(), long_text.size() / 4);
    EXPECT_GT(manifest.files[1].blobs.size(), 1u);
    EXPECT_TRUE(manifest.files[3].blobs.empty());
}

} // namespace
} // namespace vorlen::testing
