#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "core/src/bytes.h"

namespace vorlen::core {

namespace detail {
// libsodium's zeroing (never optimised away) and constant-time comparison.
void secure_zero(void* data, size_t size);
bool secure_equal(const void* a, const void* b, size_t size);
} // namespace detail

// A buffer for key material: phrases, seeds, secret keys, passwords and
// decrypted wallet text. It is allocated once at its final capacity and
// never grows (growth would leave unzeroed copies behind), cannot be copied
// by accident, and is overwritten with zeros before its memory goes back.
// `truncate` only shortens the visible length, zeroing what it cuts off.
template <class T>
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(size_t size)
        : m_data(size ? std::make_unique<T[]>(size) : nullptr) // value-initialised: zeros
        , m_size(size)
        , m_capacity(size)
    {
    }
    ~SecretBuffer() { wipe(); }

    SecretBuffer(SecretBuffer&& other) noexcept
        : m_data(std::move(other.m_data))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    SecretBuffer& operator=(SecretBuffer&& other) noexcept
    {
        if (this != &other) {
            wipe();
            m_data = std::move(other.m_data);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    static SecretBuffer copy_of(std::span<const T> source)
    {
        SecretBuffer out(source.size());
        std::copy(source.begin(), source.end(), out.data());
        return out;
    }
    // An explicit copy: secrets are duplicated only where the code says so.
    SecretBuffer clone() const { return copy_of(span()); }

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    std::span<T> span() { return {m_data.get(), m_size}; }
    std::span<const T> span() const { return {m_data.get(), m_size}; }

    void truncate(size_t size)
    {
        if (size >= m_size)
            return;
        detail::secure_zero(m_data.get() + size, (m_size - size) * sizeof(T));
        m_size = size;
    }

    // Constant time in the contents (only the lengths may differ in time).
    friend bool operator==(const SecretBuffer& a, const SecretBuffer& b)
    {
        return a.m_size == b.m_size
            && (a.m_size == 0 || detail::secure_equal(a.m_data.get(), b.m_data.get(), a.m_size * sizeof(T)));
    }

private:
    void wipe()
    {
        if (m_data)
            detail::secure_zero(m_data.get(), m_capacity * sizeof(T));
        m_data.reset();
        m_size = 0;
        m_capacity = 0;
    }

    std::unique_ptr<T[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

using SecretBytes = SecretBuffer<uint8_t>;

inline ByteView secret_view(const SecretBytes& secret) { return secret.span(); }
inline std::string_view secret_text(const SecretBytes& secret) { return as_text(secret.span()); }
inline SecretBytes secret_from_text(std::string_view text) { return SecretBytes::copy_of(as_bytes(text)); }

} // namespace vorlen::core
