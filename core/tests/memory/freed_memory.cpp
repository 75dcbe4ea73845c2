// This test program's own operator new and delete and C's free: plain malloc
// and free, with a look at each block on its way back while a
// FreedMemoryWatch lives.
#include "core/tests/memory/freed_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

namespace vorlen::testing {

namespace {

constexpr size_t kMaxPattern = 256;
uint8_t g_pattern[kMaxPattern];
size_t g_pattern_size = 0;
std::atomic<bool> g_watching { false };
std::atomic<size_t> g_hits { 0 };

// Called with every block before it is freed; allocates nothing.
void inspect(void* block)
{
    if (!block || !g_watching.load(std::memory_order_acquire))
        return;
    const size_t size = malloc_usable_size(block);
    if (size >= g_pattern_size && memmem(block, size, g_pattern, g_pattern_size))
        g_hits.fetch_add(1);
}

void* allocate(size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* allocate_aligned(size_t size, std::align_val_t alignment)
{
    void* block = nullptr;
    if (posix_memalign(&block, std::max(static_cast<size_t>(alignment), sizeof(void*)), size ? size : 1) == 0)
        return block;
    throw std::bad_alloc();
}

// Through free, which this program also replaces and which inspects.
void release(void* block) noexcept { std::free(block); }

} // namespace

FreedMemoryWatch::FreedMemoryWatch(std::span<const uint8_t> pattern)
{
    g_pattern_size = std::min(pattern.size(), kMaxPattern);
    std::memcpy(g_pattern, pattern.data(), g_pattern_size);
    g_hits = 0;
    g_watching.store(g_pattern_size > 0, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { g_watching.store(false, std::memory_order_release); }

size_t FreedMemoryWatch::hits() const { return g_hits.load(); }

} // namespace vorlen::testing

// C's free too: a library that gives a block back with free (GLib, libc++
// internals, C code under the JSON reader) is watched as well.
extern "C" void __libc_free(void* block);
extern "C" void free(void* block) noexcept
{
    vorlen::testing::inspect(block);
    __libc_free(block);
}

using vorlen::testing::allocate;
using vorlen::testing::allocate_aligned;
using vorlen::testing::release;

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new(size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release(block); }
