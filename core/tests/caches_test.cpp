#include "core/src/caches.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/tests/support/fake_clock.h"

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

// Many threads reading and filling one small cache: each finds only the
// file stored under its key (through its own memo or the shared entries)
// and the cache never holds more than its bound.
TEST(FileCache, ConcurrentReadersAndWritersKeepContentsAndBound)
{
    FileCache cache(40);
    auto content = [](int key) { return std::string(4 + key % 5, static_cast<char>('a' + key)); };
    std::atomic<bool> wrong{false};
    std::atomic<bool> over{false};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4000; ++i) {
                const int key = (i * 7 + t) % 12;
                const std::string name = std::to_string(key);
                if (auto file = cache.find(name)) {
                    const std::string expected = content(key);
                    if (std::string(file->body.begin(), file->body.end()) != expected)
                        wrong = true;
                } else {
                    cache.insert(name, file_of(content(key)));
                }
                if (cache.stats().total_bytes > 40)
                    over = true;
            }
        });
    }
    threads.clear();
    EXPECT_FALSE(wrong);
    EXPECT_FALSE(over);
}

// A thread keeps its last lookups apart from the shared entries: they must
// still go stale on time and vanish when the cache is cleared, also when
// another thread clears it.
TEST(RecentResolutions, ThreadMemoGoesStaleAndIsClearedFromAnyThread)
{
    testing::FakeClock clock;
    RecentResolutions recent(clock, std::chrono::milliseconds(2000));
    auto resolution = std::make_shared<const SiteResolution>();
    recent.insert("sol://a", resolution, clock.now(), recent.generation());
    ASSERT_EQ(recent.find("sol://a").get(), resolution.get());
    ASSERT_EQ(recent.find("sol://a").get(), resolution.get()); // from this thread's memo

    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_FALSE(recent.find("sol://a"));

    recent.insert("sol://a", resolution, clock.now(), recent.generation());
    ASSERT_TRUE(recent.find("sol://a"));
    std::jthread([&] { recent.clear(); }).join();
    EXPECT_FALSE(recent.find("sol://a"));

    // A resolution begun before the clear is not kept.
    const uint64_t before = recent.generation();
    recent.clear();
    recent.insert("sol://a", resolution, clock.now(), before);
    EXPECT_FALSE(recent.find("sol://a"));
}

} // namespace
} // namespace vorlen::core
