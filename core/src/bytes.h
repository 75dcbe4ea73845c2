/*
 * Names the byte types the core uses, converts between text and byte views without copying, and
 * wraps immutable bytes in a shared pointer.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vorlen::core {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Hash32 = std::array<uint8_t, 32>;

// The view borrows the text's memory and must not outlive it; the same goes for as_text.
inline ByteView as_bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Immutable bytes that copies share instead of duplicating: a served file's
// body is handed out from the cache this way. Reads like a const Bytes.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(Bytes bytes) : m_bytes(std::make_shared<const Bytes>(std::move(bytes))) { }
    SharedBytes(std::shared_ptr<const Bytes> bytes) : m_bytes(std::move(bytes)) { }

    // A null pointer reads as an empty vector, so the other accessors need no null test.
    const Bytes& bytes() const { return m_bytes ? *m_bytes : no_bytes(); }
    operator const Bytes&() const { return bytes(); }
    operator ByteView() const { return bytes(); }
    // Null for a default-constructed object, unlike bytes().
    const std::shared_ptr<const Bytes>& shared() const { return m_bytes; }

    const uint8_t* data() const { return bytes().data(); }
    size_t size() const { return bytes().size(); }
    bool empty() const { return size() == 0; }
    Bytes::const_iterator begin() const { return bytes().begin(); }
    Bytes::const_iterator end() const { return bytes().end(); }

    // Builds a new buffer instead of changing the shared one, so other copies keep the old bytes.
    // The range may lie in this object, as it is copied before the old buffer is released.
    template <class It>
    void assign(It first, It last) { *this = SharedBytes(Bytes(first, last)); }

    // Compares contents, so a null pointer equals an empty vector.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.bytes() == b.bytes(); }
    friend bool operator==(const SharedBytes& a, const Bytes& b) { return a.bytes() == b; }

private:
    static const Bytes& no_bytes()
    {
        static const Bytes none;
        return none;
    }

    std::shared_ptr<const Bytes> m_bytes;
};

} // namespace vorlen::core
