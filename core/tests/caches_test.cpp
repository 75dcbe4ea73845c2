#include "core/src/caches.h"

#include <gtest/gtest.h>

#include "core/src/resolver.h"

namespace vorlen::core {
namespace {

BlobContent blob_of(std::string_view text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

TEST(BlobCache, EvictsLeastRecentlyUsedFirst)
{
    BlobCache cache(10);
    cache.insert("a", blob_of("aaaa"));
    cache.insert("b", blob_of("bbbb"));
    EXPECT_EQ(cache.stats().total_bytes, 8u);

    BlobMap found;
    const std::vector<std::string> asked{"a", "x"};
    EXPECT_EQ(cache.take_present(asked, found), std::vector<std::string>{"x"});
    ASSERT_TRUE(found.contains("a"));

    // "a" was used last, so "b" goes.
    cache.insert("c", blob_of("cccc"));
    EXPECT_EQ(cache.stats().entries, 2u);
    EXPECT_EQ(cache.stats().total_bytes, 8u);
    found.clear();
    const std::vector<std::string> all{"a", "b", "c"};
    EXPECT_EQ(cache.take_present(all, found), std::vector<std::string>{"b"});

    // A second copy of a cached hash changes nothing.
    cache.insert("c", blob_of("a much longer copy"));
    EXPECT_EQ(cache.stats().total_bytes, 8u);

    // A blob bigger than the limit pushes everything out, itself included.
    cache.insert("d", blob_of("ddddddddddd"));
    EXPECT_EQ(cache.stats().entries, 0u);
    EXPECT_EQ(cache.stats().total_bytes, 0u);
}

TEST(BlobCache, ResolverBoundIs64MiB)
{
    auto resolver = Resolver::create();
    EXPECT_EQ(resolver->blob_cache().limit(), 64u << 20);
    const auto mebibyte = std::make_shared<const Bytes>(1u << 20, uint8_t{7});
    for (int i = 0; i < 64; ++i)
        resolver->blob_cache().insert(std::to_string(i), mebibyte);
    EXPECT_EQ(resolver->blob_cache_stats().entries, 64u);

    // Reading blob 0 again saves it: blob 1 is now the oldest.
    BlobMap found;
    const std::vector<std::string> zero{"0"};
    EXPECT_TRUE(resolver->blob_cache().take_present(zero, found).empty());
    resolver->blob_cache().insert("64", mebibyte);

    EXPECT_EQ(resolver->blob_cache_stats().entries, 64u);
    EXPECT_EQ(resolver->blob_cache_stats().total_bytes, 64u << 20);
    found.clear();
    const std::vector<std::string> probe{"0", "1", "2", "64"};
    EXPECT_EQ(resolver->blob_cache().take_present(probe, found), std::vector<std::string>{"1"});
}

std::shared_ptr<const CachedFile> file_of(std::string_view text)
{
    return std::make_shared<const CachedFile>(CachedFile{Bytes(text.begin(), text.end()), "identity", {}, text.size()});
}

TEST(FileCache, StaysWithinItsBoundLeastRecentlyUsedFirst)
{
    FileCache cache(10);
    cache.insert("a", file_of("aaaa"));
    cache.insert("b", file_of("bbbb"));
    ASSERT_TRUE(cache.find("a")); // "b" is now the oldest
    cache.insert("c", file_of("cccc"));
    EXPECT_EQ(cache.stats().entries, 2u);
    EXPECT_EQ(cache.stats().total_bytes, 8u);
    EXPECT_FALSE(cache.find("b"));
    EXPECT_TRUE(cache.find("a"));
    EXPECT_TRUE(cache.find("c"));

    // A file larger than the whole bound is not kept at all.
    cache.insert("d", file_of("ddddddddddd"));
    EXPECT_FALSE(cache.find("d"));
    EXPECT_LE(cache.stats().total_bytes, 10u);

    auto resolver = Resolver::create();
    EXPECT_EQ(resolver->file_cache().stats().entries, 0u);
}

} // namespace
} // namespace vorlen::core
